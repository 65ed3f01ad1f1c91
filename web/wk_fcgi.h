/*
** wk_fcgi.h — the FastCGI side of the request layer: a program started by a FastCGI server
** answers request after request in one process, each through the same CGI helpers (wk_cgi.h).
**
** While a request is being answered its parameters are the process environment, ahead of the
** variables the program was started with (so cgi_env and getenv read them) and its output stream is standard output (so the handlers write to stdout as
** under CGI); between requests both are the program's own again. Not for: routing (app/).
*/
#ifndef WIKI_WK_FCGI_H
#define WIKI_WK_FCGI_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when this process was started by a FastCGI server (its standard input is the listening
** socket), 0 when it runs as a CGI program. */
int wk_fcgi_started_by_server(void);

typedef struct wk_fcgi_session wk_fcgi_session;

/* Prepares to accept requests on standard input. Null when the library cannot start. */
wk_fcgi_session *wk_fcgi_open(void);

/* Waits for the next request, then points the environment and standard output at it. 0, or -1
** when no more requests will come (the server closed the socket or asked the program to stop). */
int wk_fcgi_accept(wk_fcgi_session *session);

/* Sends what is left of the answer, points the environment and standard output back at the
** program's own, and ends the request. Does nothing when no request is open. */
void wk_fcgi_finish(wk_fcgi_session *session);

/* Ends any open request and releases the session; null does nothing. */
void wk_fcgi_close(wk_fcgi_session *session);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_WK_FCGI_H */
