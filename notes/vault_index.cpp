/*
** vault_index.cpp — reading the facts of every note, resolving links and gathering backlinks and
** tags (see vault_index.h).
**
** The facts come from a light scan of the text, not from the Markdown parser: fenced and
** indented code and code spans are skipped, headings are the lines that start with "#"s and a
** blank, links are the "[[...]]", "![[...]]" and "](...)" forms and the link reference
** definitions ("[label]: Note.md"). That is what a link or a tag can be in a note, and it keeps
** reading ten thousand notes within a second.
*/
#include "notes/vault_index.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/wk_bytes.h"
#include "notes/front_matter.h"
#include "notes/note_links.h"
#include "notes/notes_path.h"
#include "notes/wiki_link.h"
#include "platform/platform.h"

namespace {

/* The line around a link is cut to this many bytes on each side of it. */
constexpr size_t kContextReach = 120;
constexpr size_t kMaxHeadingLevel = 6;
// 64 MiB. vault_read_note fails on a longer note, and vault_read_notes then indexes it as if it
// were empty.
constexpr size_t kMaxNoteBytes = 64u << 20;
// lowered_without_note_extension cuts a fixed three bytes for this, so an extension of another
// length needs a change there as well.
constexpr std::string_view kNoteExtension = ".md";
/* From this many notes to read on, a second thread reads half of them. */
constexpr size_t kThreadedRead = 256;


// Bytes from 0x80 up are accepted unseen, which keeps UTF-8 letters outside ASCII whole without
// decoding them. The "/" allows nested tags such as "work/plans".
bool is_tag_byte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-' || c == '/' || u >= 0x80;
}

// Dropping "\r" makes lines that end in CRLF read like those that end in LF. The result is a view
// into s and lives no longer than its text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

/* The text of an ATX heading line, or nothing. */
bool heading_of(std::string_view line, std::string_view *text) {
    // "  ## Title ##" gives "Title", and a lone "#" gives an empty heading. "#tag" is refused for
    // want of a blank, which lets vault_note_facts pass the line on to scan_line as a tag. A
    // fourth leading blank or a seventh "#" is refused as well.
    size_t i = 0;
    while (i < 3 && i < line.size() && line[i] == ' ') i++;
    size_t hashes = 0;
    while (i + hashes < line.size() && line[i + hashes] == '#') hashes++;
    if (hashes == 0 || hashes > kMaxHeadingLevel) return false;
    size_t after = i + hashes;
    if (after < line.size() && line[after] != ' ' && line[after] != '\t') return false;
    std::string_view t = trim(line.substr(after));
    while (!t.empty() && t.back() == '#') t.remove_suffix(1);
    *text = trim(t);
    return true;
}

