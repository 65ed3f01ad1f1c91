/*
** handle_search.cpp — the search route ("?q={query}"): the hits the source finds (up to fifty
** archive titles, or one page of notes matching by name or text), inside the page skin or as
** JSON. A source that lists its pages (an archive) answers the empty query (the "All Articles"
** and "Browse Archive" links) with that listing, fifty to a page, from the offset "start", with
** links to the previous and next fifty; a source that does not (notes) searches for "" and lists
** everything, and "start" pages through its hits.
**
** Not for: the matching or the order (the sources). A failed search is simply no hits, never an
** error answer.
**
** A source that says so (source.h, search_help) is searched elsewhere: an archive with a
** full-text index by a separate program (wiki-fulltext, beside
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
#include <string>
#include <vector>

#include "app/app_common.h"
#include "app/notes_pages.h"
#include "app/vault_vouch.h"
#include "platform/platform.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"
#include "web/wk_local.h"

namespace {

constexpr int kMaxHits = WIKI_HITS_MAX;
constexpr size_t kQuerySize = 1024;
constexpr const char *kListingTitle = "All Articles";
/* Highest "start" taken; larger values read as this (past any archive's pages). */
constexpr unsigned long kMaxListingStart = 0xFFFFFFFFul;
constexpr int kDecimal = 10;
constexpr size_t kStartTextSize = 1024;
/* The program that answers full-text queries; it sits beside wiki.cgi. */
constexpr const char *kFulltextProgram = "wiki-fulltext";
/* Where a running search server listens (see fulltext_main.cpp); unset: none is asked. */
constexpr const char *kSearchSocketVariable = WIKI_SEARCH_SOCKET_VARIABLE;
/* Room for the resolved content path the question carries (the context's path size). */
constexpr size_t kContentPathSize = 512;
/* The server answers one question at a time; a query may wait behind others (each bounded by the
** matcher's own time limit) before the title search answers instead. */
constexpr int kSearchServerTimeoutMs = 30000;
static_assert(kMaxHits == NOTES_PAGE_SIZE, "one page of notes fills the hit records");

/* One page of the alphabetical listing. */
struct listing {
    wiki_hits found;
    uint32_t start = 0;
    bool more = false;
};

/* The "start" parameter: a decimal offset; anything else reads as 0. */
uint32_t listing_start(const cgi_request &req) {
    char text[kStartTextSize];
    if (!cgi_request_query(&req, "start", text, sizeof text) || *text < '0' || *text > '9')
        return 0;
    char *end = nullptr;
    unsigned long value = strtoul(text, &end, kDecimal);
    if (*end) return 0;
    return static_cast<uint32_t>(value > kMaxListingStart ? kMaxListingStart : value);
}

void run_listing(const cgi_request &req, const wiki_context &ctx, listing *page) {
    int more = 0;
    page->start = listing_start(req);
    page->found.count = ctx.source.ops->list_pages(&ctx.source, page->start, page->found.records,
                                                   kMaxHits, &more);
    page->more = more != 0;
}

void run_search(const cgi_request &req, const wiki_context &ctx, const char *query,
                wiki_hits *found) {
    memset(found, 0, sizeof *found);
    ctx.source.ops->search(&ctx.source, query, notes_page_start(&req), found);
}

/* The members "count" and "results" (with the comma after them when more members follow). */
void write_json_results(FILE *out, const wiki_routes &routes, const wiki_hits &found,
                        bool more_members) {
    fprintf(out, "  \"count\": %d,\n", found.count);
    if (found.paged) fprintf(out, "  \"total\": %d,\n  \"start\": %d,\n", found.total, found.start);
    fputs("  \"results\": [\n", out);
    for (int i = 0; i < found.count; ++i) {
        const search_result &r = found.records[i];
        fputs("    {\n      \"title\": \"", out);
        json_escape_f(out, r.title);
        fputs("\",\n      \"url\": \"", out);
        wiki_write_page_url_json(out, &routes, r.name);
        fputs("\",\n      \"snippet\": \"", out);
        json_escape_f(out, r.snippet);
        fprintf(out, "\"\n    }%s\n", i + 1 < found.count ? "," : "");
    }
    fputs(more_members ? "  ],\n" : "  ]\n", out);
}

void write_json(FILE *out, const wiki_routes &routes, const char *query, const wiki_hits &found) {
    cgi_header_json_f(out);
    cgi_headers_end_f(out);
    fputs("{\n  \"query\": \"", out);
    json_escape_f(out, query);
    fputs("\",\n", out);
    write_json_results(out, routes, found, false);
    fputs("}\n", out);
}

/* The offset of the previous page of the listing; none on the first page. */
bool previous_start(const listing &page, uint32_t *start) {
    if (page.start == 0) return false;
    *start = page.start > static_cast<uint32_t>(kMaxHits) ? page.start - kMaxHits : 0;
    return true;
}

