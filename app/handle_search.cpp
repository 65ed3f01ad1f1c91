/*
** handle_search.cpp — the route "/search?q={query}": up to fifty archive titles, or one page of
** notes matching the query by name or text, inside the page skin or as JSON.
**
** Not for: the matching itself (archive reader, notes library). In archive mode an empty query
** lists nothing; in notes mode it lists every note, and "start" pages through notes and hits. A
** failed search is simply no hits, never an error answer.
*/
#include "app/handlers.h"

#include <cstdio>

#include "app/app_common.h"
#include "app/notes_pages.h"
#include "notes/markdown.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"

namespace {

constexpr int kMaxHits = 50;
constexpr size_t kQuerySize = 1024;
constexpr size_t kPageTitleSize = 256;

struct hits {
    search_result records[kMaxHits];
    int count = 0;
    int start = 0;  /* offset of the first record among all hits (notes mode pages) */
    int total = 0;  /* all hits; count when the source does not page */
    bool notes = false;
};
static_assert(kMaxHits == NOTES_PAGE_SIZE, "one page of notes fills the hit records");

bool in_archive_mode(const wiki_context &ctx) { return ctx.is_archive && ctx.zim; }

void run_archive_search(const wiki_context &ctx, const char *query, hits *found) {
    if (!query[0]) return;
    int n = zim_search(ctx.zim, query, found->records, kMaxHits);
    found->count = n < 0 ? 0 : (n > kMaxHits ? kMaxHits : n);
    found->total = found->count;
}

/* Notes mode: an empty query lists every note ("All Articles"); both are paged by "start". */
void run_notes_search(const wiki_context &ctx, const char *query, hits *found) {
    found->notes = true;
    found->start = notes_page_start();
    found->count = notes_page_fill(&ctx, query, found->start, found->records, &found->total);
}

void run_search(const wiki_context &ctx, const char *query, hits *found) {
    found->count = 0;
    found->total = 0;
    if (in_archive_mode(ctx))
        run_archive_search(ctx, query, found);
    else
        run_notes_search(ctx, query, found);
}

void write_json(const char *query, const hits &found) {
    cgi_header_json();
    cgi_headers_end();
    fputs("{\n  \"query\": \"", stdout);
    json_escape_f(stdout, query);
    printf("\",\n  \"count\": %d,\n", found.count);
    if (found.notes) printf("  \"total\": %d,\n  \"start\": %d,\n", found.total, found.start);
    fputs("  \"results\": [\n", stdout);
    for (int i = 0; i < found.count; ++i) {
        const search_result &r = found.records[i];
        fputs("    {\n      \"title\": \"", stdout);
        json_escape_f(stdout, r.title);
        fputs("\",\n      \"url\": \"", stdout);
        json_escape_f(stdout, r.url);
        fputs("\",\n      \"snippet\": \"", stdout);
        json_escape_f(stdout, r.snippet);
        printf("\"\n    }%s\n", i + 1 < found.count ? "," : "");
    }
    fputs("  ]\n}\n", stdout);
}

void write_snippet(const hits &found, const char *query, const char *snippet) {
    if (found.notes)
        notes_write_highlighted(stdout, snippet, query);
    else
        html_escape_f(stdout, snippet);
}

void write_hit_list(const hits &found, const char *query) {
    if (found.count == 0) {
        fputs("<p style=\"margin-top:14px; color:var(--text-secondary);\">No articles found "
              "matching your query.</p>\n",
              stdout);
        return;
    }
    fputs("<ul style=\"margin-top:14px;\">\n", stdout);
    for (int i = 0; i < found.count; ++i) {
        const search_result &r = found.records[i];
        fputs("  <li style=\"margin-bottom:10px;\">\n    <a href=\"", stdout);
        wiki_write_stored_link(stdout, r.url);
        fputs("\" style=\"font-size:1.1rem; font-weight:600;\">", stdout);
        html_escape_f(stdout, r.title);
        fputs("</a>\n", stdout);
        if (r.snippet[0]) {
            fputs("    <div style=\"color:var(--text-secondary); font-size:0.9rem;\">", stdout);
            write_snippet(found, query, r.snippet);
            fputs("</div>\n", stdout);
        }
        fputs("  </li>\n", stdout);
    }
    fputs("</ul>\n", stdout);
    if (found.notes) notes_write_pager(stdout, "/search?", query, found.start, found.count, found.total);
}

void write_html(const wiki_context &ctx, const char *query, const hits &found) {
    cgi_header_html();
    cgi_headers_end();
    page_info info;
    wiki_page_info_from(&ctx, &info);
    char title[kPageTitleSize];
    wk_snprintf(title, sizeof title, "Search results for '%s'", query);
    wiki_skin_header(stdout, &info, title, query);

    fputs("<h1 class=\"firstHeading\">Search results</h1>\n", stdout);
    int matches = found.notes ? found.total : found.count;
    printf("<p>Found <strong>%d</strong> match%s for <code>", matches, matches == 1 ? "" : "es");
    html_escape_f(stdout, query);
    fputs("</code>:</p>\n", stdout);
    write_hit_list(found, query);
    wiki_skin_footer(stdout, &info);
}

} // namespace

int handle_search(void) {
    /* Copied out of the query ring: later lookups (the JSON check) reuse its slots. */
    char query[kQuerySize];
    wk_strlcpy(query, cgi_query("q"), sizeof query);

    wiki_context ctx;
    wiki_init_context(&ctx);
    hits found;
    run_search(ctx, query, &found);
    if (is_json_request())
        write_json(query, found);
    else
        write_html(ctx, query, found);
    wiki_free_context(&ctx);
    return 0;
}
