/*
** app_common.cpp — the page record and search page head shared by the route handlers (see
** app_common.h). Not for route logic.
*/
#include "app/app_common.h"

#include <cstring>

namespace {

// Counts the terminator. The fixed words of the title and its two quotes take 21 bytes, so 256
// leaves room for 234 bytes of query.
constexpr size_t kSearchPageTitleSize = 256;

} // namespace

// On a null argument info is left as it was, not zeroed. The source's frame hook runs last,
// because the memset would wipe whatever it had set.
void wiki_page_info_from(const wiki_context *ctx, page_info *info) {
    if (!ctx || !info) return;
    memset(info, 0, sizeof *info);
    wk_strlcpy(info->site_name, WIKI_SITE_NAME, sizeof info->site_name);
    info->links = wiki_routes_skin_links(&ctx->routes);
    ctx->source.ops->frame(&ctx->source, info);
}

void wiki_search_page_begin(const cgi_request *req, const wiki_context *ctx, const char *query,
                            size_t count, page_info *info) {
    FILE *out = req->out;
    // The header block has to be ended before the skin writes any HTML, or page text would be read
    // as header lines.
    cgi_header_html_f(out);
    cgi_headers_end_f(out);
    wiki_page_info_from(ctx, info);
    char title[kSearchPageTitleSize];
    wk_snprintf(title, sizeof title, "Search results for '%s'", query);
    wiki_skin_header(out, info, title, query);
    fputs("<h1 class=\"firstHeading\">Search results</h1>\n", out);
    // Only a count of 1 gives "match"; 0 gives "0 matches".
    fprintf(out, "<p>Found <strong>%zu</strong> match%s for <code>", count, count == 1 ? "" : "es");
    html_escape_f(out, query);
    fputs("</code>:</p>\n", out);
}

void wiki_write_search_corrected(FILE *out, const char *corrected) {
    fputs("<p class=\"search-corrected\">Showing results for <em>", out);
    html_escape_f(out, corrected);
    fputs("</em>.</p>\n", out);
}

// The message is plain text: markup in it would show as typed.
void wiki_write_search_refused(FILE *out, const char *message) {
    fputs("<p class=\"search-refused\" style=\"margin-top:14px;\">", out);
    html_escape_f(out, message);
    fputs("</p>\n", out);
}

void wiki_write_no_hits(FILE *out) {
    fputs("<p style=\"margin-top:14px; color:var(--text-secondary);\">No articles found "
          "matching your query.</p>\n",
          out);
}

void wiki_write_ranked_hit(FILE *out, const wiki_routes *routes, const char *name,
                           const char *title, const char *after_link, const char *snippet) {
    // Only the item is written here; the caller supplies the list around it.
    fputs("  <li style=\"margin-bottom:10px;\">\n    <a href=\"", out);
    wiki_write_page_href(out, routes, name);
    fputs("\" style=\"font-size:1.1rem; font-weight:600;\">", out);
    html_escape_f(out, title);
    fputs("</a>", out);
    if (after_link) fputs(after_link, out);
    fputs("\n", out);
    // The snippet is an argument, not the format, so a "%" in it prints unchanged.
    if (snippet && snippet[0])
        fprintf(out, "    <div style=\"color:var(--text-secondary); font-size:0.9rem;\">%s</div>\n",
                snippet);
    fputs("  </li>\n", out);
}