std::string_view markdown_target_at(std::string_view line, size_t i, size_t *end);

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_ascii_punct(char c) { return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~'); }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* Where the sentence of a line begins: past its quote marks, a heading's "#"s, a list's marker,
** a task's box and a callout's "[!type]". */
size_t sentence_start(std::string_view line) {
    size_t i = 0;
    auto blanks = [&] { while (i < line.size() && is_blank(line[i])) i++; };
    blanks();
    while (i < line.size() && line[i] == '>') { i++; blanks(); }
    auto marker = [&](size_t after) { /* a mark ends where a blank follows it (or the line) */
        if (after < line.size() && !is_blank(line[after])) return false;
        i = after;
        blanks();
        return true;
    };
    size_t hashes = 0;
    while (i + hashes < line.size() && line[i + hashes] == '#') hashes++;
    if (hashes > 0 && hashes <= kMaxHeadingLevel) marker(i + hashes);
    if (i < line.size() && (line[i] == '-' || line[i] == '*' || line[i] == '+')) {
        marker(i + 1);
    } else {
        size_t digits = 0;
        while (i + digits < line.size() && digits < 10 && line[i + digits] >= '0' && line[i + digits] <= '9') digits++;
        if (digits > 0 && digits < 10 && i + digits < line.size() && (line[i + digits] == '.' || line[i + digits] == ')'))
            marker(i + digits + 1);
    }
    if (line.compare(i, 3, "[ ]") == 0 || line.compare(i, 3, "[x]") == 0 || line.compare(i, 3, "[X]") == 0) marker(i + 3);
    if (line.compare(i, 2, "[!") == 0) {
        size_t close = line.find(']', i + 2);
        if (close != std::string_view::npos) {
            close++;
            if (close < line.size() && (line[close] == '-' || line[close] == '+')) close++;
            marker(close);
        }
    }
    return i;
}

/* Where the sentence of a line ends: before a block id (" ^id") closing it. */
size_t sentence_end(std::string_view line) {
    size_t n = line.size();
    while (n > 0 && is_blank(line[n - 1])) n--;
    size_t k = n;
    while (k > 0 && (is_ascii_alnum(line[k - 1]) || line[k - 1] == '-')) k--;
    if (k < n && k >= 2 && line[k - 1] == '^' && is_blank(line[k - 2])) return k - 2;
    return n;
}

/* A run of emphasis marks ("*", "_", "~~", "==") in the text being written, and what it may do. */
struct mark_run {
    size_t at, len;
    char c;
    bool opens, closes;
};

/* The line as a reader sees it, as the apps' backlinks panels show it: "[[a|b]]" reads "b",
** "[[a#h]]" "a > h", "![[a]]" "a", "[t](u)" and "![t](u)" "t", "[t][r]" "t"; code spans their
** code; a table row's cells apart by " · "; emphasis, highlight and strike marks that pair up,
** HTML tags, comments, footnote marks, escapes and the marks of sentence_start gone; blanks one
** space. *link_start and *link_end: where the bytes
** [start, end) of the line went in it. */
std::string plain_line(std::string_view line, size_t start, size_t end, size_t *link_start, size_t *link_end) {
    std::string out;
    std::vector<mark_run> marks;
    size_t from = sentence_start(line), to = std::max(sentence_end(line), std::min(end, line.size()));
    if (from > start) from = start;
    out.reserve(to > from ? to - from : 0);
    *link_start = *link_end = std::string::npos;
    size_t skip_at = std::string::npos, skip_to = 0; /* the "](u)" or "][r]" of a link being read */
    const bool table_row = trim(line).substr(0, 1) == "|";
    size_t i = from;
    while (i < to) {
        if (i == start) *link_start = out.size();
        if (i == end) *link_end = out.size();
        char c = line[i];
        if (i == skip_at) {
            i = skip_to;
            skip_at = std::string::npos;
            continue;
        }
        if (c == '\\' && i + 1 < to && is_ascii_punct(line[i + 1])) {
            out += line[i + 1];
            i += 2;
            continue;
        }
        if (c == '`') {
            size_t run = 0;
            while (i + run < to && line[i + run] == '`') run++;
            size_t close = line.substr(0, to).find(std::string(run, '`'), i + run);
            if (close == std::string_view::npos) {
                out.append(run, '`');
                i += run;
                continue;
            }
            out += trim(line.substr(i + run, close - i - run));
            i = close + run;
            continue;
        }
        if (line.compare(i, 2, "[[") == 0 || line.compare(i, 3, "![[") == 0) {
            size_t open = c == '!' ? i + 3 : i + 2;
            size_t close = line.find("]]", open);
            if (close != std::string_view::npos) {
                wiki_link w;
                wiki_link_parse(line.substr(open, close - open), &w);
                if (!w.label.empty() && !w.width) {
                    out += w.label;
                } else {
                    out += w.target;
                    if (!w.heading.empty()) out += (w.target.empty() ? "" : " > ") + std::string(w.heading);
                }
                i = close + 2;
                continue;
            }
        }
        if (c == ']' && i + 1 < to && line[i + 1] == '(') { /* the end of a link begun on an earlier line */
            size_t target_end = 0;
            markdown_target_at(line, i + 2, &target_end);
            size_t paren = line.find(')', target_end);
            if (paren != std::string_view::npos && paren < to) {
                i = paren + 1;
                continue;
            }
        }
        if (c == '[' || (c == '!' && i + 1 < to && line[i + 1] == '[')) {
            size_t open = c == '!' ? i + 1 : i;
            size_t close = line.find(']', open + 1);
            if (close != std::string_view::npos && close < to) {
                if (line[open + 1] == '^') { /* a footnote's mark */
                    i = close + 1;
                    continue;
                }
                size_t after = std::string_view::npos;
                if (close + 1 < to && line[close + 1] == '(') {
                    size_t target_end = 0;
                    markdown_target_at(line, close + 2, &target_end);
                    size_t paren = line.find(')', target_end);
                    if (paren != std::string_view::npos && paren < to) after = paren + 1;
                } else if (close + 1 < to && line[close + 1] == '[') {
                    size_t ref = line.find(']', close + 2);
                    if (ref != std::string_view::npos && ref < to) after = ref + 1;
                }
                if (after != std::string_view::npos) { /* the text is read on; its target is skipped */
                    if (open == start) *link_start = out.size(); /* a picture's link starts past its "!" */
                    skip_at = close;
                    skip_to = after;
                    i = open + 1;
                    continue;
                }
            }
        }
        if (c == '<') {
            size_t close = line.find('>', i + 1);
            if (close != std::string_view::npos && close < to && i + 1 < to) {
                std::string_view inside = line.substr(i + 1, close - i - 1);
                bool autolink = inside.find("://") != std::string_view::npos || inside.compare(0, 7, "mailto:") == 0;
                bool tag = !inside.empty() && (is_ascii_alnum(inside[0]) || inside[0] == '/' || inside[0] == '!') &&
                           inside.find(' ') != 0;
                if (autolink) {
                    out += inside;
                    i = close + 1;
                    continue;
                }
                if (tag) {
                    i = close + 1;
                    continue;
                }
            }
        }
        if (c == '%' && line.compare(i, 2, "%%") == 0) {
            size_t close = line.find("%%", i + 2);
            if (close != std::string_view::npos && close + 2 <= to) {
                i = close + 2;
                continue;
            }
        }
        if (c == '*' || c == '_' || c == '~' || c == '=') {
            size_t run = 0;
            while (i + run < to && line[i + run] == c) run++;
            if ((c == '~' || c == '=') && run != 2) {
                out.append(run, c);
                i += run;
                continue;
            }
            char before = i > 0 ? line[i - 1] : ' ', after = i + run < line.size() ? line[i + run] : ' ';
            bool space_before = is_blank(before), space_after = is_blank(after);
            bool left = !space_after && (!is_ascii_punct(after) || space_before || is_ascii_punct(before));
            bool right = !space_before && (!is_ascii_punct(before) || space_after || is_ascii_punct(after));
            bool opens = left, closes = right;
            if (c == '_') { /* snake_case is no emphasis */
                opens = left && (!right || is_ascii_punct(before));
                closes = right && (!left || is_ascii_punct(after));
            }
            marks.push_back({out.size(), run, c, opens, closes});
            out.append(run, c);
            i += run;
            continue;
        }
        if (c == '|' && table_row) { /* between cells; none before the first or after the last */
            if (!trim(out).empty() && !trim(line.substr(i + 1, to - i - 1)).empty()) out += out.back() == ' ' ? "\u00B7 " : " \u00B7 ";
            i++;
            continue;
        }
        if (is_blank(c)) { /* runs of blanks read as one space, as the page shows them */
            if (!out.empty() && out.back() != ' ') out += ' ';
            i++;
            continue;
        }
        out += c;
        i++;
    }
    if (i == start) *link_start = out.size();
    if (i == end || *link_end == std::string::npos) *link_end = out.size();
    if (*link_start == std::string::npos) *link_start = 0;

    /* Marks that pair up (an opener, then a closer of the same mark) are dropped. */
    std::vector<std::pair<size_t, size_t>> drop; /* at, length in out */
    std::vector<mark_run *> openers;
    for (mark_run &m : marks) {
        if (m.closes) {
            for (size_t k = openers.size(); k-- > 0 && m.len > 0;) {
                mark_run &o = *openers[k];
                if (o.c != m.c || o.len == 0) continue;
                size_t n = std::min(o.len, m.len);
                drop.push_back({o.at + o.len - n, n});
                drop.push_back({m.at, n});
                o.len -= n;
                m.at += n;
                m.len -= n;
                openers.resize(o.len ? k + 1 : k);
            }
        }
        if (m.opens && m.len > 0) openers.push_back(&m);
    }
    if (drop.empty()) return out;
    std::sort(drop.begin(), drop.end());
    std::string text;
    size_t at = 0, new_start = *link_start, new_end = *link_end;
    for (const auto &d : drop) {
        text.append(out, at, d.first - at);
        if (d.first < *link_start) new_start -= std::min(d.second, *link_start - d.first);
        if (d.first < *link_end) new_end -= std::min(d.second, *link_end - d.first);
        at = d.first + d.second;
    }
    text.append(out, at, std::string::npos);
    *link_start = new_start;
    *link_end = new_end;
    return text;
}

/* The line around [start, end): the whole line when short, else a window with "..." marks,
** never cutting a character; read as plain_line reads it. */
std::string context_of(std::string_view line, size_t start, size_t end) {
    size_t link_start = 0, link_end = 0;
    std::string text = plain_line(line, start, end, &link_start, &link_end);
    std::string_view plain = text;
    size_t lead = 0;
    while (lead < plain.size() && is_blank(plain[lead])) lead++;
    plain = trim(plain);
    link_start = link_start > lead ? link_start - lead : 0;
    link_end = std::min(plain.size(), link_end > lead ? link_end - lead : 0);
    size_t from = link_start > kContextReach ? link_start - kContextReach : 0;
    size_t to = std::min(plain.size(), link_end + kContextReach);
    while (from > 0 && (static_cast<unsigned char>(plain[from]) & 0xC0) == 0x80) from--;
    while (to < plain.size() && (static_cast<unsigned char>(plain[to]) & 0xC0) == 0x80) to++;
    std::string s;
    if (from > 0) s += "...";
    s += plain.substr(from, to - from);
    if (to < plain.size()) s += "...";
    return s;
}

/* Whether a Markdown target names a file of the vault: no scheme, not a page anchor alone. */
bool is_relative_target(std::string_view t) {
    // A colon counts as the end of a scheme unless a slash comes before it: "mailto:x" is refused,
    // "a/b:c.md" is accepted.
    if (t.empty() || t[0] == '#' || t[0] == '/') return false;
    size_t colon = t.find(':');
    size_t slash = t.find('/');
    return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

/* The target of "](...)" starting at i (just past "("): "<with spaces>" or up to a blank or ")";
** *end past it (i itself for a "<" never closed, so that a caller looking on from *end never
** goes back). */
std::string_view markdown_target_at(std::string_view line, size_t i, size_t *end) {
    *end = i;
    if (i < line.size() && line[i] == '<') {
        size_t close = line.find('>', i + 1);
        if (close == std::string_view::npos) return {};
        *end = close + 1;
        return line.substr(i + 1, close - i - 1);
    }
    size_t j = i;
    int depth = 0;
    while (j < line.size() && !is_blank(line[j]) && line[j] != '\n' && !(line[j] == ')' && depth == 0)) {
        if (line[j] == '(') depth++;
        if (line[j] == ')') depth--;
        j++;
    }
    *end = j;
    return line.substr(i, j - i);
}

// Narrower than is_tag_byte: "-" and "/" separate words, so "to-do" is indexed as "to" and "do".
bool is_word_byte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

/* Each word of text not seen yet, lower-cased, onto words ("word\n" each). */
void add_words(std::string_view text, std::unordered_set<std::string> *seen, std::string *words) {
    // The caller passes the same seen for all texts of a note, so a word found in both title and
    // body is written once. vault_note_facts starts words with a line break, so each word has one
    // on both sides and a search for "\nword\n" matches whole words.
    size_t i = 0;
    std::string word;
    while (i < text.size()) {
        while (i < text.size() && !is_word_byte(text[i])) i++;
        word.clear();
        while (i < text.size() && is_word_byte(text[i])) word += wk_ascii_lower(text[i++]);
        if (!word.empty() && seen->insert(word).second) {
            *words += word;
            *words += '\n';
        }
    }
}

// "#Work/" and "#work" both become "work". Lowering comes before the comparison, so a note holds
// each tag once, and index_aliases_and_tags relies on that to list a note once per tag.
void add_tag(std::vector<std::string> *tags, std::string_view tag) {
    while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
    if (!vault_is_tag(tag)) return;
    std::string lowered = wk_ascii_lowered(tag);
    if (std::find(tags->begin(), tags->end(), lowered) == tags->end()) tags->push_back(lowered);
}

/* Links and tags of one line of body text outside fenced code. */
void scan_line(std::string_view line, vault_note *out) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == '`') { /* a code span: skip to the same run of backticks */
            size_t run = 0;
            while (i + run < line.size() && line[i + run] == '`') run++;
            size_t close = line.find(std::string(run, '`'), i + run);
            i = close == std::string_view::npos ? i + run : close + run;
            continue;
        }
        if (c == '[' && i + 1 < line.size() && line[i + 1] == '[') {
            size_t close = line.find("]]", i + 2);
            if (close == std::string_view::npos) break;
            bool embed = i > 0 && line[i - 1] == '!';
            wiki_link w;
            wiki_link_parse(line.substr(i + 2, close - i - 2), &w);
            if (!w.target.empty())
                out->links.push_back({embed ? vault_link_kind::embed : vault_link_kind::wiki,
                                      std::string(w.target), context_of(line, embed ? i - 1 : i, close + 2)});
            i = close + 2;
            continue;
        }
        if (c == ']' && i + 1 < line.size() && line[i + 1] == '(') {
            size_t end = 0;
            std::string_view target = markdown_target_at(line, i + 2, &end);
            std::string_view path = target.substr(0, target.find('#'));
            if (is_relative_target(target) && !path.empty()) {
                size_t open = line.rfind('[', i);
                size_t after = end < line.size() && line[end] == ')' ? end + 1 : end; /* the closing ")" */
                out->links.push_back({vault_link_kind::markdown, wk_percent_decoded(path),
                                      context_of(line, open == std::string_view::npos ? i : open, after)});
            }
            i = std::max(end, i + 2);
            continue;
        }
        if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t' || line[i - 1] == '(')) {
            size_t j = i + 1;
            while (j < line.size() && is_tag_byte(line[j])) j++;
            add_tag(&out->tags, line.substr(i + 1, j - i - 1));
            i = j;
            continue;
        }
        i++;
    }
}

