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

#ifdef __cplusplus
}
#endif

#endif /* WIKI_APP_COMMON_H */
