/*
** wk_fcgi.cpp — FastCGI requests through libfcgi, handed to the program as request values: the
** request's parameters (then the program's own variables) and a stream writing into the request's
** output (see wk_fcgi.h). Not for: what is answered.
*/
#include "web/wk_fcgi.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <fcgiapp.h>

#include "platform/platform.h"

namespace {

/* The answer is gathered in a buffer of this size before it goes to the library's stream, so a
** page costs a few calls into the library, not one per fputs. */
constexpr size_t kOutputBufferSize = 64 * 1024;

size_t write_to_request(void *cookie, const char *data, size_t n) {
    FCGX_Stream *out = static_cast<FCGX_Stream *>(cookie);
    size_t done = 0;
    while (done < n) {
        /* FCGX_PutStr takes an int count. */
        const size_t piece = n - done < (1u << 30) ? n - done : (1u << 30);
        const int put = FCGX_PutStr(data + done, static_cast<int>(piece), out);
        if (put < 0 || static_cast<size_t>(put) != piece) return done;
        done += piece;
    }
    return done;
}

} // namespace

struct wk_fcgi_session {
    FCGX_Request request;
    bool open = false;                 /* a request is being answered */
    FILE *request_out = nullptr;       /* the stream into the request's output */
    std::vector<char *> environment;   /* the request's parameters, then the program's own */
    char buffer[kOutputBufferSize];
};

/* libfcgi's own test (FCGX_IsCGI) is this one, but it first initialises the library, which
** installs signal handlers a CGI request never needs: six system calls on every request. */
int wk_fcgi_started_by_server(void) { return plat_stdin_is_listening_socket(); }

wk_fcgi_session *wk_fcgi_open(void) {
    if (FCGX_Init() != 0) return nullptr;
    wk_fcgi_session *session = new (std::nothrow) wk_fcgi_session;
    if (!session) return nullptr;
    if (FCGX_InitRequest(&session->request, 0, 0) != 0) {
        delete session;
        return nullptr;
    }
    return session;
}

int wk_fcgi_accept(wk_fcgi_session *session, cgi_request *req) {
    if (!session || !req) return -1;
    wk_fcgi_finish(session);
    if (FCGX_Accept_r(&session->request) != 0) return -1;
    session->request_out = plat_writer_stream(session->request.out, write_to_request);
    if (!session->request_out) {
        FCGX_Finish_r(&session->request);
        return -1;
    }
    setvbuf(session->request_out, session->buffer, _IOFBF, sizeof session->buffer);
    /* The request's parameters first, so they win; the program's own variables after them, so
    ** settings given to the worker when it was started (WIKI_PATH, say) are read as well. */
    session->environment.clear();
    for (char **p = session->request.envp; p && *p; ++p) session->environment.push_back(*p);
    for (char *const *p = plat_environment(); p && *p; ++p) session->environment.push_back(*p);
    session->environment.push_back(nullptr);
    req->env = session->environment.data();
    req->out = session->request_out;
    session->open = true;
    return 0;
}

void wk_fcgi_finish(wk_fcgi_session *session) {
    if (!session || !session->open) return;
    fclose(session->request_out); /* flushes the rest into the request */
    session->request_out = nullptr;
    FCGX_Finish_r(&session->request);
    session->open = false;
}

void wk_fcgi_close(wk_fcgi_session *session) {
    if (!session) return;
    wk_fcgi_finish(session);
    FCGX_Free(&session->request, 1);
    delete session;
}
