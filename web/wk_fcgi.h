/*
** wk_fcgi.h — the FastCGI side of the request layer: a program started by a FastCGI server
** answers request after request in one process, each handed over as a request value (wk_cgi.h:
** its variables and the stream of its answer), as a CGI program's one request is.
**
** A request's variables are its parameters, ahead of the variables the program was started with
** (so settings given to the worker, WIKI_PATH say, are read as well); its stream writes into the
** request's output. Nothing of the process (its environment, its standard output) is touched.
** Not for: routing (app/).
*/
#ifndef WIKI_WK_FCGI_H
#define WIKI_WK_FCGI_H

#include "web/wk_cgi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when this process was started by a FastCGI server (its standard input is the listening
** socket), 0 when it runs as a CGI program. */
int wk_fcgi_started_by_server(void);

typedef struct wk_fcgi_session wk_fcgi_session;

/* Prepares to accept requests on standard input. Null when the library cannot start. */
wk_fcgi_session *wk_fcgi_open(void);

/* Waits for the next request and fills *req with it: its variables and its answer's stream, both
** valid until wk_fcgi_finish. 0, or -1 when no more requests will come (the server closed the
** socket or asked the program to stop). */
int wk_fcgi_accept(wk_fcgi_session *session, cgi_request *req);

/* Sends what is left of the answer and ends the request. Does nothing when no request is open. */
void wk_fcgi_finish(wk_fcgi_session *session);

/* Ends any open request and releases the session; null does nothing. */
void wk_fcgi_close(wk_fcgi_session *session);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_WK_FCGI_H */
