/*
** fulltext_search.cpp — the full-text search over the index stored in the archive: opens the
** single-file database in place through a descriptor at its offset, parses the query within
** fixed bounds, ranks, and cuts snippets from the stored abstracts.
**
** Every call into the search library sits inside one try block: whatever it throws (a damaged
** or unknown database, a failing read) turns into "unavailable", and the caller falls back to the
** title search. Bounds on hostile queries are checked before parsing (words, brackets) and on
** what the parser made of them (terms, wildcards counted at their widest), and the library's own
** limits (each wildcard's expansion, one match time for the whole query) catch the rest.
*/
#include "app/fulltext_search.h"

#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <list>
#include <memory>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/app_common.h"
#include "app/fulltext_snippet.h"
#include "archive/fulltext_document.h"
#include "archive/fulltext_key.h"
#include "archive/fulltext_layout.h"
#include "archive/zim_fulltext.h"
#include "archive/zim_serving.h"
#include "platform/platform.h"
#include "tools/html_page.h"

namespace {

namespace fl = fulltext_layout;

/* Bounds on a query, checked before the library sees it: words as the parser cuts them (at white
** space and at punctuation alike), and bracket depth. */
constexpr size_t kMaxQueryWords = 32;
constexpr int kMaxNesting = 8;
/* Terms a parsed query may stand for, each wildcard counted as the most words it may expand to:
** five wildcards, or a few and thirty-odd words, fit; 255 wildcards joined by commas do not. */
constexpr size_t kMaxExpandedTerms = 1000;
/* A wildcard may stand for at most this many words; more is refused with a message. */
constexpr Xapian::termcount kMaxWildcardTerms = 200;
/* The prefix match of the last word takes the most frequent words it fits. */
constexpr Xapian::termcount kMaxPrefixTerms = 100;
/* The weight of a plain query's last word when it stands for its own completion too (see
** last_word_query): the parser's prefix match counted such a word twice, and the ranking was
** tuned with it. */
constexpr double kLastWordWeight = 2.0;
/* Pages of the last word per completion above which the search expands the word itself: reading
** a page of a word twice cost about 300 instructions, the snippets of a page of hits about 15,000
** per completion that is a term of the query (see last_word_query). Measured when the library's
** highlighter cut the snippets; our own cutter looks the terms up in a table, so the bound is now
** on the safe side, and was kept so that the rankings stay as they are. */
constexpr Xapian::doccount kPagesPerCompletion = 50;
/* The prefix of the stemmed terms, in the index and in the parser's queries. */
constexpr const char *kStemPrefix = "Z";
/* Seconds the matcher may spend on one query, all its attempts together, before it returns the
** best hits it has found. */
constexpr double kMatchSeconds = 2.0;
/* Weight added to a page whose title holds the whole query, times the page's title-match value
** (1 / words of the title): a one-word title adds this much, a ten-word title a tenth. It is
** above what the text's weights usually differ by, so that pages named by the query come first,
** the shorter titles before the longer, and their text orders pages alike. */
constexpr double kTitleMatchWeight = 100.0;
/* How far an exact title is weighted above any other hit. */
constexpr double kExactTitleBoost = 1000.0;
/* Weight added to a page whose qualified name ends in the query ("std::vector" for "vector"),
** times its title-match value: above the text's and the title's weights, so that the page the
** word names comes before the pages that merely repeat it, the shorter qualifier first, and
** below an exact title. */
constexpr double kScopedNameWeight = 200.0;
/* Bytes of a page's text a snippet is cut from when the index keeps no abstract. */
constexpr size_t kSnippetSourceBytes = 16 * 1024;
/* Bytes of abstract shown around the matched words, by either highlighter. */
constexpr size_t kSnippetLength = kFulltextSnippetLength;
constexpr unsigned kSnippetFlags = 0;
/* How many hits the matcher checks at least, so that the total is a fair estimate. */
constexpr Xapian::doccount kCheckAtLeast = 100;
/* Title matches an archive without an index brings to a search of several (as many as its own
** title search lists). */
constexpr int kTitleMatchesPerArchive = 50;

constexpr const char *kTooManyWords = "Your query has too many words: use at most 32.";
constexpr const char *kTooDeep = "Your query nests brackets too deeply: use at most 8 levels.";
constexpr const char *kTooWide =
    "A wildcard in your query stands for too many words: type more letters before the *.";
constexpr const char *kTooBadSyntax = "Your query could not be read: check its quotes and brackets.";
constexpr const char *kTooManyTerms =
    "Your query stands for too many words: use fewer wildcards.";

/* How the words of the query are combined, tried in turn until something matches. */
struct attempt {
    Xapian::Query::op default_op;
    bool corrected; /* with the spelling correction, when there is one */
};
constexpr attempt kAttempts[] = {
    {Xapian::Query::OP_AND, false},
    {Xapian::Query::OP_AND, true},
    {Xapian::Query::OP_OR, false},
};

/* No spelling correction here: it looks up every word in the spelling table, and it is wanted
** only when the query as typed finds nothing (the second attempt). */
constexpr unsigned kParseFlags = Xapian::QueryParser::FLAG_DEFAULT |
                                 Xapian::QueryParser::FLAG_PARTIAL |
                                 Xapian::QueryParser::FLAG_WILDCARD;

constexpr unsigned kCorrectionFlags = Xapian::QueryParser::FLAG_DEFAULT |
                                      Xapian::QueryParser::FLAG_SPELLING_CORRECTION;

/* The message for a query beyond the word or nesting bounds; null when it is within them. Words
** are runs of the characters the parser takes into words, so "a*,b*,c*" is three. */
const char *query_bound_message(std::string_view query) {
    size_t words = 0;
    bool in_word = false;
    int depth = 0;
    int deepest = 0;
    for (Xapian::Utf8Iterator it(query.data(), query.size()); it != Xapian::Utf8Iterator(); ++it) {
        const unsigned ch = *it;
        const bool word = Xapian::Unicode::is_wordchar(ch);
        if (word && !in_word && ++words > kMaxQueryWords) return kTooManyWords;
        in_word = word;
        if (ch == '(') deepest = std::max(deepest, ++depth);
        if (ch == ')' && depth > 0) --depth;
    }
    if (deepest > kMaxNesting) return kTooDeep;
    return nullptr;
}

/* What a parsed query may stand for: its terms, each wildcard as the most it may expand to. */
size_t expanded_terms(const Xapian::Query &q) {
    switch (q.get_type()) {
    case Xapian::Query::LEAF_TERM:
        return 1;
    case Xapian::Query::OP_WILDCARD:
        return kMaxWildcardTerms;
    default:
        break;
    }
    size_t total = 0;
    for (size_t i = 0; i < q.get_num_subqueries() && total <= kMaxExpandedTerms; ++i)
        total += expanded_terms(q.get_subquery(i));
    return total;
}

/* Throws the refusal of a parsed query that stands for too many terms. */
struct too_many_terms {};
const Xapian::Query &within_bounds(const Xapian::Query &q) {
    if (expanded_terms(q) > kMaxExpandedTerms) throw too_many_terms();
    return q;
}

/* The words the query parser takes as operators between words. */
constexpr std::string_view kOperatorWords[] = {"AND", "OR", "NOT", "XOR", "NEAR", "ADJ"};

/* A query of words alone split before its last word. */
struct plain_query {
    std::string head; /* the words before the last, with the space after them; may be "" */
    std::string last;
};

/* Splits a query that is nothing but words and white space (no quotes, signs, brackets,
** operators or punctuation: what people usually type) and does not end in white space. Such a
** query's last word is expanded here rather than by the parser (see last_word_query); any other
** query is left to the parser whole. */
bool split_plain_query(const std::string &text, plain_query *out) {
    size_t last_start = 0;
    bool after_space = true;
    for (Xapian::Utf8Iterator it(text); it != Xapian::Utf8Iterator(); ++it) {
        const unsigned ch = *it;
        const bool space = Xapian::Unicode::is_whitespace(ch);
        if (!space && !Xapian::Unicode::is_wordchar(ch)) return false;
        if (!space && after_space) last_start = it.raw() - text.data();
        after_space = space;
    }
    if (after_space) return false; /* empty, or ends in a space: nothing to expand */
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n"));
        for (std::string_view op : kOperatorWords)
            if (word == op) return false;
        rest.remove_prefix(word.size());
    }
    out->head = text.substr(0, last_start);
    out->last = text.substr(last_start);
    return true;
}

