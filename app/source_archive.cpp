/*
** source_archive.cpp — an archive as a content source (see source.h).
**
** A path names an entry as it follows the page route and is answered by what the entry is: a
** site's file (stylesheet, script, image, font...) comes back raw under its own MIME type, a page
** of the modern layout is the document it is (its relative references then resolve beside it),
** and a page of the older layout has its namespaced links rewritten and is framed by the skin. A
** folder path ("{folder}/") is the folder's index page, and "{folder}" without its slash is a
** folder to go to, so that the page's relative references stay right.
**
** Not for: finding or decoding entries (archive reader).
*/
#include "app/source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_common.h"
#include "app/app_http.h"
#include "archive/zim_fulltext.h"
#include "archive/zim_serving.h"
#include "web/wk_cgi.h"

namespace {

/* What a folder path ("{folder}/") shows, tried in this order. */
constexpr const char *kFolderIndexNames[] = {"index.html", "index.htm"};
constexpr const char *kArchiveHitSnippet = "Wikipedia article for %s";

constexpr int kPopularMax = 10;
/* Directory entries examined for the popular list at most, as many as the search scan: a damaged
** header may declare billions of entries, and the page must still answer at once. */
constexpr uint32_t kPopularScanLimit = 200000;

bool ends_with_slash(const char *path) {
    size_t len = strlen(path);
    return len > 0 && path[len - 1] == '/';
}

/* The index page of folder (a path ending in "/"), by its exact path. */
bool find_folder_index(zim_archive *zim, const std::string &folder, zim_entry *entry) {
    for (const char *name : kFolderIndexNames)
        if (zim_find_exact_url(zim, 'C', (folder + name).c_str(), entry) == 0) return true;
    return false;
}

/* Files come back raw; so do a site's pages, which are documents of their own (no skin, nothing
** rewritten), except in JSON; pages of the older layout are rewritten and framed. */
int item_of_entry(zim_archive *zim, const zim_entry &entry, wiki_item *item) {
    item->entry = entry;
    wk_strlcpy(item->name, entry.url, sizeof item->name);
    wk_strlcpy(item->title, entry.title, sizeof item->title);
    if (!zim_entry_is_html(zim, &entry))
        item->kind = WIKI_ITEM_FILE;
    else if (entry.namespace_ == 'C' && zim_is_site_layout(zim))
        item->kind = WIKI_ITEM_DOCUMENT;
    else
        item->kind = WIKI_ITEM_PAGE;
    return 0;
}

/* Exact paths come first: a folder's name would otherwise be taken, ignoring case, for the title
** of a page (its own index page's, as often as not). Then the lookup of titles and URLs. */
int resolve(const wiki_source *source, const char *path, wiki_item *item) {
    zim_archive *zim = source->zim;
    zim_entry entry;
    if (ends_with_slash(path)) {
        if (find_folder_index(zim, path, &entry)) return item_of_entry(zim, entry, item);
    } else {
        if (zim_find_exact_url(zim, 'C', path, &entry) == 0) return item_of_entry(zim, entry, item);
        const std::string folder = std::string(path) + "/";
        if (find_folder_index(zim, folder, &entry)) {
            item->kind = WIKI_ITEM_FOLDER;
            wk_strlcpy(item->name, folder.c_str(), sizeof item->name);
            item->title[0] = '\0';
            return 0;
        }
    }
    if (zim_find_article(zim, path, &entry) == 0) return item_of_entry(zim, entry, item);
    return -1;
}

int etag(const wiki_source *source, const wiki_item *item, char form, char *tag, size_t size) {
    return wiki_entry_etag(source->zim, &item->entry, form, tag, size);
}

int render(const wiki_source *source, const wiki_routes *routes, const wiki_item *item,
           char **html, size_t *length) {
    unsigned char *data = nullptr;
    size_t size = 0;
    if (zim_read_entry_content(source->zim, &item->entry, &data, &size) != 0) return -1;
    if (item->kind != WIKI_ITEM_PAGE) {
        *html = reinterpret_cast<char *>(data);
        *length = size;
        return 0;
    }
    const zim_link_targets to = wiki_routes_archive_targets(routes);
    *html = zim_rewrite_links(reinterpret_cast<const char *>(data), size, &to, length);
    free(data);
    return *html ? 0 : -1;
}

int answer_raw(const wiki_source *source, const cgi_request *req, const wiki_item *item) {
    return wiki_answer_entry_raw(req, source->zim, &item->entry);
}

int answer_file(const wiki_source *source, const cgi_request *req, const char *name) {
    zim_entry entry;
    if (zim_find_resource(source->zim, name, &entry) != 0) return -1;
    return wiki_answer_entry_raw(req, source->zim, &entry);
}

int random_page(const wiki_source *source, char *name, size_t size) {
    char title[WIKI_ITEM_TITLE_SIZE];
    return zim_get_random_article(source->zim, name, size, title, sizeof title);
}

/* Titles that begin with the query; one page, no paging. */
void search(const wiki_source *source, const char *query, int, wiki_hits *hits) {
    hits->count = 0;
    hits->total = 0;
    if (!query[0]) return;
    int n = zim_search_names(source->zim, query, hits->records, WIKI_HITS_MAX);
    hits->count = n < 0 ? 0 : (n > WIKI_HITS_MAX ? WIKI_HITS_MAX : n);
    for (int i = 0; i < hits->count; ++i)
        wk_snprintf(hits->records[i].snippet, sizeof hits->records[i].snippet, kArchiveHitSnippet,
                    hits->records[i].title);
    hits->total = hits->count;
}

int list_pages(const wiki_source *source, uint32_t start, search_result *records, int max,
               int *more) {
    return zim_list_pages(source->zim, start, records, max, more);
}

/* A query the archive's full-text index can answer goes to the full-text program (or a search
** server); an archive without an index that can be read in place answers by titles itself. */
wiki_search_help search_help(const wiki_source *source, const char *query) {
    uint64_t offset = 0;
    uint64_t size = 0;
    return query[0] && zim_fulltext_span(source->zim, &offset, &size) == 0 ? WIKI_SEARCH_ANY
                                                                           : WIKI_SEARCH_HERE;
}

void frame(const wiki_source *source, page_info *info) {
    info->is_archive = 1;
    info->article_total = zim_article_count(source->zim);
}

void about(const wiki_source *source, wiki_about *about) {
    memset(about, 0, sizeof *about);
    about->mode = "zim";
    about->article_total = zim_article_count(source->zim);
    zim_read_metadata(source->zim, "Title", about->title, sizeof about->title);
    zim_read_metadata(source->zim, "Description", about->description, sizeof about->description);
    zim_entry main_page;
    if (zim_read_main_page(source->zim, &main_page) == 0) {
        about->has_main_page = 1;
        wk_strlcpy(about->main_name, main_page.url, sizeof about->main_name);
        wk_strlcpy(about->main_title, main_page.title, sizeof about->main_title);
    }
}

/* The archive's own title, description and a link to its main page, each when it has one. */
void write_about_lines(FILE *out, const wiki_routes *routes, const wiki_about &about) {
    if (about.title[0]) {
        fputs("  <p class=\"archive-title\"><strong>", out);
        html_escape_f(out, about.title);
        fputs("</strong></p>\n", out);
    }
    /* Archives often repeat their title as description: shown once. */
    if (about.description[0] && strcmp(about.description, about.title) != 0) {
        fputs("  <p class=\"archive-description\">", out);
        html_escape_f(out, about.description);
        fputs("</p>\n", out);
    }
    if (about.has_main_page) {
        fputs("  <p class=\"start-reading\"><a href=\"", out);
        wiki_write_page_href(out, routes, about.main_name);
        fputs("\">Start reading: ", out);
        html_escape_f(out, about.main_title);
        fputs("</a></p>\n", out);
    }
}

/* The first pages in directory order, among the first kPopularScanLimit entries: a site's
** stylesheets and images are no articles. */
void write_popular_list(FILE *out, const wiki_routes *routes, zim_archive *zim) {
    /* The archive keeps the list between requests (a worker walked thousands of redirects on
    ** every request to find it). */
    uint32_t popular[kPopularMax];
    const int count = zim_first_pages(zim, kPopularScanLimit, popular, kPopularMax);
    zim_entry entry;
    for (int i = 0; i < count; ++i) {
        if (zim_read_entry_by_index(zim, popular[i], &entry) != 0) continue;
        fputs("  <li><a href=\"", out);
        wiki_write_page_href(out, routes, entry.url);
        fputs("\">", out);
        html_escape_f(out, entry.title[0] ? entry.title : entry.url);
        fputs("</a></li>\n", out);
    }
}

void write_home(const wiki_source *source, const cgi_request *req, const wiki_routes *routes,
                const wiki_about *about) {
    FILE *out = req->out;
    fputs(WIKI_HOME_BANNER_OPEN, out);
    fputs(
        "  <h2 style=\"margin: 0 0 10px 0; border: none;\">Offline Wikipedia Archive Active</h2>\n",
        out);
    fprintf(out,
            "  <p>You are viewing an offline ZIM archive containing <strong>%u</strong> articles, "
            "images, and full-text indexes. Zero internet connection required.</p>\n",
            about->article_total);
    write_about_lines(out, routes, *about);
    fputs("  <div style=\"margin-top: 14px; display: flex; gap: 10px; flex-wrap: wrap;\">\n"
          "    <a href=\"",
          out);
    html_escape_f(out, routes->random);
    fputs("\" class=\"search-btn\" style=\"text-decoration:none; "
          "display:inline-block;\">Read Random Article</a>\n"
          "    <a href=\"",
          out);
    wiki_write_search_href(out, routes, "");
    fputs("\" style=\"padding: 7px 16px; border: 1px solid "
          "var(--border-color); border-radius: 4px; text-decoration: none; "
          "color: var(--text-primary); font-weight:600;\">Browse Archive</a>\n"
          "  </div>\n"
          "</div>\n"
          "<h2>Popular Articles</h2>\n"
          "<ul>\n",
          out);
    write_popular_list(out, routes, source->zim);
    fputs("</ul>\n", out);
}

constexpr wiki_source_ops kArchiveOps = {
    resolve,    etag,        render, answer_raw, answer_file, random_page, search,
    list_pages, search_help, frame,  about,      nullptr,     write_home,
};

} // namespace

void wiki_source_archive(wiki_source *source, zim_archive *zim, const char *path) {
    if (!source) return;
    source->ops = &kArchiveOps;
    source->zim = zim;
    wk_strlcpy(source->path, path ? path : "", sizeof source->path);
    source->root[0] = '\0';
}
