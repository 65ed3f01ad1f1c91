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
#include "notes/markdown_vault.h"
#include "notes/md_input.h"
#include "notes/note_links.h"
#include "notes/vault_index.h"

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

    /* A vault's note (markdown_render_vault): where its links lead; null for a flat folder. */
    const markdown_links *vault = nullptr;
    bool raw_html_seen = false;   /* raw HTML was written as is: the allowlist runs at the end */
    int wikilink_depth = 0;       /* inside a wiki link, whose text is gathered, not written */
    std::string wikilink_target;
    std::string wikilink_text;
    bool wikilink_embed = false;
    size_t bang_at = std::string::npos; /* where a "!" just written stands (an embed's mark) */
    bool in_mark = false;         /* "==highlight==" open */
    bool in_footnote_mark = false; /* between the marks of a footnote reference shown as text */
    std::vector<size_t> block_starts; /* where each open paragraph or list item's tag starts */
    std::vector<bool> block_is_paragraph; /* ... and whether it is a paragraph */
    struct quote {
        size_t at;      /* where its "<blockquote>" starts */
        int state;      /* kQuoteWaiting, kQuoteFirstLine, kQuotePlain, kQuoteCallout, kQuoteFolding */
    };
    std::vector<quote> quotes;
    std::string callout_line;     /* the first line of a quote, while it may be a callout's */
};

constexpr int kQuoteWaiting = 0;
constexpr int kQuoteFirstLine = 1;
constexpr int kQuotePlain = 2;
constexpr int kQuoteCallout = 3;
constexpr int kQuoteFolding = 4;