/* The last word of a plain query as the parser's prefix match reads it, at position pos: any
** word it begins (the most frequent, expanded by the library when the query is matched) or the
** word as the parser takes it (term); sets *parsers. Built here from the pieces the parser has
** already made, it is the query the parser makes of the whole text (the tests hold the two to
** each other): parsing the whole text again for it cost 6,800 instructions a query. Empty when
** the position is not known (0). */
Xapian::Query parsers_last_word(const std::string &word, const std::string &term,
                                Xapian::termpos pos, bool *parsers) {
    if (pos == 0) return Xapian::Query();
    *parsers = true;
    return Xapian::Query(
        Xapian::Query::OP_OR,
        Xapian::Query(Xapian::Query::OP_WILDCARD, Xapian::Unicode::tolower(word), kMaxPrefixTerms,
                      Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT, Xapian::Query::OP_SYNONYM),
        Xapian::Query(term, 1, pos));
}

/* The last word of a plain query at position pos: the word as the parser takes it (stemmed, or
** as typed when capitalised), or any of the most frequent words it begins. The parser's own prefix
** match counts the typed word among its completions; when the word as the parser takes it is that
** same word (its own stem, or a capitalised word), both name the same pages, and reading them
** twice was a third of the matching of a common two-word query. Then the completion is left out
** and the word weighs twice instead (kLastWordWeight): the same pages, the same weight for a page
** holding the word. The completions are then terms of the query, which the snippets weigh one by
** one, so this pays only for a word on many pages with few completions (kPagesPerCompletion);
** when it does not pay, the parser's own reading (parsers_last_word), at pos, and *parsers is set
** (the caller joins it to the head as the parser would). Empty when the word
** does not parse to one term, or does not pay and its position is not known (pos 0): the parser
** reads the whole text then. */
Xapian::Query last_word_query(const Xapian::Database &db, Xapian::QueryParser &parser,
                              const std::string &word, Xapian::termpos pos, bool *parsers) {
    const Xapian::Query whole =
        parser.parse_query(word, kParseFlags & ~Xapian::QueryParser::FLAG_PARTIAL);
    if (whole.get_type() != Xapian::Query::LEAF_TERM) return Xapian::Query();
    const std::string term = *whole.get_terms_begin();
    const std::string root = Xapian::Unicode::tolower(word);
    if (term != root && term != kStemPrefix + root)
        return parsers_last_word(word, term, pos, parsers);
    /* As many completions as pay; a short word that begins thousands of words stops early. */
    const size_t affordable = std::min<size_t>(kMaxPrefixTerms,
                                               db.get_termfreq(root) / kPagesPerCompletion);
    std::vector<std::pair<Xapian::doccount, std::string>> candidates;
    for (auto t = db.allterms_begin(root); t != db.allterms_end(root); ++t) {
        if (*t == root) continue;
        candidates.emplace_back(t.get_termfreq(), *t);
        if (affordable < kMaxPrefixTerms && candidates.size() > affordable)
            return parsers_last_word(word, term, pos, parsers);
    }
    /* The most frequent completions, as the parser takes them. */
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto &x, const auto &y) { return x.first > y.first; });
    if (candidates.size() > kMaxPrefixTerms) candidates.resize(kMaxPrefixTerms);
    if (candidates.size() > affordable) return parsers_last_word(word, term, pos, parsers);
    std::vector<Xapian::Query> completions;
    for (const auto &candidate : candidates) completions.emplace_back(candidate.second);
    const Xapian::Query weighted(Xapian::Query::OP_SCALE_WEIGHT, whole, kLastWordWeight);
    if (completions.empty()) return weighted;
    return Xapian::Query(Xapian::Query::OP_OR, weighted,
                         Xapian::Query(Xapian::Query::OP_SYNONYM, completions.begin(),
                                       completions.end()));
}

