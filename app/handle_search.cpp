/*
** handle_search.cpp — the route "/search?q={query}": up to fifty archive titles or note names
** matching the query, inside the page skin or as JSON.
**
** Not for: the matching itself (archive reader, notes library). An empty query lists nothing; a
** failed search is simply no hits, never an error answer.
**
** An archive with a full-text index is searched by a separate program (wiki-fulltext, beside
** wiki.cgi), because the search library exists only as a shared library and wiki.cgi is linked
** statically for the sake of every other route (bench/README.md has the figures). handle_search_via
** hands such a query over by replacing this process with that program; when it cannot be started,
** the title search answers here as before.
*/
#include "app/handlers.h"

#include <cstdio>

#include "app/app_common.h"
#include "archive/zim_fulltext.h"
#include "notes/markdown.h"
#include "platform/platform.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"

namespace {

constexpr int kMaxHits = 50;
constexpr size_t kQuerySize = 1024;

struct hits {
    search_result records[kMaxHits];
    int count = 0;
};

void run_search(const wiki_context &ctx, const char *query, hits *found) {
    found->count = 0;
    if (!query[0]) return;
    int n = (ctx.is_archive && ctx.zim)
                ? zim_search(ctx.zim, query, found->records, kMaxHits)
                : notes_search(ctx.notes_root, query, found->records, kMaxHits);
    found->count = n < 0 ? 0 : (n > kMaxHits ? kMaxHits : n);
}

void write_json(const char *query, const hits &found) {
    cgi_header_json();
    cgi_headers_end();
    fputs("{\n  \"query\": \"", stdout);
    json_escape_f(stdout, query);
    printf("\",\n  \"count\": %d,\n  \"results\": [\n", found.count);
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

void write_hit_list(const hits &found) {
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
            html_escape_f(stdout, r.snippet);
            fputs("</div>\n", stdout);
        }
        fputs("  </li>\n", stdout);
    }
    fputs("</ul>\n", stdout);
}

void write_html(const wiki_context &ctx, const char *query, const hits &found) {
    page_info info;
    wiki_search_page_begin(&ctx, query, static_cast<size_t>(found.count), &info);
    write_hit_list(found);
    wiki_skin_footer(stdout, &info);
}

/* True when the query is one for the full-text program: archive mode, a query, and an index
** that can be read in place. */
bool wants_fulltext(const wiki_context &ctx, const char *query) {
    uint64_t offset = 0;
    uint64_t size = 0;
    return query[0] && ctx.is_archive && ctx.zim && zim_fulltext_span(ctx.zim, &offset, &size) == 0;
}

/* Replaces this process with program, which answers the same request (the request is all in
** the environment, and nothing has been written yet). Returns only when it cannot be started. */
void hand_over(const char *program) {
    fflush(stdout);
    char *argv[] = {const_cast<char *>(program), nullptr};
    plat_exec(program, argv);
}

int answer_titles(const char *query, wiki_context *ctx) {
    hits found;
    run_search(*ctx, query, &found);
    if (is_json_request())
        write_json(query, found);
    else
        write_html(*ctx, query, found);
    wiki_free_context(ctx);
    return 0;
}

} // namespace

int handle_search_via(const char *fulltext_program) {
    /* Copied out of the query ring: later lookups (the JSON check) reuse its slots. */
    char query[kQuerySize];
    wk_strlcpy(query, cgi_query("q"), sizeof query);

    wiki_context ctx;
    wiki_init_context(&ctx);
    if (fulltext_program && wants_fulltext(ctx, query)) hand_over(fulltext_program);
    return answer_titles(query, &ctx);
}

int handle_search(void) { return handle_search_via(nullptr); }
