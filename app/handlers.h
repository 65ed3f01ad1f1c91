/*
** handlers.h — the wiki application: choosing the content source of a request and answering
** each route.
**
** A handler fills its own wiki_context (environment, then "config.json", then probe files, then
** the working directory), reads its content from the archive or the notes library, writes one
** complete CGI response to standard output, closes the archive and returns 0. Nothing is kept
** between requests.
*/
#ifndef WIKI_HANDLERS_H
#define WIKI_HANDLERS_H

#include <stdint.h>

#include "archive/zim_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wiki_context {
    char name[128];          /* always "Pagewell" */
    char archive_path[512];  /* configured path, or the archive found by scanning */
    int32_t is_archive;      /* 1 exactly when zim is set */
    zim_archive *zim;        /* open archive in archive mode, else null */
    char notes_root[512];    /* notes directory in notes mode, else empty */
} wiki_context;

/* Clears and fills ctx for this request. 0, or -1 (nothing touched) for a null pointer. */
int wiki_init_context(wiki_context *ctx);

/* Closes ctx->zim when set and clears it; null does nothing. */
void wiki_free_context(wiki_context *ctx);

/* 1 when the request asks for JSON ("format=json"), else 0. */
int is_json_request(void);

/* Route handlers; each writes a complete response and returns 0. handle_image ends the process
** through cgi_die_text when the image is missing. title and name are already percent-decoded. */
int handle_index(void);
int handle_wiki(const char *title);
int handle_search(void);
/* handle_search, except that a query the archive's full-text index can answer is handed over to
** fulltext_program (path of the program, or null for none), which then answers the request in
** place of this process. When it cannot be started the title search answers as usual. */
int handle_search_via(const char *fulltext_program);
/* The full-text answer (handle_search_fulltext.cpp, linked only into that program): ranked hits
** with snippets from the archive's index, paged by "start"; the title search of handle_search
** when the archive has no usable index or in notes mode. */
int handle_search_fulltext(void);
int handle_random(void);
int handle_image(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_HANDLERS_H */