std::string lowered_without_note_extension(std::string_view target) {
    // Lowering first lets "Note.MD" become "note". The size test keeps a name that is nothing but
    // ".md" from becoming empty.
    std::string t = wk_ascii_lowered(target);
    if (t.size() > kNoteExtension.size() && t.compare(t.size() - 3, 3, kNoteExtension) == 0)
        t.resize(t.size() - 3);
    return t;
}

/* Of several files of one name: the one in from_folder, else the shortest path, else the first
** in path order (candidates come in path order); with notes_first, notes before attachments (a
** note and an attachment may share a stem). */
uint32_t best_of(const vault_index &vi, vault_ids candidates, std::string_view from_folder, bool notes_first) {
    if (notes_first && candidates.count == 1) return candidates.ids[0];
    bool any_note = false;
    for (size_t k = 0; notes_first && k < candidates.count; k++)
        any_note = any_note || vault_file_at(vi, candidates.ids[k]).is_note;
    uint32_t best = kVaultNone;
    size_t best_size = 0;
    for (size_t k = 0; k < candidates.count; k++) {
        uint32_t c = candidates.ids[k];
        vault_file_ref f = vault_file_at(vi, c);
        if (any_note && !f.is_note) continue;
        if (vault_folder_of(f) == from_folder) return c;
        if (best == kVaultNone || f.path.size() < best_size) {
            best = c;
            best_size = f.path.size();
        }
    }
    return best;
}

