/*
** handle_media.cpp — the random route (a redirect to a page the source picks at random) and the
** image route (the raw bytes of a file of the source).
**
** Not for: choosing the page or finding the file (the sources). The random generator is seeded
** by the program's entry, never here.
*/
#include "app/handlers.h"

#include <cstdio>

#include "app/routes.h"
#include "web/wk_cgi.h"

namespace {

/* The page route and a name of up to 255 bytes, each byte encoded to at most three. */
constexpr size_t kNameSize = 256;
constexpr size_t kLocationSize = WIKI_ROUTE_SIZE + 3 * kNameSize;

constexpr int kNotFoundStatus = 404;
constexpr const char *kNoImageName = "Image not found";
constexpr const char *kImageMissing = "Image not specified or not found in archive";

} // namespace

int handle_random(const cgi_request *req, const wiki_context *context) {
    const wiki_context &ctx = *context;
    char name[kNameSize] = "";
    const int rc = ctx.source.ops->random(&ctx.source, name, sizeof name);

    /* Encoded, so titles with "#", "?" or spaces land on their page and no CR or LF can ever
    ** reach the header. */
    char location[kLocationSize];
    if (rc == 0 && name[0])
        wiki_format_page_link(location, sizeof location, &ctx.routes, name);
    else
        wk_strlcpy(location, ctx.routes.home, sizeof location);
    cgi_header_redirect_f(req->out, location);
    return WIKI_ANSWERED;
}

/* Raw answers carry a validator and honour byte ranges (app_http.h), so media can be sought and
** a browser's copy is revalidated without reading the content again. */
int handle_image(const cgi_request *req, const wiki_context *context, const char *name) {
    const wiki_context &ctx = *context;
    if (!name || !*name) {
        cgi_error_text_f(req->out, kNotFoundStatus, kNoImageName);
        return WIKI_ANSWERED;
    }
    if (ctx.source.ops->answer_file(&ctx.source, req, name) != 0)
        cgi_error_text_f(req->out, kNotFoundStatus, kImageMissing);
    return WIKI_ANSWERED;
}