/* Words in the head of a plain query (runs between white space, as split_plain_query cuts them). */
Xapian::termcount words_in(const std::string &head) {
    Xapian::termcount words = 0;
    bool after_space = true;
    for (Xapian::Utf8Iterator it(head); it != Xapian::Utf8Iterator(); ++it) {
        const bool space = Xapian::Unicode::is_whitespace(*it);
        if (!space && after_space) ++words;
        after_space = space;
    }
    return words;
}

/* The query's words for the text's terms: a plain query with its last word read here (see
** last_word_query), any other through the parser. */
Xapian::Query parse_text_query(const Xapian::Database &db, Xapian::QueryParser &parser,
                               Xapian::Query::op default_op, const std::string &text) {
    plain_query plain;
    if (split_plain_query(text, &plain)) {
        const Xapian::Query head =
            parser.parse_query(plain.head, kParseFlags & ~Xapian::QueryParser::FLAG_PARTIAL);
        /* The last word's position follows one term a word of the head; a word that gives no
        ** term, or more, leaves it unknown (0). */
        const Xapian::termcount words = words_in(plain.head);
        bool parsers = false;
        const Xapian::Query last = last_word_query(
            db, parser, plain.last, head.get_length() == words ? words + 1 : 0, &parsers);
        if (!last.empty()) {
            /* Words that give no term (the parser drops them) must not void the query. */
            if (head.empty()) return last;
            if (!parsers) return Xapian::Query(default_op, head, last);
            /* The parser's reading joins the words in one list (the same tree to weigh). */
            std::vector<Xapian::Query> joined;
            if (head.get_type() == default_op)
                for (size_t i = 0; i < head.get_num_subqueries(); ++i)
                    joined.push_back(head.get_subquery(i));
            else
                joined.push_back(head);
            joined.push_back(last);
            return Xapian::Query(default_op, joined.begin(), joined.end());
        }
    }
    return parser.parse_query(text, kParseFlags);
}

/* An archive's index as opened, with the language its words were stemmed in. */
struct open_index_of {
    Xapian::Database db;
    std::string language; /* kNoStemmer when the index names none */
    uint64_t serial = 0;  /* a kept index's own number (never reused), 0 when not kept */
};

