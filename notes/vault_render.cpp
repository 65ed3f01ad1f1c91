/*
** vault_render.cpp — a vault's note rendered with its links resolved (see vault_render.h).
*/
#include "notes/vault_render.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/wk_bytes.h"
#include "notes/markdown_vault.h"
#include "notes/note_links.h"
#include "notes/notes_path.h"
#include "notes/vault_index.h"
#include "notes/wiki_link.h"

namespace {

// The same two bytes open and close a comment, so vault_prepare_body flips its state at each one
// it meets.
constexpr std::string_view kComment = "%%";
// put_marked replaces only the first byte, "!"; the "[[" after it stays in the text for the
// renderer.
constexpr std::string_view kEmbedOpen = "![[";
/* Note embeds show other notes this deep and no deeper: a note embedding itself, or two notes
** embedding each other, end at a link. */
constexpr int kMaxEmbedDepth = 1;
constexpr std::string_view kSectionSeparator = " > ";

// False when the file cannot be read. vault_render_page then gives up, while put_note_embed falls
// back to a plain link.
bool read_note(const vault_index &vi, uint32_t note, std::string *out) {
    return vault_read_note(vi.root, std::string(vault_file_at(vi, note).path), out);
}

// "/" is let through so that a path keeps its separators. Bytes above 127 match none of the
// ranges, so UTF-8 text is escaped byte by byte.
bool is_unreserved(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_' || c == '.' || c == '~' || c == '/';
}

// Takes text that is not yet encoded: "%" itself is escaped, so "a%20b" would come out as
// "a%2520b". Callers holding an address from a note decode it first.
std::string percent_encoded(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        if (is_unreserved(c)) {
            out += c;
        } else {
            // Where char is signed, a byte above 127 would be negative, and so would the index
            // into kHex; the cast keeps both halves within 0 to 15.
            unsigned char u = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// Returns the level, 1 to 6, or 0 when the line is no heading, in which case *text is left as it
// was.
int heading_level(std::string_view line, std::string_view *text) {
    size_t i = 0;
    while (i < line.size() && line[i] == '#') i++;
    // The run of "#" must be followed by a space, a tab or the end of the view, so "#tag" is not a
    // heading, nor is a line with seven "#".
    if (i == 0 || i > 6 || (i < line.size() && line[i] != ' ' && line[i] != '\t')) return 0;
    std::string_view t = line.substr(i);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '#' || t.back() == '\r')) t.remove_suffix(1);
    *text = t;
    return static_cast<int>(i);
}

/* The lines of body under the heading whose id is wanted, up to the next heading of its level or
** above; empty when there is none. */
std::string section_of(std::string_view body, std::string_view heading) {
    // Headings are compared by id and not by their text, so a link matches any heading to which
    // note_heading_id gives the same id.
    std::string want = note_heading_id(heading);
    int level = 0;
    size_t start = std::string_view::npos, next = 0;
    for (size_t pos = 0; pos < body.size(); pos = next) {
        size_t nl = body.find('\n', pos);
        next = nl == std::string_view::npos ? body.size() : nl + 1;
        std::string_view text;
        int l = heading_level(body.substr(pos, next - pos), &text);
        if (l == 0) continue;
        // This test stands before the one that sets start, so the wanted heading does not end its
        // own section. With "## A", "### B", "## C" and A wanted, level is 2: B (3) stays inside
        // and C (2) ends it.
        if (start != std::string_view::npos && l <= level) return std::string(body.substr(start, pos - start));
        // The first heading with the wanted id wins; once start is set, later ones of the same id
        // are only looked at as a possible end.
        if (start == std::string_view::npos && note_heading_id(text) == want) {
            start = pos;
            level = l;
        }
    }
    return start == std::string_view::npos ? std::string() : std::string(body.substr(start));
}

/* The paragraph of body that ends in " ^id". */
std::string block_of(std::string_view body, std::string_view id) {
    std::string mark = "^" + std::string(id);
    size_t paragraph = 0, next = 0;
    for (size_t pos = 0; pos < body.size(); pos = next) {
        size_t nl = body.find('\n', pos);
        next = nl == std::string_view::npos ? body.size() : nl + 1;
        std::string_view line = body.substr(pos, next - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) {
            // The paragraph starts after the latest blank line, so a match returns everything from
            // there through the marked line.
            paragraph = next;
            continue;
        }
        // The line must be longer than the mark, which keeps the index of the byte before it in
        // range. For "x ^id" the mark takes 3 of 5 bytes and the byte at 1 must be a space, so
        // "x^id" does not match.
        if (line.size() > mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0 &&
            line[line.size() - mark.size() - 1] == ' ')
            return std::string(body.substr(paragraph, next - paragraph));
    }
    return std::string();
}

/* The link reference definitions of body ("[ref]: target", outside fenced code), each on a line
** of its own after a blank line, to be read after another text that names them. */
std::string reference_definitions(std::string_view body) {
    std::string out;
    vault_code_lines code;
    bool at_block_start = true; /* a definition never continues a paragraph */
    size_t next = 0;
    for (size_t pos = 0; pos < body.size(); pos = next) {
        size_t nl = body.find('\n', pos);
        next = nl == std::string_view::npos ? body.size() : nl + 1;
        std::string_view line = body.substr(pos, next - pos);
        // The tracker carries its state from line to line, so it must be given each line once and
        // in order. A definition may follow directly after a code line.
        if (code.next(line) != vault_code_lines::text) {
            at_block_start = true;
            continue;
        }
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) i++;
        const bool blank = i == line.size();
        std::string_view label, target;
        const bool definition = at_block_start && !blank && vault_reference_definition(line, &label, &target);
        if (definition) {
            // The text these lines are appended to may end without a line end, and a definition
            // right under a paragraph would be read as part of it.
            out += "\n\n";
            out += line;
        }
        // Definitions may follow one another without a blank line: "[a]: x" then "[b]: y" gives
        // both, but "[b]: y" under a line of prose gives none.
        at_block_start = blank || definition;
    }
    return out;
}

