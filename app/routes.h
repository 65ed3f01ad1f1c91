/*
** routes.h — the one place that spells the site's routes and makes every URL the engine writes:
** links in pages, the skin's links and search form, redirects, the "url" members of JSON, the
** targets of the archive's link rewriter and of the notes renderer.
**
** A wiki_routes is made per request from where the site is mounted (SCRIPT_NAME: "" at the root
** of its server, "/offline" under a prefix) and handed to everything that writes a link; the
** lower layers (archive/, notes/, web/) take the strings it makes and spell no route of their
** own. The router matches PATH_INFO, which the server gives relative to the mount, against the
** bare routes (WIKI_ROUTE_*). Not for: choosing a handler (request.cpp).
*/
#ifndef WIKI_ROUTES_H
#define WIKI_ROUTES_H

#include <stddef.h>
#include <stdio.h>

#include "archive/zim_serving.h"
#include "notes/markdown.h"
#include "web/wiki_skin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The routes as PATH_INFO names them, relative to the mount. */
#define WIKI_ROUTE_HOME "/"
#define WIKI_ROUTE_PAGE "/wiki/"
#define WIKI_ROUTE_FILE "/I/"
#define WIKI_ROUTE_SEARCH "/search"
#define WIKI_ROUTE_RANDOM "/random"

/* Longest mount prefix taken, terminator included; a longer SCRIPT_NAME is not a mount. */
#define WIKI_MOUNT_SIZE 256
/* Room for the mount and the longest route after it. */
#define WIKI_ROUTE_SIZE (WIKI_MOUNT_SIZE + 16)

/* Every route of one request, each with the mount in front ("" at the root). Plain bytes: may be
** copied. */
typedef struct wiki_routes {
    char mount[WIKI_MOUNT_SIZE];  /* "" or "/offline": no trailing "/" */
    char home[WIKI_ROUTE_SIZE];   /* mount "/" */
    char page[WIKI_ROUTE_SIZE];   /* mount "/wiki/": followed by a page's name */
    char file[WIKI_ROUTE_SIZE];   /* mount "/I/": followed by a file's name */
    char search[WIKI_ROUTE_SIZE]; /* mount "/search" */
    char random[WIKI_ROUTE_SIZE]; /* mount "/random" */
} wiki_routes;

/* Fills routes for a site mounted at mount (a SCRIPT_NAME; null or "" for the root). Trailing
** slashes of mount are dropped; a mount that does not start with "/", or does not fit
** WIKI_MOUNT_SIZE, or holds a byte an attribute or header line cannot carry (quote, angle
** bracket, CR, LF) is taken for the root. Null routes: nothing. */
void wiki_routes_init(wiki_routes *routes, const char *mount);

/* The routes of a site at the root of its server (what the engine's own link-writing functions
** for other programs use). */
const wiki_routes *wiki_routes_root(void);

/* The skin's links, the archive rewriter's and the notes renderer's targets for routes. The
** strings point into routes, which must outlive them. */
wiki_site_links wiki_routes_skin_links(const wiki_routes *routes);
zim_link_targets wiki_routes_archive_targets(const wiki_routes *routes);
notes_link_targets wiki_routes_notes_targets(const wiki_routes *routes);

/* Writes text to out percent-encoded as a link path ("/" kept), whatever its length.
** Null out or text: nothing. */
void wiki_write_path_encoded(FILE *out, const char *text);

/* Writes text to out percent-encoded for a link's query ("/" encoded too), whatever its length.
** Null out or text: nothing. */
void wiki_write_query_encoded(FILE *out, const char *text);

/* Writes the link to the page called name for an href: the page route and the name encoded.
** Null arguments: nothing. */
void wiki_write_page_href(FILE *out, const wiki_routes *routes, const char *name);

/* Writes the same link raw, escaped for the inside of a JSON string. Null arguments: nothing. */
void wiki_write_page_url_json(FILE *out, const wiki_routes *routes, const char *name);

/* Writes the link to a search for query for an href: the search route, "?q=" and query encoded.
** Null arguments: nothing. */
void wiki_write_search_href(FILE *out, const wiki_routes *routes, const char *query);

/* Writes a link to another page of a paged list at route (the search route or the home page):
** "<a href=\"", route, "?", "q=" and query encoded followed by "&amp;" when query is not null,
** "start=" and start, then "\">", label (HTML, written as is) and "</a>". Null out or route:
** nothing. */
void wiki_write_page_link(FILE *out, const char *route, const char *query, size_t start,
                          const char *label);

/* Formats the page route and name, encoded, into dst of size bytes (cut at a whole escape when
** too small, always terminated when size is not 0): a redirect's Location. The result never holds
** CR or LF. */
void wiki_format_page_link(char *dst, size_t size, const wiki_routes *routes, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_ROUTES_H */
