/*
** markdown.cpp — the HTML renderer of personal notes, on the callbacks of the md4c CommonMark
** parser, and the rule that says which file names are notes.
**
** md4c does all the parsing (CommonMark with the GitHub tables, strikethrough, task lists and
** autolinks); this file only decides what HTML each piece becomes, so every tag and attribute
** of the result is written here: all text escaped, raw HTML shown as text except comments
** (dropped) and a few harmless inline tags without attributes, link and image targets judged by
** note_links.h, headings preceded by an anchor carrying their GitHub-style id. Not for: reading
** notes or listing directories (notes_library.cpp), the plain text of a note (markdown_text.cpp).
*/
#include "notes/markdown.h"

#include <md4c.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/wk_bytes.h"
#include "notes/md_input.h"
#include "notes/note_links.h"

namespace {

/* ---- File names ----------------------------------------------------------------------------- */

constexpr const char *kNoteExtensions[] = {".md", ".markdown", ".txt"};

/* Names this short cannot hold an extension and a character before it. */
constexpr size_t kShortestNoteName = 4;


bool ends_with_nocase(const char *name, size_t len, const char *ext) {
    size_t ext_len = strlen(ext);
    if (len <= ext_len) return false; /* at least one character must precede the extension */
    const char *tail = name + len - ext_len;
    for (size_t i = 0; i < ext_len; i++)
        if (wk_ascii_lower(tail[i]) != ext[i]) return false;
    return true;
}

/* ---- Fixed texts ---------------------------------------------------------------------------- */

constexpr char kEmptyNote[] = "<p></p>";
/* The page skin styles fenced code by this class. */
constexpr std::string_view kCodeOpen = "<pre class=\"wiki-code\"><code>";
constexpr std::string_view kCodeClose = "</code></pre>\n";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

/* Raw HTML a note may use to good effect and that can do no harm: these tags, without any
** attribute, pass through (plain tables are common in real notes); every other tag is shown as
** the text it is. */
constexpr std::string_view kInlineTags[] = {"kbd", "sup",   "sub",   "b",  "i",  "em",
                                            "strong", "del", "s",   "code", "br", "table",
                                            "thead", "tbody", "tr", "th",   "td",   "pre"};
constexpr std::string_view kVoidTag = "br";
constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";

/* ---- Rendering state ------------------------------------------------------------------------ */

struct renderer {
    std::string out;
    /* Where relative links lead (the routes and the rendered note's folder). */
    const notes_link_targets *to = nullptr;
    /* Raw inline tags open in the current block, closed at its end so none leaks further. */
    std::vector<std::string_view> raw_open;
    bool in_comment = false;
    /* Whether each open link wrote its <a> (a refused target writes only the text). */
    std::vector<bool> links;
    /* Images nest in their own alt text; only the outermost writes the element. */
    int image_depth = 0;
    bool image_written = false;
    /* The heading being rendered: where its anchor goes and its plain text. */
    size_t heading_start = 0;
    bool in_heading = false;
    std::string heading_text;
    std::unordered_set<std::string> ids;
    std::unordered_map<std::string, unsigned> id_repeats; /* last suffix given to each id */
};

void put_escaped(renderer &r, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': r.out += "&amp;"; break;
        case '<': r.out += "&lt;"; break;
        case '>': r.out += "&gt;"; break;
        case '"': r.out += "&quot;"; break;
        case '\'': r.out += "&#39;"; break;
        case '\0': r.out += kReplacementCharacter; break;
        default: r.out += c;
        }
    }
}