/* The archive's index, opened in place. Throws what the library throws. */
open_index_of open_index(zim_archive *archive) {
    const int fd = zim_fulltext_descriptor(archive);
    if (fd < 0) throw Xapian::DatabaseOpeningError("no full-text index in the archive");
    /* The library owns the descriptor from here on, also when it throws. */
    open_index_of index{Xapian::Database(fd), std::string()};
    index.language = index.db.get_metadata(fl::kLanguageKey);
    if (index.language.empty()) index.language = fl::kNoStemmer;
    return index;
}

/* Indexes a persistent program keeps open between queries (fulltext_keep_indexes): opening one
** read its header and the roots of its tables, about a hundred reads, on every query. Each is
** kept with the identity of the archive's file it reads, and is used only while the archive's
** file has that identity, so a replaced or rewritten archive is opened anew at its next query.
** Each also keeps a descriptor of its own on the file, by which a kept index whose file was
** removed, replaced or rewritten since is closed at the next query: it would never be used
** again, and would hold a removed archive's disk space. At most kKeptIndexes (the archives a
** library searches together), each two descriptors and a few kilobytes; the one least recently
** used goes first. */
constexpr size_t kKeptIndexes = 32;
struct kept_index {
    kept_index(const uint64_t *id, open_index_of opened, int watch_fd, uint64_t use)
        : index(std::move(opened)), watch(watch_fd), used(use) {
        std::copy(id, id + PLAT_IDENTITY_WORDS, identity);
    }
    uint64_t identity[PLAT_IDENTITY_WORDS];
    open_index_of index;
    plat_descriptor_owner watch; /* the same file, for telling whether it is still there */
    uint64_t used;               /* s_use_clock at its last query */
};
bool s_keep_indexes = false;
std::list<kept_index> s_kept_indexes;
uint64_t s_use_clock = 0;
uint64_t s_index_serial = 0;

/* What a hit shows of its document as the index stores it: its title and abstract values and
** its data (the page's path); and, kept, the abstract's words as the snippets cut them. */
struct stored_page {
    std::string title, abstract, data;
    std::vector<snippet_word> words; /* the abstract's, once it is kept */
};

/* The stored pages of the last hits of the kept indexes, by index (its serial) and document:
** the pages that rank first for one query rank first for many, and reading a hit's values cost
** about three reads of index blocks and 9,000 instructions, two thirds of a fresh query's reads;
** cutting its abstract into words, 5,000 more for every snippet of it.
** An index opened afresh (its archive replaced or rewritten) has another serial, so nothing of
** the old file is shown for it. At most kKeptPageBytes; past that they are started afresh. */
constexpr size_t kKeptPageBytes = 2 * 1024 * 1024;
/* A kept page's own cost beside its bytes: the table's node, the shared block, the three strings'
** and the word list's headers. */
constexpr size_t kKeptPageOverhead = 224;
struct kept_page_key {
    uint64_t serial;
    Xapian::docid doc;
    bool operator==(const kept_page_key &o) const { return serial == o.serial && doc == o.doc; }
};
struct kept_page_hash {
    size_t operator()(const kept_page_key &k) const {
        return std::hash<uint64_t>()(k.serial * 0x9E3779B97F4A7C15ull ^ k.doc);
    }
};
/* Shared with the hits being made, so that they keep theirs when the pages are started afresh. */
std::unordered_map<kept_page_key, std::shared_ptr<const stored_page>, kept_page_hash> s_kept_pages;
size_t s_kept_page_bytes = 0;

/* The stored page of the hit at it, document doc of the index numbered serial (0: not kept; read
** every time). */
std::shared_ptr<const stored_page> stored_page_of(const Xapian::MSetIterator &it, uint64_t serial,
                                                  Xapian::docid doc) {
    if (serial != 0) {
        const auto found = s_kept_pages.find({serial, doc});
        if (found != s_kept_pages.end()) return found->second;
    }
    const Xapian::Document document = it.get_document();
    auto page = std::make_shared<stored_page>(
        stored_page{document.get_value(fl::kSlotTitle), document.get_value(fl::kSlotAbstract),
                    document.get_data(), {}});
    if (serial == 0) return page;
    page->words = fulltext_snippet_words(page->abstract);
    const size_t bytes = page->title.size() + page->abstract.size() + page->data.size() +
                         page->words.size() * sizeof(snippet_word) + kKeptPageOverhead;
    if (s_kept_page_bytes + bytes > kKeptPageBytes) {
        s_kept_pages.clear();
        s_kept_page_bytes = 0;
    }
    if (bytes <= kKeptPageBytes) {
        s_kept_pages.emplace(kept_page_key{serial, doc}, page);
        s_kept_page_bytes += bytes;
    }
    return page;
}

