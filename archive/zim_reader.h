/*
** zim_reader.h — the public API of the archive reader: the fifteen exported zim_ functions and
** the public, unexported link rewriter.
**
** A zim_archive is an opaque handle onto one open archive; entries and search hits are plain
** records whose storage the caller provides. Every function returns 0 for success and -1 for
** failure (or a null pointer, or a count that is 0); only opening and blob reading leave a
** message, readable through zim_last_error for the calling thread (the engine also keeps each
** handle's own, see zim_serving.h). Buffers handed out are malloc'ed and freed by the
** caller with free. A handle is used by one thread at a time.
*/
#ifndef WIKI_ZIM_READER_H
#define WIKI_ZIM_READER_H

#include <stddef.h>
#include <stdint.h>

#include "base/search_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZIM_API __attribute__((visibility("default")))
#else
#define ZIM_API
#endif

typedef struct zim_archive zim_archive;

/* Longest URL and title an entry record holds, terminator included. */
#define ZIM_NAME_SIZE 512
/* Mime number that marks a redirect entry. */
#define ZIM_REDIRECT_MIME 0xFFFFu

/* One directory entry as stored. The namespace field is called namespace_ because "namespace" is
** reserved in C++. Fields a kind of entry does not carry read 0. */
typedef struct zim_entry {
    uint16_t mimetype;      /* 0xFFFF for a redirect */
    uint8_t parameter_len;
    char namespace_;
    uint32_t revision;
    uint32_t cluster_number; /* content entries */
    uint32_t blob_number;    /* content entries */
    uint32_t redirect_index; /* redirects */
    char url[ZIM_NAME_SIZE];   /* without namespace, at most 511 bytes */
    char title[ZIM_NAME_SIZE]; /* a copy of url when the stored title is empty */
} zim_entry;

/* ---- Handle and header ---------------------------------------------------------------------- */

/* Opens the archive at path: reads the 80-byte header and the MIME list, nothing else.
** Returns a new handle, or null with the last-error text set. Release with zim_close. */
ZIM_API zim_archive *zim_open(const char *path);

/* Releases the handle and everything it owns; null does nothing. */
ZIM_API void zim_close(zim_archive *archive);

/* The message of the calling thread's last failure, on any handle or none ("" before the first);
** never null; valid for the life of the thread; only failures change it. Another thread's
** failures never show here. */
ZIM_API const char *zim_last_error(void);

ZIM_API uint32_t zim_article_count(const zim_archive *archive);       /* 0 for null */
ZIM_API uint32_t zim_cluster_count(const zim_archive *archive);       /* 0 for null */
ZIM_API uint32_t zim_get_main_page_index(const zim_archive *archive); /* 0xFFFFFFFF for null */

/* The MIME type with number index, owned by the handle; "application/octet-stream" when the
** handle is null or the number is not in the list. */
ZIM_API const char *zim_get_mimetype(const zim_archive *archive, uint16_t index);

/* ---- Directory entries ------------------------------------------------------------------------ */

/* Reads entry number index as stored (a redirect is not followed). 0 or -1. */
ZIM_API int zim_read_entry_by_index(zim_archive *archive, uint32_t index, zim_entry *entry);

/* Finds url (optionally prefixed "/", "ns/" or "/ns/") in namespace ns by bisection, then by a
** case-insensitive scan of the first 10,000 entries; follows redirects. 0 or -1. */
ZIM_API int zim_find_by_url(zim_archive *archive, char ns, const char *url, zim_entry *entry);

/* Finds an entry by exact title through the title list, then as a URL in 'C' and 'A'; follows
** redirects. 0 or -1. */
ZIM_API int zim_find_by_title(zim_archive *archive, const char *title, zim_entry *entry);

/* ---- Blobs ------------------------------------------------------------------------------------ */

/* Reads blob blob_number of cluster cluster_number into a new buffer (the blob plus one NUL byte;
** *out_len excludes the NUL). 0, or -1 with the outputs untouched and usually a message set. */
ZIM_API int zim_read_blob(zim_archive *archive, uint32_t cluster_number, uint32_t blob_number,
                          unsigned char **out_data, size_t *out_len);

/* ---- Content ---------------------------------------------------------------------------------- */

/* Rewrites an article's internal links to the article route and image sources to the image route
** of a site at the root of its server. Returns a new NUL-terminated buffer (length in *out_length
** when not null), or null for null/empty input or when out of memory. Public, but not exported
** from the shared library. Defined with the routes (app/), which spell them. */
char *zim_rewrite_wiki_links(const char *html, size_t length, size_t *out_length);

/* Finds url (a URL or title text) in 'C' then 'A', then again with spaces as '_'; returns its
** HTML rewritten as zim_rewrite_wiki_links rewrites it (defined with the routes, app/) in *out_html (caller frees), its length in *out_length (optional) and its title
** in out_title (optional). 0 or -1. */
ZIM_API int zim_read_article_html(zim_archive *archive, const char *url, char **out_html,
                                  size_t *out_length, char *out_title, size_t title_size);

/* Finds url in 'C' then 'I' and returns its bytes (plus a NUL) in *out_data (caller frees), their
** count in *out_length and its MIME type in out_mime (optional, cut to fit). 0 or -1. */
ZIM_API int zim_read_image(zim_archive *archive, const char *url, unsigned char **out_data,
                           size_t *out_length, char *out_mime, size_t mime_size);

/* ---- Discovery -------------------------------------------------------------------------------- */

/* Collects up to max_results pages (see zim_entry_is_page) whose URL or title begins with query,
** one hit per entry, each with its title, `url` "/wiki/" followed by the entry's URL and
** `snippet` "Wikipedia article for " followed by its title (each cut to 255 bytes). Returns the
** count; 0 for invalid arguments. */
ZIM_API int zim_search(zim_archive *archive, const char *query, search_result *results,
                       int max_results);

/* Picks a random page (see zim_entry_is_page), every page equally likely, with rand().
** The outputs are optional. 0, or -1 when there is no page. Never seeds the generator. */
ZIM_API int zim_get_random_article(zim_archive *archive, char *url_out, size_t url_size,
                                   char *title_out, size_t title_size);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_ZIM_READER_H */
