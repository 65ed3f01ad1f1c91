/*
** wk_cgi.h — byte-string helpers shared by the whole engine, and the CGI request/response layer.
**
** The first half is escaping (HTML, URL, JSON), bounded copying and formatting, trimming, path
** joining and substring search; none of it keeps state. The second half is the engine's whole
** contact with the Common Gateway Interface: request variables, query parameters (decoded into
** an eight-slot ring), header lines ending in CR LF, redirects and error responses (returning,
** or ending the process). Nothing here allocates except the two _dup helpers.
*/
#ifndef WIKI_WK_CGI_H
#define WIKI_WK_CGI_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Bounded copy --------------------------------------------------------------------------- */

/* Copies at most size - 1 bytes of src into dst and always terminates dst when size is not 0.
** A null dst or a size of 0 writes nothing; a null src leaves dst empty. */
void wk_strlcpy(char *dst, const char *src, size_t size);

/* ---- Escaping ------------------------------------------------------------------------------- */

/* HTML-escapes src (& < > " ' become entities) into dst of size bytes. Stops before an input byte
** unless at least 7 bytes are still free, so an entity is never cut; always terminates dst.
** Null dst or size 0: nothing written. Null src: dst becomes "". */
void html_escape(const char *src, char *dst, size_t size);

/* Writes src HTML-escaped to out. Null out or null src: nothing. */
void html_escape_f(FILE *out, const char *src);

/* Returns a new malloc'ed HTML-escaped copy of src (a copy of "" for null), null when out of
** memory. The caller frees it. Never truncates. */
char *html_escape_dup(const char *src);

/* Decodes "+" to space and "%XY" to one byte (via strtol, so malformed pairs still consume three
** bytes) into dst of size bytes; stops when size - 1 bytes have been written; always terminates.
** Decoding in place (src == dst) is allowed. Null dst or size 0: nothing. Null src: "". */
void url_decode(const char *src, char *dst, size_t size);

/* Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ as "%XY" (upper-case hex) into dst of size
** bytes; stops before an input byte unless at least 5 bytes are free, so a triple is never cut.
** Null dst or size 0: nothing. Null src: "". */
void url_encode(const char *src, char *dst, size_t size);

/* Like url_encode, but "/" is also kept as it is: for the path part of a link such as the name
** after "/wiki/", where "/" must stay a separator. Same capacity rule and null handling. */
void url_encode_path(const char *src, char *dst, size_t size);

/* Writes src escaped for the inside of a JSON string to out. Null out or null src: nothing. */
void json_escape_f(FILE *out, const char *src);

/* Returns a new malloc'ed JSON-escaped copy of src (a copy of "" for null), null when out of
** memory. The caller frees it. */
char *json_escape_dup(const char *src);

/* ---- Formatting and strings ----------------------------------------------------------------- */

/* vsnprintf into buf of size bytes; returns the length the complete output has. */
int wk_snprintf(char *buf, size_t size, const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Overwrites trailing white space of s with NULs, in place. Null: nothing. */
void wk_rtrim(char *s);

/* Joins base and rel into dst of size bytes with one separator between them; cuts, never
** overflows. Rules for empty and null parts are those of the notes library's callers. */
void wk_path_join(char *dst, size_t size, const char *base, const char *rel);

/* First position of needle in haystack ignoring ASCII case; the haystack itself for an empty
** needle; null when not found or when either argument is null. */
const char *wk_strcasestr(const char *haystack, const char *needle);

/* First occurrence of needle (nlen bytes) in haystack (hlen bytes); null when nlen is 0, larger
** than hlen, not found, or either pointer is null. */
const void *wk_memmem(const void *haystack, size_t hlen, const void *needle, size_t nlen);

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

/* Starts a new request in a program that answers many: the query ring starts again at its first
** slot, so no value of an earlier request is handed out or relied on. */
void cgi_request_begin(void);

/* ---- CGI response --------------------------------------------------------------------------- */

void wk_stdout_bin(void);                       /* binary standard output, once per process */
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