bool same_identity(const uint64_t *a, const uint64_t *b) {
    return std::equal(a, a + PLAT_IDENTITY_WORDS, b);
}

/* Closes the kept indexes whose file is no longer what it was when they were opened. */
void drop_gone_indexes() {
    s_kept_indexes.remove_if([](const kept_index &kept) {
        uint64_t now[PLAT_IDENTITY_WORDS];
        return plat_descriptor_identity(kept.watch.fd, now) != 0 ||
               !same_identity(now, kept.identity);
    });
}

/* The archive's index, the kept one while the archive's file is the one it was opened from. */
open_index_of index_of(zim_archive *archive) {
    if (!s_keep_indexes) return open_index(archive);
    uint64_t identity[PLAT_IDENTITY_WORDS];
    if (zim_fulltext_file_identity(archive, identity) != 0) return open_index(archive);
    drop_gone_indexes();
    ++s_use_clock;
    for (kept_index &kept : s_kept_indexes)
        if (same_identity(identity, kept.identity)) {
            kept.used = s_use_clock;
            return kept.index;
        }
    open_index_of fresh = open_index(archive);
    const int watch = zim_fulltext_descriptor(archive);
    if (watch < 0) return fresh; /* no descriptor left to watch it by: not kept */
    fresh.serial = ++s_index_serial;
    if (s_kept_indexes.size() >= kKeptIndexes)
        s_kept_indexes.erase(std::min_element(
            s_kept_indexes.begin(), s_kept_indexes.end(),
            [](const kept_index &a, const kept_index &b) { return a.used < b.used; }));
    s_kept_indexes.emplace_back(identity, fresh, watch, s_use_clock);
    return fresh;
}

/* After a query failed inside the library: a kept database may have been left in any state. */
void forget_kept_indexes() { s_kept_indexes.clear(); }

Xapian::QueryParser make_parser(const Xapian::Database &db, const Xapian::Stem &stem,
                                Xapian::Query::op default_op) {
    Xapian::QueryParser parser;
    parser.set_database(db);
    parser.set_stemmer(stem);
    parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
    parser.set_default_op(default_op);
    parser.set_max_expansion(kMaxWildcardTerms, Xapian::Query::WILDCARD_LIMIT_ERROR,
                             Xapian::QueryParser::FLAG_WILDCARD);
    parser.set_max_expansion(kMaxPrefixTerms, Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT,
                             Xapian::QueryParser::FLAG_PARTIAL);
    return parser;
}

/* The parsed query with the pages whose titles hold it weighted up, the shorter title more: the
** text's weight divides by the length of the whole page, which would put a long chapter named
** by the query below short pages that mention the query in a longer title. */
Xapian::Query with_title_match(const Xapian::Query &parsed, const Xapian::Query &in_title) {
    Xapian::Query shortness(
        (new Xapian::ValueWeightPostingSource(fulltext_layout::kSlotTitleMatch))->release());
    return Xapian::Query(
        Xapian::Query::OP_AND_MAYBE, parsed,
        Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT,
                      Xapian::Query(Xapian::Query::OP_FILTER, shortness, in_title),
                      kTitleMatchWeight));
}

/* The parsed query with an exact title match weighted above everything else, and a page whose
** qualified name ends in the query (the page the word names) above the rest. */
Xapian::Query with_exact_title(const Xapian::Query &parsed, std::string_view text) {
    const std::string key = fulltext_title_key(text);
    if (key.empty()) return parsed;
    Xapian::Query shortness(
        (new Xapian::ValueWeightPostingSource(fulltext_layout::kSlotTitleMatch))->release());
    const Xapian::Query scoped(
        Xapian::Query::OP_SCALE_WEIGHT,
        Xapian::Query(Xapian::Query::OP_FILTER, shortness,
                      Xapian::Query(fulltext_scoped_query_key(text))),
        kScopedNameWeight);
    const Xapian::Query either[] = {
        parsed,
        Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(key), kExactTitleBoost),
        scoped};
    return Xapian::Query(Xapian::Query::OP_OR, std::begin(either), std::end(either));
}

/* The remembering stemmers kept between queries, by language: at most a few (a library's
** archives rarely have more languages); past that they start afresh. */
constexpr size_t kKeptStemmers = 8;
std::unordered_map<std::string, Xapian::Stem> s_kept_stemmers;

/* The stemmer for the snippets of one answer in language: one that remembers, for this answer
** alone or, in a persistent program, kept for the next answers in that language. */
Xapian::Stem snippet_stemmer(const Xapian::Stem &stem, const std::string &language) {
    if (stem.is_none()) return stem;
    if (!s_keep_indexes) return fulltext_remembering_stem(stem);
    auto found = s_kept_stemmers.find(language);
    if (found != s_kept_stemmers.end()) return found->second;
    if (s_kept_stemmers.size() >= kKeptStemmers) s_kept_stemmers.clear();
    return s_kept_stemmers.emplace(language, fulltext_remembering_stem(stem))
        .first->second;
}

