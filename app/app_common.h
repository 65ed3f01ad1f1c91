/*
** app_common.h — small pieces shared by the route handlers: the page record they hand to the
** skin, and links written into HTML pages and redirect headers.
**
** Links carry names percent-encoded (keeping "/" and the unreserved characters) so that titles
** with "#", "?", "%", quotes or spaces reach the right page; JSON bodies keep the raw names and
** never use these. Not for the routes themselves (handle_*.cpp).
*/
#ifndef WIKI_APP_COMMON_H
#define WIKI_APP_COMMON_H

#include <stddef.h>
#include <stdio.h>

#include "app/handlers.h"
#include "base/search_result.h"
#include "web/wiki_skin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Route prefix of article links: the one spelling of it for routing and for every link the
** application builds from a name. */
#define WIKI_ROUTE_PREFIX "/wiki/"

/* Zeroes info and fills it from ctx: site name, mode, and in archive mode the article count.
** source_path stays empty (no Source line). Null arguments do nothing. */
void wiki_page_info_from(const wiki_context *ctx, page_info *info);

/* Writes text to out percent-encoded as a link path ("/" kept), whatever its length.
** Null out or text: nothing. */
void wiki_write_path_encoded(FILE *out, const char *text);

/* Writes text to out percent-encoded for a link's query ("/" encoded too), whatever its length.
** Null out or text: nothing. */
void wiki_write_query_encoded(FILE *out, const char *text);

/* Writes a link to another page of a paged list: "<a href=\"", route (e.g. "/search?" or "/?"),
** "q=" and query encoded followed by "&amp;" when query is not null, "start=" and start, then
** "\">", label (HTML, written as is) and "</a>". Null out or route: nothing. */
void wiki_write_page_link(FILE *out, const char *route, const char *query, size_t start,
                          const char *label);

/* Writes a link as the full-text hits store it ("/wiki/" and a raw name) in the form an href
** needs: the prefix unchanged and the name after it encoded. A link without the prefix is encoded
** whole. Null out or link: nothing. */
void wiki_write_stored_link(FILE *out, const char *link);

/* Writes the link to the article or note called name (a search_result's name) for an href:
** "/wiki/" and the name encoded. Null out or name: nothing. */
void wiki_write_article_href(FILE *out, const char *name);

/* Writes the same link raw, escaped for the inside of a JSON string. Null out or name: nothing. */
void wiki_write_article_url_json(FILE *out, const char *name);

/* Gives each of count archive title-search hits its snippet, "Wikipedia article for " and its
** title (cut to the field). Null records: nothing. */
void wiki_describe_archive_hits(search_result *records, int count);

/* Formats "/wiki/" and name, encoded, into dst of size bytes (cut at a whole escape when too
** small, always terminated when size is not 0). The result never holds CR or LF. */
void wiki_format_article_link(char *dst, size_t size, const char *name);

/* Starts a search result page: the HTML header lines, the skin header (the query in its search
** box, the page titled "Search results for '<query>'"), the heading, and the line "Found <count>
** match(es) for <query>:". Fills *info from ctx for the caller's wiki_skin_footer. */
void wiki_search_page_begin(const wiki_context *ctx, const char *query, size_t count,
                            page_info *info);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_APP_COMMON_H */
