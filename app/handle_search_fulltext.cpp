/*
** handle_search_fulltext.cpp — the route "/search?q={query}&start={offset}" answered from the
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
size_t read_start() {
    const char *text = cgi_query("start");
    size_t start = 0;
    for (int i = 0; text && i < kStartDigits && text[i] >= '0' && text[i] <= '9'; ++i)
        start = start * 10 + static_cast<size_t>(text[i] - '0');
    return start > kMaxStart ? kMaxStart : start;
}

void write_json(const char *query, size_t start, const fulltext_answer &answer) {
    cgi_header_json();
    cgi_headers_end();
    fputs("{\n  \"query\": \"", stdout);
    json_escape_f(stdout, query);
    printf("\",\n  \"count\": %zu,\n  \"total\": %zu,\n  \"start\": %zu,\n", answer.hits.size(),
           answer.total, start);
    if (!answer.corrected.empty()) {
        fputs("  \"corrected\": \"", stdout);
        json_escape_f(stdout, answer.corrected.c_str());
        fputs("\",\n", stdout);
    }
    if (!answer.message.empty()) {
        fputs("  \"error\": \"", stdout);
        json_escape_f(stdout, answer.message.c_str());
        fputs("\",\n", stdout);
    }
    fputs("  \"results\": [\n", stdout);
    for (size_t i = 0; i < answer.hits.size(); ++i) {
        const fulltext_hit &hit = answer.hits[i];
        fputs("    {\n      \"title\": \"", stdout);
        json_escape_f(stdout, hit.title.c_str());
        fputs("\",\n      \"url\": \"", stdout);
        json_escape_f(stdout, hit.url.c_str());
        fputs("\",\n      \"snippet\": \"", stdout);
        json_escape_f(stdout, hit.snippet.c_str());
        printf("\",\n      \"score\": %.4f\n    }%s\n", hit.score,
               i + 1 < answer.hits.size() ? "," : "");
    }
    fputs("  ]\n}\n", stdout);
}

void write_page_link(const char *query, size_t start, const char *label) {
    wiki_write_page_link(stdout, "/search?", query, start, label);
}

/* "Previous" and "Next" around the position of this page among all hits. */
void write_pager(const char *query, size_t start, const fulltext_answer &answer) {
    const bool has_previous = start > 0;
    const bool has_next = start + answer.hits.size() < answer.total && !answer.hits.empty() &&
                          start + kFulltextPageSize <= kMaxStart;
    if (!has_previous && !has_next) return;
    fputs("<p class=\"pager\" style=\"margin-top:14px;\">", stdout);
    if (has_previous)
        write_page_link(query, start > kFulltextPageSize ? start - kFulltextPageSize : 0,
                        "&larr; Previous");
    if (!answer.hits.empty())
        printf(" Results %zu&ndash;%zu of about %zu ", start + 1, start + answer.hits.size(),
               answer.total);
    if (has_next) write_page_link(query, start + answer.hits.size(), "Next &rarr;");
    fputs("</p>\n", stdout);
}

void write_hits(const fulltext_answer &answer) {
    if (!answer.message.empty()) {
        fputs("<p class=\"search-refused\" style=\"margin-top:14px;\">", stdout);
        html_escape_f(stdout, answer.message.c_str());
        fputs("</p>\n", stdout);
        return;
    }
    if (answer.hits.empty()) {
        fputs("<p style=\"margin-top:14px; color:var(--text-secondary);\">No articles found "
              "matching your query.</p>\n",
              stdout);
        return;
    }
    fputs("<ul style=\"margin-top:14px;\">\n", stdout);
    for (const fulltext_hit &hit : answer.hits) {
        fputs("  <li style=\"margin-bottom:10px;\">\n    <a href=\"", stdout);
        wiki_write_stored_link(stdout, hit.url.c_str());
        fputs("\" style=\"font-size:1.1rem; font-weight:600;\">", stdout);
        html_escape_f(stdout, hit.title.c_str());
        fputs("</a>\n", stdout);
        /* The snippet is HTML already: escaped text and <b> marks only. */
        if (!hit.snippet.empty())
            printf("    <div style=\"color:var(--text-secondary); font-size:0.9rem;\">%s</div>\n",
                   hit.snippet.c_str());
        fputs("  </li>\n", stdout);
    }
    fputs("</ul>\n", stdout);
}

void write_html(const wiki_context &ctx, const char *query, size_t start,
                const fulltext_answer &answer) {
    page_info info;
    wiki_search_page_begin(&ctx, query, answer.total, &info);
    if (!answer.corrected.empty()) {
        fputs("<p class=\"search-corrected\">Showing results for <em>", stdout);
        html_escape_f(stdout, answer.corrected.c_str());
        fputs("</em>.</p>\n", stdout);
    }
    write_hits(answer);
    write_pager(query, start, answer);
    wiki_skin_footer(stdout, &info);
}

} // namespace

int handle_search_fulltext(const wiki_context *context) {
    const wiki_context &ctx = *context;
    /* Copied out of the query ring: later lookups reuse its slots. */
    char query[kQuerySize];
    wk_strlcpy(query, cgi_query("q"), sizeof query);
    const size_t start = read_start();

    fulltext_answer answer;
    if (query[0] && ctx.source == WIKI_SOURCE_ARCHIVE)
        fulltext_search(ctx.zim, query, start, &answer);
    if (answer.status == fulltext_status::unavailable) return handle_search(context);
    if (is_json_request())
        write_json(query, start, answer);
    else
        write_html(ctx, query, start, answer);
    return WIKI_ANSWERED;
}
