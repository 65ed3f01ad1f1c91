/*
** fulltext_main.cpp — the front controller of wiki-fulltext, which answers full-text queries.
**
** Run without arguments, it answers one request: wiki.cgi replaces itself with this program for
** a search the archive's full-text index can answer, so the request (method, path, query) is
** already checked and routed; this program only answers it.
**
** Run as "wiki-fulltext --serve SOCKET", it is the search server: it stays running, listens on
** the local socket SOCKET (for the same user only) and answers the queries wiki.cgi asks it there
** (WIKI_SEARCH_SOCKET), about the content path wiki.cgi resolved and sends with each question
** (never one a variable names), one at a time, keeping the search library loaded and the last archive
** open (reopened when the file at its path changes). It answers the searches of a notes folder
** too, from the folder's words kept in memory under a watch. It ends on SIGTERM or SIGINT.
**
** It is a program of its own because the search library is a shared library: loading it costs
** every process that links it, and only full-text searches need it.
*/
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/context.h"
#include "app/fulltext_search.h"
#include "app/handlers.h"
#include "archive/zim_serving.h"
#include "notes/markdown.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"
#include "web/wk_local.h"

namespace {

constexpr size_t kStdoutBufferSize = 64 * 1024;
char s_stdout_buffer[kStdoutBufferSize];
constexpr const char *kServeOption = "--serve";
constexpr int kUsageStatus = 2;

/* The query now in the environment, against the archive kept between queries (or none), about
** the content at content_path when the asking program named it. */
int answer_query(wiki_kept_archive *kept, const char *content_path) {
    cgi_request_begin();
    zim_clear_error(kept ? kept->zim : nullptr);
    const cgi_request req = {plat_environment(), stdout};
    wiki_context ctx;
    wiki_init_context_at(&ctx, &req, kept, content_path);
    const int rc = handle_search_fulltext(&req, &ctx);
    wiki_free_context(&ctx);
    return rc;
}

volatile sig_atomic_t s_stop = 0;
volatile sig_atomic_t s_answering = 0;
const char *s_socket_path = nullptr;

/* Between queries the server ends at once (nothing is lost, and a wait that began just after a
** check of the flag cannot keep it waiting); during one it ends after the answer. */
void on_stop() {
    s_stop = 1;
    if (s_answering) return;
    plat_remove_file(s_socket_path);
    plat_exit_now(0);
}

int serve(const char *socket_path) {
    wk_local_session *session = wk_local_open(socket_path);
    if (!session) {
        fprintf(stderr, "wiki-fulltext: cannot listen on %s (in use, or no permission)\n",
                socket_path);
        return 1;
    }
    /* Only once the socket is this server's: never remove one another server listens on. */
    s_socket_path = socket_path;
    plat_on_stop_request(on_stop);
    wiki_kept_archive kept = {};
    notes_keep_index(1);
    fulltext_keep_indexes(1);
    while (!s_stop && wk_local_accept(session) == 0) {
        s_answering = 1;
        answer_query(&kept, wk_local_content_path(session));
        wk_local_finish(session);
        s_answering = 0;
    }
    wiki_kept_archive_release(&kept);
    wk_local_close(session);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], kServeOption) == 0) return serve(argv[2]);
    if (argc != 1) {
        fprintf(stderr, "usage: wiki-fulltext              (one query, as a CGI program)\n"
                        "       wiki-fulltext --serve SOCKET  (the search server)\n");
        return kUsageStatus;
    }
    setvbuf(stdout, s_stdout_buffer, _IOFBF, sizeof s_stdout_buffer);
    const int rc = answer_query(nullptr, nullptr);
    fflush(stdout);
    return rc;
}