/* Character references as md4c reports them: "&name;", "&#123;" or "&#x1F;". */
bool is_reference(std::string_view s) {
    if (s.size() < 3 || s.front() != '&' || s.back() != ';') return false;
    std::string_view body = s.substr(1, s.size() - 2);
    size_t i = 0;
    if (body[0] == '#') {
        i = (body.size() > 1 && (body[1] == 'x' || body[1] == 'X')) ? 2 : 1;
        if (i >= body.size()) return false;
    }
    for (; i < body.size(); i++) {
        char c = body[i];
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

/* ---- Raw HTML ------------------------------------------------------------------------------- */

/* The allowlisted tag written at the start of s ("<kbd>", "</sup>", "<br/>", any case), or
** nothing. *length receives how many bytes it spans, *closing whether it ends an element. */
std::string_view inline_tag_at(std::string_view s, size_t *length, bool *closing) {
    size_t i = 1;
    *closing = s.size() > 1 && s[1] == '/';
    if (*closing) i++;
    size_t name_start = i;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) i++;
    std::string name;
    for (size_t k = name_start; k < i; k++) name += wk_ascii_lower(s[k]);
    for (std::string_view tag : kInlineTags) {
        if (name != tag) continue;
        size_t j = i;
        if (tag == kVoidTag && !*closing) {
            while (j < s.size() && s[j] == ' ') j++;
            if (j < s.size() && s[j] == '/') j++;
        }
        if (j >= s.size() || s[j] != '>') return {};
        *length = j + 1;
        return tag;
    }
    return {};
}

void open_raw_tag(renderer &r, std::string_view tag) {
    r.out += '<';
    r.out += tag;
    r.out += '>';
    if (tag != kVoidTag) r.raw_open.push_back(tag);
}

/* A closing tag ends its element and any opened inside it; one without an opening is dropped. */
void close_raw_tag(renderer &r, std::string_view tag) {
    size_t depth = r.raw_open.size();
    while (depth > 0 && r.raw_open[depth - 1] != tag) depth--;
    if (depth == 0) return;
    while (r.raw_open.size() >= depth) {
        r.out += "</";
        r.out += r.raw_open.back();
        r.out += '>';
        r.raw_open.pop_back();
    }
}

void close_all_raw_tags(renderer &r) {
    while (!r.raw_open.empty()) close_raw_tag(r, r.raw_open.back());
}

/* Raw HTML from the note: comments vanish (also across lines of an HTML block), allowlisted
** tags pass, everything else is escaped text. */
void put_raw_html(renderer &r, std::string_view html) {
    size_t i = 0;
    while (i < html.size()) {
        if (r.in_comment) {
            size_t end = html.find(kCommentClose, i);
            if (end == std::string_view::npos) return;
            r.in_comment = false;
            i = end + kCommentClose.size();
            continue;
        }
        std::string_view rest = html.substr(i);
        if (rest.substr(0, kCommentOpen.size()) == kCommentOpen) {
            r.in_comment = true;
            i += kCommentOpen.size();
            continue;
        }
        size_t length = 0;
        bool closing = false;
        std::string_view tag = rest[0] == '<' && r.image_depth == 0
                                   ? inline_tag_at(rest, &length, &closing)
                                   : std::string_view{};
        if (!tag.empty()) {
            if (closing)
                close_raw_tag(r, tag);
            else
                open_raw_tag(r, tag);
            i += length;
            continue;
        }
        size_t next = html.find('<', i + 1);
        if (next == std::string_view::npos) next = html.size();
        put_escaped(r, html.substr(i, next - i));
        i = next;
    }
}

/* ---- Attributes ----------------------------------------------------------------------------- */

/* An attribute as md4c hands it over (pieces of text and character references), decoded. */
std::string attribute_text(const MD_ATTRIBUTE &a) {
    std::string s;
    for (unsigned i = 0; a.substr_offsets && a.substr_offsets[i] < a.size; i++) {
        std::string_view piece(a.text + a.substr_offsets[i],
                               a.substr_offsets[i + 1] - a.substr_offsets[i]);
        switch (a.substr_types[i]) {
        case MD_TEXT_ENTITY: note_link_decode_reference(piece, &s); break;
        case MD_TEXT_NULLCHAR: s += kReplacementCharacter; break;
        default: s += piece;
        }
    }
    return s;
}

void put_attribute(renderer &r, std::string_view name, std::string_view value) {
    r.out += ' ';
    r.out += name;
    r.out += "=\"";
    put_escaped(r, value);
    r.out += '"';
}

/* ---- Headings ------------------------------------------------------------------------------- */

/* GitHub's rule: lower case, letters, digits, "-" and "_" kept (and every byte of a non-ASCII
** character), spaces to "-", the rest dropped; a repeated id gets "-1", "-2", ... */
std::string heading_id(renderer &r, std::string_view text) {
    std::string id;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || u >= 0x80)
            id += c;
        else if (c >= 'A' && c <= 'Z')
            id += wk_ascii_lower(c);
        else if (c == ' ')
            id += '-';
    }
    /* Each id resumes from its last suffix, so a note of many equal headings stays linear. */
    std::string unique = id;
    unsigned &n = r.id_repeats[id];
    while (r.ids.count(unique)) unique = id + "-" + std::to_string(++n);
    r.ids.insert(unique);
    return unique;
}

