/*
** root_links.cpp — the engine's functions for other programs (and the self-check) that write
** links of a site at the root of its server: the archive's link rewriter and article reader, the
** Markdown renderer and the notes lookup. Their lower layers take the link targets as arguments
** and spell no route; these pass the routes of the root, made where every route is made.
*/
#include <cstdint>
#include <cstdlib>

#include "app/routes.h"
#include "base/wk_bytes.h"
#include "archive/zim_reader.h"
#include "archive/zim_serving.h"
#include "notes/markdown.h"

namespace {

constexpr size_t kNotePathSize = 1024;
constexpr size_t kTitleSize = 256;

} // namespace

char *zim_rewrite_wiki_links(const char *html, size_t length, size_t *out_length) {
    const zim_link_targets to = wiki_routes_archive_targets(wiki_routes_root());
    return zim_rewrite_links(html, length, &to, out_length);
}

extern "C" int zim_read_article_html(zim_archive *archive, const char *url, char **out_html,
                                     size_t *out_length, char *out_title, size_t title_size) {
    const zim_link_targets to = wiki_routes_archive_targets(wiki_routes_root());
    return zim_read_article_html_to(archive, url, &to, out_html, out_length, out_title,
                                    title_size);
}

char *markdown_to_html(const char *text, uint64_t length) {
    const notes_link_targets to = wiki_routes_notes_targets(wiki_routes_root());
    return markdown_render(text, length, &to);
}

int notes_find_article(const char *root, const char *title, char **out_html, uint64_t *out_len,
                       char *out_title, size_t out_title_size) {
    if (!root || !title || !out_html) return -1;
    char path[kNotePathSize];
    char reported[kTitleSize];
    if (notes_find_note(root, title, path, sizeof path, reported, sizeof reported) != 0) return -1;
    const notes_link_targets to = wiki_routes_notes_targets(wiki_routes_root());
    if (notes_render_note(root, path, &to, out_html, out_len) != 0) return -1;
    if (out_title && out_title_size != 0) wk_strlcpy(out_title, reported, out_title_size);
    return 0;
}
