/*
** html_page.cpp — title and visible text of an HTML document, read from gumbo's parse tree.
**
** The tree is walked with an explicit stack (documents nest deeper than a thread's stack would
** like). Text is gathered with white space collapsed as it is appended, so the output never
** holds runs of spaces; elements that are not shown (script, style, noscript, template, head and
** everything inside them) are skipped, and so is the site's navigation, banner and footer around
** the page's main content, which would put the same words at the start of every page's text.
** Inline elements join their text as written ("<b>bo</b>ld" reads "bold"); other elements
** separate it by a space.
*/
#include "tools/html_page.h"

#include "base/wk_bytes.h"

#include <gumbo.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace pw {

namespace {

/* gumbo's idea of white space in text: the HTML space characters. */
constexpr bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/* Appends text to *out, white space collapsed to single spaces, none at the very start. */
void append_collapsed(std::string_view text, std::string *out) {
    for (char c : text) {
        if (is_html_space(c)) {
            if (!out->empty() && out->back() != ' ') out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
}

void separate(std::string *out) {
    if (!out->empty() && out->back() != ' ') out->push_back(' ');
}

void trim_end(std::string *out) {
    while (!out->empty() && out->back() == ' ') out->pop_back();
}

constexpr GumboTag kHidden[] = {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_NOSCRIPT,
                                GUMBO_TAG_TEMPLATE, GUMBO_TAG_HEAD};

/* Elements that flow within a line: no break around their text. */
constexpr GumboTag kInline[] = {
    GUMBO_TAG_A,    GUMBO_TAG_ABBR, GUMBO_TAG_B,      GUMBO_TAG_BDI,    GUMBO_TAG_BDO,
    GUMBO_TAG_CITE, GUMBO_TAG_CODE, GUMBO_TAG_DATA,   GUMBO_TAG_DFN,    GUMBO_TAG_EM,
    GUMBO_TAG_FONT, GUMBO_TAG_I,    GUMBO_TAG_KBD,    GUMBO_TAG_MARK,   GUMBO_TAG_Q,
    GUMBO_TAG_S,    GUMBO_TAG_SAMP, GUMBO_TAG_SMALL,  GUMBO_TAG_SPAN,   GUMBO_TAG_STRONG,
    GUMBO_TAG_SUB,  GUMBO_TAG_SUP,  GUMBO_TAG_TIME,   GUMBO_TAG_TT,     GUMBO_TAG_U,
    GUMBO_TAG_VAR,  GUMBO_TAG_BIG,  GUMBO_TAG_STRIKE, GUMBO_TAG_LABEL,  GUMBO_TAG_WBR,
};

template <size_t N>
bool tag_in(GumboTag tag, const GumboTag (&list)[N]) {
    for (GumboTag t : list)
        if (t == tag) return true;
    return false;
}

/* The value of attribute name of element node, or null. */
const char *attribute(const GumboNode *node, const char *name) {
    const GumboAttribute *a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? a->value : nullptr;
}

bool equals_ignoring_case(const char *a, std::string_view b) {
    return std::strlen(a) == b.size() && wk_ascii_equal_nocase(a, b.data(), b.size());
}

std::string collapsed(std::string_view text) {
    std::string out;
    append_collapsed(text, &out);
    trim_end(&out);
    return out;
}

/* Reads title, lang and the first description and author meta elements anywhere in the tree
** (broken pages put them in the body), in document order. */
void read_head(const GumboNode *root, html_page *out) {
    bool have_title = false, have_description = false, have_author = false;
    std::vector<const GumboNode *> stack{root};
    while (!stack.empty()) {
        const GumboNode *node = stack.back();
        stack.pop_back();
        const GumboVector *kids = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) kids = &node->v.document.children;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            kids = &node->v.element.children;
        if (!kids) continue;
        if (node->type == GUMBO_NODE_ELEMENT) {
            const GumboTag tag = node->v.element.tag;
            if (tag == GUMBO_TAG_HTML) {
                if (const char *lang = attribute(node, "lang")) out->lang = collapsed(lang);
            } else if (tag == GUMBO_TAG_TITLE && !have_title) {
                have_title = true;
                for (unsigned i = 0; i < kids->length; ++i) {
                    const auto *kid = static_cast<const GumboNode *>(kids->data[i]);
                    if (kid->type == GUMBO_NODE_TEXT || kid->type == GUMBO_NODE_WHITESPACE)
                        append_collapsed(kid->v.text.text, &out->title);
                }
                trim_end(&out->title);
            } else if (tag == GUMBO_TAG_META) {
                const char *name = attribute(node, "name");
                const char *content = attribute(node, "content");
                if (name && content && !have_description &&
                    equals_ignoring_case(name, "description")) {
                    have_description = true;
                    out->description = collapsed(content);
                } else if (name && content && !have_author &&
                           equals_ignoring_case(name, "author")) {
                    have_author = true;
                    out->author = collapsed(content);
                }
            }
        }
        for (unsigned i = kids->length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode *>(kids->data[i]));
    }
}

/* Landmark roles whose text is the site around the page, not the page (compared ignoring case). */
constexpr std::string_view kAroundRoles[] = {"navigation", "banner", "contentinfo", "search"};
constexpr std::string_view kMainRole = "main";

/* Elements inside which a <header> or <footer> belongs to that part of the page rather than to
** the site (as HTML's landmark rules have it). */
constexpr GumboTag kSectioning[] = {GUMBO_TAG_MAIN, GUMBO_TAG_ARTICLE, GUMBO_TAG_SECTION,
                                    GUMBO_TAG_ASIDE};

const GumboVector *children_of(const GumboNode *node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
        return &node->v.element.children;
    return nullptr;
}

bool has_role(const GumboNode *node, std::string_view role) {
    const char *value = attribute(node, "role");
    return value && equals_ignoring_case(value, role);
}

/* Whether an element is the site's navigation, banner, footer or search box: a <nav>, a page-level
** <header> or <footer>, or an element with one of those landmark roles. */
bool is_around_the_page(const GumboNode *node, bool in_sectioning) {
    const GumboTag tag = node->v.element.tag;
    if (tag == GUMBO_TAG_NAV) return true;
    if ((tag == GUMBO_TAG_HEADER || tag == GUMBO_TAG_FOOTER) && !in_sectioning) return true;
    for (std::string_view role : kAroundRoles)
        if (has_role(node, role)) return true;
    return false;
}

bool is_main(const GumboNode *node) {
    return node->type == GUMBO_NODE_ELEMENT &&
           (node->v.element.tag == GUMBO_TAG_MAIN || has_role(node, kMainRole));
}

/* Where the page's own content is: the first <main> (or role="main") element; else every
** <article> not inside another one; else the whole document. */
std::vector<const GumboNode *> content_roots(const GumboNode *document) {
    std::vector<const GumboNode *> articles;
    /* Each node with whether it lies inside an article already. */
    std::vector<std::pair<const GumboNode *, bool>> stack{{document, false}};
    while (!stack.empty()) {
        auto [node, in_article] = stack.back();
        stack.pop_back();
        if (is_main(node)) return {node};
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_ARTICLE) {
            if (!in_article) articles.push_back(node);
            in_article = true;
        }
        const GumboVector *kids = children_of(node);
        for (unsigned i = kids ? kids->length : 0; i-- > 0;)
            stack.push_back({static_cast<const GumboNode *>(kids->data[i]), in_article});
    }
    if (!articles.empty()) return articles;
    return {document};
}

/* Appends the text of the text nodes below node to *out, as it stands. */
void append_raw_text(const GumboNode *node, std::string *out) {
    std::vector<const GumboNode *> stack{node};
    while (!stack.empty()) {
        const GumboNode *n = stack.back();
        stack.pop_back();
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
            n->type == GUMBO_NODE_CDATA) {
            out->append(n->v.text.text);
            continue;
        }
        const GumboVector *kids = children_of(n);
        for (unsigned i = kids ? kids->length : 0; i-- > 0;)
            stack.push_back(static_cast<const GumboNode *>(kids->data[i]));
    }
}

