/*
** zim_serving.h — what a server needs from the archive reader beyond the exported API: finding an
** entry without reading its content (so a conditional request is answered before any cluster is
** read), a stable identity of that entry for validators, and an entry's bytes located for range
** reading: a blob of a stored cluster stays in the file and is read piece by piece, whatever its
** size; a compressed blob is decompressed once (through the cluster cache) and handed over whole.
** Also what the items of a web site are: pages or files, and whether the archive keeps the
** modern layout.
**
** Part of the engine, not exported from the shared library. Same result and ownership rules as
** zim_reader.h.
*/
#ifndef WIKI_ZIM_SERVING_H
#define WIKI_ZIM_SERVING_H

#include <stddef.h>
#include <stdint.h>

#include "archive/zim_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How an open archive reads its header, pointer lists, directory and stored clusters, decided
** once by the handle's owner, for the life of the handle, as a database decides how it pages:
**
** ZIM_READ_POSITIONED, for a process that answers one request and ends: a lookup copies the few
** bytes it needs with positioned reads (a first touch of a mapped page costs several times a read
** of a few bytes), and the file is mapped only when a scan or a compressed cluster first needs
** it. What zim_open does.
**
** ZIM_READ_MAPPED, for a process that answers request after request: the whole file is mapped at
** open and every read is a copy from memory, without a system call; the mapping is warm after the
** first requests. The namespaces the directory holds, and where each begins and ends, are learned
** at open, so that a lookup bisects only its namespace and a lookup in an absent one costs
** nothing. A file that cannot be mapped is read as ZIM_READ_POSITIONED. A file cut short under a
** mapping faults when the missing pages are touched: the owner checks the file's identity before
** each use (context.h). */
typedef enum zim_read_strategy {
    ZIM_READ_POSITIONED = 0,
    ZIM_READ_MAPPED = 1
} zim_read_strategy;

/* zim_open with the read strategy chosen by the caller (zim_open is ZIM_READ_POSITIONED). Same
** results and errors as zim_open. */
zim_archive *zim_open_with(const char *path, zim_read_strategy strategy);

/* The strategy the handle reads with: the one asked for, or ZIM_READ_POSITIONED when the file
** could not be mapped. ZIM_READ_POSITIONED for null. */
zim_read_strategy zim_reading(const zim_archive *archive);

/* Finds the entry zim_read_article_html would read for url ('C', then 'A', then both with spaces
** as '_'; redirects followed). 0 or -1. Reads no cluster. */
int zim_find_article(zim_archive *archive, const char *url, zim_entry *entry);

/* Finds the entry zim_read_image would read for url ('C', then 'I'; redirects followed). 0 or -1.
** Reads no cluster. */
int zim_find_resource(zim_archive *archive, const char *url, zim_entry *entry);

/* Words of an entry's identity (after redirects), for validators: the archive's UUID in two
** words and a 64-bit hash of the entry's namespace and URL. Equal for the same entry of the same
** archive file, different when the archive is replaced by another (another UUID). 0 or -1. */
#define ZIM_IDENTITY_WORDS 3
int zim_entry_identity(const zim_archive *archive, const zim_entry *entry,
                       uint64_t out[ZIM_IDENTITY_WORDS]);

/* An entry's bytes: length bytes at file_pos in the archive file (data null), or a malloc'ed copy
** in data (caller frees) when the blob had to be decompressed. */
typedef struct zim_blob_span {
    uint64_t length;
    uint64_t file_pos;
    unsigned char *data;
} zim_blob_span;

/* Locates the blob of a content entry. A blob of a stored cluster is checked against its offset
** table and the cluster bounds but not read, so it has no size cap; any other blob is read as
** zim_read_blob reads it (64 MiB cap, cache). 0, or -1 with the last-error text set as
** zim_read_blob sets it. */
int zim_locate_blob(zim_archive *archive, const zim_entry *entry, zim_blob_span *out);

/* Copies up to n bytes at file position pos of the archive file into buf; returns the count (0
** past the end or for a null handle). */
size_t zim_read_file_at(zim_archive *archive, uint64_t pos, void *buf, size_t n);

/* ---- Errors ------------------------------------------------------------------------------- */