/* "a/./b/../c" from folder: the vault-relative path, or false when it climbs above the top. */
bool normalized(std::string_view folder, std::string_view rel, std::string *out) {
    // Folder and rel go onto one stack, so ".." may leave the folder but not the vault: "a/b" with
    // "../c/./d" gives "a/c/d", while "a" with "../../x" fails. A result that is the top itself
    // fails as well. The parts are views into both arguments, so out must not be the string behind
    // either.
    std::vector<std::string_view> parts;
    auto push = [&](std::string_view p) -> bool {
        size_t start = 0;
        for (size_t i = 0; i <= p.size(); i++) {
            if (i < p.size() && p[i] != '/') continue;
            std::string_view seg = p.substr(start, i - start);
            start = i + 1;
            if (seg.empty() || seg == ".") continue;
            if (seg == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
            } else {
                parts.push_back(seg);
            }
        }
        return true;
    };
    if (!push(folder) || !push(rel)) return false;
    out->clear();
    for (std::string_view p : parts) {
        if (!out->empty()) *out += '/';
        *out += p;
    }
    return !out->empty();
}

uint32_t by_path(const vault_index &vi, const std::string &path) {
    vault_ids hit = vault_ids_of(vi, vault_key_table::paths, lowered_without_note_extension(path));
    if (hit.count == 0) hit = vault_ids_of(vi, vault_key_table::paths, wk_ascii_lowered(path));
    return hit.count ? hit.ids[0] : kVaultNone;
}

