/*
** context.h — the content source of one request: where the content comes from (environment, then
** "config.json", then probe files, then the working directory) and what it is (an archive, a
** notes folder, or nothing), decided once by the program's entry and handed to the handler.
**
** A program that answers one request per process opens the archive for the request and closes it
** after; a persistent one keeps the archive of the last request open (wiki_kept_archive) and
** reuses it, warm cluster cache and all, while the file at its path is the same file. Not for:
** answering routes (handlers.h) or containment rules (notes_path.h).
*/
#ifndef WIKI_CONTEXT_H
#define WIKI_CONTEXT_H

#include <stdint.h>

#include "archive/zim_reader.h"
#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a request serves; chosen once, in wiki_init_context. */
typedef enum wiki_source {
    WIKI_SOURCE_NONE = 0, /* nothing usable: handled like an empty notes folder */
    WIKI_SOURCE_ARCHIVE,  /* zim is the open archive */
    WIKI_SOURCE_NOTES     /* notes_root is the notes folder */
} wiki_source;

/* An archive a persistent program keeps open between requests, with the identity (file number,
** size, modification time) its path had when it was opened. Zeroed: nothing kept. */
typedef struct wiki_kept_archive {
    char path[512];
    uint64_t identity[PLAT_IDENTITY_WORDS];
    zim_archive *zim;
} wiki_kept_archive;

typedef struct wiki_context {
    char name[128];          /* always "Pagewell" */
    char archive_path[512];  /* configured path, or the archive found by scanning */
    wiki_source source;      /* what this request serves */
    zim_archive *zim;        /* the open archive when source is WIKI_SOURCE_ARCHIVE, else null */
    char notes_root[512];    /* the notes folder when source is WIKI_SOURCE_NOTES, else empty */
    wiki_kept_archive *kept; /* where zim is kept between requests, or null (zim is the request's) */
} wiki_context;

/* Clears and fills ctx for this request. 0, or -1 (nothing touched) for a null pointer. */
int wiki_init_context(wiki_context *ctx);

/* wiki_init_context for a persistent program: an archive is taken from kept when kept holds the
** same path and the file there still has the identity it had when opened; otherwise the archive
** is opened and kept in place of the one kept before (which is closed). A null kept is
** wiki_init_context. 0, or -1 for a null ctx. */
int wiki_init_context_kept(wiki_context *ctx, wiki_kept_archive *kept);

/* wiki_init_context_kept with the content path already chosen (by the program that asked the
** search server): content_path is used as it is, and neither the environment nor "config.json"
** is consulted. A null or empty content_path chooses as wiki_init_context_kept does. */
int wiki_init_context_at(wiki_context *ctx, wiki_kept_archive *kept, const char *content_path);

/* Ends the request's use of ctx->zim: closes it unless it is kept, and clears it. The source and
** the paths stay. Null does nothing. */
void wiki_free_context(wiki_context *ctx);

/* Closes the kept archive and zeroes kept. Null does nothing. */
void wiki_kept_archive_release(wiki_kept_archive *kept);

/* 1 when the request asks for JSON ("format=json"), else 0. */
int is_json_request(void);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_CONTEXT_H */
