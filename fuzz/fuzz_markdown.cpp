/*
** fuzz_markdown.cpp — fuzz target: the input is the text of one note, rendered with
** markdown_to_html.
**
** Besides memory safety it checks the escaping of the rendered HTML: only the inline spans
** (strong, code, links, opened by "*", "`" and "[") copy note text unescaped, so a note without
** those bytes must render without any tag the renderer does not write itself.
*/
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "notes/markdown.h"

namespace {

/* Every tag the renderer writes on its own. */
constexpr const char *kOwnTags[] = {
    "<p>", "</p>", "<ul>", "</ul>", "<li>", "</li>", "<pre class=\"wiki-code\"><code>",
    "</code></pre>", "<h1>", "</h1>", "<h2>", "</h2>", "<h3>", "</h3>", "<h4>", "</h4>",
    "<h5>", "</h5>", "<h6>", "</h6>",
};

bool own_tag_at(const char *p) {
    for (const char *tag : kOwnTags)
        if (strncmp(p, tag, strlen(tag)) == 0) return true;
    return false;
}

bool has_span_openers(const uint8_t *data, size_t size) {
    return memchr(data, '*', size) || memchr(data, '`', size) || memchr(data, '[', size);
}

} // namespace

int fuzz_markdown(const uint8_t *data, size_t size) {
    char *html = markdown_to_html(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(html != nullptr);
    if (!html) return 0;
    /* A NUL in the note ends the rendered string early; only text before it is comparable. */
    size_t text_len = size;
    if (const void *nul = memchr(data, '\0', size)) text_len = static_cast<size_t>(static_cast<const uint8_t *>(nul) - data);
    if (!has_span_openers(data, text_len)) {
        for (const char *p = strchr(html, '<'); p; p = strchr(p + 1, '<')) FUZZ_CHECK(own_tag_at(p));
    }
    free(html);
    return 0;
}