// Files are appended in tree order, and best_of and best_note_first count on that order for their
// last tie-break. by_path holds a single file per key, so of two paths that differ only in ASCII
// case the later one stays.
void index_names(vault_index *vi) {
    for (uint32_t i = 0; i < vi->tree.files.size(); i++) {
        const vault_file &f = vi->tree.files[i];
        std::string name = wk_ascii_lowered(vault_name_of(f));
        vi->by_name[name].push_back(i);
        vi->by_path[wk_ascii_lowered(f.path)] = i;
        if (!f.is_note) continue;
        std::string stem = wk_ascii_lowered(vault_stem_of(f));
        // Without this test a note whose stem equals its name would be listed twice under the same
        // key.
        if (stem != name) vi->by_name[stem].push_back(i);
        vi->by_path[wk_ascii_lowered(vault_note_address(f))] = i;
    }
}

// Attachments have empty slots in notes and add nothing here. Aliases are lowered for the lookup,
// whereas tags already come in lower case from add_tag.
void index_aliases_and_tags(vault_index *vi) {
    for (uint32_t i = 0; i < vi->notes.size(); i++) {
        for (const std::string &a : vi->notes[i].aliases) vi->by_alias[wk_ascii_lowered(a)].push_back(i);
        for (const std::string &t : vi->notes[i].tags) vi->tags[t].push_back(i);
    }
}

