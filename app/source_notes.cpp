/*
** source_notes.cpp — a folder of Markdown notes as a content source (see source.h).
**
** A path names a note by its title (its name without extension, ASCII case ignored, "_" and space
** alike); the note resolves to its path in the folder, and it is that path the renderer is told,
** so that its relative links resolve against its own folder. Files of the folder other than notes
** are served raw on the image route, after the containment check. A source over "" (nothing
** usable was found) has no notes and lists none.
**
** Not for: finding, rendering or containing notes (notes library), page wording of the lists
** (notes_pages.cpp).
*/
#include "app/source.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app_http.h"
#include "app/notes_pages.h"
#include "notes/markdown.h"
#include "notes/notes_path.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"

namespace {

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_owner = std::unique_ptr<FILE, file_closer>;

struct image_content_type {
    const char *marker;
    const char *mime;
};

/* Checked in this order against the whole name, case-sensitive; the first hit wins. */
constexpr image_content_type kImageTypes[] = {
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
};
constexpr const char *kDefaultImageType = "image/png";

constexpr const char *kBannerOpen =
    "<div style=\"background: var(--bg-secondary); border: 1px solid var(--border-light); "
    "padding: 18px; border-radius: 6px; margin-bottom: 24px;\">\n";

const char *file_type(const char *name) {
    for (const image_content_type &t : kImageTypes)
        if (strstr(name, t.marker)) return t.mime;
    return kDefaultImageType;
}

int resolve(const wiki_source *source, const char *path, wiki_item *item) {
    if (notes_find_note(source->root, path, item->name, sizeof item->name, item->title,
                        sizeof item->title) != 0)
        return -1;
    item->kind = WIKI_ITEM_PAGE;
    return 0;
}

/* Follows the note's file (inode, size, time): reads its attributes, never its content. */
int etag(const wiki_source *source, const wiki_item *item, char form, char *tag, size_t size) {
    uint64_t identity[PLAT_IDENTITY_WORDS];
    if (notes_note_identity(source->root, item->name, identity) != 0) return -1;
    return wiki_file_etag(identity, form, tag, size);
}

int render(const wiki_source *source, const wiki_routes *routes, const wiki_item *item,
           char **html, size_t *length) {
    const notes_link_targets to = wiki_routes_notes_targets(routes);
    uint64_t len = 0;
    if (notes_render_note(source->root, item->name, &to, html, &len) != 0) return -1;
    *length = static_cast<size_t>(len);
    return 0;
}

/* Notes are pages only. */
int answer_raw(const wiki_source *, const cgi_request *, const wiki_item *) { return -1; }

int answer_file(const wiki_source *source, const cgi_request *req, const char *name) {
    file_owner file(notes_open_contained(source->root, name));
    if (!file) return -1;
    return wiki_answer_file_raw(req, file.get(), file_type(name));
}

int random_page(const wiki_source *source, char *name, size_t size) {
    return notes_get_random(source->root, name, size, nullptr, 0);
}

/* An empty query lists every note; both are paged by start and marked. */
void search(const wiki_source *source, const char *query, int start, wiki_hits *hits) {
    hits->paged = 1;
    hits->marks = 1;
    hits->start = start;
    hits->count = notes_page_fill(source->root, query, start, hits->records, &hits->total);
}

/* A folder's words are kept in memory by the search server, which sees changes through a watch
** on the folder instead of querying every note. */
wiki_search_help search_help(const wiki_source *source, const char *query) {
    return query[0] && source->root[0] ? WIKI_SEARCH_SERVER : WIKI_SEARCH_HERE;
}

void frame(const wiki_source *, page_info *info) {
    info->is_archive = 0;
    info->article_total = 0;
}

void about(const wiki_source *source, wiki_about *about) {
    memset(about, 0, sizeof *about);
    about->mode = "markdown";
    (void)source;
}

int note_count(const wiki_source *source) {
    search_result first[1];
    int total = 0;
    notes_list_page(source->root, 0, first, 1, &total);
    return total;
}

void write_home(const wiki_source *source, const cgi_request *req, const wiki_routes *routes,
                const wiki_about *) {
    FILE *out = req->out;
    fputs(kBannerOpen, out);
    fputs("  <h2 style=\"margin: 0 0 10px 0; border: none;\">Personal Markdown Notes Active</h2>\n"
          "  <p>Reading personal Markdown notes from: <code>",
          out);
    html_escape_f(out, source->root);
    fputs("</code></p>\n"
          "</div>\n"
          "<h2>Notes in Library</h2>\n",
          out);
    notes_write_index_list(out, routes, source->root, notes_page_start(req));
}

constexpr wiki_source_ops kNotesOps = {
    resolve, etag,        render, answer_raw, answer_file, random_page, search,
    nullptr, search_help, frame,  about,      note_count,  write_home,
};

} // namespace

void wiki_source_notes(wiki_source *source, const char *root, const char *path) {
    if (!source) return;
    source->ops = &kNotesOps;
    source->zim = nullptr;
    wk_strlcpy(source->root, root ? root : "", sizeof source->root);
    wk_strlcpy(source->path, path ? path : "", sizeof source->path);
}