// What the renderer calls back for links, embeds, tags and footnotes while it works through one
// note. Addresses are resolved from the folder of self. vi and routes are held by reference and
// must outlive the object. The order of use is: fill footnotes, render, then put_footnotes.
struct page_links final : markdown_links {
    const vault_index &vi;
    const vault_routes &routes;
    uint32_t self;
    // 0 for the page itself, one more inside an embedded note; put_note_embed compares it with
    // kMaxEmbedDepth.
    int depth;

    // Filled by vault_prepare_body before rendering and not changed afterwards, since cited holds
    // indexes into it.
    std::vector<std::pair<std::string, std::string>> footnotes; /* the note's definitions */
    // Mutable because the renderer calls footnote through a const interface, yet the order of
    // references has to be remembered for put_footnotes.
    mutable std::vector<size_t> cited;                            /* which, in order of first reference */

    page_links(const vault_index &v, const vault_routes &r, uint32_t s, int d) : vi(v), routes(r), self(s), depth(d) {}

    // Turns a reference into a numbered link; false when the note defines no such id. If an id is
    // defined twice, the first definition is used.
    bool footnote(std::string_view id, std::string *html) const override {
        for (size_t k = 0; k < footnotes.size(); k++) {
            if (footnotes[k].first != id) continue;
            auto at = std::find(cited.begin(), cited.end(), k);
            // The number is the place in cited, counted from 1, and for a new footnote the place
            // it is about to take. With a and b defined and b, a, b cited, the numbers are 1, 2,
            // 1. It is worked out before push_back, which may invalidate the iterator.
            size_t number = static_cast<size_t>(at - cited.begin()) + 1;
            if (at == cited.end()) cited.push_back(k);
            std::string anchor = percent_encoded(footnotes[k].first);
            *html += "<sup class=\"footnote-ref\"><a href=\"#fn-" + anchor + "\" id=\"fnref-" + anchor + "\">" +
                     std::to_string(number) + "</a></sup>";
            return true;
        }
        return false;
    }

