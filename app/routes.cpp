/*
** routes.cpp — the site's routes under its mount and the link writers (see routes.h).
**
** Names in links are percent-encoded (keeping "/" and the unreserved characters) so that titles
** with "#", "?", "%", quotes or spaces reach the right page; JSON bodies keep the raw names.
*/
#include "app/routes.h"

#include <cstring>

#include "web/wk_cgi.h"

namespace {

/* Names are encoded in pieces so any length fits a fixed stack buffer: each byte becomes at most
** three, and the encoder wants room for one whole escape plus the terminator. */
constexpr size_t kEncodeChunk = 256;
constexpr size_t kEncodedChunkSize = 3 * kEncodeChunk + 8;

/* Bytes a mount may not hold: it is written into attributes and a Location line as it is. */
constexpr const char *kMountRefused = "\"'<>\r\n\\";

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

/* The length of mount without its trailing slashes, or 0 when it cannot be a mount. */
size_t mount_length(const char *mount) {
    if (!mount || mount[0] != '/') return 0;
    size_t len = strlen(mount);
    while (len > 0 && mount[len - 1] == '/') --len;
    if (len >= WIKI_MOUNT_SIZE) return 0;
    for (size_t i = 0; i < len; ++i)
        if (strchr(kMountRefused, mount[i])) return 0;
    return len;
}

void join(char *dst, const char *mount, const char *route) {
    wk_snprintf(dst, WIKI_ROUTE_SIZE, "%s%s", mount, route);
}

wiki_routes make_root() {
    wiki_routes routes;
    wiki_routes_init(&routes, nullptr);
    return routes;
}

} // namespace

void wiki_routes_init(wiki_routes *routes, const char *mount) {
    if (!routes) return;
    const size_t len = mount_length(mount);
    memcpy(routes->mount, mount ? mount : "", len);
    routes->mount[len] = '\0';
    join(routes->home, routes->mount, WIKI_ROUTE_HOME);
    join(routes->page, routes->mount, WIKI_ROUTE_PAGE);
    join(routes->file, routes->mount, WIKI_ROUTE_FILE);
    join(routes->search, routes->mount, WIKI_ROUTE_SEARCH);
    join(routes->random, routes->mount, WIKI_ROUTE_RANDOM);
}

const wiki_routes *wiki_routes_root(void) {
    static const wiki_routes root = make_root();
    return &root;
}

wiki_site_links wiki_routes_skin_links(const wiki_routes *routes) {
    return {routes->home, routes->search, routes->random};
}

zim_link_targets wiki_routes_archive_targets(const wiki_routes *routes) {
    return {routes->page, routes->file};
}

notes_link_targets wiki_routes_notes_targets(const wiki_routes *routes) {
    return {routes->page, routes->file, ""};
}

void wiki_write_path_encoded(FILE *out, const char *text) { write_encoded(out, text, true); }

void wiki_write_query_encoded(FILE *out, const char *text) { write_encoded(out, text, false); }

void wiki_write_page_href(FILE *out, const wiki_routes *routes, const char *name) {
    if (!out || !routes || !name) return;
    fputs(routes->page, out);
    wiki_write_path_encoded(out, name);
}

void wiki_write_page_url_json(FILE *out, const wiki_routes *routes, const char *name) {
    if (!out || !routes || !name) return;
    json_escape_f(out, routes->page);
    json_escape_f(out, name);
}

void wiki_write_search_href(FILE *out, const wiki_routes *routes, const char *query) {
    if (!out || !routes || !query) return;
    fputs(routes->search, out);
    fputs("?q=", out);
    wiki_write_query_encoded(out, query);
}

void wiki_write_page_link(FILE *out, const char *route, const char *query, size_t start,
                          const char *label) {
    if (!out || !route) return;
    fprintf(out, "<a href=\"%s?", route);
    if (query) {
        fputs("q=", out);
        wiki_write_query_encoded(out, query);
        fputs("&amp;", out);
    }
    fprintf(out, "start=%zu\">%s</a>", start, label ? label : "");
}

void wiki_format_page_link(char *dst, size_t size, const wiki_routes *routes, const char *name) {
    if (!dst || size == 0) return;
    dst[0] = '\0';
    if (!routes) return;
    wk_strlcpy(dst, routes->page, size);
    size_t used = strlen(dst);
    if (used < strlen(routes->page)) return;
    url_encode_path(name ? name : "", dst + used, size - used);
}