/* A document of an index written elsewhere may name its page with the namespace before the
** path ("C/path", "A/path"), as older archives name their entries. */
bool has_namespace_prefix(const std::string &path) {
    return path.size() > 2 && path[1] == '/' && path[0] >= 'A' && path[0] <= 'Z';
}

/* The archive's page a document names: its path in 'C' (or with a namespace before it). */
bool find_page_of(zim_archive *archive, const std::string &data, std::string *path,
                  zim_entry *entry) {
    if (has_namespace_prefix(data)) {
        *path = data.substr(2);
        if (zim_find_exact_url(archive, data[0], path->c_str(), entry) == 0) return true;
    }
    *path = data;
    return zim_find_exact_url(archive, 'C', data.c_str(), entry) == 0;
}

/* The visible text of the page an entry holds, at most kSnippetSourceBytes of it; "" when it
** cannot be read or parsed. */
std::string page_text_of(zim_archive *archive, const zim_entry &entry) {
    unsigned char *bytes = nullptr;
    size_t length = 0;
    if (zim_read_entry_content(archive, &entry, &bytes, &length) != 0) return std::string();
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(bytes, &std::free);
    pw::html_page page;
    if (!pw::html_page_read(std::string_view(reinterpret_cast<char *>(bytes), length), &page))
        return std::string();
    if (page.text.size() > kSnippetSourceBytes) page.text.resize(kSnippetSourceBytes);
    return page.text;
}

/* How the snippets of one answer are cut: by our own cutter over the query's terms, or, for a
** query it cannot mark as the query means (a phrase, words near each other), by the library. */
struct snippet_maker {
    bool own = false;
    snippet_terms terms;
    Xapian::Stem stem;
};

std::string snippet_of(const std::string &text, const Xapian::MSet &mset,
                       const snippet_maker &maker,
                       const std::vector<snippet_word> *words = nullptr) {
    if (maker.own && words)
        return fulltext_snippet(text, *words, maker.terms, maker.stem, kSnippetLength);
    if (maker.own) return fulltext_snippet(text, maker.terms, maker.stem, kSnippetLength);
    /* Neither the background model nor the exhaustive search: both look words up in the
    ** database, and the snippets were two thirds of a query's instructions with them. */
    return mset.snippet(text, kSnippetLength, maker.stem, kSnippetFlags, "<b>", "</b>", "...");
}

/* A hit of a document. This project's indexes keep the page's title and abstract in values;
** an index written elsewhere may keep nothing but the path: the title then comes from the
** archive's entry and the snippet from the page's own text. */
fulltext_hit hit_of(zim_archive *archive, const stored_page &stored, const Xapian::MSet &mset,
                    const Xapian::MSetIterator &it, const snippet_maker &maker) {
    fulltext_hit hit;
    hit.title = stored.title;
    const std::string *abstract = &stored.abstract;
    std::string page_text;
    std::string path = stored.data;
    if (hit.title.empty() || abstract->empty()) {
        zim_entry entry;
        if (find_page_of(archive, stored.data, &path, &entry)) {
            if (hit.title.empty()) hit.title = entry.title;
            if (abstract->empty()) {
                page_text = page_text_of(archive, entry);
                abstract = &page_text;
            }
        }
    }
    hit.name = path;
    if (hit.title.empty()) hit.title = path;
    /* The words kept are the stored abstract's (none when it is empty). */
    const bool kept_words = abstract == &stored.abstract && !stored.words.empty();
    hit.snippet = snippet_of(*abstract, mset, maker, kept_words ? &stored.words : nullptr);
    hit.score = it.get_weight();
    return hit;
}

/* The indexes searched together: the combined database and, for each of its shards (in the
** order added), the archive's position among those asked and the archive. */
struct searched {
    Xapian::Database db;
    std::vector<size_t> books;
    std::vector<zim_archive *> archives; /* null: the shard of the listed pages */
    std::vector<uint64_t> serials;        /* each shard's kept index (0: not kept) */
    std::string language; /* the stemmer's name, kNoStemmer when the indexes differ */
    const fulltext_listed *listed = nullptr; /* the listed pages, when they have a shard */
};

/* Adds db to in as its next shard: the index of archive (null for the listed pages) at position
** book among those asked, kept as serial (0: not kept). */
void add_shard(searched *in, const Xapian::Database &db, size_t book, zim_archive *archive,
               uint64_t serial) {
    in->db.add_database(db);
    in->books.push_back(book);
    in->archives.push_back(archive);
    in->serials.push_back(serial);
}