/* Code points that stand alone as a mark rather than as a word: Latin-1 punctuation and
** symbols (pilcrow, section sign), general punctuation (zero-width space, reversed pilcrow),
** arrows, technical symbols and dingbats, and the emoji planes (the link symbol). */
struct CodeRange {
    uint32_t first, last;
};
constexpr CodeRange kMarkRanges[] = {
    {0xA1, 0xBF}, {0x2000, 0x2BFF}, {0x1F000, 0x1FAFF},
};
constexpr uint32_t kVariationSelector = 0xFE0F; /* "show as emoji" after a symbol */

/* The code points of UTF-8 text; false when it is not valid UTF-8. */
bool code_points(std::string_view text, std::vector<uint32_t> *out) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                                                : (lead >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > text.size()) return false;
        uint32_t cp = len == 1 ? lead : lead & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        out->push_back(cp);
        i += len;
    }
    return true;
}

bool is_mark(uint32_t cp) {
    if (cp < 0x80) return std::ispunct(static_cast<int>(cp)) != 0;
    for (const CodeRange &r : kMarkRanges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

/* A permalink mark: a link to a fragment of the page itself (href "#...") whose text is one
** lone symbol (an empty text counts too: an icon), as documentation generators put after each
** heading. It is navigation, not the page's words. */
bool is_permalink_mark(const GumboNode *node) {
    if (node->v.element.tag != GUMBO_TAG_A) return false;
    const char *href = attribute(node, "href");
    if (!href || href[0] != '#') return false;
    std::string raw;
    append_raw_text(node, &raw);
    const std::string text = collapsed(raw);
    std::vector<uint32_t> points;
    if (!code_points(text, &points)) return false;
    if (!points.empty() && points.back() == kVariationSelector) points.pop_back();
    return points.empty() || (points.size() == 1 && is_mark(points[0]));
}

/* A step of the walk: visit a node, or close an element (emit the break after it). */
struct Step {
    const GumboNode *node;
    bool closing;
    bool in_sectioning; /* below main, article, section or aside */
};

/* What the walk gathers: the text, and the first <h1>'s text within it. */
struct Gathered {
    std::string text;
    std::string heading;
    bool heading_found = false;
    size_t heading_from = 0; /* where the first <h1>'s text starts in text, while it is open */
};

bool is_heading(const GumboNode *node) {
    return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_H1;
}

/* Appends the visible text below root to out; with skip_around, leaves out what
** is_around_the_page says is the site's rather than the page's. */
void append_text_of(const GumboNode *root, bool skip_around, Gathered *out) {
    std::string *text = &out->text;
    std::vector<Step> stack{{root, false, false}};
    while (!stack.empty()) {
        Step step = stack.back();
        stack.pop_back();
        const GumboNode *node = step.node;
        if (step.closing) {
            if (is_heading(node) && !out->heading_found) {
                out->heading_found = true;
                out->heading = text->substr(out->heading_from);
                trim_end(&out->heading);
            }
            separate(text);
            continue;
        }
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            append_collapsed(node->v.text.text, text);
            break;
        case GUMBO_NODE_DOCUMENT:
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboVector &kids = *children_of(node);
            bool block = false;
            bool in_sectioning = step.in_sectioning;
            if (node->type != GUMBO_NODE_DOCUMENT) {
                GumboTag tag = node->v.element.tag;
                if (node->type == GUMBO_NODE_TEMPLATE || tag_in(tag, kHidden)) break;
                if (skip_around && node != root && is_around_the_page(node, in_sectioning)) break;
                if (is_permalink_mark(node)) break;
                block = !tag_in(tag, kInline);
                in_sectioning = in_sectioning || tag_in(tag, kSectioning) || is_main(node);
            }
            if (block) {
                separate(text);
                stack.push_back({node, true, in_sectioning});
                if (is_heading(node) && !out->heading_found) out->heading_from = text->size();
            }
            for (unsigned i = kids.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode *>(kids.data[i]), false, in_sectioning});
            break;
        }
        default:
            break; /* comments */
        }
    }
}

