/*
** request.cpp — the one request path (see request.h): from PATH_INFO to a route handler.
**
** PATH_INFO arrives from the web server already percent-decoded (RFC 3875), so titles and image
** names are handed on exactly as they arrive: decoding again would turn a title such as "50%off"
** into garbage, and a "+" stays a plus sign ("C++"). Query parameters are a different matter and
** are decoded by the handlers through cgi_query.
**
** HEAD is answered exactly as GET, headers and body: the handlers stream to standard output and
** the web server discards a body sent for HEAD. Other methods get 405 with an Allow header; paths
** outside the route table get 404. Not for: content decisions (handlers).
*/
#include "app/request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_common.h" /* WIKI_ROUTE_PREFIX */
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
constexpr const char *kNotFoundBody =
    "<h1>Not Found</h1><p>There is no such page. <a href=\"/\">Return to Main Page</a></p>";

constexpr const char *kImagePrefix = "/I/";
/* The program that answers full-text queries; it sits beside wiki.cgi. */
constexpr const char *kFulltextProgram = "wiki-fulltext";
constexpr size_t kProgramPathSize = 4096;

bool is_served_method(const char *method) {
    for (const char *served : kServedMethods)
        if (strcmp(method, served) == 0) return true;
    return false;
}

int answer_method_not_allowed() {
    bool json = is_json_request() != 0;
    cgi_header_status(kMethodNotAllowedStatus, kMethodNotAllowed);
    if (json)
        cgi_header_json();
    else
        cgi_header_text();
    cgi_header_extra(kAllowHeader);
    cgi_headers_end();
    if (json)
        printf("{\"error\":\"%s\"}\n", kMethodNotAllowed);
    else
        printf("%s\n", kMethodNotAllowed);
    return WIKI_ANSWERED;
}

int answer_not_found() {
    if (is_json_request())
        cgi_error_json(kNotFoundStatus, kNotFound);
    else
        cgi_error_html(kNotFoundStatus, kNotFound, kNotFoundBody);
    return WIKI_ANSWERED;
}

/* The rest of path after prefix, or null when path does not start with it. */
const char *after_prefix(const char *path, const char *prefix) {
    size_t len = strlen(prefix);
    return strncmp(path, prefix, len) == 0 ? path + len : nullptr;
}

/* Out of line: its path buffer would otherwise sit in the stack frame of every request, and each
** page of stack a request reaches is one more page fault. */
[[gnu::noinline]] int route_search(const wiki_context *ctx, wiki_handover how) {
    char program[kProgramPathSize];
    if (plat_executable_dir(program, sizeof program) != 0) return handle_search(ctx);
    const size_t used = strlen(program);
    if (snprintf(program + used, sizeof program - used, "/%s", kFulltextProgram) >=
        static_cast<int>(sizeof program - used))
        return handle_search(ctx);
    return handle_search_via(ctx, program, how);
}

/* A request for the program itself (no path info) is the home page. */
int route(const wiki_context *ctx, const char *path, wiki_handover how) {
    if (path[0] == '\0' || strcmp(path, "/") == 0) return handle_index(ctx);
    if (const char *title = after_prefix(path, WIKI_ROUTE_PREFIX)) return handle_wiki(ctx, title);
    if (strcmp(path, "/search") == 0) return route_search(ctx, how);
    if (strcmp(path, "/random") == 0) {
        /* The engine never seeds; without this every request would pick the same page. */
        srand(plat_entropy_seed());
        return handle_random(ctx);
    }
    if (const char *image = after_prefix(path, kImagePrefix)) return handle_image(ctx, image);
    return answer_not_found();
}

} // namespace

int wiki_answer_request(const wiki_front *front) {
    cgi_request_begin();
    /* A kept archive's last error, and this thread's, belong to the request that failed. */
    zim_clear_error(front && front->kept ? front->kept->zim : nullptr);
    if (!is_served_method(cgi_method())) return answer_method_not_allowed();

    wiki_context ctx;
    wiki_init_context_kept(&ctx, front ? front->kept : nullptr);
    const int rc =
        route(&ctx, cgi_path_info(), front ? front->handover : WIKI_HANDOVER_REPLACE);
    wiki_free_context(&ctx);
    return rc;
}
