/*
** handlers.h — the wiki application's route handlers: each answers one route from the request's
** context (context.h), which the program's entry builds once per request and hands in.
**
** A handler reads its content from the context's source, makes its links from the context's
** routes, reads the request only through req and writes one complete response to req->out, and
** returns WIKI_ANSWERED; it never ends the process, so the same handlers
** serve a process per request (CGI) and a persistent program (FastCGI). It leaves the context to
** its caller, which frees it after the answer. title and name are already percent-decoded.
*/
#ifndef WIKI_HANDLERS_H
#define WIKI_HANDLERS_H

#include "app/context.h"
#include "web/wk_cgi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a handler returns: the answer is written in full (whatever its HTTP status). */
#define WIKI_ANSWERED 0

int handle_index(const cgi_request *req, const wiki_context *ctx);
/* An empty title answers as handle_index. */
int handle_wiki(const cgi_request *req, const wiki_context *ctx, const char *title);
int handle_search(const cgi_request *req, const wiki_context *ctx);

/* How a query for the full-text program is handed over (handle_search_via). */
typedef enum wiki_handover {
    WIKI_HANDOVER_REPLACE, /* the program replaces this process (one request per process) */
    WIKI_HANDOVER_PIPE     /* the program runs beside this one and its answer is copied out */
} wiki_handover;

/* handle_search, except that a query the archive's full-text index can answer is handed over to
** fulltext_program (path of the program, or null for none), which then answers the request. When
** it cannot be started (or, piped, answers nothing) the title search answers as usual. */
int handle_search_via(const cgi_request *req, const wiki_context *ctx, const char *fulltext_program,
                      wiki_handover how);
/* Has someone else answer a search across the library at the folder library: the search server
** (asked about the folder's absolute path with chosen, the books the request chose as
** library_search.h encodes them), else fulltext_program as handle_search_via has it answer. 1
** when answered; 0 when nobody could, and then nothing has been written. */
int wiki_search_library_elsewhere(const cgi_request *req, const char *library, const char *chosen,
                                  const char *fulltext_program, wiki_handover how);
/* The path of the full-text program, beside this program, into path (size bytes; this
** program's folder is looked up once). 0, or -1 when it does not fit or this program's folder is
** unknown. */
int wiki_fulltext_program_path(char *path, size_t size);
/* The full-text answer (handle_search_fulltext.cpp, linked only into that program): ranked hits
** with snippets from the archive's index, paged by "start"; the title search of handle_search
** when the source has no usable index. */
int handle_search_fulltext(const cgi_request *req, const wiki_context *ctx);
/* The search across the library of ctx (ctx->library set) in that program: the chosen books'
** indexes ranked as one with the title matches of those without (library_search.h writes it).
** chosen: the books as the asking program chose them (the search server's question); null: as the
** request's own query chooses them (the program started for the request). */
int handle_library_search_fulltext(const cgi_request *req, const wiki_context *ctx,
                                   const char *chosen);
int handle_random(const cgi_request *req, const wiki_context *ctx);
int handle_image(const cgi_request *req, const wiki_context *ctx, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_HANDLERS_H */