/* The message of the last failure on this handle (the texts of zim_last_error); "" before its
** first failure and for null. Never null; valid until the handle's next failure, zim_clear_error
** or zim_close. Failures on other handles or threads never change it. */
const char *zim_archive_error(const zim_archive *archive);

/* Starts the calling thread's last error and archive's (when not null) afresh (""): for a
** persistent program at the start of each request, so that an earlier request's failure is not
** read as this one's. */
void zim_clear_error(zim_archive *archive);

/* ---- A site's items: pages and files, layout ---------------------------------------------- */

/* Finds url in namespace ns like zim_find_by_url, by the exact bisection only (no case-insensitive
** scan, no titles), redirects followed: what a site's path names and nothing else, and the names
** the archive itself defines (metadata, the full-text index), whose absence is common. 0 or -1. */
int zim_find_exact_url(zim_archive *archive, char ns, const char *url, zim_entry *entry);

/* Reads a content entry's bytes (plus a NUL) into *out_data (caller frees), their count in
** *out_len. 0, or -1 with the outputs untouched (a redirect entry fails). */
/* Where the rewritten links of an article lead: each prefix is followed by the entry's name. The
** reader spells no route of its own; the server hands in its routes. */
typedef struct zim_link_targets {
    const char *page; /* for links to articles (namespaces 'A' and 'C') */
    const char *file; /* for image sources (namespaces 'I' and 'C') */
} zim_link_targets;

/* Rewrites an article's internal links to to->page and image sources to to->file. Returns a new
** NUL-terminated buffer (length in *out_length when not null), or null for null/empty input,
** null targets or when out of memory. */
char *zim_rewrite_links(const char *html, size_t length, const zim_link_targets *to,
                        size_t *out_length);

/* zim_read_article_html with the links rewritten to the targets to. 0 or -1. */
int zim_read_article_html_to(zim_archive *archive, const char *url, const zim_link_targets *to,
                             char **out_html, size_t *out_length, char *out_title,
                             size_t title_size);

int zim_read_entry_content(zim_archive *archive, const zim_entry *entry, unsigned char **out_data,
                           size_t *out_len);

/* 1 when entry is a content entry of an HTML page type ("text/html", "application/xhtml+xml",
** parameters allowed), else 0. */
int zim_entry_is_html(const zim_archive *archive, const zim_entry *entry);

/* 1 when entry is a page offered to readers (lists, random pick, searches): HTML, in 'A' or 'C',
** not a redirect, not under "_assets_/". Else 0. */
int zim_entry_is_page(const zim_archive *archive, const zim_entry *entry);

/* 1 when the archive keeps a web site in the modern layout (every file in 'C' under its path,
** metadata in 'M', nothing in 'A', header minor version >= 1): its pages are served as they are,
** without link rewriting. 0 otherwise, and for null. */
int zim_is_site_layout(zim_archive *archive);

/* Copies the text of metadata entry name ("Title", "Description"... in 'M') into out of size
** bytes, cut at a whole UTF-8 character. 0, or -1 with out empty when it is missing. */
int zim_read_metadata(zim_archive *archive, const char *name, char *out, size_t size);

/* The header's main page as an entry, redirects followed. 0, or -1 when the header names none. */
int zim_read_main_page(zim_archive *archive, zim_entry *entry);

/* The directory indices of the first pages (zim_entry_is_page) in directory order among the first
** scan_limit entries: fills up to max of out and returns the count (0 for bad arguments). An entry
** that cannot be read is passed over, and so are redirects and files, from their fixed part alone.
** The handle keeps the indices of the first pages it found (up to 16) and where its walk stopped,
** so that asking again, as a home page does on every request, reads nothing more. */
int zim_first_pages(zim_archive *archive, uint32_t scan_limit, uint32_t *out, int max);

/* The title search of zim_search with records that carry names: each hit's title, its entry's
** URL in `name` and an empty snippet, for the application to link and word. Same hits, same order,
** same count. */
int zim_search_names(zim_archive *archive, const char *query, search_result *results,
                     int max_results);

/* Lists pages alphabetically by title (directory order without a title list): skips the first
** `start` pages, fills up to max_results records (names, empty snippets); *more
** (optional) is 1 when another page follows. Returns the count. */
int zim_list_pages(zim_archive *archive, uint32_t start, search_result *results, int max_results,
                   int *more);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_ZIM_SERVING_H */
