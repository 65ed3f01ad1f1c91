/*
** request.h — the one request path of wiki.cgi, whichever way the request arrived (a process per
** request under CGI, or one of many in a FastCGI worker): per-request state reset, the method
** check, the request's context built once, the route's handler, the context released.
**
** Not for: how a request arrives or where its answer goes (cgi_main.cpp and fcgi_main.cpp make
** the request value; nothing below them reads the process environment or standard output).
*/
#ifndef WIKI_REQUEST_H
#define WIKI_REQUEST_H

#include "app/context.h"
#include "app/handlers.h"
#include "web/wk_cgi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the front controller serves requests. */
typedef struct wiki_front {
    wiki_kept_archive *kept; /* the archive kept between requests, or null (one request) */
    wiki_handover handover;  /* how a full-text query reaches wiki-fulltext */
} wiki_front;

/* Answers req (its variables REQUEST_METHOD, PATH_INFO, SCRIPT_NAME, QUERY_STRING, ...) on
** req->out: starts its state afresh (the kept archive's and the thread's last error), answers
** 405 to methods other than GET and HEAD, routes the path to its handler with the request's
** context, and 404 to paths outside the routes. Always writes one complete answer and returns
** WIKI_ANSWERED; never ends the process. A null front serves as one request per process. */
int wiki_answer_request(const wiki_front *front, const cgi_request *req);

/* Answers req as wiki_answer_request does, from the notes folder at root whatever else it holds:
** the notes book of a library, whose request carries the book's prefix in SCRIPT_NAME. Searches are
** answered by the notes themselves: the search server and the full-text program, asked about the
** folder, would take it for the library. */
int wiki_answer_notes(const wiki_front *front, const cgi_request *req, const char *root);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_REQUEST_H */
