/*
** request.cpp — the one request path (see request.h): from PATH_INFO to a route handler.
**
** PATH_INFO arrives from the web server already percent-decoded (RFC 3875) and relative to where
** the site is mounted (SCRIPT_NAME), so titles and image names are handed on exactly as they
** arrive: decoding again would turn a title such as "50%off" into garbage, and a "+" stays a plus
** sign ("C++"). Query parameters are a different matter and are decoded by the handlers through
** cgi_request_query.
**
** HEAD is answered exactly as GET, headers and body: the handlers stream to the request's output
** and the web server discards a body sent for HEAD. Other methods get 405 with an Allow header; paths
** outside the route table get 404. Not for: content decisions (handlers).
*/
#include "app/request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/library_route.h"
#include "app/routes.h"
#include "archive/zim_serving.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"

namespace {

constexpr const char *kServedMethods[] = {"GET", "HEAD"};
constexpr const char *kAllowHeader = "Allow: GET, HEAD";
constexpr int kMethodNotAllowedStatus = 405;
constexpr const char *kMethodNotAllowed = "Method Not Allowed";

constexpr int kNotFoundStatus = 404;
constexpr const char *kNotFound = "Not Found";
constexpr const char *kNotFoundBodyStart = "<h1>Not Found</h1><p>There is no such page. <a href=\"";
constexpr const char *kNotFoundBodyEnd = "\">Return to Main Page</a></p>";
constexpr size_t kNotFoundBodySize = 128 + WIKI_ROUTE_SIZE;
constexpr size_t kProgramPathSize = 4096;

bool is_served_method(const char *method) {
    for (const char *served : kServedMethods)
        if (strcmp(method, served) == 0) return true;
    return false;
}

int answer_method_not_allowed(const cgi_request &req) {
    FILE *out = req.out;
    bool json = wiki_wants_json(&req) != 0;
    cgi_header_status_f(out, kMethodNotAllowedStatus, kMethodNotAllowed);
    if (json)
        cgi_header_json_f(out);
    else
        cgi_header_text_f(out);
    cgi_header_extra_f(out, kAllowHeader);
    cgi_headers_end_f(out);
    if (json)
        fprintf(out, "{\"error\":\"%s\"}\n", kMethodNotAllowed);
    else
        fprintf(out, "%s\n", kMethodNotAllowed);
    return WIKI_ANSWERED;
}

int answer_not_found(const cgi_request &req, const wiki_routes &routes) {
    if (wiki_wants_json(&req)) {
        cgi_error_json_f(req.out, kNotFoundStatus, kNotFound);
        return WIKI_ANSWERED;
    }
    char body[kNotFoundBodySize];
    wk_snprintf(body, sizeof body, "%s%s%s", kNotFoundBodyStart, routes.home, kNotFoundBodyEnd);
    cgi_error_html_f(req.out, kNotFoundStatus, kNotFound, body);
    return WIKI_ANSWERED;
}

/* The rest of path after prefix, or null when path does not start with it. */
const char *after_prefix(const char *path, const char *prefix) {
    size_t len = strlen(prefix);
    return strncmp(path, prefix, len) == 0 ? path + len : nullptr;
}

/* Out of line: its path buffer would otherwise sit in the stack frame of every request, and each
** page of stack a request reaches is one more page fault. */
[[gnu::noinline]] int route_search(const cgi_request *req, const wiki_context *ctx,
                                   wiki_handover how) {
    char program[kProgramPathSize];
    if (wiki_fulltext_program_path(program, sizeof program) != 0) return handle_search(req, ctx);
    return handle_search_via(req, ctx, program, how);
}

/* A request for the program itself (no path info) is the home page. how: how a search is
** handed on, or null when the source answers every search itself. */
int route(const cgi_request *req, const wiki_context *ctx, const char *path,
          const wiki_handover *how) {
    if (path[0] == '\0' || strcmp(path, WIKI_ROUTE_HOME) == 0) return handle_index(req, ctx);
    if (const char *title = after_prefix(path, WIKI_ROUTE_PAGE)) return handle_wiki(req, ctx, title);
    if (strcmp(path, WIKI_ROUTE_SEARCH) == 0)
        return how ? route_search(req, ctx, *how) : handle_search(req, ctx);
    if (strcmp(path, WIKI_ROUTE_RANDOM) == 0) {
        /* The engine never seeds; without this every request would pick the same page. */
        srand(plat_entropy_seed());
        return handle_random(req, ctx);
    }
    if (const char *image = after_prefix(path, WIKI_ROUTE_FILE)) return handle_image(req, ctx, image);
    return answer_not_found(*req, ctx->routes);
}

/* The start every request shares: the kept archive's last error, and this thread's, belong to
** the request that failed; methods other than GET and HEAD are answered here. True when req is
** answered already. */
bool answered_before_routing(const wiki_front *front, const cgi_request *req) {
    zim_clear_error(front && front->kept ? front->kept->zim : nullptr);
    if (is_served_method(cgi_request_var(req, "REQUEST_METHOD", "GET"))) return false;
    answer_method_not_allowed(*req);
    return true;
}

} // namespace

int wiki_answer_request(const wiki_front *front, const cgi_request *req) {
    if (answered_before_routing(front, req)) return WIKI_ANSWERED;
    wiki_context ctx;
    wiki_init_context_kept(&ctx, req, front ? front->kept : nullptr);
    const char *path = cgi_request_var(req, "PATH_INFO", "");
    const wiki_handover how = front ? front->handover : WIKI_HANDOVER_REPLACE;
    const int rc = ctx.library[0] ? wiki_answer_library(front, req, &ctx, path)
                                  : route(req, &ctx, path, &how);
    wiki_free_context(&ctx);
    return rc;
}

int wiki_answer_notes(const wiki_front *front, const cgi_request *req, const char *root) {
    if (answered_before_routing(front, req)) return WIKI_ANSWERED;
    wiki_context ctx;
    wiki_init_context_notes(&ctx, req, root);
    const int rc = route(req, &ctx, cgi_request_var(req, "PATH_INFO", ""), nullptr);
    wiki_free_context(&ctx);
    return rc;
}
