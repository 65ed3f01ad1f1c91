/*
** cgi_main.cpp — the entry of wiki.cgi. Started by a FastCGI server (standard input is then the
** server's socket) it serves request after request (fcgi_main.cpp); otherwise it answers the one
** CGI request in its environment and ends. Both go through the same request path (request.h).
*/
#include <cstdio>

#include "app/fcgi_main.h"
#include "app/request.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"
#include "web/wk_fcgi.h"

namespace {

/* Each request is a process; a large, fully buffered stdout keeps write calls few. */
constexpr size_t kStdoutBufferSize = 64 * 1024;
char s_stdout_buffer[kStdoutBufferSize];

/* No route reads a request body; up to this much is taken off standard input and dropped. */
constexpr size_t kDiscardedBodyLimit = 8 * 1024 * 1024;

int serve_cgi() {
    setvbuf(stdout, s_stdout_buffer, _IOFBF, sizeof s_stdout_buffer);
    cgi_discard_body(kDiscardedBodyLimit);
    const wiki_front one_request = {nullptr, WIKI_HANDOVER_REPLACE};
    const cgi_request req = {plat_environment(), stdout};
    const int rc = wiki_answer_request(&one_request, &req);
    fflush(stdout);
    return rc;
}

} // namespace

int main() { return wk_fcgi_started_by_server() ? wiki_serve_fastcgi() : serve_cgi(); }