// Resolving reads by_name, by_path and by_alias, so this has to run after index_names and
// index_aliases_and_tags.
void gather_backlinks(vault_index *vi) {
    vi->backlinks.assign(vi->tree.files.size(), {});
    for (uint32_t i = 0; i < vi->notes.size(); i++) {
        std::string_view folder = vault_folder_of(vi->tree.files[i]);
        for (const vault_link &l : vi->notes[i].links) {
            uint32_t to = l.kind == vault_link_kind::markdown ? vault_resolve_relative(*vi, folder, l.target)
                                                              : vault_resolve(*vi, folder, l.target);
            if (to == kVaultNone || to == i) continue;
            std::vector<vault_backlink> &list = vi->backlinks[to];
            // Notes are walked in order, so all entries from note i stand at the end of the list;
            // looking at the last one is enough to find a repeat.
            if (!list.empty() && list.back().from == i) continue; /* the first link of a note */
            list.push_back({i, l.context});
        }
    }
}

} // namespace

bool vault_reference_definition(std::string_view line, std::string_view *label, std::string_view *target) {
    size_t i = 0;
    while (i < 3 && i < line.size() && line[i] == ' ') i++;
    if (i >= line.size() || line[i] != '[' || line.compare(i, 2, "[^") == 0) return false;
    size_t close = line.find(']', i + 1);
    if (close == std::string_view::npos || close == i + 1 || close + 1 >= line.size() || line[close + 1] != ':') return false;
    if (line.substr(i + 1, close - i - 1).find('[') != std::string_view::npos) return false;
    size_t t = close + 2;
    while (t < line.size() && is_blank(line[t])) t++;
    size_t end = 0;
    std::string_view found = markdown_target_at(line, t, &end);
    if (found.empty()) return false;
    *label = line.substr(i + 1, close - i - 1);
    *target = found;
    return true;
}

// out must not share its text with folder or rel, and after false its content means nothing.
bool vault_join_path(std::string_view folder, std::string_view rel, std::string *out) {
    return normalized(folder, rel, out);
}

// A tag needs at least one byte that is not a digit, so "#123" stays a plain number while
// "2024/plan" is a tag.
bool vault_is_tag(std::string_view tag) {
    if (tag.empty()) return false;
    bool other = false;
    for (char c : tag) {
        if (!is_tag_byte(c)) return false;
        if (!(c >= '0' && c <= '9')) other = true;
    }
    return other;
}

void vault_note_facts(std::string_view text, std::string_view stem, vault_note *out) {
    *out = vault_note{};
    front_matter fm;
    front_matter_parse(text, &fm);
    out->title = fm.title.empty() ? std::string(stem) : fm.title;
    out->aliases = fm.aliases;
    for (const std::string &t : fm.tags) add_tag(&out->tags, t);
    out->words = "\n";
    std::unordered_set<std::string> seen;
    for (const std::string &a : fm.aliases) add_words(a, &seen, &out->words);
    add_words(out->title, &seen, &out->words);
    vault_code_lines code;
    std::vector<std::string_view> text_lines;
    std::vector<std::pair<std::string_view, std::string>> definitions; /* label, target path */
    size_t next = 0;
    for (size_t pos = fm.body_offset; pos < text.size(); pos = next) {
        size_t nl = text.find('\n', pos);
        next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
        vault_code_lines::kind kind = code.next(line);
        if (kind == vault_code_lines::fence) continue;
        add_words(line, &seen, &out->words);
        if (kind != vault_code_lines::text) continue;
        std::string_view heading;
        if (heading_of(line, &heading)) {
            out->headings.emplace_back(heading);
            continue; /* a "#" in a heading is not a tag; links in headings are rare enough */
        }
        std::string_view label, target;
        if (vault_reference_definition(line, &label, &target)) {
            std::string path = wk_percent_decoded(target.substr(0, target.find('#')));
            bool known = std::any_of(definitions.begin(), definitions.end(), [&](const auto &d) { return d.second == path; });
            if (is_relative_target(target) && !path.empty() && !known) definitions.emplace_back(label, std::move(path));
            continue;
        }
        text_lines.push_back(line);
        scan_line(line, out);
    }
    /* "[text][label]", "[label][]" and "[label]" link through a definition, mostly written at the
    ** end of the note: each note a note's definitions lead to is linked once, with the line of
    ** the first use of it (the label alone when none). */
    for (const auto &[label, path] : definitions) {
        std::string use = "[" + std::string(label) + "]";
        std::string context;
        for (std::string_view line : text_lines) {
            size_t at = line.find(use);
            if (at == std::string_view::npos) continue;
            size_t start = at, end = at + use.size();
            if (at > 0 && line[at - 1] == ']') { /* "[text][label]" */
                size_t open = line.rfind('[', at - 1);
                if (open != std::string_view::npos) start = open;
            } else if (line.compare(end, 2, "[]") == 0) {
                end += 2;
            } else if (at > 0 && line[at - 1] == '[' && line.compare(end, 1, "]") == 0) {
                start = at - 1; /* "[[label]]", whose definition an app wrote for the wiki link */
                end++;
            } else { /* "[label]": read as its text, as a link's is */
                std::string unbracketed = std::string(line.substr(0, at)) + std::string(label) + std::string(line.substr(end));
                context = context_of(unbracketed, at, at + label.size());
                break;
            }
            context = context_of(line, start, end);
            break;
        }
        if (context.empty()) context = context_of(label, 0, label.size());
        out->links.push_back({vault_link_kind::markdown, path, std::move(context)});
    }
}