void open_heading(renderer &r, unsigned level) {
    r.heading_start = r.out.size();
    r.in_heading = true;
    r.heading_text.clear();
    r.out += "<h" + std::to_string(level) + ">";
}

/* The anchor goes before the heading so that the heading itself reads "<hN>text</hN>". */
void close_heading(renderer &r, unsigned level) {
    r.out += "</h" + std::to_string(level) + ">\n";
    r.in_heading = false;
    std::string id = heading_id(r, r.heading_text);
    if (id.empty()) return;
    std::string anchor = "<a id=\"" + id + "\"></a>";
    r.out.insert(r.heading_start, anchor);
}

/* ---- Blocks --------------------------------------------------------------------------------- */

void close_open_spans(renderer &r);

constexpr std::string_view kAlignments[] = {"", "left", "center", "right"};

void open_list_item(renderer &r, const MD_BLOCK_LI_DETAIL *li) {
    if (!li->is_task) {
        r.out += "<li>";
        return;
    }
    r.out += "<li class=\"task-list-item\"><input type=\"checkbox\" disabled";
    if (li->task_mark == 'x' || li->task_mark == 'X') r.out += " checked";
    r.out += "> ";
}

void open_cell(renderer &r, std::string_view tag, const MD_BLOCK_TD_DETAIL *td) {
    r.out += '<';
    r.out += tag;
    unsigned align = static_cast<unsigned>(td->align);
    if (align > 0 && align < sizeof kAlignments / sizeof kAlignments[0])
        put_attribute(r, "align", kAlignments[align]);
    r.out += '>';
}

void enter_block(renderer &r, MD_BLOCKTYPE type, void *detail) {
    switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: r.out += "<blockquote>\n"; break;
    case MD_BLOCK_UL: r.out += "<ul>\n"; break;
    case MD_BLOCK_OL: {
        unsigned start = static_cast<MD_BLOCK_OL_DETAIL *>(detail)->start;
        r.out += start == 1 ? std::string("<ol>\n") : "<ol start=\"" + std::to_string(start) + "\">\n";
        break;
    }
    case MD_BLOCK_LI: open_list_item(r, static_cast<MD_BLOCK_LI_DETAIL *>(detail)); break;
    case MD_BLOCK_HR: r.out += "<hr>\n"; break;
    case MD_BLOCK_H: open_heading(r, static_cast<MD_BLOCK_H_DETAIL *>(detail)->level); break;
    case MD_BLOCK_CODE: r.out += kCodeOpen; break;
    case MD_BLOCK_HTML: break;
    case MD_BLOCK_P: r.out += "<p>"; break;
    case MD_BLOCK_TABLE: r.out += "<table>\n"; break;
    case MD_BLOCK_THEAD: r.out += "<thead>\n"; break;
    case MD_BLOCK_TBODY: r.out += "<tbody>\n"; break;
    case MD_BLOCK_TR: r.out += "<tr>\n"; break;
    case MD_BLOCK_TH: open_cell(r, "th", static_cast<MD_BLOCK_TD_DETAIL *>(detail)); break;
    case MD_BLOCK_TD: open_cell(r, "td", static_cast<MD_BLOCK_TD_DETAIL *>(detail)); break;
    }
}

