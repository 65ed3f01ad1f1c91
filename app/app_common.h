/*
** app_common.h — small pieces shared by the route handlers: the page record they hand to the
** skin, and the head of a search result page.
**
** Links are made by the routes (routes.h). Not for the routes themselves (handle_*.cpp).
*/
#ifndef WIKI_APP_COMMON_H
#define WIKI_APP_COMMON_H

#include <stddef.h>
#include <stdio.h>

#include "app/context.h"
#include "base/search_result.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The opening of the banner at the top of the home page's body, which each source writes. */
#define WIKI_HOME_BANNER_OPEN                                                                      \
    "<div style=\"background: var(--bg-secondary); border: 1px solid var(--border-light); "         \
    "padding: 18px; border-radius: 6px; margin-bottom: 24px;\">\n"

/* Zeroes info and fills it from ctx: site name, the skin's links, and what the source shows in
** the frame (its badge and article count). source_path stays empty (no Source line). info keeps
** pointers into ctx->routes. Null arguments do nothing. */
void wiki_page_info_from(const wiki_context *ctx, page_info *info);

/* Starts a search result page on req->out: the HTML header lines, the skin header (the query in
** its search box, the page titled "Search results for '<query>'"), the heading, and the line
** "Found <count> match(es) for <query>:". Fills *info from ctx for the caller's
** wiki_skin_footer. */
void wiki_search_page_begin(const cgi_request *req, const wiki_context *ctx, const char *query,
                            size_t count, page_info *info);

/* The parts of a page of ranked hits (the full-text search of one archive or of a library):
** the line naming the spelling-corrected query that was used; the sentence refusing a query; the
** line for no hits; one hit as a list item: its link (the page route of routes and name) and
** title, then after_link (HTML written as it is; null for nothing) on the same line, then its
** snippet (HTML already: escaped text and <b> marks) when not empty. */
void wiki_write_search_corrected(FILE *out, const char *corrected);
void wiki_write_search_refused(FILE *out, const char *message);
void wiki_write_no_hits(FILE *out);
void wiki_write_ranked_hit(FILE *out, const wiki_routes *routes, const char *name,
                           const char *title, const char *after_link, const char *snippet);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_APP_COMMON_H */