// Reads every note, with no help from a cache. vault_index_open takes the same steps, but hands
// vault_read_notes just the notes that changed.
bool vault_index_build(const char *root, vault_index *out) {
    *out = vault_index{};
    if (!vault_scan(root, &out->tree)) return false;
    out->root = root;
    out->notes.resize(out->tree.files.size());
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < out->tree.files.size(); i++)
        if (out->tree.files[i].is_note) all.push_back(i);
    vault_read_notes(out, all);
    vault_index_finish(out);
    return true;
}

// Needs vi->notes already resized to the number of files, and no index twice in which. Two threads
// then write to different slots, which is why no lock is needed.
void vault_read_notes(vault_index *vi, const std::vector<uint32_t> &which) {
    auto work = [vi, &which](size_t first, size_t step) {
        // Declared inside the lambda, so that each thread has its own buffer and reuses its memory
        // from note to note.
        std::string text;
        for (size_t k = first; k < which.size(); k += step) {
            uint32_t i = which[k];
            const vault_file &f = vi->tree.files[i];
            // The buffer may still hold the previous note, or part of this one, after a failure.
            // Clearing it keeps those facts out, and the unreadable note stays in the index with
            // its stem as title.
            if (!vault_read_note(vi->root, f.path, &text)) text.clear();
            vault_note_facts(text, vault_stem_of(f), &vi->notes[i]);
        }
    };
    if (which.size() < kThreadedRead) {
        work(0, 1);
        return;
    }
    /* Reading and scanning notes is most of a cold start: the second core halves it. */
    std::thread helper;
    try {
        // The helper takes positions 1, 3, 5 and so on, the caller 0, 2, 4. If no thread can be
        // started, the caller reads them all alone.
        helper = std::thread(work, 1, 2);
    } catch (const std::system_error &) {
        work(0, 1);
        return;
    }
    work(0, 2);
    // The helper uses vi and which by reference, so it must be done before this function returns.
    helper.join();
}

// Clearing first lets this run again on the same index without doubling entries. It expects tree
// and notes to be complete.
void vault_index_finish(vault_index *vi) {
    vi->by_name.clear();
    vi->by_path.clear();
    vi->by_alias.clear();
    vi->tags.clear();
    index_names(vi);
    index_aliases_and_tags(vi);
    gather_backlinks(vi);
}

uint32_t vault_resolve(const vault_index &vi, std::string_view from_folder, std::string_view target) {
    target = trim(target);
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    if (target.empty()) return kVaultNone;
    if (target.find('/') != std::string_view::npos) {
        uint32_t hit = by_path(vi, std::string(target));
        if (hit != kVaultNone) return hit;
        std::string rel;
        if (normalized(from_folder, target, &rel) && (hit = by_path(vi, rel)) != kVaultNone) return hit;
        /* The end of a longer path: "Sub/Name" for "Folder/Sub/Name". */
        std::string tail = "/" + lowered_without_note_extension(target);
        std::vector<uint32_t> candidates;
        size_t files = vault_file_count(vi);
        for (uint32_t i = 0; i < files; i++) {
            vault_file_ref f = vault_file_at(vi, i);
            std::string key = wk_ascii_lowered(f.is_note ? vault_note_address(f) : f.path);
            if (key.size() > tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0)
                candidates.push_back(i);
        }
        return best_of(vi, {candidates.data(), candidates.size()}, from_folder, true);
    }
    std::string key = wk_ascii_lowered(target);
    vault_ids named = vault_ids_of(vi, vault_key_table::names, key);
    if (named.count == 0) named = vault_ids_of(vi, vault_key_table::names, lowered_without_note_extension(target));
    if (named.count) return best_of(vi, named, from_folder, true);
    vault_ids alias = vault_ids_of(vi, vault_key_table::aliases, key);
    if (alias.count) return best_of(vi, alias, from_folder, false);
    return kVaultNone;
}