    /* The footnotes cited, after the note (body: the note as prepared, whose link reference
    ** definitions a footnote's "[text][ref]" may name). */
    void put_footnotes(std::string_view body, std::string *html) const {
        // cited is filled during rendering, so this must run after markdown_render_vault.
        // Definitions that no text cites are not listed.
        if (cited.empty()) return;
        const std::string references = reference_definitions(body);
        *html += "<div class=\"footnotes\">\n<ol>\n";
        for (size_t k = 0; k < cited.size(); k++) {
            const auto &fn = footnotes[cited[k]];
            std::string anchor = percent_encoded(fn.first);
            // A fresh object with no footnotes of its own: a reference inside a footnote finds no
            // definition, and cited does not change while this loop walks it. The depth stays the
            // same, so embeds in a footnote obey the same limit.
            page_links inner(vi, routes, self, depth);
            std::string text;
            // On failure the item is written with no text, so the numbers and anchors already in
            // the page still have their entry.
            if (!markdown_render_vault(vault_prepare_body(fn.second) + references, inner, &text)) text.clear();
            // The outer paragraph is taken off so that the back link stands on the same line as
            // the text: "<p>See A.</p>" and a line end becomes "See A.". The line ends have to go
            // before the closing tag can be found at the end.
            if (text.compare(0, 3, "<p>") == 0) text.erase(0, 3);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            if (text.size() >= 4 && text.compare(text.size() - 4, 4, "</p>") == 0) text.resize(text.size() - 4);
            *html += "<li id=\"fn-" + anchor + "\">" + text + " <a href=\"#fnref-" + anchor + "\">\xE2\x86\xA9</a></li>\n";
        }
        *html += "</ol>\n</div>\n";
    }

    std::string_view folder() const { return vault_folder_of(vault_file_at(vi, self)); }

    // Gives the address for a relative Markdown link or image. False means that there is none to
    // give, which happens only when link_missing is off.
    bool address(std::string_view target, bool image, std::string *out) const override {
        // Split before decoding, so an escaped "#" stays part of the name: "C%23.md#Intro" gives
        // the path "C#.md" and the fragment "#Intro".
        size_t hash = target.find('#');
        std::string path = wk_percent_decoded(target.substr(0, hash));
        std::string fragment = hash == std::string_view::npos ? "" : std::string(target.substr(hash));
        // A target that is only a fragment, such as "#Intro", points to the note being rendered.
        uint32_t hit = path.empty() ? self : vault_resolve_relative(vi, folder(), path);
        if (hit != kVaultNone) {
            *out = vault_address(vi, hit, routes) + (image ? "" : percent_encoded_fragment(fragment));
            return true;
        }
        /* Not in the vault: an address that answers "not found", never a file outside it. */
        if (!routes.link_missing) return false;
        std::string joined;
        // When the path cannot be joined to the folder, only its last name is kept. Without a "/",
        // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
        if (!vault_join_path(folder(), path, &joined)) joined = path.substr(path.rfind('/') + 1);
        *out = (image ? routes.file : routes.page) + percent_encoded(joined);
        return true;
    }

    // Splits and resolves the target as address does, so the two agree on what is in the vault. A
    // bare fragment is not missing.
    bool missing(std::string_view target) const override {
        std::string path = wk_percent_decoded(target.substr(0, target.find('#')));
        return !path.empty() && vault_resolve_relative(vi, folder(), path) == kVaultNone;
    }

    // Decoded and then encoded, so that "#a%20b" stays as it is and "#a b" becomes the same. The
    // empty case must return early, because substr(1) on an empty string throws.
    static std::string percent_encoded_fragment(const std::string &fragment) {
        if (fragment.empty()) return fragment;
        return "#" + percent_encoded(wk_percent_decoded(fragment.substr(1)));
    }

    std::string tag_address(std::string_view tag) const override {
        /* Tags are kept in lower case (vault_index.h): one address whatever the case written. */
        return routes.tag + percent_encoded(wk_ascii_lowered(tag));
    }

    // A block goes before a heading when a link has both, the same choice put_note_embed makes for
    // the text it shows. The block "id" gives "#%5Eid"; a link with neither gives an empty string.
    std::string fragment_of(const wiki_link &w) const {
        if (!w.block.empty()) return "#" + percent_encoded("^" + std::string(w.block));
        if (!w.heading.empty()) return "#" + percent_encoded(note_heading_id(w.heading));
        return "";
    }