void put_escaped(renderer &r, std::string_view text) {
    for (char c : text) {
        if (c == kEmbedMark && r.vault) c = '!'; /* an embed's mark outside an embed */
        if (c == kFootnoteMark && r.vault) { /* a footnote reference where none is made */
            r.out += r.in_footnote_mark ? "]" : "[^";
            r.in_footnote_mark = !r.in_footnote_mark;
            continue;
        }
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
    std::string id = note_heading_id(text);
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

void enter_vault_block(renderer &r, MD_BLOCKTYPE type);
void leave_vault_block(renderer &r, MD_BLOCKTYPE type, bool *skip);

void enter_block(renderer &r, MD_BLOCKTYPE type, void *detail) {
    if (r.vault) enter_vault_block(r, type);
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
    if (r.vault) {
        bool skip = false;
        leave_vault_block(r, type, &skip);
        if (skip) return;
    }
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

/* Whether target, written in a vault's note, is relative to the note's folder. */
bool vault_relative(const renderer &r, const std::string &target, note_link_kind kind) {
    return r.vault && kind != note_link_kind::external && !target.empty() && target[0] != '#' &&
           target[0] != '/' && target.find(':') == std::string::npos;
}

/* A relative target in a vault's note is resolved against the note's folder. */
bool target_address(renderer &r, const std::string &target, note_link_kind kind, std::string *address) {
    if (vault_relative(r, target, kind)) return r.vault->address(target, kind == note_link_kind::image, address);
    return note_link_address(target, kind, *r.to, address);
}

void open_link(renderer &r, const MD_SPAN_A_DETAIL *a) {
    std::string address;
    const std::string target = attribute_text(a->href);
    bool followed = target_address(r, target, note_link_kind::link, &address);
    r.links.push_back(followed);
    if (!followed) return;
    r.out += "<a";
    /* A link to a note the vault does not hold looks like a wiki link to one: not written yet. */
    if (vault_relative(r, target, note_link_kind::link) && r.vault->missing(target))
        put_attribute(r, "class", "is-unresolved");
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
    r.image_written = target_address(r, attribute_text(img->src), note_link_kind::image, &address);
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

void enter_wikilink(renderer &r, const MD_SPAN_WIKILINK_DETAIL *w);
void leave_wikilink(renderer &r);

void enter_span(renderer &r, MD_SPANTYPE type, void *detail) {
    /* In a picture's alt text a wiki link or math is its text: no element inside an attribute. */
    if (type == MD_SPAN_WIKILINK && r.vault && r.image_depth == 0) {
        enter_wikilink(r, static_cast<MD_SPAN_WIKILINK_DETAIL *>(detail));
        return;
    }
    if (r.wikilink_depth > 0) return;
    if (r.image_depth > 0) {
        if (type == MD_SPAN_IMG) r.image_depth++;
        return; /* alt text is plain */
    }
    if (type == MD_SPAN_LATEXMATH || type == MD_SPAN_LATEXMATH_DISPLAY) {
        r.out += type == MD_SPAN_LATEXMATH ? "<span class=\"math math-inline\">"
                                           : "<span class=\"math math-display\">";
        return;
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
    if (type == MD_SPAN_WIKILINK && r.vault) {
        leave_wikilink(r);
        return;
    }
    if (r.wikilink_depth > 0) return;
    if (r.image_depth > 0) {
        if (type == MD_SPAN_IMG && --r.image_depth == 0) close_image(r);
        return;
    }
    if (type == MD_SPAN_LATEXMATH || type == MD_SPAN_LATEXMATH_DISPLAY) {
        r.out += "</span>";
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

bool take_vault_text(renderer &r, MD_TEXTTYPE type, std::string_view s);

void put_text(renderer &r, MD_TEXTTYPE type, std::string_view s) {
    if (r.vault && take_vault_text(r, type, s)) return;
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

/* ---- A vault's forms -------------------------------------------------------------------------- */

/* Callout types the skin colours, and the other names apps give them. */
struct callout_name {
    std::string_view name, type;
};
constexpr callout_name kCallouts[] = {
    {"note", "note"},         {"abstract", "abstract"}, {"summary", "abstract"},  {"tldr", "abstract"},
    {"info", "info"},         {"todo", "todo"},         {"tip", "tip"},           {"hint", "tip"},
    {"important", "tip"},     {"success", "success"},   {"check", "success"},     {"done", "success"},
    {"question", "question"}, {"help", "question"},     {"faq", "question"},      {"warning", "warning"},
    {"caution", "warning"},   {"attention", "warning"}, {"failure", "failure"},   {"fail", "failure"},
    {"missing", "failure"},   {"danger", "danger"},     {"error", "danger"},      {"bug", "bug"},
    {"example", "example"},   {"quote", "quote"},       {"cite", "quote"}};
constexpr std::string_view kHighlight = "==";
constexpr std::string_view kBlockOpen = "<div";

bool is_id_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

/* "[!type]" with an optional "+" or "-" and a title: the parts, or false. */
bool parse_callout(std::string_view line, std::string_view *type, char *fold, std::string_view *title) {
    if (line.substr(0, 2) != "[!") return false;
    size_t close = line.find(']');
    if (close == std::string_view::npos || close == 2) return false;
    *type = line.substr(2, close - 2);
    for (char c : *type)
        if (!is_id_byte(c)) return false;
    size_t i = close + 1;
    *fold = i < line.size() && (line[i] == '+' || line[i] == '-') ? line[i++] : 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    *title = line.substr(i);
    return true;
}

/* The quote whose first line was gathered turns out a callout or not; continuing says whether
** its first paragraph goes on after that line. The quote's HTML so far is written anew. */
void decide_callout(renderer &r, bool continuing) {
    renderer::quote &q = r.quotes.back();
    std::string_view type, title;
    char fold = 0;
    if (!parse_callout(r.callout_line, &type, &fold, &title)) {
        q.state = kQuotePlain;
        return;
    }
    std::string lowered = wk_ascii_lowered(type);
    std::string shown(title);
    if (shown.empty()) {
        shown = lowered;
        if (!shown.empty() && shown[0] >= 'a' && shown[0] <= 'z') shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
    }
    r.out.resize(q.at);
    std::string cls = "callout callout-" + std::string(markdown_callout_class(lowered));
    if (fold) {
        q.state = kQuoteFolding;
        r.out += "<details class=\"" + cls + "\"" + (fold == '+' ? " open" : "") + "><summary class=\"callout-title\">";
        put_escaped(r, shown);
        r.out += "</summary>\n<div class=\"callout-content\">\n";
    } else {
        q.state = kQuoteCallout;
        r.out += "<div class=\"" + cls + "\"><div class=\"callout-title\">";
        put_escaped(r, shown);
        r.out += "</div>\n<div class=\"callout-content\">\n";
    }
    if (continuing) {
        r.block_starts.back() = r.out.size();
        r.out += "<p>";
    }
}

void enter_vault_block(renderer &r, MD_BLOCKTYPE type) {
    if (!r.quotes.empty() && r.quotes.back().state == kQuoteWaiting)
        r.quotes.back().state = type == MD_BLOCK_P ? kQuoteFirstLine : kQuotePlain;
    if (type == MD_BLOCK_QUOTE) r.quotes.push_back({r.out.size(), kQuoteWaiting});
    if (type == MD_BLOCK_P && !r.quotes.empty() && r.quotes.back().state == kQuoteFirstLine)
        r.callout_line.clear();
    if (type == MD_BLOCK_P || type == MD_BLOCK_LI) {
        r.block_starts.push_back(r.out.size());
        r.block_is_paragraph.push_back(type == MD_BLOCK_P);
    }
}

/* A paragraph or list item ending in " ^id" takes that id (what "[[Note#^id]]" targets). */
void take_block_id(renderer &r, std::string_view tag) {
    size_t start = r.block_starts.back();
    size_t end = r.out.size();
    size_t i = end;
    while (i > start && is_id_byte(r.out[i - 1])) i--;
    if (i == end || i < start + 2 || r.out[i - 1] != '^' || (r.out[i - 2] != ' ' && r.out[i - 2] != '\n'))
        return;
    std::string id = "^" + r.out.substr(i, end - i);
    size_t cut = i - 2;
    while (cut > start && (r.out[cut - 1] == ' ' || r.out[cut - 1] == '\n')) cut--;
    r.out.resize(cut);
    if (r.out.compare(start, tag.size() + 1, "<" + std::string(tag)) == 0)
        r.out.insert(start + tag.size() + 1, " id=\"" + id + "\"");
}

void leave_vault_block(renderer &r, MD_BLOCKTYPE type, bool *skip) {
    if (r.in_mark) {
        r.out += "</mark>";
        r.in_mark = false;
    }
    r.bang_at = std::string::npos;
    if (type == MD_BLOCK_P && !r.quotes.empty() && r.quotes.back().state == kQuoteFirstLine) {
        decide_callout(r, false);
        if (r.quotes.back().state != kQuotePlain) { /* the paragraph was the title alone */
            r.block_starts.pop_back();
            r.block_is_paragraph.pop_back();
            *skip = true;
            return;
        }
    }
    if (type == MD_BLOCK_P || type == MD_BLOCK_LI) {
        take_block_id(r, type == MD_BLOCK_P ? "p" : "li");
        r.block_starts.pop_back();
        r.block_is_paragraph.pop_back();
    }
    if (type == MD_BLOCK_QUOTE && !r.quotes.empty()) {
        int state = r.quotes.back().state;
        r.quotes.pop_back();
        if (state == kQuoteCallout) r.out += "</div></div>\n";
        if (state == kQuoteFolding) r.out += "</div></details>\n";
        if (state == kQuoteCallout || state == kQuoteFolding) *skip = true;
    }
}

void enter_wikilink(renderer &r, const MD_SPAN_WIKILINK_DETAIL *w) {
    if (r.wikilink_depth++ > 0) return;
    r.wikilink_target = attribute_text(w->target);
    r.wikilink_text.clear();
    r.wikilink_embed = r.bang_at != std::string::npos && r.bang_at + 1 == r.out.size();
    if (r.wikilink_embed) r.out.pop_back();
}

void leave_wikilink(renderer &r) {
    if (r.wikilink_depth == 0 || --r.wikilink_depth > 0) return;
    std::string inner = r.wikilink_target;
    if (r.wikilink_text != r.wikilink_target) inner += "|" + r.wikilink_text;
    std::string html;
    r.vault->wiki(inner, r.wikilink_embed, &html);
    /* A note shown inline is a block: the paragraph around it closes before it and goes on after. */
    bool block = html.compare(0, kBlockOpen.size(), kBlockOpen) == 0;
    if (block && !r.block_is_paragraph.empty() && r.block_is_paragraph.back()) {
        r.out += "</p>\n" + html + "\n<p>";
        r.block_starts.back() = r.out.size() - 3;
    } else {
        r.out += html;
    }
    r.bang_at = std::string::npos;
}

/* Whether a "#" at the start of this text follows a blank or the start of its block. */
bool tag_may_start(const renderer &r, std::string_view s, size_t i) {
    if (i > 0) return s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '(';
    if (r.out.empty()) return true;
    char last = r.out.back();
    return last == ' ' || last == '\n' || last == '>' || last == '(';
}

/* Plain text of a vault's note: "==highlight==" and "#tags" become elements. */
void put_vault_text(renderer &r, std::string_view s) {
    bool plain = r.links.empty() && r.image_depth == 0 && !r.in_heading;
    size_t done = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (plain && s.compare(i, kHighlight.size(), kHighlight) == 0 &&
            (r.in_mark || s.find(kHighlight, i + kHighlight.size()) != std::string_view::npos)) {
            put_escaped(r, s.substr(done, i - done));
            r.out += r.in_mark ? "</mark>" : "<mark>";
            r.in_mark = !r.in_mark;
            i += kHighlight.size() - 1;
            done = i + 1;
            continue;
        }
        if (s[i] == kFootnoteMark) {
            size_t end = s.find(kFootnoteMark, i + 1);
            if (end == std::string_view::npos) continue;
            std::string ref;
            if (!r.vault->footnote(s.substr(i + 1, end - i - 1), &ref)) continue;
            put_escaped(r, s.substr(done, i - done));
            r.out += ref;
            i = end;
            done = i + 1;
            continue;
        }
        if (plain && s[i] == '#' && tag_may_start(r, s, i)) {
            size_t j = i + 1;
            while (j < s.size() && (is_id_byte(s[j]) || s[j] == '/' || static_cast<unsigned char>(s[j]) >= 0x80)) j++;
            std::string_view tag = s.substr(i + 1, j - i - 1);
            while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
            if (!vault_is_tag(tag)) continue;
            put_escaped(r, s.substr(done, i - done));
            r.out += "<a class=\"tag\"";
            put_attribute(r, "href", r.vault->tag_address(tag));
            r.out += ">#";
            put_escaped(r, tag);
            r.out += "</a>";
            i += tag.size();
            done = i + 1;
        }
    }
    put_escaped(r, s.substr(done));
    r.bang_at = !s.empty() && s.back() == kEmbedMark ? r.out.size() - 1 : std::string::npos;
}

/* The forms only a vault's note has. True when the text was taken here. */
bool take_vault_text(renderer &r, MD_TEXTTYPE type, std::string_view s) {
    if (r.wikilink_depth > 0) {
        if (type == MD_TEXT_ENTITY)
            note_link_decode_reference(s, &r.wikilink_text);
        else if (type != MD_TEXT_HTML)
            r.wikilink_text += type == MD_TEXT_SOFTBR || type == MD_TEXT_BR ? std::string_view(" ") : s;
        return true;
    }
    bool first_line = !r.quotes.empty() && r.quotes.back().state == kQuoteFirstLine;
    if (first_line && (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR)) {
        decide_callout(r, true);
        if (r.quotes.back().state != kQuotePlain) return true; /* the title's line end */
    } else if (first_line) {
        if (type == MD_TEXT_ENTITY)
            note_link_decode_reference(s, &r.callout_line);
        else
            r.callout_line += s;
    }
    if (type == MD_TEXT_HTML) {
        r.out += s;
        r.raw_html_seen = true;
        return true;
    }
    if (type == MD_TEXT_NORMAL && !r.in_heading) {
        put_vault_text(r, s);
        return true;
    }
    r.bang_at = std::string::npos;
    return false;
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
** not notes, and neither is a hidden file (a name that begins with "."): it is never listed,
** searched or served. */
int is_markdown_file(const char *name) {
    if (!name || name[0] == '.') return 0;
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

std::string_view markdown_callout_class(std::string_view type) {
    for (const callout_name &c : kCallouts)
        if (c.name == type) return c.type;
    return kCallouts[0].type;
}

bool markdown_render_vault(std::string_view body, const markdown_links &links, std::string *out) {
    const MD_PARSER parser{0, 0, on_enter_block, on_leave_block, on_enter_span, on_leave_span,
                           on_text, nullptr, nullptr};
    /* Relative targets are the vault's to resolve; the rest need no route. */
    static const notes_link_targets kNoRoutes{"", "", ""};
    renderer r;
    r.to = &kNoRoutes;
    r.vault = &links;
    r.out.reserve(body.size() + body.size() / 4);
    if (md_parse_note_with(body, parser, &r, MD_FLAG_WIKILINKS | MD_FLAG_LATEXMATHSPANS) != 0) return false;
    if (r.raw_html_seen)
        html_allowlist(r.out, &links, out);
    else
        *out = std::move(r.out);
    return true;
}