void leave_block(renderer &r, MD_BLOCKTYPE type, void *detail) {
    close_open_spans(r);
    close_all_raw_tags(r);
    switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: r.out += "</blockquote>\n"; break;
    case MD_BLOCK_UL: r.out += "</ul>\n"; break;
    case MD_BLOCK_OL: r.out += "</ol>\n"; break;
    case MD_BLOCK_LI: r.out += "</li>\n"; break;
    case MD_BLOCK_HR: break;
    case MD_BLOCK_H: close_heading(r, static_cast<MD_BLOCK_H_DETAIL *>(detail)->level); break;
    case MD_BLOCK_CODE: r.out += kCodeClose; break;
    case MD_BLOCK_HTML: r.in_comment = false; break;
    case MD_BLOCK_P: r.out += "</p>\n"; break;
    case MD_BLOCK_TABLE: r.out += "</table>\n"; break;
    case MD_BLOCK_THEAD: r.out += "</thead>\n"; break;
    case MD_BLOCK_TBODY: r.out += "</tbody>\n"; break;
    case MD_BLOCK_TR: r.out += "</tr>\n"; break;
    case MD_BLOCK_TH: r.out += "</th>\n"; break;
    case MD_BLOCK_TD: r.out += "</td>\n"; break;
    }
}

/* ---- Spans ---------------------------------------------------------------------------------- */

void open_link(renderer &r, const MD_SPAN_A_DETAIL *a) {
    std::string address;
    bool followed = note_link_address(attribute_text(a->href), note_link_kind::link, *r.to, &address);
    r.links.push_back(followed);
    if (!followed) return;
    r.out += "<a";
    put_attribute(r, "href", address);
    std::string title = attribute_text(a->title);
    if (!title.empty()) put_attribute(r, "title", title);
    r.out += '>';
}

void close_link(renderer &r) {
    if (r.links.empty()) return;
    if (r.links.back()) r.out += "</a>";
    r.links.pop_back();
}

/* The element is opened here and finished when the image ends: its alt text comes in between. */
void open_image(renderer &r, const MD_SPAN_IMG_DETAIL *img) {
    std::string address;
    r.image_written =
        note_link_address(attribute_text(img->src), note_link_kind::image, *r.to, &address);
    if (!r.image_written) return;
    r.out += "<img";
    put_attribute(r, "src", address);
    std::string title = attribute_text(img->title);
    if (!title.empty()) put_attribute(r, "title", title);
    r.out += " alt=\"";
}

void close_image(renderer &r) {
    if (r.image_written) r.out += "\">";
}

/* md4c can end a block with an image or link still open (seen with images nested in alt text):
** the alt attribute must not swallow what follows, so the block's end finishes both. */
void close_open_spans(renderer &r) {
    if (r.image_depth > 0) {
        r.image_depth = 0;
        close_image(r);
    }
    while (!r.links.empty()) close_link(r);
}

constexpr std::string_view span_tag(MD_SPANTYPE type) {
    switch (type) {
    case MD_SPAN_EM: return "em";
    case MD_SPAN_STRONG: return "strong";
    case MD_SPAN_CODE: return "code";
    case MD_SPAN_DEL: return "del";
    case MD_SPAN_U: return "u";
    default: return "";
    }
}

void enter_span(renderer &r, MD_SPANTYPE type, void *detail) {
    if (r.image_depth > 0) {
        if (type == MD_SPAN_IMG) r.image_depth++;
        return; /* alt text is plain */
    }
    if (type == MD_SPAN_A) {
        open_link(r, static_cast<MD_SPAN_A_DETAIL *>(detail));
    } else if (type == MD_SPAN_IMG) {
        r.image_depth = 1;
        open_image(r, static_cast<MD_SPAN_IMG_DETAIL *>(detail));
    } else if (!span_tag(type).empty()) {
        r.out += '<';
        r.out += span_tag(type);
        r.out += '>';
    }
}