void write_listing_json(FILE *out, const wiki_routes &routes, const listing &page) {
    cgi_header_json_f(out);
    cgi_headers_end_f(out);
    fprintf(out, "{\n  \"query\": \"\",\n  \"start\": %u,\n", page.start);
    write_json_results(out, routes, page.found, true);
    uint32_t previous = 0;
    if (previous_start(page, &previous))
        fprintf(out, "  \"previous\": %u,\n", previous);
    else
        fputs("  \"previous\": null,\n", out);
    if (page.more)
        fprintf(out, "  \"next\": %u\n", page.start + static_cast<uint32_t>(page.found.count));
    else
        fputs("  \"next\": null\n", out);
    fputs("}\n", out);
}

void write_snippet(FILE *out, const wiki_hits &found, const char *query, const char *snippet) {
    if (found.marks)
        notes_write_highlighted(out, snippet, query);
    else
        html_escape_f(out, snippet);
}

/* The records as a list; marked snippets and the pager where the source asks for them. */
void write_records(FILE *out, const wiki_routes &routes, const wiki_hits &found,
                   const char *query) {
    fputs("<ul style=\"margin-top:14px;\">\n", out);
    for (int i = 0; i < found.count; ++i) {
        const search_result &r = found.records[i];
        fputs("  <li style=\"margin-bottom:10px;\">\n    <a href=\"", out);
        wiki_write_page_href(out, &routes, r.name);
        fputs("\" style=\"font-size:1.1rem; font-weight:600;\">", out);
        html_escape_f(out, r.title);
        fputs("</a>\n", out);
        if (r.snippet[0]) {
            fputs("    <div style=\"color:var(--text-secondary); font-size:0.9rem;\">", out);
            write_snippet(out, found, query, r.snippet);
            fputs("</div>\n", out);
        }
        fputs("  </li>\n", out);
    }
    fputs("</ul>\n", out);
    if (found.paged)
        notes_write_pager(out, routes.search, query, found.start, found.count, found.total);
}

void write_hit_list(FILE *out, const wiki_routes &routes, const wiki_hits &found,
                    const char *query) {
    if (found.count == 0) {
        fputs("<p style=\"margin-top:14px; color:var(--text-secondary);\">No articles found "
              "matching your query.</p>\n",
              out);
        return;
    }
    write_records(out, routes, found, query);
}

void write_html(const cgi_request &req, const wiki_context &ctx, const char *query,
                const wiki_hits &found) {
    page_info info;
    const int matches = found.paged ? found.total : found.count;
    wiki_search_page_begin(&req, &ctx, query, static_cast<size_t>(matches), &info);
    write_hit_list(req.out, ctx.routes, found, query);
    wiki_skin_footer(req.out, &info);
}

/* Links to the neighbouring pages of the listing, those that exist. */
void write_listing_links(FILE *out, const wiki_routes &routes, const listing &page) {
    uint32_t previous = 0;
    bool has_previous = previous_start(page, &previous);
    if (!has_previous && !page.more) return;
    fputs("<p class=\"listing-pages\" style=\"margin-top:14px;\">", out);
    if (has_previous) wiki_write_page_link(out, routes.search, "", previous, "&larr; Previous");
    if (has_previous && page.more) fputs(" &middot; ", out);
    if (page.more)
        wiki_write_page_link(out, routes.search, "",
                             page.start + static_cast<size_t>(page.found.count), "Next &rarr;");
    fputs("</p>\n", out);
}

void write_listing_html(FILE *out, const wiki_context &ctx, const listing &page) {
    cgi_header_html_f(out);
    cgi_headers_end_f(out);
    page_info info;
    wiki_page_info_from(&ctx, &info);
    wiki_skin_header(out, &info, kListingTitle, nullptr);
    fprintf(out, "<h1 class=\"firstHeading\">%s</h1>\n", kListingTitle);
    if (page.found.count == 0) {
        fputs("<p style=\"margin-top:14px; color:var(--text-secondary);\">No pages here.</p>\n",
              out);
    } else {
        fprintf(out, "<p>Pages <strong>%u</strong> to <strong>%u</strong>, by title:</p>\n",
                page.start + 1, page.start + static_cast<uint32_t>(page.found.count));
        write_records(out, ctx.routes, page.found, "");
    }
    write_listing_links(out, ctx.routes, page);
    wiki_skin_footer(out, &info);
}

/* The empty query of a source that lists its pages: one page of the alphabetical listing. */
void answer_listing(const cgi_request &req, const wiki_context &ctx) {
    listing page;
    memset(&page.found, 0, sizeof page.found);
    run_listing(req, ctx, &page);
    if (wiki_wants_json(&req))
        write_listing_json(req.out, ctx.routes, page);
    else
        write_listing_html(req.out, ctx, page);
}

