/*
** html_page.cpp — title and visible text of an HTML document, read from gumbo's parse tree.
**
** The tree is walked with an explicit stack (documents nest deeper than a thread's stack would
** like). Text is gathered with white space collapsed as it is appended, so the output never
** holds runs of spaces; elements that are not shown (script, style, noscript, template, head and
** everything inside them) are skipped. Inline elements join their text as written
** ("<b>bo</b>ld" reads "bold"); other elements separate it by a space.
*/
#include "tools/html_page.h"

#include "base/wk_bytes.h"

#include <gumbo.h>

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

/* A step of the walk: visit a node, or close an element (emit the break after it). */
struct Step {
    const GumboNode *node;
    bool closing;
};

std::string text_of(const GumboNode *root) {
    std::string text;
    std::vector<Step> stack{{root, false}};
    while (!stack.empty()) {
        Step step = stack.back();
        stack.pop_back();
        const GumboNode *node = step.node;
        if (step.closing) {
            separate(&text);
            continue;
        }
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            append_collapsed(node->v.text.text, &text);
            break;
        case GUMBO_NODE_DOCUMENT:
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboVector &kids = node->type == GUMBO_NODE_DOCUMENT
                                          ? node->v.document.children
                                          : node->v.element.children;
            bool block = false;
            if (node->type != GUMBO_NODE_DOCUMENT) {
                GumboTag tag = node->v.element.tag;
                if (node->type == GUMBO_NODE_TEMPLATE || tag_in(tag, kHidden)) break;
                block = !tag_in(tag, kInline);
            }
            if (block) {
                separate(&text);
                stack.push_back({node, true});
            }
            for (unsigned i = kids.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode *>(kids.data[i]), false});
            break;
        }
        default:
            break; /* comments */
        }
    }
    trim_end(&text);
    return text;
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
    out->text = text_of(tree.output->document);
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