    // The label if there is one, else the parts that are present: target "Plan" and heading
    // "Costs" give "Plan > Costs", and without a target just "Costs".
    std::string shown_text(const wiki_link &w) const {
        if (!w.label.empty()) return std::string(w.label);
        std::string s(w.target);
        if (!w.heading.empty()) s += (s.empty() ? "" : std::string(kSectionSeparator)) + std::string(w.heading);
        if (!w.block.empty()) s += (s.empty() ? "" : std::string(kSectionSeparator)) + "^" + std::string(w.block);
        return s;
    }

    // href and text are escaped here, so callers pass them raw. cls is written as it is and must
    // be a fixed class name.
    void put_link(std::string_view cls, const std::string &href, std::string_view text, std::string *html) const {
        *html += "<a class=\"";
        *html += cls;
        *html += "\" href=\"";
        wk_html_escape_append(href, html);
        *html += "\">";
        wk_html_escape_append(text, html);
        *html += "</a>";
    }

    void put_media(vault_file_kind kind, const std::string &src, const wiki_link &w, std::string *html) const {
        std::string size;
        // A width or height of 0 counts as not given, and its attribute is left out.
        if (w.width) size += " width=\"" + std::to_string(w.width) + "\"";
        if (w.height) size += " height=\"" + std::to_string(w.height) + "\"";
        std::string escaped;
        wk_html_escape_append(src, &escaped);
        switch (kind) {
        case vault_file_kind::image: {
            *html += "<img class=\"embed\" src=\"" + escaped + "\" alt=\"";
            // The label serves as alternative text only when no width was given; otherwise the
            // target does.
            wk_html_escape_append(w.width || w.label.empty() ? w.target : w.label, html);
            *html += "\"" + size + ">";
            return;
        }
        case vault_file_kind::audio: *html += "<audio class=\"embed\" controls src=\"" + escaped + "\"></audio>"; return;
        case vault_file_kind::video:
            *html += "<video class=\"embed\" controls src=\"" + escaped + "\"" + size + "></video>";
            return;
        case vault_file_kind::pdf:
            *html += "<iframe class=\"embed embed-pdf\" src=\"" + escaped + "\"" + size + "></iframe>";
            return;
        // Any other kind becomes a link. It gets src and not escaped, because put_link does its
        // own escaping.
        default: put_link("internal-link attachment", src, shown_text(w), html);
        }
    }

    void put_note_embed(uint32_t note, const wiki_link &w, std::string *html) const {
        std::string href = vault_address(vi, note, routes) + fragment_of(w);
        std::string text;
        std::string rendered;
        // The file is read only if the first two tests pass. A page has depth 0, so its embed of B
        // is shown with depth 1; an embed of C inside B then fails 1 < 1 and becomes a link.
        if (depth < kMaxEmbedDepth && note != self && read_note(vi, note, &text)) {
            front_matter fm;
            front_matter_parse(text, &fm);
            // The embedded note becomes self, so its relative links resolve from its own folder,
            // and its footnotes are numbered from 1 apart from those of the page.
            page_links inner(vi, routes, note, depth + 1);
            // The whole note is prepared before a part is cut out, so a footnote defined outside
            // the wanted section is still found, and a comment opened above it still hides what it
            // covers.
            std::string body = vault_prepare_body(std::string_view(text).substr(fm.body_offset), &inner.footnotes);
            // A block or heading that is not found leaves body empty: the embed then shows its
            // title with nothing below.
            if (!w.block.empty())
                body = block_of(body, w.block);
            else if (!w.heading.empty())
                body = section_of(body, w.heading);
            if (!markdown_render_vault(body, inner, &rendered)) rendered.clear();
            inner.put_footnotes(body, &rendered);
        } else {
            put_link("internal-link note-embed-link", href, shown_text(w), html);
            return;
        }
        *html += "<div class=\"note-embed\"><div class=\"note-embed-title\">";
        put_link("internal-link", href, w.label.empty() ? std::string(vault_title_of(vi, note)) + (w.heading.empty() ? "" : std::string(kSectionSeparator) + std::string(w.heading)) : std::string(w.label), html);
        *html += "</div>\n<div class=\"note-embed-content\">\n" + rendered + "</div></div>";
    }