/* The term every listed page carries, so that each is a hit whether or not the query's words
** match it; no index holds a term starting with this byte. */
constexpr const char *kListedTerm = "\x01listed";

/* The term generator of the documents made for a query: words stemmed as the indexes of in
** stem them. */
Xapian::TermGenerator terms_as_indexed(const searched &in) {
    Xapian::TermGenerator terms;
    terms.set_stemmer(Xapian::Stem(in.language));
    terms.set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
    return terms;
}

/* Adds the title matches of an archive without a usable index to in, as a database of their own
** made for this query: each a document of the index's layout holding its title alone (no text,
** no abstract: the snippet is cut from the page, as for an index written elsewhere), stemmed as
** the other indexes are. Ranked with the other books' pages by the same weights, a page titled by
** the query comes first wherever it is, and one list pages as one. Nothing when none matches. */
void add_title_shard(searched *in, zim_archive *archive, size_t book, std::string_view query) {
    std::vector<search_result> records(kTitleMatchesPerArchive);
    const int found = zim_search_names(archive, std::string(query).c_str(), records.data(),
                                       kTitleMatchesPerArchive);
    if (found <= 0) return;
    Xapian::WritableDatabase titles(std::string(), Xapian::DB_BACKEND_INMEMORY);
    Xapian::TermGenerator terms = terms_as_indexed(*in);
    for (int i = 0; i < found; ++i)
        titles.add_document(fulltext_page_document(terms, records[i].name, records[i].title, "",
                                                   "", 0));
    add_shard(in, titles, book, archive, 0);
}

/* Adds the listed pages to in as a database of their own made for this query: each a document
** of the index's layout with its title and text, stemmed as the other indexes are. */
void add_listed_shard(searched *in, const fulltext_listed &listed) {
    if (listed.pages.empty()) return;
    Xapian::WritableDatabase pages(std::string(), Xapian::DB_BACKEND_INMEMORY);
    Xapian::TermGenerator terms = terms_as_indexed(*in);
    for (const fulltext_page &page : listed.pages) {
        Xapian::Document doc = fulltext_page_document(terms, page.name, page.title, "", page.text, 0);
        doc.add_boolean_term(kListedTerm);
        pages.add_document(doc);
    }
    add_shard(in, pages, listed.book, nullptr, 0);
    in->listed = &listed;
}

/* The shard of a document of the combined database: documents interleave across the shards. */
size_t shard_of(Xapian::docid id, size_t shards) { return (id - 1) % shards; }

/* The position of a document of the combined database within its shard. */
size_t index_in_shard(Xapian::docid id, size_t shards) { return (id - 1) / shards; }

/* A hit of a listed page: its title, and a snippet cut from its text. */
fulltext_hit listed_hit_of(const fulltext_page &page, const Xapian::MSet &mset,
                           const Xapian::MSetIterator &it, const snippet_maker &maker) {
    fulltext_hit hit;
    hit.name = page.name;
    hit.title = page.title.empty() ? page.name : page.title;
    const std::string text = page.text.substr(0, kSnippetSourceBytes);
    hit.snippet = snippet_of(text, mset, maker);
    hit.score = it.get_weight();
    return hit;
}

/* The query with every listed page a hit: those its words match keep their weight, the others
** weigh nothing and come after every weighted hit. */
Xapian::Query with_listed(const searched &in, const Xapian::Query &query) {
    if (!in.listed) return query;
    return Xapian::Query(Xapian::Query::OP_OR, query,
                         Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(kListedTerm), 0));
}

/* Runs the attempts in turn; fills out from the first that matches anything. */
void search_index(const searched &in, std::string_view query, size_t start,
                  fulltext_answer *out) {
    const Xapian::Database &db = in.db;
    const Xapian::Stem stem(in.language);
    Xapian::Enquire enquire(db);
    const std::string text(query);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(kMatchSeconds);
    for (const attempt &a : kAttempts) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return; /* the query's time is spent: what the last attempt found stands */
        enquire.set_time_limit(left);
        Xapian::QueryParser parser = make_parser(db, stem, a.default_op);
        std::string used = text;
        if (a.corrected) {
            /* The library leaves a word it takes as a prefix uncorrected; here it is whole. */
            parser.parse_query(text, kCorrectionFlags);
            used = parser.get_corrected_query_string();
            if (used.empty()) continue;
        }
        const Xapian::Query in_text =
            within_bounds(parse_text_query(db, parser, a.default_op, used));
        const Xapian::Query parsed = with_title_match(
            in_text, within_bounds(parser.parse_query(used, kParseFlags, fl::kTitlePrefix)));
        enquire.set_query(with_listed(in, with_exact_title(parsed, used)));
        const Xapian::MSet mset = enquire.get_mset(static_cast<Xapian::doccount>(start),
                                                   kFulltextPageSize, kCheckAtLeast);
        out->total = mset.get_matches_estimated();
        out->corrected = a.corrected ? used : std::string();
        out->hits.clear();
        /* The snippets mark the words of the text's query: the title's terms are prefixed
        ** and never a word of an abstract. */
        snippet_maker maker;
        maker.stem = snippet_stemmer(stem, in.language);
        maker.own = fulltext_snippet_terms(in_text, &maker.terms);
        maker.terms.stem_keeps_first_letter = fulltext_stem_keeps_first_letter(maker.stem);
        for (auto it = mset.begin(); it != mset.end(); ++it) {
            const size_t shard = shard_of(*it, in.archives.size());
            const size_t index = index_in_shard(*it, in.archives.size());
            if (in.archives[shard])
                out->hits.push_back(hit_of(
                    in.archives[shard],
                    *stored_page_of(it, in.serials[shard], static_cast<Xapian::docid>(index + 1)),
                    mset, it, maker));
            else
                out->hits.push_back(listed_hit_of(in.listed->pages.at(index), mset, it, maker));
            out->hits.back().book = in.books[shard];
        }
        if (out->total > 0) return;
    }
}

} // namespace

