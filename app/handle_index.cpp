/*
** handle_index.cpp — the route "/": the home page announcing the content source (for an archive
** also its own Title and Description metadata and a link to its main page), with the first
** articles of the archive or the notes of the notes directory, in HTML or as a JSON
** self-description of the server.
**
** Archive mode shows the first qualifying entries in directory order; notes mode every note,
** sorted by title, in pages (notes_pages.h).
*/
#include "app/handlers.h"

#include <cstdio>
#include <cstring>

#include "app/app_common.h"
#include "app/notes_pages.h"
#include "app/vault_source.h"
#include "archive/zim_serving.h"
#include "notes/markdown.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"

namespace {

constexpr const char *kPageTitle = "Main Page";
constexpr int kPopularMax = 10;
/* Directory entries examined for the popular list at most, as many as the search scan: a damaged
** header may declare billions of entries, and the page must still answer at once. */
constexpr uint32_t kPopularScanLimit = 200000;

constexpr const char *kRoutesLine = "  \"routes\": [\"/\", \"/wiki/{title}\", "
                                    "\"/search?q={query}\", \"/random\", \"/I/{image}\"]\n";

constexpr const char *kBannerOpen =
    "<div style=\"background: var(--bg-secondary); border: 1px solid var(--border-light); "
    "padding: 18px; border-radius: 6px; margin-bottom: 24px;\">\n";

/* Longest metadata text shown (Title, Description), terminator included. */
constexpr size_t kMetadataSize = 1024;

bool in_archive_mode(const wiki_context &ctx) { return ctx.source == WIKI_SOURCE_ARCHIVE; }

/* The number of notes the home page lists. */
int notes_count(const wiki_context &ctx) { return vault_source_note_count(ctx.notes_root); }

/* What the archive says about itself: its Title and Description metadata and its main page, each
** of them possibly absent. */
struct archive_about {
    char title[kMetadataSize] = "";
    char description[kMetadataSize] = "";
    bool has_main_page = false;
    zim_entry main_page;
};

void read_about(const wiki_context &ctx, archive_about *about) {
    if (!in_archive_mode(ctx)) return;
    zim_read_metadata(ctx.zim, "Title", about->title, sizeof about->title);
    zim_read_metadata(ctx.zim, "Description", about->description, sizeof about->description);
    about->has_main_page = zim_read_main_page(ctx.zim, &about->main_page) == 0;
}

/* One member "key": "text", or "key": null when text is empty. */
void write_json_text_member(const char *key, const char *text) {
    printf("  \"%s\": ", key);
    if (!text[0]) {
        fputs("null,\n", stdout);
        return;
    }
    fputc('"', stdout);
    json_escape_f(stdout, text);
    fputs("\",\n", stdout);
}

void write_json_main_page(const archive_about &about) {
    if (!about.has_main_page) {
        fputs("  \"main_page\": null,\n", stdout);
        return;
    }
    fputs("  \"main_page\": {\"url\": \"" WIKI_ROUTE_PREFIX, stdout);
    json_escape_f(stdout, about.main_page.url);
    fputs("\", \"title\": \"", stdout);
    json_escape_f(stdout, about.main_page.title);
    fputs("\"},\n", stdout);
}

void write_json(const wiki_context &ctx, uint32_t article_total, const archive_about &about) {
    cgi_header_json();
    cgi_headers_end();
    fputs("{\n  \"name\": \"", stdout);
    json_escape_f(stdout, ctx.name);
    printf("\",\n  \"mode\": \"%s\",\n  \"archive\": \"",
           in_archive_mode(ctx) ? "zim" : "markdown");
    json_escape_f(stdout, ctx.archive_path);
    printf("\",\n  \"articles\": %u,\n", article_total);
    write_json_text_member("title", about.title);
    write_json_text_member("description", about.description);
    write_json_main_page(about);
    if (!in_archive_mode(ctx)) printf("  \"notes\": %d,\n", notes_count(ctx));
    fputs(kRoutesLine, stdout);
    fputs("}\n", stdout);
}

/* The archive's own title, description and a link to its main page, each when it has one. */
void write_about_lines(const archive_about &about) {
    if (about.title[0]) {
        fputs("  <p class=\"archive-title\"><strong>", stdout);
        html_escape_f(stdout, about.title);
        fputs("</strong></p>\n", stdout);
    }
    /* Archives often repeat their title as description: shown once. */
    if (about.description[0] && strcmp(about.description, about.title) != 0) {
        fputs("  <p class=\"archive-description\">", stdout);
        html_escape_f(stdout, about.description);
        fputs("</p>\n", stdout);
    }
    if (about.has_main_page) {
        fputs("  <p class=\"start-reading\"><a href=\"" WIKI_ROUTE_PREFIX, stdout);
        wiki_write_path_encoded(stdout, about.main_page.url);
        fputs("\">Start reading: ", stdout);
        html_escape_f(stdout, about.main_page.title);
        fputs("</a></p>\n", stdout);
    }
}

/* The first pages in directory order, among the first kPopularScanLimit entries: a site's
** stylesheets and images are no articles. */
void write_popular_list(zim_archive *zim) {
    uint32_t total = zim_article_count(zim);
    if (total > kPopularScanLimit) total = kPopularScanLimit;
    int written = 0;
    zim_entry entry;
    for (uint32_t i = 0; i < total && written < kPopularMax; ++i) {
        if (zim_read_entry_by_index(zim, i, &entry) != 0) continue;
        if (!zim_entry_is_page(zim, &entry)) continue;
        fputs("  <li><a href=\"" WIKI_ROUTE_PREFIX, stdout);
        wiki_write_path_encoded(stdout, entry.url);
        fputs("\">", stdout);
        html_escape_f(stdout, entry.title[0] ? entry.title : entry.url);
        fputs("</a></li>\n", stdout);
        ++written;
    }
}

void write_archive_body(const wiki_context &ctx, uint32_t article_total,
                        const archive_about &about) {
    fputs(kBannerOpen, stdout);
    fputs(
        "  <h2 style=\"margin: 0 0 10px 0; border: none;\">Offline Wikipedia Archive Active</h2>\n",
        stdout);
    printf("  <p>You are viewing an offline ZIM archive containing <strong>%u</strong> articles, "
           "images, and full-text indexes. Zero internet connection required.</p>\n",
           article_total);
    write_about_lines(about);
    fputs("  <div style=\"margin-top: 14px; display: flex; gap: 10px; flex-wrap: wrap;\">\n"
          "    <a href=\"/random\" class=\"search-btn\" style=\"text-decoration:none; "
          "display:inline-block;\">Read Random Article</a>\n"
          "    <a href=\"/search?q=\" style=\"padding: 7px 16px; border: 1px solid "
          "var(--border-color); border-radius: 4px; text-decoration: none; "
          "color: var(--text-primary); font-weight:600;\">Browse Archive</a>\n"
          "  </div>\n"
          "</div>\n"
          "<h2>Popular Articles</h2>\n"
          "<ul>\n",
          stdout);
    write_popular_list(ctx.zim);
    fputs("</ul>\n", stdout);
}

void write_notes_body(const wiki_context &ctx) {
    fputs(kBannerOpen, stdout);
    fputs("  <h2 style=\"margin: 0 0 10px 0; border: none;\">Personal Markdown Notes Active</h2>\n"
          "  <p>Reading personal Markdown notes from: <code>",
          stdout);
    html_escape_f(stdout, ctx.notes_root);
    fputs("</code></p>\n"
          "</div>\n"
          "<h2>Notes in Library</h2>\n",
          stdout);
    notes_write_index_list(stdout, &ctx, notes_page_start());
}

void write_html(const wiki_context &ctx, uint32_t article_total, const archive_about &about) {
    cgi_header_html();
    cgi_headers_end();
    page_info info;
    wiki_page_info_from(&ctx, &info);
    wk_strlcpy(info.source_path, ctx.archive_path, sizeof info.source_path);
    wiki_skin_header(stdout, &info, kPageTitle, nullptr);

    fputs("<h1 class=\"firstHeading\">", stdout);
    html_escape_f(stdout, ctx.name);
    fputs("</h1>\n", stdout);
    if (in_archive_mode(ctx))
        write_archive_body(ctx, article_total, about);
    else
        write_notes_body(ctx);
    wiki_skin_footer(stdout, &info);
}

} // namespace

int handle_index(const wiki_context *context) {
    const wiki_context &ctx = *context;
    uint32_t article_total = in_archive_mode(ctx) ? zim_article_count(ctx.zim) : 0;
    archive_about about;
    read_about(ctx, &about);
    if (is_json_request())
        write_json(ctx, article_total, about);
    else
        write_html(ctx, article_total, about);
    return WIKI_ANSWERED;
}