uint32_t vault_resolve_relative(const vault_index &vi, std::string_view from_folder, std::string_view target) {
    std::string rel;
    uint32_t hit;
    // From "Notes", the target "img/a.png" is tried as "Notes/img/a.png" and then as "img/a.png"
    // from the top. A bare file name may further be found anywhere in the vault, as in a wiki
    // link; one with a slash may not.
    if (normalized(from_folder, target, &rel) && (hit = by_path(vi, rel)) != kVaultNone) return hit;
    if (normalized("", target, &rel) && (hit = by_path(vi, rel)) != kVaultNone) return hit;
    if (target.find('/') == std::string_view::npos) return vault_resolve(vi, from_folder, target);
    return kVaultNone;
}

uint32_t vault_find_note(const vault_index &vi, std::string_view address) {
    while (!address.empty() && address.front() == '/') address.remove_prefix(1);
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    if (address.empty()) return kVaultNone;
    std::string spaced(address);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    for (const std::string &a : {std::string(address), spaced}) {
        uint32_t hit = by_path(vi, a);
        if (hit != kVaultNone && vault_file_at(vi, hit).is_note) return hit;
    }
    for (const std::string &a : {std::string(address), spaced}) {
        if (a.find('/') != std::string::npos) continue;
        uint32_t hit = vault_resolve(vi, "", a);
        if (hit != kVaultNone && vault_file_at(vi, hit).is_note) return hit;
    }
    /* "_" and space alike on both sides ("Hello World" finds "Hello_World.md"). */
    std::string wanted = wk_ascii_lowered(spaced);
    size_t files = vault_file_count(vi);
    for (uint32_t i = 0; i < files; i++) {
        vault_file_ref f = vault_file_at(vi, i);
        if (!f.is_note) continue;
        std::string key = wk_ascii_lowered(vault_note_address(f));
        std::replace(key.begin(), key.end(), '_', ' ');
        if (key == wanted) return i;
    }
    return kVaultNone;
}

// Returns the fence character itself, or 0, so that the caller can match a closing fence with its
// opening one. A fourth leading blank makes it no fence; a longer run counts like one of three.
char vault_fence_of(std::string_view line) {
    size_t i = 0;
    while (i < 3 && i < line.size() && line[i] == ' ') i++;
    // Makes sure that the three bytes read below exist.
    if (i + 3 > line.size()) return 0;
    char c = line[i];
    if (c != '`' && c != '~') return 0;
    return line[i + 1] == c && line[i + 2] == c ? c : 0;
}

vault_code_lines::kind vault_code_lines::next(std::string_view line) {
    if (open_fence_) {
        if (vault_fence_of(line) == open_fence_) {
            open_fence_ = 0;
            may_indent_ = true;
            return fence;
        }
        return code;
    }
    size_t i = 0, columns = 0;
    for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); i++) columns += line[i] == '\t' ? 4 - columns % 4 : 1;
    const bool blank = trim(line.substr(i)).empty() || line.substr(i) == "\n" || line.substr(i) == "\r\n";
    if (blank) {
        may_indent_ = true;
        return indented_ ? code : text;
    }
    if (indented_ && columns >= 4) return code;
    indented_ = false;
    if (columns >= 4 && may_indent_ && !in_list_) {
        indented_ = true;
        return code;
    }
    if (char f = vault_fence_of(line)) {
        open_fence_ = f;
        return fence;
    }
    std::string_view rest = line.substr(i);
    std::string_view heading;
    size_t digits = 0;
    while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') digits++;
    const size_t marker = digits ? digits + 1 : 1;
    const bool list_item = columns < 4 && rest.size() > marker &&
                           (digits ? (rest[digits] == '.' || rest[digits] == ')') : (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) &&
                           (rest[marker] == ' ' || rest[marker] == '\t');
    if (list_item)
        in_list_ = true;
    else if (columns == 0 && may_indent_)
        in_list_ = false;
    may_indent_ = heading_of(line, &heading);
    return text;
}

/* The note's bytes as its size was at open, in one read straight into out: a note page reads one
** note, and a stream's buffer and a copy through the stack cost it system calls and fresh pages. */
bool vault_read_note(const std::string &root, const std::string &rel, std::string *out) {
    plat_file_owner f(notes_open_contained_file(root.c_str(), rel.c_str()));
    if (!f.f) return false;
    const uint64_t size = plat_file_size(f.f);
    if (size > kMaxNoteBytes) return false;
    out->resize(static_cast<size_t>(size));
    out->resize(plat_file_read_at(f.f, 0, out->data(), out->size())); /* shorter if it shrank */
    return true;
}
