/*
** wk_bytes.h — the engine's byte-string helpers, below every subsystem: bounded copy and
** formatting, HTML, URL and JSON escaping, trimming, path joining, substring search, ASCII case
** folding and little-endian loads.
**
** None of it keeps state, knows about CGI, pages, archives or the file system, or allocates
** (except the two _dup helpers). Only ASCII bytes are ever replaced or folded; UTF-8 sequences
** pass through untouched (url_encode alone encodes them). Usable from C and C++.
*/
#ifndef WIKI_WK_BYTES_H
#define WIKI_WK_BYTES_H

#include <stddef.h>
#include <stdint.h>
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
** after the page route, where "/" must stay a separator. Same capacity rule and null handling. */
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

/* ---- ASCII case ------------------------------------------------------------------------------ */

/* c with A-Z folded to a-z; every other byte (UTF-8 included) as it is, whatever the locale. */
static inline char wk_ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
}

/* The 64-bit FNV-1a hash of the n bytes at s: names one cache file per folder path. */
uint64_t wk_hash64(const char *s, size_t n);

/* The same hash carried on over n more bytes: wk_hash64_more(wk_hash64(a), b) hashes a then b. */
uint64_t wk_hash64_more(uint64_t h, const void *s, size_t n);

/* Folds the n bytes at s to lower case in place (ASCII only). Null s: nothing. */
void wk_ascii_lower_n(char *s, size_t n);

/* 1 when the n bytes at a and b are equal ignoring ASCII case, else 0. */
int wk_ascii_equal_nocase(const char *a, const char *b, size_t n);

/* ---- Little-endian loads ------------------------------------------------------------------- */

/* The unsigned integer stored little-endian at p (2, 4 or 8 bytes, any alignment). Spelled as
** byte arithmetic so that it reads the same on every host. */
static inline uint16_t wk_load_le16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static inline uint32_t wk_load_le32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint64_t wk_load_le64(const unsigned char *p)
{
    return (uint64_t)wk_load_le32(p) | ((uint64_t)wk_load_le32(p + 4) << 32);
}

/* The unsigned integer stored little-endian in the width bytes at p (1 to 8), for tables whose
** width is chosen at run time. A width above 8 reads 8 bytes. */
static inline uint64_t wk_load_le(const unsigned char *p, unsigned width)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < width && i < 8; i++)
        value |= (uint64_t)p[i] << (8 * i);
    return value;
}

/* Stores value little-endian in the width bytes at p (1 to 8): what wk_load_le reads back. */
static inline void wk_store_le(unsigned char *p, uint64_t value, unsigned width)
{
    for (unsigned i = 0; i < width && i < 8; i++)
        p[i] = (unsigned char)(value >> (8 * i));
}

#ifdef __cplusplus
}

#include <string>
#include <string_view>

/* Appends s to *out with &, <, >, " and ' written as html_escape writes them. */
void wk_html_escape_append(std::string_view s, std::string *out);

/* s with each %XX escape (two hex digits) decoded; every other byte, a lone "%" among them, as
** it is. */
std::string wk_percent_decoded(std::string_view s);

/* A copy of s with A-Z folded to a-z (wk_ascii_lower). */
inline std::string wk_ascii_lowered(std::string_view s)
{
    std::string out(s);
    wk_ascii_lower_n(out.data(), out.size());
    return out;
}
#endif

#endif /* WIKI_WK_BYTES_H */
