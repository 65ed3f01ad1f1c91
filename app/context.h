/*
** context.h — what one request works with: the routes its links are made from (where the site is
** mounted) and its content source: where the content comes from (the request's variables, then
** "config.json", then probe files, then the working directory) and what it is (an archive, a
** notes folder, or nothing), decided once by the program's entry and handed to the handler.
**
** A program that answers one request per process opens the archive for the request and closes it
** after; a persistent one keeps the archives of its last requests open (wiki_kept_archive, a few
** books of a library) and reuses each, warm cluster cache and all, while the file at its path is
** the same file. Not for:
** answering routes (handlers.h) or containment rules (notes_path.h).
*/
#ifndef WIKI_CONTEXT_H
#define WIKI_CONTEXT_H

#include <stdint.h>

#include "app/routes.h"
#include "app/source.h"
#include "archive/zim_reader.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Archives a persistent program keeps open at most. A library's reader moves between a few books
** (a search in one, a page of another), and each kept book holds a descriptor, a mapping of its
** file (address space; its pages are the kernel's cache, shared and reclaimable) and a cache of up
** to eight decompressed clusters (about 1 MiB each for packed sites, a few MiB for large
** encyclopedias): four books bound what a worker holds to a few tens of MiB however many archives
** the library has, while a reader switching among up to four books reopens none. */
#define WIKI_KEPT_BOOKS 4

/* One kept archive, with the identity (file number, size, modification time) its path had when
** it was opened, and when it was last used. Zeroed: an empty slot. */
typedef struct wiki_kept_book {
    char path[512];
    uint64_t identity[PLAT_IDENTITY_WORDS];
    zim_archive *zim;
    uint64_t last_used;
} wiki_kept_book;

/* The archives a persistent program keeps open between requests: up to WIKI_KEPT_BOOKS, the one
** used longest ago making room for a new one. zim: the archive the latest request used (one of
** books), or null. Zeroed: nothing kept. */
typedef struct wiki_kept_archive {
    wiki_kept_book books[WIKI_KEPT_BOOKS];
    uint64_t clock;
    zim_archive *zim;
} wiki_kept_archive;

/* What one request works with: the routes its links are made from and the source it serves. */
typedef struct wiki_context {
    wiki_routes routes;      /* from the request's SCRIPT_NAME */
    wiki_source source;      /* an archive, or a notes folder (possibly "": nothing usable) */
    wiki_kept_archive *kept; /* where the source's archive is kept between requests, or null */
    char library[512];       /* the content folder when it holds two or more archives (a
                             ** library: library_route.h answers), else "" */
} wiki_context;

/* The one name of the product: the site's name in headings, the skin and the JSON. */
#define WIKI_SITE_NAME "Pagewell"

/* Clears and fills ctx for the request req: its routes from SCRIPT_NAME, its source from the
** configuration (the request's variables, then "config.json", probe files and the working
** directory). 0, or -1 (nothing touched) for a null ctx. A null req has no variables. */
int wiki_init_context(wiki_context *ctx, const cgi_request *req);

/* wiki_init_context for a persistent program: an archive is taken from kept when kept holds the
** same path and the file there still has the identity it had when opened (its last error
** cleared); otherwise the archive is opened and kept, in place of an archive kept before at that
** path or, when every slot is taken, of the one used longest ago (which is closed). A null kept is
** wiki_init_context. 0, or -1 for a null ctx. */
int wiki_init_context_kept(wiki_context *ctx, const cgi_request *req, wiki_kept_archive *kept);

/* wiki_init_context_kept with the content path already chosen (by the program that asked the
** search server): content_path is used as it is, and neither the request's variables nor
** "config.json" are consulted for it. A null or empty content_path chooses as
** wiki_init_context_kept does. */
int wiki_init_context_at(wiki_context *ctx, const cgi_request *req, wiki_kept_archive *kept,
                         const char *content_path);

/* Clears and fills ctx for a request of a library's notes book: its routes from the request's
** SCRIPT_NAME, its source the notes folder root (a vault) whatever else the folder holds, so that
** the archives beside the notes do not make it a library again. 0, or -1 for a null ctx or root. */
int wiki_init_context_notes(wiki_context *ctx, const cgi_request *req, const char *root);

/* Ends the request's use of its archive: closes it unless it is kept, and clears it. The routes
** and paths stay. Null does nothing. */
void wiki_free_context(wiki_context *ctx);

/* The archive at path from kept when kept holds that path and the file there still has the
** identity it had when opened (its last error cleared); otherwise the archive at path, opened
** (mapped) and kept in an empty slot or in place of the one used longest ago (which is closed).
** Null when it cannot be opened. kept must not be null. */
zim_archive *wiki_kept_archive_open(wiki_kept_archive *kept, const char *path);

/* The kept book of the archive the latest request used (kept->zim), or null when there is none. */
const wiki_kept_book *wiki_kept_current(const wiki_kept_archive *kept);

/* Closes every kept archive and zeroes kept. Null does nothing. */
void wiki_kept_archive_release(wiki_kept_archive *kept);

/* 1 when the request asks for JSON ("format=json"), else 0. */
int wiki_wants_json(const cgi_request *req);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_CONTEXT_H */
