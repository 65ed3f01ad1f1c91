/*
** fulltext_snippet.cpp — the snippet of a full-text hit (see fulltext_snippet.h).
**
** The text is cut into words as the index's term generator cuts it (runs of word characters, a
** "+" or "#" or two after a word kept with it, as in "C++"), each word lowered and looked up
** among the query's terms as typed, then stemmed and looked up again (the stemmer the search
** hands in remembers its stems, fulltext_remembering_stem), then against the wildcards'
** beginnings; a word whose first letter begins none of them is not looked up. The window is then
** chosen over the matched words alone, and only its words are written.
*/
#include "app/fulltext_snippet.h"

#include <algorithm>
#include <unordered_map>

#include "base/wk_bytes.h"

namespace {

constexpr std::string_view kEllipsis = "...";
constexpr const char *kStemPrefix = "Z";
/* Bytes of text before the window's first word shown, at most, when its sentence's start is too
** far. */
constexpr size_t kLead = 40;
/* The most "+" or "#" kept after a word ("C++", "C#"), as the term generator keeps them. */
constexpr size_t kMaxSuffix = 3;

/* One word of the text, and which of the query's terms it matches (-1: none). */
struct text_word {
    size_t begin, end;
    int term;
};

/* The ASCII word characters (letters, digits, "_"), a byte each: the snippet tests every byte of
** its text, and a table is one load where the ranges were up to seven comparisons. */
constexpr struct ascii_words {
    bool word[128] = {};
    constexpr ascii_words() {
        for (unsigned c = 0; c < 128; ++c)
            word[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '_';
    }
} kAsciiWords;

/* Letters, digits and "_" in ASCII without the library's table; the rest as the library says. */
inline bool is_word_char(unsigned ch) {
    if (ch < 0x80) return kAsciiWords.word[ch];
    return Xapian::Unicode::is_wordchar(ch);
}

/* The word lowered as the index lowers it; ASCII without the library's round trip. */
std::string lowered(std::string_view word) {
    std::string out(word);
    for (char &c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) return Xapian::Unicode::tolower(out);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

/* What decides whether a word may match, worked out once a snippet. */
struct matcher {
    const snippet_terms &terms;
    const Xapian::Stem &stem;
    bool stems;       /* some terms are stems */
    bool filtered;    /* words of an ASCII first byte no term begins with are left out */
    bool first[128];  /* ASCII first bytes of the terms, stems and beginnings (lowered) */
};

/* Stemmers whose stem of a word of an ASCII first letter may begin otherwise: those that take
** letters off a word's start as well as its end (Indonesian, Irish, the Dutch of Kraaij and
** Pohlmann: "berkeley" -> "keley", "dtd" -> "td", "gen_running" -> "n_run"), and those that may
** stem a short word to nothing or to its last letter (Porter's "s", Lovins' "ul" -> "l"). Found
** by stemming 24,832 words of the Python documentation in every language the library has. */
constexpr std::string_view kPrefixStemmers[] = {"indonesian", "irish", "kraaij_pohlmann",
                                                "porter", "earlyenglish", "lovins"};

matcher matcher_of(const snippet_terms &terms, const Xapian::Stem &stem) {
    matcher m{terms, stem, false, true, {}};
    auto mark = [&](const std::string &t, size_t at) {
        const unsigned char b = static_cast<unsigned char>(at < t.size() ? t[at] : 0);
        if (b < 0x80) m.first[b] = true;
    };
    for (const std::string &t : terms.terms) {
        const bool stemmed = !t.empty() && t[0] == kStemPrefix[0];
        if (stemmed) m.stems = !stem.is_none();
        mark(t, stemmed ? 1 : 0);
    }
    for (const std::string &p : terms.prefixes) mark(p, 0);
    if (m.stems)
        m.filtered = terms.stem_keeps_first_letter >= 0 ? terms.stem_keeps_first_letter != 0
                                                        : fulltext_stem_keeps_first_letter(stem);
    return m;
}

/* Which of the terms word matches, numbered in the order first met (names); -1 when none. A
** word whose lowered first byte is ASCII and begins no term, stem or beginning matches none
** (the stemmers change a word's end, never its first letter) and costs no look-up. */
int term_of(std::string_view word, const matcher &m, std::vector<std::string> *names) {
    const unsigned char b0 = static_cast<unsigned char>(word[0]);
    if (m.filtered && b0 < 0x80) {
        const unsigned char lower = (b0 >= 'A' && b0 <= 'Z') ? b0 - 'A' + 'a' : b0;
        if (!m.first[lower]) return -1;
    }
    std::string key = lowered(word);
    bool found = m.terms.terms.count(key) > 0;
    if (!found && m.stems) {
        std::string stemmed = kStemPrefix + m.stem(key);
        if (m.terms.terms.count(stemmed)) {
            found = true;
            key = std::move(stemmed);
        }
    }
    if (!found)
        for (const std::string &prefix : m.terms.prefixes)
            if (key.compare(0, prefix.size(), prefix) == 0) {
                found = true;
                key = "*" + prefix;
                break;
            }
    if (!found) return -1;
    auto at = std::find(names->begin(), names->end(), key);
    if (at == names->end()) at = names->insert(names->end(), key);
    return static_cast<int>(at - names->begin());
}

/* The character at byte i of text, and the byte after it in *next. */
unsigned char_at(std::string_view text, size_t i, size_t *next) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        *next = i + 1;
        return byte;
    }
    /* The character's continuation bytes, at most three (a broken sequence ends sooner). */
    size_t end = i + 1;
    while (end < text.size() && end - i < 4 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    *next = end;
    return *Xapian::Utf8Iterator(text.data() + i, end - i);
}

/* Whether the character at byte i of text is a word character; *next: the byte after it. */
inline bool word_char_at(std::string_view text, size_t i, size_t *next) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        *next = i + 1;
        return is_word_char(byte);
    }
    return is_word_char(char_at(text, i, next));
}

