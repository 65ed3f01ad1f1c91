/*
** wk_http.h — HTTP semantics of answers that show stored content: strong validators (ETag) and
** conditional requests (If-None-Match -> 304), byte ranges (Range, If-Range -> 206 with one range
** or multipart/byteranges, 416 when nothing can be served), and writing such an answer's head and
** body to the request's stream through the CGI layer (RFC 9110).
**
** Nothing here knows where the bytes come from: a body is either a buffer in memory or a region
** of a file read in pieces, so a large stored blob is streamed and never copied whole. Not for:
** deciding what an answer contains (app/) or reading archives (archive/).
*/
#ifndef WIKI_WK_HTTP_H
#define WIKI_WK_HTTP_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"
#include "web/wk_cgi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Validators ---------------------------------------------------------------------------- */

/* Room for any ETag wk_etag_build writes, quotes and terminator included. */
#define WK_ETAG_SIZE 96
/* Most identity words one ETag carries. */
#define WK_ETAG_MAX_PARTS 4

/* Forms of one piece of content; each gets its own ETag. */
#define WK_FORM_HTML 'h'
#define WK_FORM_JSON 'j'
#define WK_FORM_RAW 'r'

/* Writes the strong entity tag "\"<form>-<hex>-<hex>...\"" of the count words of parts (at most
** WK_ETAG_MAX_PARTS) into dst of size bytes (WK_ETAG_SIZE is always enough). The words say what
** the content is (an archive's UUID and entry, a file's inode, size and time); equal words give
** equal tags. Returns 0, or -1 (dst emptied when size is not 0) for bad arguments. */
int wk_etag_build(char *dst, size_t size, char form, const uint64_t *parts, size_t count);

/* 1 when an If-None-Match field value matches etag under the weak comparison RFC 9110 asks for:
** "*", or any listed tag with the same opaque text (a W/ prefix ignored). A tag that a
** compressing server extended with its coding ("-gzip", "-br", "-deflate", "-zstd") also
** matches, since those servers hand the suffixed tag back. 0 otherwise, and for null or empty
** arguments. */
int wk_etag_matches(const char *if_none_match, const char *etag);

/* The request's If-None-Match, If-Range and Range values, or null when absent. */
const char *wk_request_if_none_match(const cgi_request *req);
const char *wk_request_if_range(const cgi_request *req);
const char *wk_request_range(const cgi_request *req);

/* 1 when the request is HEAD: the answer has the headers of a GET and no body. */
int wk_request_is_head(const cgi_request *req);

/* Writes the validator lines of a cacheable answer: "ETag: <etag>" and "Cache-Control: no-cache"
** (the browser keeps its copy and asks again each time). Call between the content type and
** cgi_headers_end. */
void wk_http_validator_lines(FILE *out, const char *etag);

/* When the If-None-Match of req matches etag, writes the whole "304 Not Modified" answer (its
** ETag and Cache-Control, no body) to req->out and returns 1; else writes nothing and returns 0. */
int wk_http_answer_not_modified(const cgi_request *req, const char *etag);

/* ---- Byte ranges --------------------------------------------------------------------------- */

/* Most ranges one request may ask for; a longer list is served whole (200), as RFC 9110 allows. */
#define WK_MAX_RANGES 16

/* One satisfiable range: bytes first to last, both included, last below the length. */
typedef struct wk_byte_range {
    uint64_t first;
    uint64_t last;
} wk_byte_range;

/* What a Range field asks of a representation of a given length. */
typedef enum wk_range_outcome {
    WK_RANGE_WHOLE = 0,         /* absent, not "bytes=", malformed or too many: answer 200 */
    WK_RANGE_PARTIAL = 1,       /* ranges[0..count) to answer with 206 */
    WK_RANGE_UNSATISFIABLE = 2  /* a well-formed list none of whose ranges fits: answer 416 */
} wk_range_outcome;

/* Parses a Range field value for content of length bytes: "bytes=" then a comma-separated list of
** "first-last", "first-" and "-suffix" (white space around items allowed, empty items skipped).
** Ranges that start at or past the end are dropped; a last past the end is cut to it; a suffix
** longer than the content is the whole content. Ranges are kept in request order. Up to max of
** them land in ranges (count in *count). */
wk_range_outcome wk_parse_range(const char *value, uint64_t length, wk_byte_range *ranges,
                                size_t max, size_t *count);

/* 1 when an If-Range value lets the ranges apply: absent (null or empty), or an entity tag equal
** to etag under strong comparison. A date, or any other tag, asks for the whole content: 0. */
int wk_if_range_allows(const char *if_range, const char *etag);

/* ---- Raw answers --------------------------------------------------------------------------- */

/* Reads up to n bytes at pos of a body's source into buf; returns the count read (0 ends the
** body early, which the answer cannot repair: its length was announced). */
typedef size_t (*wk_read_fn)(void *source, uint64_t pos, void *buf, size_t n);

/* The bytes of a raw answer: data when not null, else length bytes read through read from source
** starting at base. */
typedef struct wk_body {
    const unsigned char *data;
    uint64_t length;
    wk_read_fn read;
    void *source;
    uint64_t base;
} wk_body;

/* Answers a request for raw content of type mime with etag (null: no validator, no ranges are
** honoured then): 206 (one range, or multipart/byteranges) or 416 as the Range and If-Range
** fields ask; else 200 with the whole body. Every answer carries "Accept-Ranges: bytes" and an
** exact Content-Length; HEAD gets the same head and no body. The caller answers 304 first
** (wk_http_answer_not_modified), before it reads any content. Returns 0, or -1 when the body could
** not be read to its announced end. */
int wk_http_answer_raw(const cgi_request *req, const char *mime, const char *etag,
                       const wk_body *body);

/* A wk_read_fn over a plat_file: source is the plat_file, pos an absolute file position. */
size_t wk_read_plat_file(void *source, uint64_t pos, void *buf, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_WK_HTTP_H */
