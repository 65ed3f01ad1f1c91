/*
** app_common.cpp — the page record, link writers and search page head shared by the route
** handlers (see app_common.h). Not for route logic.
*/
#include "app/app_common.h"

#include <cstring>

#include "web/wk_cgi.h"

namespace {

constexpr size_t kSearchPageTitleSize = 256;
constexpr const char *kArchiveHitSnippet = "Wikipedia article for %s";

/* Names are encoded in pieces so any length fits a fixed stack buffer: each byte becomes at most
** three, and the encoder wants room for one whole escape plus the terminator. */
constexpr size_t kEncodeChunk = 256;
constexpr size_t kEncodedChunkSize = 3 * kEncodeChunk + 8;
constexpr size_t kRoutePrefixLen = sizeof(WIKI_ROUTE_PREFIX) - 1;

void write_encoded(FILE *out, const char *text, bool keep_slash) {
    if (!out || !text) return;
    char chunk[kEncodeChunk + 1];
    char encoded[kEncodedChunkSize];
    for (size_t left = strlen(text); left > 0;) {
        size_t n = left < kEncodeChunk ? left : kEncodeChunk;
        memcpy(chunk, text, n);
        chunk[n] = '\0';
        if (keep_slash)
            url_encode_path(chunk, encoded, sizeof encoded);
        else
            url_encode(chunk, encoded, sizeof encoded);
        fputs(encoded, out);
        text += n;
        left -= n;
    }
}

} // namespace

void wiki_page_info_from(const wiki_context *ctx, page_info *info) {
    if (!ctx || !info) return;
    memset(info, 0, sizeof *info);
    wk_strlcpy(info->site_name, ctx->name, sizeof info->site_name);
    info->is_archive = ctx->source == WIKI_SOURCE_ARCHIVE;
    if (info->is_archive) info->article_total = zim_article_count(ctx->zim);
}

void wiki_write_path_encoded(FILE *out, const char *text) { write_encoded(out, text, true); }

void wiki_write_query_encoded(FILE *out, const char *text) { write_encoded(out, text, false); }

void wiki_write_page_link(FILE *out, const char *route, const char *query, size_t start,
                          const char *label) {
    if (!out || !route) return;
    fprintf(out, "<a href=\"%s", route);
    if (query) {
        fputs("q=", out);
        wiki_write_query_encoded(out, query);
        fputs("&amp;", out);
    }
    fprintf(out, "start=%zu\">%s</a>", start, label ? label : "");
}

void wiki_write_stored_link(FILE *out, const char *link) {
    if (!out || !link) return;
    if (strncmp(link, WIKI_ROUTE_PREFIX, kRoutePrefixLen) == 0)
        wiki_write_article_href(out, link + kRoutePrefixLen);
    else
        wiki_write_path_encoded(out, link);
}

void wiki_write_article_href(FILE *out, const char *name) {
    if (!out || !name) return;
    fputs(WIKI_ROUTE_PREFIX, out);
    wiki_write_path_encoded(out, name);
}

void wiki_write_article_url_json(FILE *out, const char *name) {
    if (!out || !name) return;
    fputs(WIKI_ROUTE_PREFIX, out);
    json_escape_f(out, name);
}

void wiki_describe_archive_hits(search_result *records, int count) {
    if (!records) return;
    for (int i = 0; i < count; ++i)
        wk_snprintf(records[i].snippet, sizeof records[i].snippet, kArchiveHitSnippet,
                    records[i].title);
}

void wiki_format_article_link(char *dst, size_t size, const char *name) {
    if (!dst || size == 0) return;
    wk_strlcpy(dst, WIKI_ROUTE_PREFIX, size);
    size_t used = strlen(dst);
    if (used < kRoutePrefixLen) return;
    url_encode_path(name ? name : "", dst + used, size - used);
}

void wiki_search_page_begin(const wiki_context *ctx, const char *query, size_t count,
                            page_info *info) {
    cgi_header_html();
    cgi_headers_end();
    wiki_page_info_from(ctx, info);
    char title[kSearchPageTitleSize];
    wk_snprintf(title, sizeof title, "Search results for '%s'", query);
    wiki_skin_header(stdout, info, title, query);
    fputs("<h1 class=\"firstHeading\">Search results</h1>\n", stdout);
    printf("<p>Found <strong>%zu</strong> match%s for <code>", count, count == 1 ? "" : "es");
    html_escape_f(stdout, query);
    fputs("</code>:</p>\n", stdout);
}
