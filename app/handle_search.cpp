/*
** handle_search.cpp — the route "/search?q={query}": up to fifty archive titles, or one page of
** notes matching the query by name or text, inside the page skin or as JSON. In an archive, the
** empty query (the "All Articles" and "Browse Archive" links) lists the archive's pages
** alphabetically, fifty to a page, from the offset "start", with links to the previous and next
** fifty; in notes mode it lists every note, and "start" pages through notes and hits.
**
** Not for: the matching or the order (archive reader, notes library). A failed search is simply
** no hits, never an error answer.
**
** An archive with a full-text index is searched by a separate program (wiki-fulltext, beside
** wiki.cgi), because the search library exists only as a shared library and wiki.cgi is linked
** statically for the sake of every other route (bench/README.md has the figures). handle_search_via
** hands such a query over by replacing this process with that program (one request per process),
** or by running it beside a persistent program and copying its answer out; when it cannot be
** started, the title search answers here as before. Where a search server runs (wiki-fulltext
** --serve, keeping the library and the index open), the query is asked of it first: no program
** is started at all.
*/
#include "app/handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app_common.h"
#include "app/notes_pages.h"
#include "archive/zim_fulltext.h"
#include "archive/zim_serving.h"
#include "notes/markdown.h"
#include "platform/platform.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"
#include "web/wk_local.h"