const char *fulltext_query_refusal(std::string_view query) {
    if (const char *message = query_bound_message(query)) return message;
    try {
        Xapian::QueryParser parser;
        parser.set_max_expansion(kMaxWildcardTerms, Xapian::Query::WILDCARD_LIMIT_ERROR,
                                 Xapian::QueryParser::FLAG_WILDCARD);
        within_bounds(parser.parse_query(std::string(query), kParseFlags));
    } catch (const too_many_terms &) {
        return kTooManyTerms;
    } catch (...) {
        return kTooBadSyntax;
    }
    return nullptr;
}

void fulltext_keep_indexes(int keep) {
    s_keep_indexes = keep != 0;
    if (!s_keep_indexes) {
        forget_kept_indexes();
        s_kept_pages.clear();
        s_kept_page_bytes = 0;
        s_kept_stemmers.clear();
    }
}

void fulltext_close_gone_indexes(void) { drop_gone_indexes(); }

Xapian::Query fulltext_text_query(const Xapian::Database &db, const std::string &language,
                                  const std::string &query, bool any_word) {
    const Xapian::Query::op op = any_word ? Xapian::Query::OP_OR : Xapian::Query::OP_AND;
    Xapian::QueryParser parser = make_parser(db, Xapian::Stem(language), op);
    return parse_text_query(db, parser, op, query);
}

void fulltext_search(zim_archive *archive, std::string_view query, size_t start,
                     fulltext_answer *out) {
    zim_archive *const archives[] = {archive};
    fulltext_search_many(archives, archive ? 1 : 0, query, start, out);
    out->unindexed.clear();
}

void fulltext_search_many(zim_archive *const *archives, size_t count, std::string_view query,
                          size_t start, fulltext_answer *out, bool titles_of_unindexed,
                          const fulltext_listed *listed) {
    *out = fulltext_answer();
    if (!archives || count == 0) return;
    if (const char *message = query_bound_message(query)) {
        out->status = fulltext_status::refused;
        out->message = message;
        return;
    }
    searched in;
    for (size_t i = 0; i < count; ++i) {
        /* An index that cannot be opened leaves its archive to the title search. */
        try {
            if (!archives[i]) throw Xapian::DatabaseOpeningError("no archive");
            const open_index_of one = index_of(archives[i]);
            if (in.archives.empty()) in.language = one.language;
            else if (in.language != one.language) in.language = fl::kNoStemmer;
            add_shard(&in, one.db, i, archives[i], one.serial);
        } catch (...) {
            out->unindexed.push_back(i);
        }
    }
    if (in.archives.empty()) return;
    std::vector<size_t> unindexed = std::move(out->unindexed);
    try {
        if (titles_of_unindexed)
            for (size_t i : unindexed)
                if (archives[i]) add_title_shard(&in, archives[i], i, query);
        if (listed) add_listed_shard(&in, *listed);
        out->status = fulltext_status::answered;
        search_index(in, query, start, out);
    } catch (const too_many_terms &) {
        *out = fulltext_answer();
        out->status = fulltext_status::refused;
        out->message = kTooManyTerms;
    } catch (const Xapian::WildcardError &) {
        *out = fulltext_answer();
        out->status = fulltext_status::refused;
        out->message = kTooWide;
    } catch (const Xapian::QueryParserError &) {
        *out = fulltext_answer();
        out->status = fulltext_status::refused;
        out->message = kTooBadSyntax;
    } catch (...) {
        /* A damaged database, or a failing read: the title search answers instead. */
        forget_kept_indexes();
        *out = fulltext_answer();
        unindexed.clear();
        for (size_t i = 0; i < count; ++i) unindexed.push_back(i);
    }
    out->unindexed = std::move(unindexed);
}
