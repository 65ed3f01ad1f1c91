/*
** cgi_main.cpp — the front controller of wiki.cgi: one request per process, routed from PATH_INFO
** to a route handler.
**
** PATH_INFO arrives from the web server already percent-decoded (RFC 3875), so titles and image
** names are handed on exactly as they arrive: decoding again would turn a title such as "50%off"
** into garbage, and a "+" stays a plus sign ("C++"). Query parameters are a different matter and
** are decoded by the handlers through cgi_query.
**
** HEAD is answered exactly as GET, headers and body: the handlers stream to standard output and
** RFC 3875 makes the web server discard a body sent for HEAD. Other methods get 405 with an Allow
** header; paths outside the route table get 404. Not for: content decisions (handlers).
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_common.h" /* WIKI_ROUTE_PREFIX */
#include "app/handlers.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"

namespace {

/* Each request is a process; a large, fully buffered stdout keeps write calls few. */
constexpr size_t kStdoutBufferSize = 64 * 1024;
char s_stdout_buffer[kStdoutBufferSize];

constexpr const char *kServedMethods[] = {"GET", "HEAD"};
constexpr const char *kAllowHeader = "Allow: GET, HEAD";
constexpr int kMethodNotAllowedStatus = 405;
constexpr const char *kMethodNotAllowed = "Method Not Allowed";

constexpr int kNotFoundStatus = 404;
constexpr const char *kNotFound = "Not Found";
constexpr const char *kNotFoundBody =
    "<h1>Not Found</h1><p>There is no such page. <a href=\"/\">Return to Main Page</a></p>";

/* The program that answers full-text queries; it sits beside wiki.cgi. */
constexpr const char *kFulltextProgram = "wiki-fulltext";
constexpr size_t kProgramPathSize = 4096;
constexpr const char *kImagePrefix = "/I/";
/* No route reads a request body; up to this much is taken off standard input and dropped. */
constexpr size_t kDiscardedBodyLimit = 8 * 1024 * 1024;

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
    return 0;
}

[[noreturn]] void answer_not_found() {
    if (is_json_request()) cgi_die_json(kNotFoundStatus, kNotFound);
    cgi_die_html(kNotFoundStatus, kNotFound, kNotFoundBody);
}

/* The rest of path after prefix, or null when path does not start with it. */
const char *after_prefix(const char *path, const char *prefix) {
    size_t len = strlen(prefix);
    return strncmp(path, prefix, len) == 0 ? path + len : nullptr;
}

int route_search() {
    char program[kProgramPathSize];
    if (plat_executable_dir(program, sizeof program) != 0) return handle_search();
    const size_t used = strlen(program);
    if (snprintf(program + used, sizeof program - used, "/%s", kFulltextProgram) >=
        static_cast<int>(sizeof program - used))
        return handle_search();
    return handle_search_via(program);
}

/* A request for the program itself (no path info) is the home page. */
int route(const char *path) {
    if (path[0] == '\0' || strcmp(path, "/") == 0) return handle_index();
    if (const char *title = after_prefix(path, WIKI_ROUTE_PREFIX)) return handle_wiki(title);
    if (strcmp(path, "/search") == 0) return route_search();
    if (strcmp(path, "/random") == 0) return handle_random();
    if (const char *image = after_prefix(path, kImagePrefix)) return handle_image(image);
    answer_not_found();
}

} // namespace

int main() {
    setvbuf(stdout, s_stdout_buffer, _IOFBF, sizeof s_stdout_buffer);
    /* The engine never seeds; without this every process would pick the same "random" page. */
    srand(plat_entropy_seed());
    cgi_discard_body(kDiscardedBodyLimit);

    int rc = is_served_method(cgi_method()) ? route(cgi_path_info()) : answer_method_not_allowed();
    fflush(stdout);
    return rc;
}