namespace {

constexpr int kMaxHits = 50;
constexpr size_t kQuerySize = 1024;
constexpr const char *kListingTitle = "All Articles";
/* Highest "start" taken; larger values read as this (past any archive's pages). */
constexpr unsigned long kMaxListingStart = 0xFFFFFFFFul;
constexpr int kDecimal = 10;
/* Where a running search server listens (see fulltext_main.cpp); unset: none is asked. */
constexpr const char *kSearchSocketVariable = "WIKI_SEARCH_SOCKET";
/* The server reads the archive from this variable, which the question puts first. */
constexpr char kArchiveVariable[] = "WIKI_PATH=";
constexpr size_t kArchiveVariableSize = sizeof kArchiveVariable + 512;
/* The server answers one question at a time; a query may wait behind others (each bounded by the
** matcher's own time limit) before the title search answers instead. */
constexpr int kSearchServerTimeoutMs = 30000;

struct hits {
    search_result records[kMaxHits];
    int count = 0;
    int start = 0;  /* offset of the first record among all hits (notes mode pages) */
    int total = 0;  /* all hits; count when the source does not page */
    bool notes = false;
};
static_assert(kMaxHits == NOTES_PAGE_SIZE, "one page of notes fills the hit records");

bool in_archive_mode(const wiki_context &ctx) { return ctx.source == WIKI_SOURCE_ARCHIVE; }

void run_archive_search(const wiki_context &ctx, const char *query, hits *found) {
    if (!query[0]) return;
    int n = zim_search_names(ctx.zim, query, found->records, kMaxHits);
    found->count = n < 0 ? 0 : (n > kMaxHits ? kMaxHits : n);
    wiki_describe_archive_hits(found->records, found->count);
    found->total = found->count;
}

/* Notes mode: an empty query lists every note ("All Articles"); both are paged by "start". */
void run_notes_search(const wiki_context &ctx, const char *query, hits *found) {
    found->notes = true;
    found->start = notes_page_start();
    found->count = notes_page_fill(&ctx, query, found->start, found->records, &found->total);
}

/* One page of the alphabetical listing. */
struct listing {
    hits found;
    uint32_t start = 0;
    bool more = false;
};

/* The "start" parameter: a decimal offset; anything else reads as 0. */
uint32_t listing_start() {
    const char *text = cgi_query("start");
    if (!text || *text < '0' || *text > '9') return 0;
    char *end = nullptr;
    unsigned long value = strtoul(text, &end, kDecimal);
    if (*end) return 0;
    return static_cast<uint32_t>(value > kMaxListingStart ? kMaxListingStart : value);
}

void run_listing(const wiki_context &ctx, listing *page) {
    int more = 0;
    page->start = listing_start();
    page->found.count = zim_list_pages(ctx.zim, page->start, page->found.records, kMaxHits, &more);
    page->more = more != 0;
}

void run_search(const wiki_context &ctx, const char *query, hits *found) {
    found->count = 0;
    found->total = 0;
    if (in_archive_mode(ctx))
        run_archive_search(ctx, query, found);
    else
        run_notes_search(ctx, query, found);
}

/* The members "count" and "results" (with the comma after them when more members follow). */
void write_json_results(const hits &found, bool more_members) {
    printf("  \"count\": %d,\n", found.count);
    if (found.notes) printf("  \"total\": %d,\n  \"start\": %d,\n", found.total, found.start);
    fputs("  \"results\": [\n", stdout);
    for (int i = 0; i < found.count; ++i) {
        const search_result &r = found.records[i];
        fputs("    {\n      \"title\": \"", stdout);
        json_escape_f(stdout, r.title);
        fputs("\",\n      \"url\": \"", stdout);
        wiki_write_article_url_json(stdout, r.name);
        fputs("\",\n      \"snippet\": \"", stdout);
        json_escape_f(stdout, r.snippet);
        printf("\"\n    }%s\n", i + 1 < found.count ? "," : "");
    }
    fputs(more_members ? "  ],\n" : "  ]\n", stdout);
}

void write_json(const char *query, const hits &found) {
    cgi_header_json();
    cgi_headers_end();
    fputs("{\n  \"query\": \"", stdout);
    json_escape_f(stdout, query);
    fputs("\",\n", stdout);
    write_json_results(found, false);
    fputs("}\n", stdout);
}

/* The offset of the previous page of the listing; none on the first page. */
bool previous_start(const listing &page, uint32_t *start) {
    if (page.start == 0) return false;
    *start = page.start > static_cast<uint32_t>(kMaxHits) ? page.start - kMaxHits : 0;
    return true;
}

void write_listing_json(const listing &page) {
    cgi_header_json();
    cgi_headers_end();
    printf("{\n  \"query\": \"\",\n  \"start\": %u,\n", page.start);
    write_json_results(page.found, true);
    uint32_t previous = 0;
    if (previous_start(page, &previous))
        printf("  \"previous\": %u,\n", previous);
    else
        fputs("  \"previous\": null,\n", stdout);
    if (page.more)
        printf("  \"next\": %u\n", page.start + static_cast<uint32_t>(page.found.count));
    else
        fputs("  \"next\": null\n", stdout);
    fputs("}\n", stdout);
}

void write_snippet(const hits &found, const char *query, const char *snippet) {
    if (found.notes)
        notes_write_highlighted(stdout, snippet, query);
    else
        html_escape_f(stdout, snippet);
}

/* The records as a list; in notes mode with the snippets' matches marked and the pager. */
void write_records(const hits &found, const char *query) {
    fputs("<ul style=\"margin-top:14px;\">\n", stdout);
    for (int i = 0; i < found.count; ++i) {
        const search_result &r = found.records[i];
        fputs("  <li style=\"margin-bottom:10px;\">\n    <a href=\"", stdout);
        wiki_write_article_href(stdout, r.name);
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

void write_hit_list(const hits &found, const char *query) {
    if (found.count == 0) {
        fputs("<p style=\"margin-top:14px; color:var(--text-secondary);\">No articles found "
              "matching your query.</p>\n",
              stdout);
        return;
    }
    write_records(found, query);
}

void write_html(const wiki_context &ctx, const char *query, const hits &found) {
    page_info info;
    const int matches = found.notes ? found.total : found.count;
    wiki_search_page_begin(&ctx, query, static_cast<size_t>(matches), &info);
    write_hit_list(found, query);
    wiki_skin_footer(stdout, &info);
}

/* Links to the neighbouring pages of the listing, those that exist. */
void write_listing_links(const listing &page) {
    uint32_t previous = 0;
    bool has_previous = previous_start(page, &previous);
    if (!has_previous && !page.more) return;
    fputs("<p class=\"listing-pages\" style=\"margin-top:14px;\">", stdout);
    if (has_previous) wiki_write_page_link(stdout, "/search?", "", previous, "&larr; Previous");
    if (has_previous && page.more) fputs(" &middot; ", stdout);
    if (page.more)
        wiki_write_page_link(stdout, "/search?", "", page.start + static_cast<size_t>(page.found.count),
                             "Next &rarr;");
    fputs("</p>\n", stdout);
}

void write_listing_html(const wiki_context &ctx, const listing &page) {
    cgi_header_html();
    cgi_headers_end();
    page_info info;
    wiki_page_info_from(&ctx, &info);
    wiki_skin_header(stdout, &info, kListingTitle, nullptr);
    printf("<h1 class=\"firstHeading\">%s</h1>\n", kListingTitle);
    if (page.found.count == 0) {
        fputs("<p style=\"margin-top:14px; color:var(--text-secondary);\">No pages here.</p>\n",
              stdout);
    } else {
        printf("<p>Pages <strong>%u</strong> to <strong>%u</strong>, by title:</p>\n",
               page.start + 1, page.start + static_cast<uint32_t>(page.found.count));
        write_records(page.found, "");
    }
    write_listing_links(page);
    wiki_skin_footer(stdout, &info);
}

/* The empty query in an archive: one page of the alphabetical listing. */
void answer_listing(const wiki_context &ctx) {
    listing page;
    run_listing(ctx, &page);
    if (is_json_request())
        write_listing_json(page);
    else
        write_listing_html(ctx, page);
}

/* True when the query is one for the full-text program: archive mode, a query, and an index
** that can be read in place. */
bool wants_fulltext(const wiki_context &ctx, const char *query) {
    uint64_t offset = 0;
    uint64_t size = 0;
    return query[0] && in_archive_mode(ctx) && zim_fulltext_span(ctx.zim, &offset, &size) == 0;
}

/* Asks the search server named by WIKI_SEARCH_SOCKET, if any, to answer the request (a
** full-text query, or a search of a notes folder), and copies its answer to standard output.
** The server was started elsewhere, so the question names the content by the absolute path this
** request resolved, ahead of the request's own variables. False when there is no server or it
** did not answer whole; then nothing has been written. */
bool ask_search_server(const wiki_context &ctx) {
    const char *socket_path = cgi_env(kSearchSocketVariable, nullptr);
    if (!socket_path || !socket_path[0]) return false;
    char archive[kArchiveVariableSize];
    const size_t prefix = sizeof kArchiveVariable - 1;
    memcpy(archive, kArchiveVariable, prefix);
    const size_t room = sizeof archive - prefix;
    const size_t used = plat_full_path(ctx.archive_path, archive + prefix, room);
    if (used == 0 || used >= room) return false;
    std::vector<char *> question = {archive};
    /* Not the socket itself: the server never asks itself. */
    const size_t socket_name = strlen(kSearchSocketVariable);
    for (char *const *p = plat_environment(); p && *p; ++p)
        if (strncmp(*p, kSearchSocketVariable, socket_name) != 0 || (*p)[socket_name] != '=')
            question.push_back(*p);
    question.push_back(nullptr);
    char *answer = nullptr;
    size_t length = 0;
    if (wk_local_ask(socket_path, question.data(), kSearchServerTimeoutMs, &answer, &length) != 0)
        return false;
    fwrite(answer, 1, length, stdout);
    free(answer);
    return true;
}

/* Has program answer the same request (the request is all in the environment, and nothing has
** been written yet): the search server when one is configured and answers, else the program in
** place of this process, or beside it with its answer copied to standard output. False when it
** could not answer; then nothing has been written. */
bool hand_over(const wiki_context &ctx, const char *program, wiki_handover how) {
    fflush(stdout);
    if (ask_search_server(ctx)) return true;
    char *argv[] = {const_cast<char *>(program), nullptr};
    if (how == WIKI_HANDOVER_REPLACE) {
        plat_exec(program, argv);
        return false;
    }
    /* Gathered first: a program that fails part-way must not leave half an answer behind. */
    char *answer = nullptr;
    size_t length = 0;
    if (plat_run_captured(program, argv, &answer, &length) != 0) return false;
    fwrite(answer, 1, length, stdout);
    free(answer);
    return true;
}

} // namespace

int handle_search_via(const wiki_context *context, const char *fulltext_program,
                      wiki_handover how) {
    const wiki_context &ctx = *context;
    /* Copied out of the query ring: later lookups (the JSON check) reuse its slots. */
    char query[kQuerySize];
    wk_strlcpy(query, cgi_query("q"), sizeof query);

    if (!query[0] && in_archive_mode(ctx)) {
        answer_listing(ctx);
    } else {
        if (fulltext_program && wants_fulltext(ctx, query) &&
            hand_over(ctx, fulltext_program, how))
            return WIKI_ANSWERED;
        /* A notes folder's words are kept in memory by the server, which sees changes through
        ** a watch on the folder instead of querying every note. */
        if (fulltext_program && query[0] && ctx.source == WIKI_SOURCE_NOTES &&
            ask_search_server(ctx))
            return WIKI_ANSWERED;
        hits found;
        run_search(ctx, query, &found);
        if (is_json_request())
            write_json(query, found);
        else
            write_html(ctx, query, found);
    }
    return WIKI_ANSWERED;
}

int handle_search(const wiki_context *ctx) {
    return handle_search_via(ctx, nullptr, WIKI_HANDOVER_REPLACE);
}