void leave_span(renderer &r, MD_SPANTYPE type, void *) {
    if (r.image_depth > 0) {
        if (type == MD_SPAN_IMG && --r.image_depth == 0) close_image(r);
        return;
    }
    if (type == MD_SPAN_A) {
        close_link(r);
    } else if (!span_tag(type).empty()) {
        r.out += "</";
        r.out += span_tag(type);
        r.out += '>';
    }
}

/* ---- Text ----------------------------------------------------------------------------------- */

void put_text(renderer &r, MD_TEXTTYPE type, std::string_view s) {
    if (r.in_heading && type != MD_TEXT_HTML) {
        if (type == MD_TEXT_ENTITY)
            note_link_decode_reference(s, &r.heading_text);
        else
            r.heading_text += s;
    }
    switch (type) {
    case MD_TEXT_NULLCHAR: r.out += kReplacementCharacter; break;
    case MD_TEXT_BR: r.out += r.image_depth > 0 ? " " : "<br>\n"; break;
    case MD_TEXT_SOFTBR: r.out += r.image_depth > 0 ? " " : "\n"; break;
    case MD_TEXT_ENTITY:
        if (is_reference(s))
            r.out += s;
        else
            put_escaped(r, s);
        break;
    case MD_TEXT_HTML: put_raw_html(r, s); break;
    default: put_escaped(r, s);
    }
}

/* ---- Parser callbacks ----------------------------------------------------------------------- */

/* md4c is C: nothing may unwind through it. Running out of memory in a callback stops the parse
** instead, and markdown_to_html then returns null. */
template <typename F> int guarded(void *userdata, F &&step) {
    try {
        step(*static_cast<renderer *>(userdata));
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

int on_enter_block(MD_BLOCKTYPE type, void *detail, void *userdata) {
    return guarded(userdata, [&](renderer &r) { enter_block(r, type, detail); });
}
int on_leave_block(MD_BLOCKTYPE type, void *detail, void *userdata) {
    return guarded(userdata, [&](renderer &r) { leave_block(r, type, detail); });
}
int on_enter_span(MD_SPANTYPE type, void *detail, void *userdata) {
    return guarded(userdata, [&](renderer &r) { enter_span(r, type, detail); });
}
int on_leave_span(MD_SPANTYPE type, void *detail, void *userdata) {
    return guarded(userdata, [&](renderer &r) { leave_span(r, type, detail); });
}
int on_text(MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size, void *userdata) {
    return guarded(userdata, [&](renderer &r) { put_text(r, type, std::string_view(data, size)); });
}

char *copy_of(std::string_view text) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (!copy) return nullptr;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

} // namespace

/* 1 for "x.md", "x.markdown", "x.txt" in any ASCII case; "." and ".." and bare extensions are
** not notes. */
int is_markdown_file(const char *name) {
    if (!name) return 0;
    size_t len = strlen(name);
    if (len < kShortestNoteName) return 0;
    for (const char *ext : kNoteExtensions)
        if (ends_with_nocase(name, len, ext)) return 1;
    return 0;
}

/* Renders length bytes of text to a new malloc'ed HTML string (caller frees) with its relative
** links pointed as to says; "<p></p>" for null text or length 0. Reads only the given bytes.
** Returns null when memory runs out, to is null or the length is more than the parser takes
** (4 GiB), with nothing leaked. */
char *markdown_render(const char *text, uint64_t length, const notes_link_targets *to) {
    if (!to) return nullptr;
    if (!text || length == 0) return copy_of(kEmptyNote);
    if (length > UINT32_MAX) return nullptr;

    const MD_PARSER parser{0, 0, on_enter_block, on_leave_block, on_enter_span, on_leave_span,
                           on_text, nullptr, nullptr};
    try {
        renderer r;
        r.to = to;
        r.out.reserve(static_cast<size_t>(length) + length / 4);
        if (md_parse_note(std::string_view(text, static_cast<size_t>(length)), parser, &r) != 0)
            return nullptr;
        return copy_of(r.out);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
