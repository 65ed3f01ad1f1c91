/*
** source_notes.cpp — a folder of Markdown notes as a content source (see source.h), read as a
** vault (vault_source.h): notes at any depth, folders, wiki links, embeds, backlinks, tags.
**
** A path names a note by its path without extension ("Folder/Name"), or by its bare name or an
** alias anywhere in the vault (ASCII case ignored, "_" and space alike), or a folder ("Folder/"
** lists it; "Folder" redirects there). Files of the folder other than notes are served raw on the
** image route, by path or by file name, after the containment check. A flat folder keeps its
** listing and search pages. A source over "" (nothing usable was found) has no notes.
**
** Not for: finding, rendering or containing notes (notes library), page wording of the lists
** (notes_pages.cpp).
*/
#include "app/source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_common.h"
#include "app/app_http.h"
#include "app/notes_pages.h"
#include "app/vault_source.h"
#include "base/wk_file_kinds.h"
#include "notes/markdown.h"
#include "notes/wiki_link.h"
#include "notes/notes_path.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"

namespace {

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_owner = std::unique_ptr<FILE, file_closer>;

/* Notes attachments are the owner's files, yet anyone who may write into the folder can place
** one: a browser neither guesses another type than the one sent nor runs what a page or a
** drawing served here holds. */
constexpr const char *kNoSniff = "X-Content-Type-Options: nosniff";
constexpr const char *kSandbox = "Content-Security-Policy: sandbox";

constexpr char kTagQuery = '#';
constexpr char kTagQueryEncoded[] = "?q=%23";

vault_routes vault_routes_of(const wiki_routes *routes) {
    vault_routes r;
    r.page = routes->page;
    r.file = routes->file;
    r.tag = std::string(routes->search) + kTagQueryEncoded;
    return r;
}

int resolve(const wiki_source *source, const char *path, wiki_item *item) {
    std::string title, canonical;
    int found = vault_source_resolve(source->root, path, &title, &canonical);
    if (found == 0) return -1;
    item->kind = found == 3 ? WIKI_ITEM_FOLDER : WIKI_ITEM_PAGE;
    wk_strlcpy(item->name, found == 3 ? canonical.c_str() : path, sizeof item->name);
    wk_strlcpy(item->title, title.c_str(), sizeof item->title);
    return 0;
}

/* A note's page shows its backlinks and the notes it links to: it changes with the vault's tree.
** Reads attributes, never content. */
int etag(const wiki_source *source, const wiki_item *item, char form, char *tag, size_t size) {
    uint64_t identity[PLAT_IDENTITY_WORDS];
    if (!vault_source_page_identity(source->root, item->name, identity)) return -1;
    return wiki_file_etag(identity, form, tag, size);
}

int render(const wiki_source *source, const wiki_routes *routes, const wiki_item *item,
           char **html, size_t *length) {
    std::string title, body;
    if (!vault_source_page(source->root, item->name, vault_routes_of(routes), &title, &body)) return -1;
    *html = static_cast<char *>(malloc(body.size() + 1));
    if (!*html) return -1;
    memcpy(*html, body.c_str(), body.size() + 1);
    *length = body.size();
    return 0;
}

/* Notes are pages only. */
int answer_raw(const wiki_source *, const cgi_request *, const wiki_item *) { return -1; }

/* Any file of the vault by its path, or by its file name anywhere (as embeds find them). */
int answer_file(const wiki_source *source, const cgi_request *req, const char *name) {
    std::string path;
    const char *mime = nullptr;
    if (!vault_source_file(source->root, name, &path, &mime)) return -1;
    file_owner file(notes_open_contained(source->root, path.c_str()));
    if (!file) return -1;
    cgi_header_extra_f(req->out, kNoSniff);
    cgi_header_extra_f(req->out, kSandbox);
    return wiki_answer_file_raw(req, file.get(), mime);
}

int random_page(const wiki_source *source, char *name, size_t size) {
    std::string picked;
    if (!vault_source_random(source->root, &picked)) return -1;
    wk_strlcpy(name, picked.c_str(), size);
    return 0;
}

/* An empty query lists every note; "#tag" the notes of a tag; both are paged by start. A vault
** with folders searches names, aliases and text, each hit showing its folder; a flat folder keeps
** its search with marked snippets. */
void search(const wiki_source *source, const char *query, int start, wiki_hits *hits) {
    hits->paged = 1;
    hits->start = start;
    bool tag = query && query[0] == kTagQuery;
    int count = vault_source_records(source->root, query, start, hits->records, WIKI_HITS_MAX,
                                     &hits->total, !tag);
    if (count >= 0) {
        hits->marks = 0;
        hits->count = count;
        return;
    }
    hits->marks = 1;
    hits->count = notes_page_fill(source->root, query, start, hits->records, &hits->total);
}

/* Every search of a notes folder (names, aliases, text, tags; "" lists the notes) may be asked
** of the search server, which keeps the vault's index and a flat folder's words in memory under a
** watch of its folders and answers as the source does here. Deciding costs no look at the vault:
** the server tells a flat folder from a vault itself. */
wiki_search_help search_help(const wiki_source *source, const char *) {
    return source->root[0] ? WIKI_SEARCH_SERVER : WIKI_SEARCH_HERE;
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

int note_count(const wiki_source *source) { return vault_source_note_count(source->root); }

void write_home(const wiki_source *source, const cgi_request *req, const wiki_routes *routes,
                const wiki_about *) {
    FILE *out = req->out;
    fputs(WIKI_HOME_BANNER_OPEN, out);
    fputs("  <h2 style=\"margin: 0 0 10px 0; border: none;\">Personal Markdown Notes Active</h2>\n"
          "  <p>Reading personal Markdown notes from: <code>",
          out);
    html_escape_f(out, source->root);
    fputs("</code></p>\n"
          "</div>\n"
          "<h2>Notes in Library</h2>\n",
          out);
    int start = notes_page_start(req);
    if (start == 0 && !vault_source_is_flat(source->root)) {
        /* The vault's top folder, folders first: every note is reachable from it. */
        fputs(vault_source_home(source->root, vault_routes_of(routes)).c_str(), out);
        return;
    }
    notes_write_index_list(out, routes, source->root, start);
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