    // Handles what stands between "[[" and "]]", in this order: a link within the page, a target
    // not in the vault, a note, then any other file. embed matters only for the last two.
    void wiki(std::string_view inner, bool embed, std::string *html) const override {
        wiki_link w;
        wiki_link_parse(inner, &w);
        std::string shown = shown_text(w);
        if (w.target.empty()) { /* "[[#Heading]]": this page */
            put_link("internal-link", fragment_of(w), shown, html);
            return;
        }
        uint32_t hit = vault_resolve(vi, folder(), w.target);
        // Without link_missing no address could answer, so the anchor is written without href.
        if (hit == kVaultNone && !routes.link_missing) {
            *html += "<a class=\"internal-link is-unresolved\">";
            wk_html_escape_append(shown, html);
            *html += "</a>";
            return;
        }
        if (hit == kVaultNone) {
            // The address is made from the target as written, under the page route, and carries no
            // fragment.
            put_link("internal-link is-unresolved", routes.page + percent_encoded(w.target), shown, html);
            return;
        }
        vault_file_ref f = vault_file_at(vi, hit);
        if (f.is_note) {
            if (embed)
                put_note_embed(hit, w, html);
            else
                put_link("internal-link", vault_address(vi, hit, routes) + fragment_of(w), shown, html);
            return;
        }
        if (embed)
            put_media(vault_kind_of(f.path), vault_address(vi, hit, routes), w, html);
        else
            put_link("internal-link attachment", vault_address(vi, hit, routes), shown, html);
    }
};

} // namespace

// file must be a valid index; the callers in page_links rule out kVaultNone before they get here.
std::string vault_address(const vault_index &vi, uint32_t file, const vault_routes &routes) {
    vault_file_ref f = vault_file_at(vi, file);
    if (f.is_note) return routes.page + percent_encoded(vault_note_address(f));
    return routes.file + percent_encoded(f.path);
}

std::string vault_url_encoded(std::string_view s) { return percent_encoded(s); }

namespace {

// An id ends at a bracket or white space, so "[^two words]" is not a reference and stays plain
// text.
bool is_footnote_id_byte(char c) { return c != ']' && c != '[' && c != ' ' && c != '\t' && c != '\n' && c != '\r'; }

/* Text with the "!" of each "![[" written as kEmbedMark and each "[^id]" as kFootnoteMark id
** kFootnoteMark, and any mark of its own dropped. */
void put_marked(std::string_view text, std::string *out) {
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // Mark bytes already in the text are dropped, so that the renderer does not take them for
        // an embed or a footnote.
        if (c == kEmbedMark || c == kFootnoteMark) continue;
        if (c == '[' && i + 1 < text.size() && text[i + 1] == '^') {
            size_t j = i + 2;
            while (j < text.size() && is_footnote_id_byte(text[j]) && text[j] != kFootnoteMark && text[j] != kEmbedMark) j++;
            // The id needs at least one byte and its closing bracket: "[^]" and an unclosed "[^a"
            // are copied as text.
            if (j > i + 2 && j < text.size() && text[j] == ']') {
                out->push_back(kFootnoteMark);
                out->append(text.substr(i + 2, j - i - 2));
                out->push_back(kFootnoteMark);
                // j is at the "]", and the i++ of the loop then steps past it.
                i = j;
                continue;
            }
        }
        const bool embed = c == kEmbedOpen[0] && text.compare(i, kEmbedOpen.size(), kEmbedOpen) == 0;
        out->push_back(embed ? kEmbedMark : c);
    }
}

/* Where the next "%%" of line at or past from opens a comment: past code spans, whose "%%" is
** code ("`%%`" in a note about format strings), as the apps read it. Inside a comment a backtick
** is text, so the closing mark is looked for as it is. */
size_t comment_mark(std::string_view line, size_t from, bool in_comment) {
    if (in_comment) return line.find(kComment, from);
    // In "`%%` a %% b" the code span covers 0 to 3, the search goes on at 4, and the mark found is
    // the one at 7.
    for (size_t i = from; i < line.size(); i++) {
        if (line[i] == '`') {
            size_t run = 0;
            while (i + run < line.size() && line[i + run] == '`') run++;
            size_t close = line.find(std::string(run, '`'), i + run);
            // A run of backticks with no partner on this line is plain text. Only the run is
            // skipped, so a "%%" after it still opens a comment.
            if (close == std::string_view::npos) {
                i += run - 1;
                continue;
            }
            i = close + run - 1;
            continue;
        }
        if (line.compare(i, kComment.size(), kComment) == 0) return i;
    }
    return std::string_view::npos;
}

