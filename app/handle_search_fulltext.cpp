/*
** handle_search_fulltext.cpp — the search route ("?q={query}&start={offset}") answered from the
** archive's full-text index: twenty ranked hits a page with highlighted snippets and links to the
** previous and next pages, inside the page skin or as JSON.
**
** Only the program wiki-fulltext runs this (it links the search library); wiki.cgi hands it the
** queries it can answer. When the index cannot answer (none, damaged, notes mode, empty query)
** the title search of handle_search answers instead, with no error shown.
*/
#include "app/handlers.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_common.h"
#include "app/fulltext_search.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"

namespace {

constexpr size_t kQuerySize = 1024;
/* Deeper pages cost the matcher more and nobody reads them. */
constexpr size_t kMaxStart = 10000;
constexpr int kStartDigits = 6;

/* The "start" parameter: a decimal offset, 0 when missing or not a number, at most kMaxStart. */
size_t read_start(const cgi_request &req) {
    char value[kQuerySize];
    const char *text = cgi_request_query(&req, "start", value, sizeof value) ? value : nullptr;
    size_t start = 0;
    for (int i = 0; text && i < kStartDigits && text[i] >= '0' && text[i] <= '9'; ++i)
        start = start * 10 + static_cast<size_t>(text[i] - '0');
    return start > kMaxStart ? kMaxStart : start;
}

void write_json(FILE *out, const wiki_routes &routes, const char *query, size_t start,
                const fulltext_answer &answer) {
    cgi_header_json_f(out);
    cgi_headers_end_f(out);
    fputs("{\n  \"query\": \"", out);
    json_escape_f(out, query);
    fprintf(out, "\",\n  \"count\": %zu,\n  \"total\": %zu,\n  \"start\": %zu,\n", answer.hits.size(),
           answer.total, start);
    if (!answer.corrected.empty()) {
        fputs("  \"corrected\": \"", out);
        json_escape_f(out, answer.corrected.c_str());
        fputs("\",\n", out);
    }
    if (!answer.message.empty()) {
        fputs("  \"error\": \"", out);
        json_escape_f(out, answer.message.c_str());
        fputs("\",\n", out);
    }
    fputs("  \"results\": [\n", out);
    for (size_t i = 0; i < answer.hits.size(); ++i) {
        const fulltext_hit &hit = answer.hits[i];
        fputs("    {\n      \"title\": \"", out);
        json_escape_f(out, hit.title.c_str());
        fputs("\",\n      \"url\": \"", out);
        wiki_write_page_url_json(out, &routes, hit.name.c_str());
        fputs("\",\n      \"snippet\": \"", out);
        json_escape_f(out, hit.snippet.c_str());
        fprintf(out, "\",\n      \"score\": %.4f\n    }%s\n", hit.score,
               i + 1 < answer.hits.size() ? "," : "");
    }
    fputs("  ]\n}\n", out);
}

void write_page_link(FILE *out, const wiki_routes &routes, const char *query, size_t start,
                     const char *label) {
    wiki_write_page_link(out, routes.search, query, start, label);
}

/* "Previous" and "Next" around the position of this page among all hits. */
void write_pager(FILE *out, const wiki_routes &routes, const char *query, size_t start,
                 const fulltext_answer &answer) {
    const bool has_previous = start > 0;
    const bool has_next = start + answer.hits.size() < answer.total && !answer.hits.empty() &&
                          start + kFulltextPageSize <= kMaxStart;
    if (!has_previous && !has_next) return;
    fputs("<p class=\"pager\" style=\"margin-top:14px;\">", out);
    if (has_previous)
        write_page_link(out, routes, query, start > kFulltextPageSize ? start - kFulltextPageSize : 0,
                        "&larr; Previous");
    if (!answer.hits.empty())
        fprintf(out, " Results %zu&ndash;%zu of about %zu ", start + 1, start + answer.hits.size(),
               answer.total);
    if (has_next) write_page_link(out, routes, query, start + answer.hits.size(), "Next &rarr;");
    fputs("</p>\n", out);
}

void write_hits(FILE *out, const wiki_routes &routes, const fulltext_answer &answer) {
    if (!answer.message.empty()) {
        wiki_write_search_refused(out, answer.message.c_str());
        return;
    }
    if (answer.hits.empty()) {
        wiki_write_no_hits(out);
        return;
    }
    fputs("<ul style=\"margin-top:14px;\">\n", out);
    for (const fulltext_hit &hit : answer.hits)
        wiki_write_ranked_hit(out, &routes, hit.name.c_str(), hit.title.c_str(), nullptr,
                              hit.snippet.c_str());
    fputs("</ul>\n", out);
}

void write_html(const cgi_request &req, const wiki_context &ctx, const char *query, size_t start,
                const fulltext_answer &answer) {
    FILE *out = req.out;
    page_info info;
    wiki_search_page_begin(&req, &ctx, query, answer.total, &info);
    if (!answer.corrected.empty()) wiki_write_search_corrected(out, answer.corrected.c_str());
    write_hits(out, ctx.routes, answer);
    write_pager(out, ctx.routes, query, start, answer);
    wiki_skin_footer(out, &info);
}

} // namespace

int handle_search_fulltext(const cgi_request *request, const wiki_context *context) {
    const cgi_request &req = *request;
    const wiki_context &ctx = *context;
    char query[kQuerySize];
    cgi_request_query(&req, "q", query, sizeof query);
    const size_t start = read_start(req);

    /* The index is the archive's: a source without an archive has none. */
    fulltext_answer answer;
    if (query[0] && ctx.source.zim) fulltext_search(ctx.source.zim, query, start, &answer);
    if (answer.status == fulltext_status::unavailable) return handle_search(request, context);
    if (wiki_wants_json(&req))
        write_json(req.out, ctx.routes, query, start, answer);
    else
        write_html(req, ctx, query, start, answer);
    return WIKI_ANSWERED;
}
