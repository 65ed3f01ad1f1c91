/*
** wk_cgi.h — the CGI request/response layer: the engine's whole contact with the Common Gateway
** Interface: request variables, query parameters (decoded into an eight-slot ring), header lines
** ending in CR LF, redirects and error responses.
**
** The byte-string helpers (escaping, bounded copy, joining, searching) live below in
** base/wk_bytes.h; this header includes it so that every page writer has both at hand. Error
** responses come in two forms: returning (cgi_error_*), or ending the process (cgi_die_*).
** Nothing here allocates except the _dup helpers.
*/
#ifndef WIKI_WK_CGI_H
#define WIKI_WK_CGI_H

#include <stddef.h>
#include <stdio.h>

#include "base/wk_bytes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- CGI request ---------------------------------------------------------------------------- */

/* The value of variable name when set and non-empty, else fallback (which may be null). */
const char *cgi_env(const char *name, const char *fallback);
const char *cgi_method(void);       /* REQUEST_METHOD, or "GET" */
const char *cgi_path_info(void);    /* PATH_INFO, or "" */
int cgi_is_post(void);              /* 1 when REQUEST_METHOD is exactly "POST" */
const char *cgi_content_type(void); /* CONTENT_TYPE, or "" */

/* Reads and drops the request body announced by CONTENT_LENGTH, at most limit bytes. A gateway
** that feeds the body to the program's standard input (fcgiwrap, for one) reports a failed
** request when the program exits before taking it, so even answers that ignore the body read it.
** Returns the number of bytes dropped. */
size_t cgi_discard_body(size_t limit);

/* The decoded value of query parameter name (first match wins), "" for a parameter present
** without "=", or null when absent. The value lives in one of eight 1024-byte ring buffers and
** survives seven further successful lookups; callers never free it. */
const char *cgi_query(const char *name);

/* One request as a value: its variables and where its answer goes. What the application's code
** reads instead of the process environment and standard output, so that a handler can answer a
** request built in memory and a program that answers many needs no process globals swapped. */
typedef struct cgi_request {
    char *const *env; /* "NAME=value" strings, ending with a null pointer */
    FILE *out;        /* the answer's stream */
} cgi_request;

/* The value of variable name in req when set and non-empty, else fallback (which may be null).
** The first of several equal names wins. Null req, env or name: fallback. */
const char *cgi_request_var(const cgi_request *req, const char *name, const char *fallback);

/* The decoded value of query parameter name of req's QUERY_STRING (first match wins, raw value
** cut at 1023 bytes as cgi_query cuts it) into dst of size bytes: 1, or 0 (dst emptied) when the
** parameter is absent. A parameter present without "=" is "". Reads no process state. */
int cgi_request_query(const cgi_request *req, const char *name, char *dst, size_t size);

/* Starts a new request in a program that answers many: the query ring starts again at its first
** slot, so no value of an earlier request is handed out or relied on. */
void cgi_request_begin(void);

/* ---- CGI response --------------------------------------------------------------------------- */

void wk_stdout_bin(void);                       /* binary standard output, once per process */

/* Each writer below comes in two forms: on standard output, and with _f on the stream out (the
** one a cgi_request carries). The _f forms are what the application uses. */
void cgi_header_html_f(FILE *out);
void cgi_header_json_f(FILE *out);
void cgi_header_text_f(FILE *out);
void cgi_header_status_f(FILE *out, int status, const char *reason);
void cgi_header_ct_f(FILE *out, const char *mime);
void cgi_header_extra_f(FILE *out, const char *line);
void cgi_headers_end_f(FILE *out);
void cgi_header_redirect_f(FILE *out, const char *location);
void cgi_error_text_f(FILE *out, int status, const char *message);
void cgi_error_html_f(FILE *out, int status, const char *reason, const char *body_html);
void cgi_error_json_f(FILE *out, int status, const char *message);

void cgi_header_html(void);                     /* Content-Type: text/html; charset=utf-8 */
void cgi_header_json(void);                     /* Content-Type: application/json; charset=utf-8 */
void cgi_header_text(void);                     /* Content-Type: text/plain; charset=utf-8 */
void cgi_header_status(int status, const char *reason); /* Status: %d %s */
void cgi_header_ct(const char *mime);           /* Content-Type: %s */
void cgi_header_extra(const char *line);        /* one complete header line */
void cgi_headers_end(void);                     /* empty line, then flush */
void cgi_header_redirect(const char *location); /* 302 Found + Location + empty line, flush */

/* Complete error responses that return: each writes status, content type, empty line and body
** (text: the message and a line feed; HTML: a one-line page titled by the reason, "Error" when
** null, around body_html; JSON: {"error":"<message>"} with reason "Error"), and flushes. What a
** handler answers with; the program goes on to its next request or to its end. */
void cgi_error_text(int status, const char *message);
void cgi_error_html(int status, const char *reason, const char *body_html);
void cgi_error_json(int status, const char *message);

/* The same responses for callers that end with them: each then ends the process with exit
** status 0. */
void cgi_die_text(int status, const char *message)
#ifdef __GNUC__
    __attribute__((noreturn))
#endif
    ;
void cgi_die_html(int status, const char *reason, const char *body_html)
#ifdef __GNUC__
    __attribute__((noreturn))
#endif
    ;
void cgi_die_json(int status, const char *message)
#ifdef __GNUC__
    __attribute__((noreturn))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* WIKI_WK_CGI_H */