/* The words of text with the terms they match: text's words (fulltext_snippet_words) looked up. */
std::vector<text_word> words_of(std::string_view text, const std::vector<snippet_word> &spans,
                                const snippet_terms &terms, const Xapian::Stem &stem,
                                std::vector<std::string> *names) {
    std::vector<text_word> words;
    words.reserve(spans.size());
    const matcher m = matcher_of(terms, stem);
    for (const snippet_word &w : spans)
        words.push_back({w.begin, w.end, term_of(text.substr(w.begin, w.end - w.begin), m, names)});
    return words;
}

/* The first and last matched word (indexes into words) of the window of length bytes that holds
** the most different terms, the first such; {-1, -1} when no word matches. */
std::pair<int, int> best_window(const std::vector<text_word> &words, size_t terms, size_t length) {
    std::vector<int> matched;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].term >= 0) matched.push_back(static_cast<int>(i));
    std::pair<int, int> best{-1, -1};
    size_t best_count = 0;
    std::vector<size_t> seen(terms, 0);
    size_t distinct = 0;
    size_t last = 0; /* one past the last matched word in the window */
    for (size_t first = 0; first < matched.size(); ++first) {
        const text_word &head = words[matched[first]];
        while (last < matched.size() && words[matched[last]].end - head.begin <= length)
            if (seen[words[matched[last++]].term]++ == 0) ++distinct;
        if (last == first) { /* a word longer than the window: a window of its own */
            if (best_count == 0) best = {matched[first], matched[first]};
            last = first + 1;
            if (seen[head.term]++ == 0) ++distinct;
        }
        if (distinct > best_count) {
            best_count = distinct;
            best = {matched[first], matched[last - 1]};
        }
        if (--seen[head.term] == 0) --distinct;
    }
    return best;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/* Where the sentence holding the byte at `at` begins: after the last ".", "!" or "?" followed
** by white space before it, or the text's start. */
size_t sentence_start(std::string_view text, size_t at) {
    for (size_t i = at; i > 1; --i)
        if (is_space(text[i - 1]) &&
            (text[i - 2] == '.' || text[i - 2] == '!' || text[i - 2] == '?')) {
            while (i < at && is_space(text[i])) ++i;
            return i;
        }
    return 0;
}

/* Longest prefix of s of at most size bytes that does not cut a UTF-8 character. */
size_t utf8_prefix(std::string_view s, size_t size) {
    if (size >= s.size()) return s.size();
    while (size > 0 && (static_cast<unsigned char>(s[size]) & 0xC0) == 0x80) --size;
    return size;
}

/* Words a stemmer remembers at most (a few megabytes); past that it starts afresh. */
constexpr size_t kRememberedStems = 50000;

class RememberingStem : public Xapian::StemImplementation {
public:
    explicit RememberingStem(const Xapian::Stem &stem) : stem_(stem) {}
    std::string operator()(const std::string &word) override {
        auto found = stems_.find(word);
        if (found == stems_.end()) {
            if (stems_.size() >= kRememberedStems) stems_.clear();
            found = stems_.emplace(word, stem_(word)).first;
        }
        return found->second;
    }
    std::string get_description() const override { return stem_.get_description(); }

private:
    Xapian::Stem stem_;
    std::unordered_map<std::string, std::string> stems_;
};

} // namespace

bool fulltext_stem_keeps_first_letter(const Xapian::Stem &stem) {
    const std::string name = stem.get_description();
    for (std::string_view s : kPrefixStemmers)
        if (name.find(s) != std::string::npos) return false;
    return true;
}

Xapian::Stem fulltext_remembering_stem(const Xapian::Stem &stem) {
    return Xapian::Stem(new RememberingStem(stem));
}