/* Asks the search server named by WIKI_SEARCH_SOCKET, if any, to answer the request (a
** full-text query, or a search of a notes folder), and copies its answer to req->out. The server
** was started elsewhere, so the question names the content by the absolute path of content_path
** this request resolved (and, for a library, the books it chose: chosen, else null), in fields of
** their own that no variable can override. A program that answers request after request (how:
** WIKI_HANDOVER_PIPE) keeps its connection to the server from one question to the next; one
** that answers once asks on a connection of its own. False when there is no server or it did
** not answer whole; then nothing has been written. */
bool ask_search_server_about(const cgi_request &req, const char *content_path,
                             const char *chosen, wiki_handover how) {
    const char *socket_path = cgi_request_var(&req, kSearchSocketVariable, nullptr);
    if (!socket_path || !socket_path[0]) return false;
    char content[kContentPathSize];
    const size_t used = plat_full_path(content_path, content, sizeof content);
    if (used == 0 || used >= sizeof content) return false;
    std::vector<char *> question;
    /* Not the socket itself: the server never asks itself. */
    const size_t socket_name = strlen(kSearchSocketVariable);
    for (char *const *p = req.env; p && *p; ++p)
        if (strncmp(*p, kSearchSocketVariable, socket_name) != 0 || (*p)[socket_name] != '=')
            question.push_back(*p);
    question.push_back(nullptr);
    char *answer = nullptr;
    size_t length = 0;
    const auto ask = how == WIKI_HANDOVER_PIPE ? wk_local_ask_kept : wk_local_ask_chosen;
    if (ask(socket_path, content, chosen, question.data(), kSearchServerTimeoutMs, &answer,
            &length) != 0)
        return false;
    fwrite(answer, 1, length, req.out);
    free(answer);
    return true;
}

bool ask_search_server(const cgi_request &req, const wiki_context &ctx, wiki_handover how) {
    return ask_search_server_about(req, ctx.source.path, nullptr, how);
}

/* Has program answer the same request (nothing has been written yet): the search server when one
** is configured and answers (about content_path, and chosen as ask_search_server_about sends
** it), else the program in place of this process (given the request's variables), or beside it
** with its answer copied to req->out. False when it could not answer; then nothing has been
** written. */
bool hand_over(const cgi_request &req, const char *content_path, const char *chosen,
               const char *program, wiki_handover how) {
    fflush(req.out);
    if (ask_search_server_about(req, content_path, chosen, how)) return true;
    char *argv[] = {const_cast<char *>(program), nullptr};
    if (how == WIKI_HANDOVER_REPLACE) {
        plat_exec(program, argv, req.env);
        return false;
    }
    /* Gathered first: a program that fails part-way must not leave half an answer behind. */
    char *answer = nullptr;
    size_t length = 0;
    if (plat_run_captured(program, argv, req.env, &answer, &length) != 0) return false;
    fwrite(answer, 1, length, req.out);
    free(answer);
    return true;
}

/* Whether someone other than the source answered query (see wiki_search_help). */
bool answered_elsewhere(const cgi_request &req, const wiki_context &ctx, const char *query,
                        const char *fulltext_program, wiki_handover how) {
    if (!fulltext_program) return false;
    switch (ctx.source.ops->search_help(&ctx.source, query)) {
    case WIKI_SEARCH_ANY:
        return hand_over(req, ctx.source.path, nullptr, fulltext_program, how);
    case WIKI_SEARCH_SERVER:
        return ask_search_server(req, ctx, how);
    case WIKI_SEARCH_HERE:
        break;
    }
    return false;
}

} // namespace

int handle_search_via(const cgi_request *request, const wiki_context *context,
                      const char *fulltext_program, wiki_handover how) {
    const cgi_request &req = *request;
    const wiki_context &ctx = *context;
    char query[kQuerySize];
    cgi_request_query(&req, "q", query, sizeof query);

    if (!query[0] && ctx.source.ops->list_pages) {
        answer_listing(req, ctx);
        return WIKI_ANSWERED;
    }
    if (answered_elsewhere(req, ctx, query, fulltext_program, how)) return WIKI_ANSWERED;
    wiki_hits found;
    run_search(req, ctx, query, &found);
    if (wiki_wants_json(&req))
        write_json(req.out, ctx.routes, query, found);
    else
        write_html(req, ctx, query, found);
    return WIKI_ANSWERED;
}

int wiki_search_library_elsewhere(const cgi_request *req, const char *library, const char *chosen,
                                  const char *fulltext_program, wiki_handover how) {
    if (!req || !library || !chosen || !fulltext_program) return 0;
    return hand_over(*req, library, chosen, fulltext_program, how) ? 1 : 0;
}

int wiki_fulltext_program_path(char *path, size_t size) {
    /* This program's folder does not change while it runs: looked up once, not on every search
    ** a worker answers (a readlink each time). */
    static std::string found;
    if (found.empty()) {
        if (plat_executable_dir(path, size) != 0) return -1;
        const size_t used = strlen(path);
        if (snprintf(path + used, size - used, "/%s", kFulltextProgram) >=
            static_cast<int>(size - used))
            return -1;
        found = path;
        return 0;
    }
    if (found.size() >= size) return -1;
    memcpy(path, found.c_str(), found.size() + 1);
    return 0;
}

int handle_search(const cgi_request *req, const wiki_context *ctx) {
    return handle_search_via(req, ctx, nullptr, WIKI_HANDOVER_REPLACE);
}