/* "[^id]: text" at the start of a line: the id and the text. */
bool footnote_definition(std::string_view line, std::string *id, std::string *text) {
    // The shortest definition, "[^a]:", has five bytes.
    if (line.size() < 5 || line[0] != '[' || line[1] != '^') return false;
    size_t close = line.find("]:");
    if (close == std::string_view::npos || close < 3) return false;
    // The first "]:" may belong to something else on the line: in "[^a] see [b]: x" the check
    // meets the "]" after a and refuses the line.
    for (size_t k = 2; k < close; k++)
        if (!is_footnote_id_byte(line[k])) return false;
    *id = std::string(line.substr(2, close - 2));
    std::string_view rest = line.substr(close + 2);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    *text = std::string(rest);
    return true;
}

} // namespace

// With no list to fill, definitions stay in the body, though references are still marked.
// put_footnotes prepares the text of a footnote this way.
std::string vault_prepare_body(std::string_view text) { return vault_prepare_body(text, nullptr); }

std::string vault_prepare_body(std::string_view text, std::vector<std::pair<std::string, std::string>> *footnotes) {
    std::string out;
    bool in_definition = false;
    // Enough for the whole result: marks are never longer than what they replace, and everything
    // else is copied or dropped.
    out.reserve(text.size());
    vault_code_lines code;
    bool in_comment = false;
    size_t next = 0;
    for (size_t pos = 0; pos < text.size(); pos = next) {
        size_t nl = text.find('\n', pos);
        next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(pos, next - pos);
        // A line that starts inside a comment is not shown to the tracker, so a fence written in a
        // comment opens no code block.
        if (!in_comment && code.next(line) != vault_code_lines::text) {
            out += line;
            continue;
        }
        std::string id, definition;
        if (footnotes && !in_comment && footnote_definition(line, &id, &definition)) {
            // The text is stored unprepared, with its comments and embeds as written;
            // put_footnotes prepares it when the footnote is cited.
            footnotes->emplace_back(std::move(id), std::move(definition));
            in_definition = true;
            continue;
        }
        // An indented line continues the definition above it. in_definition is set only after an
        // entry was added, so back() is valid. An empty line fails the length test and ends the
        // definition.
        if (footnotes && in_definition && !in_comment && line.size() > 1 && (line[0] == ' ' || line[0] == '\t')) {
            footnotes->back().second += " ";
            footnotes->back().second += line;
            continue;
        }
        in_definition = false;
        size_t i = 0;
        while (i < line.size()) {
            // For "a %% b %% c" the marks are at 2 and 7: "a " is copied, " b " is dropped, and
            // the rest from 9 on is copied. in_comment outlives the line, so a comment may span
            // several.
            size_t mark = comment_mark(line, i, in_comment);
            if (!in_comment) put_marked(line.substr(i, mark == std::string_view::npos ? std::string_view::npos : mark - i), &out);
            if (mark == std::string_view::npos) break;
            in_comment = !in_comment;
            i = mark + kComment.size();
        }
        if (in_comment && !line.empty() && line.back() == '\n') out += '\n'; /* keep the line count */
    }
    return out;
}

// Reads the note, takes its front matter, prepares the body, renders it and adds the footnotes
// cited. When rendering fails, title and properties in *out are already set, so a caller should
// use *out only on true.
bool vault_render_page(const vault_index &vi, uint32_t note, const vault_routes &routes, vault_page *out) {
    // The range is checked first, since vault_file_at is then called with this index.
    if (note >= vault_file_count(vi) || !vault_file_at(vi, note).is_note) return false;
    std::string text;
    if (!read_note(vi, note, &text)) return false;
    front_matter_parse(text, &out->properties);
    out->title = out->properties.title.empty() ? std::string(vault_stem_of(vault_file_at(vi, note))) : out->properties.title;
    page_links links(vi, routes, note, 0);
    // body_offset comes from front_matter_parse, so parsing goes first; the footnotes must be in
    // links before the renderer asks for them.
    std::string body = vault_prepare_body(std::string_view(text).substr(out->properties.body_offset), &links.footnotes);
    if (!markdown_render_vault(body, links, &out->html)) return false;
    links.put_footnotes(body, &out->html);
    return true;
}