bool fulltext_snippet_terms(const Xapian::Query &query, snippet_terms *out) {
    switch (query.get_type()) {
    case Xapian::Query::LEAF_TERM:
        if (query.get_terms_begin() != query.get_terms_end() && !(*query.get_terms_begin()).empty())
            out->terms.insert(*query.get_terms_begin());
        return true;
    case Xapian::Query::OP_WILDCARD: {
        /* The library shows a wildcard's beginning only in its description: "Query(WILDCARD
        ** <op> <beginning>)". Anything else is left to the library. */
        const std::string d = query.get_description();
        const size_t space = d.rfind(' ');
        if (d.compare(0, 15, "Query(WILDCARD ") != 0 || space == std::string::npos ||
            d.back() != ')' || space + 2 >= d.size())
            return false;
        out->prefixes.push_back(d.substr(space + 1, d.size() - space - 2));
        return true;
    }
    case Xapian::Query::OP_PHRASE:
    case Xapian::Query::OP_NEAR:
        return false;
    case Xapian::Query::OP_AND_NOT:
        /* The words a page must not hold are not in its snippet. */
        return query.get_num_subqueries() == 0 ||
               fulltext_snippet_terms(query.get_subquery(0), out);
    default:
        for (size_t i = 0; i < query.get_num_subqueries(); ++i)
            if (!fulltext_snippet_terms(query.get_subquery(i), out)) return false;
        return true;
    }
}

std::vector<snippet_word> fulltext_snippet_words(std::string_view text) {
    std::vector<snippet_word> words;
    words.reserve(text.size() / 6 + 1); /* about a word in six bytes: no growing as it fills */
    size_t i = 0, next = 0;
    while (i < text.size()) {
        if (!word_char_at(text, i, &next)) {
            i = next;
            continue;
        }
        const size_t begin = i;
        while (i < text.size() && word_char_at(text, i, &next)) i = next;
        size_t suffix = 0;
        while (i + suffix < text.size() && suffix < kMaxSuffix &&
               (text[i + suffix] == '+' || text[i + suffix] == '#'))
            ++suffix;
        /* Kept only when no word character follows, as in "C++ code" but not "a+b". */
        if (suffix > 0 &&
            (i + suffix == text.size() || !word_char_at(text, i + suffix, &next)))
            i += suffix;
        words.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(i)});
    }
    return words;
}

std::string fulltext_snippet(std::string_view text, const snippet_terms &terms,
                             const Xapian::Stem &stem, size_t length) {
    return fulltext_snippet(text, fulltext_snippet_words(text), terms, stem, length);
}

std::string fulltext_snippet(std::string_view text, const std::vector<snippet_word> &spans,
                             const snippet_terms &terms, const Xapian::Stem &stem,
                             size_t length) {
    std::vector<std::string> names;
    const std::vector<text_word> words = words_of(text, spans, terms, stem, &names);
    const std::pair<int, int> window = best_window(words, names.size(), length);

    size_t start = 0;
    if (window.first >= 0 && text.size() > length) {
        const size_t first = words[window.first].begin;
        const size_t last = std::max(first, words[window.second].end);
        start = sentence_start(text, first);
        /* From its sentence's start when the matched words show in the window's first half. */
        if (last - start > length || first - start > length / 2) {
            /* A few words before the first: at most half the room the matched words leave,
            ** the other half for the words after them. */
            const size_t lead = std::min(kLead, (length - std::min(length, last - first)) / 2);
            start = first;
            for (int k = window.first - 1; k >= 0; --k) {
                const size_t b = words[k].begin;
                if (first - b > lead) break;
                start = b;
            }
        }
    }
    /* The window's end: the last whole word (and its punctuation) within length, or the one
    ** word cut at a character when it alone is longer. */
    size_t end = text.size();
    if (end - start > length) {
        const size_t limit = start + length;
        end = start;
        for (const text_word &w : words) {
            if (w.begin < start) continue;
            if (w.end > limit) break;
            end = w.end;
        }
        while (end < limit && !is_space(text[end]) &&
               static_cast<unsigned char>(text[end]) < 0x80 &&
               !is_word_char(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == start) end = start + utf8_prefix(text.substr(start), length);
    }
    while (end > start && is_space(text[end - 1])) --end;
    /* A window that reaches the text's end with room to spare shows more of what comes before. */
    if (end == text.size() && start > 0)
        for (auto w = words.rbegin(); w != words.rend(); ++w) {
            if (w->begin >= start) continue;
            if (end - w->begin > length) break;
            start = w->begin;
        }

    std::string html;
    /* Room for the window, its marks and the two "..." at once (a little more than its bytes
    ** usually take escaped): grown as it filled, the string was copied about five times. */
    html.reserve(end - start + (end - start) / 8 + 32);
    if (start > 0) html += kEllipsis;
    size_t plain = start;
    for (const text_word &w : words) {
        if (w.end <= start) continue;
        if (w.begin >= end) break;
        if (w.term < 0) continue;
        const size_t b = std::max(w.begin, start), e = std::min(w.end, end);
        wk_html_escape_append(text.substr(plain, b - plain), &html);
        html += "<b>";
        wk_html_escape_append(text.substr(b, e - b), &html);
        html += "</b>";
        plain = e;
    }
    wk_html_escape_append(text.substr(plain, end - plain), &html);
    size_t rest = end;
    while (rest < text.size() && is_space(text[rest])) ++rest;
    if (rest < text.size()) html += kEllipsis;
    return html;
}