/* The page's own text and heading: its content roots without the site's navigation, banner and
** footer; the whole visible text when that leaves nothing (a page that is all navigation, such
** as a site map, still has words). */
void read_text(const GumboNode *document, html_page *page) {
    Gathered own;
    for (const GumboNode *root : content_roots(document)) {
        append_text_of(root, true, &own);
        separate(&own.text);
    }
    trim_end(&own.text);
    if (own.text.empty()) {
        own = Gathered();
        append_text_of(document, false, &own);
        trim_end(&own.text);
    }
    page->text = std::move(own.text);
    page->heading = std::move(own.heading);
}

/* Owns one parse tree. */
struct ParseTree {
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput *output;
    explicit ParseTree(std::string_view html)
        : output(gumbo_parse_with_options(&options, html.data(), html.size())) {}
    ~ParseTree() {
        if (output) gumbo_destroy_output(&options, output);
    }
    ParseTree(const ParseTree &) = delete;
    ParseTree &operator=(const ParseTree &) = delete;
    bool ok() const { return output && output->document; }
};

/* Offset of the first "<body" (ASCII case ignored), or the document's size. */
size_t body_start(std::string_view html) {
    constexpr std::string_view kBody = "<body";
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (html.size() - at < kBody.size()) break;
        if (wk_ascii_equal_nocase(html.data() + at, kBody.data(), kBody.size())) return at;
    }
    return html.size();
}

} // namespace

bool html_page_read(std::string_view html, html_page *out) {
    if (!out) return false;
    ParseTree tree(html);
    if (!tree.ok()) return false;
    *out = html_page();
    read_head(tree.output->document, out);
    read_text(tree.output->document, out);
    return true;
}

bool html_page_read_head(std::string_view html, html_page *out) {
    if (!out) return false;
    const size_t head_end = body_start(html);
    if (head_end < html.size()) {
        ParseTree head(html.substr(0, head_end));
        if (!head.ok()) return false;
        *out = html_page();
        read_head(head.output->document, out);
        if (!out->title.empty()) return true;
    }
    ParseTree tree(html);
    if (!tree.ok()) return false;
    *out = html_page();
    read_head(tree.output->document, out);
    return true;
}

} // namespace pw
