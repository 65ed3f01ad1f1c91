/*
** html_allowlist.cpp — parsing a note's HTML with gumbo and writing back its allowlisted part
** (see html_allowlist.h).
*/
#include "notes/html_allowlist.h"

#include <gumbo.h>

#include <memory>

#include "base/wk_bytes.h"

namespace {

/* Kept, with their attributes written through allowed_attribute. */
constexpr std::string_view kTags[] = {
    "a", "abbr", "audio", "b", "blockquote", "br", "caption", "cite", "code", "col", "colgroup",
    "dd", "del", "details", "div", "dl", "dt", "em", "figcaption", "figure", "h1", "h2", "h3", "h4",
    "h5", "h6", "hr", "i", "iframe", "img", "input", "ins", "kbd", "li", "mark", "ol", "p", "pre",
    "q", "s", "samp", "small", "source", "span", "strike", "strong", "sub", "summary", "sup",
    "table", "tbody", "td", "tfoot", "th", "thead", "tr", "u", "ul", "var", "video", "wbr"};
/* Never written, and neither is anything inside them. */
constexpr GumboTag kDropped[] = {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TEMPLATE,
                                 GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TITLE, GUMBO_TAG_TEXTAREA,
                                 GUMBO_TAG_HEAD, GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED,
                                 GUMBO_TAG_APPLET, GUMBO_TAG_SELECT, GUMBO_TAG_XMP,
                                 GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES};
// Elements that end with their start tag. put_element returns right after writing one, so no
// "</br>" or "</img>" appears.
constexpr std::string_view kVoid[] = {"br", "col", "hr", "img", "input", "source", "wbr"};
// Accepted on each kept tag, before kTagAttributes is consulted. Event handlers and "style" are in
// neither table, so they are dropped.
constexpr std::string_view kEveryTag[] = {"class", "id", "title", "align", "width", "height"};
struct tag_attribute {
    std::string_view tag, attribute;
};
constexpr tag_attribute kTagAttributes[] = {
    {"a", "href"},          {"img", "src"},       {"img", "alt"},          {"audio", "src"},
    {"audio", "controls"},  {"video", "src"},     {"video", "controls"},   {"source", "src"},
    {"source", "type"},     {"iframe", "src"},    {"details", "open"},     {"ol", "start"},
    {"td", "colspan"},      {"td", "rowspan"},    {"th", "colspan"},       {"th", "rowspan"},
    {"input", "type"},      {"input", "checked"},  {"abbr", "title"},
    /* "<a name=...>" marks a place that links of the note or of others go to ("#part"). */
    {"a", "name"}};
// Values of these go through url_value, which may rewrite them or drop the attribute. An attribute
// added to the tables above that holds an address must be listed here too, or its target is
// written unchecked.
constexpr std::string_view kUrlAttributes[] = {"href", "src"};
constexpr std::string_view kCheckbox = "checkbox";
/* Deeper than this, elements are written as their text only. */
constexpr int kMaxDepth = 256;

// Frees the parse tree when the unique_ptr goes out of scope, also when appending to the output
// throws. The default options fit because html_allowlist changes a copy of them but leaves its
// allocator alone.
struct output_closer {
    void operator()(GumboOutput *o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

bool in(std::string_view x, const std::string_view *list, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (list[i] == x) return true;
    return false;
}

void put_escaped(std::string_view s, bool attribute, std::string *out) {
    for (char c : s) {
        switch (c) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '"': *out += attribute ? "&quot;" : "\""; break;
        default: *out += c;
        }
    }
}

/* The scheme of a target as a browser sees it (controls and blanks it ignores set aside), lower
** case, or "" for none. */
std::string scheme_of(std::string_view target) {
    // The cleaned copy serves only to find the scheme. "java\nscript:x" becomes "javascript:x" and
    // gives "javascript", so a line break inside the word does not hide it.
    std::string cleaned;
    for (char c : target)
        if (static_cast<unsigned char>(c) > ' ') cleaned += wk_ascii_lower(c);
    size_t colon = cleaned.find(':');
    if (colon == std::string::npos) return "";
    // A colon after "/", "?" or "#" belongs to the path, query or anchor: "a/b:c" has its slash at
    // 1 and its colon at 3, so it has no scheme.
    size_t stop = cleaned.find_first_of("/?#");
    if (stop != std::string::npos && stop < colon) return "";
    return cleaned.substr(0, colon);
}

// Judges one href or src value. True leaves the address to write in *out; false makes
// put_attributes leave the whole attribute out.
bool url_value(std::string_view tag, std::string_view value, const html_relative_targets *relative,
               std::string *out) {
    bool image = tag == "img";
    if (tag == "iframe" && (value.empty() || value[0] != '/' || (value.size() > 1 && value[1] == '/')))
        return false; /* the site's own files only */
    std::string scheme = scheme_of(value);
    if (!scheme.empty()) {
        bool ok = scheme == "http" || scheme == "https" || (!image && scheme == "mailto");
        if (ok) *out = std::string(value);
        return ok;
    }
    if (value.empty() || value[0] == '/' || value[0] == '#' || !relative) {
        // "//host/x" has no scheme but names another host, so it is refused although it starts
        // with "/".
        if (!value.empty() && value.size() > 1 && value[0] == '/' && value[1] == '/') return false;
        *out = std::string(value);
        return true;
    }
    return relative->address(value, image, out);
}

// Declared ahead because put_children and put_element call each other to walk the tree.
void put_element(const GumboNode *node, const html_relative_targets *relative, int depth, std::string *out);

void put_children(const GumboVector &children, const html_relative_targets *relative, int depth, std::string *out) {
    for (unsigned i = 0; i < children.length; i++)
        put_element(static_cast<const GumboNode *>(children.data[i]), relative, depth, out);
}

std::string tag_name(const GumboElement &e) {
    // Tags gumbo does not know have no normalized name, so theirs is cut from the source text:
    // "<Foo x=1>" gives "foo". The call trims the piece in place, hence the copy.
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    return wk_ascii_lowered(std::string_view(piece.data, piece.length));
}

void put_attributes(std::string_view tag, const GumboElement &e, const html_relative_targets *relative,
                    std::string *out) {
    for (unsigned i = 0; i < e.attributes.length; i++) {
        const GumboAttribute *a = static_cast<const GumboAttribute *>(e.attributes.data[i]);
        std::string name = wk_ascii_lowered(a->name);
        if (!html_allowed_attribute(tag, name)) continue;
        std::string value = a->value;
        // value starts as the parsed text and is replaced by what url_value accepts. Other
        // attributes skip the call through the short circuit.
        if (in(name, kUrlAttributes, std::size(kUrlAttributes)) && !url_value(tag, a->value, relative, &value))
            continue;
        *out += ' ';
        *out += name;
        *out += "=\"";
        // The parser has already decoded character references, so the value must be escaped again:
        // a decoded quote would otherwise end the attribute early.
        put_escaped(value, true, out);
        *out += '"';
    }
}

/* An input is kept only as a disabled checkbox (a task list's box). */
bool is_checkbox(const GumboElement &e) {
    // An input without a type attribute gives null here and so is not kept.
    const GumboAttribute *type = gumbo_get_attribute(&e.attributes, "type");
    return type && wk_ascii_lowered(type->value) == kCheckbox;
}

void put_element(const GumboNode *node, const html_relative_targets *relative, int depth, std::string *out) {
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: put_escaped(node->v.text.text, false, out); return;
    case GUMBO_NODE_COMMENT:
    case GUMBO_NODE_DOCUMENT: return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: break;
    }
    const GumboElement &e = node->v.element;
    for (GumboTag dropped : kDropped)
        if (e.tag == dropped) return;
    std::string tag = tag_name(e);
    // When keep is false the tags are left out but the children are still walked, which is how an
    // unlisted tag keeps its text. Children of the fragment's root have depth 0, so 255 is the
    // last depth that writes tags.
    bool keep = depth < kMaxDepth && html_allowed_tag(tag) && (tag != "input" || is_checkbox(e));
    if (keep) {
        *out += '<';
        *out += tag;
        put_attributes(tag, e, relative, out);
        // "disabled" is not in the attribute tables, so the note's own is dropped and this one
        // cannot appear twice.
        if (tag == "input") *out += " disabled";
        *out += '>';
        if (in(tag, kVoid, std::size(kVoid))) return;
    }
    /* A frame's content is what a browser shows without frames: never wanted here. */
    if (tag != "iframe") put_children(e.children, relative, depth + 1, out);
    // The same flag decided the start tag, so start and end tags stay paired.
    if (keep) {
        *out += "</";
        *out += tag;
        *out += '>';
    }
}

} // namespace

bool html_allowed_tag(std::string_view tag) { return in(tag, kTags, std::size(kTags)); }

// Compares exactly, so both names must already be lower case; put_attributes lowers the attribute
// and tag_name the tag.
bool html_allowed_attribute(std::string_view tag, std::string_view attribute) {
    if (in(attribute, kEveryTag, std::size(kEveryTag))) return true;
    for (const tag_attribute &ta : kTagAttributes)
        if (ta.tag == tag && ta.attribute == attribute) return true;
    return false;
}

void html_allowlist(std::string_view html, const html_relative_targets *relative, std::string *out) {
    // html must not view *out, since this clears it before the parse reads html.
    out->clear();
    GumboOptions options = kGumboDefaultOptions;
    // Parses as if the text stood inside a div, so a stray "<td>" outside a table is discarded by
    // the parser and its text stays.
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    std::unique_ptr<GumboOutput, output_closer> parsed(gumbo_parse_with_options(&options, html.data(), html.size()));
    if (!parsed) throw std::bad_alloc();
    const GumboNode *root = parsed->root;
    // The root is a wrapper made by the parser, so only its children are written.
    if (root->type == GUMBO_NODE_ELEMENT) put_children(root->v.element.children, relative, 0, out);
}
