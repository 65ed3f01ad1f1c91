/*
** app_http.h — validators and raw answers of the routes that show content: the ETag of an
** archive entry or a file in each form (page, JSON, raw bytes), and the raw answer of an archive
** entry or a notes file with 304, byte ranges and HEAD handled (web/wk_http.h does the HTTP).
**
** The ETag of archive content is made of the archive's UUID and the entry's name (after
** redirects), so it changes when the archive is replaced and never for the same archive; the ETag
** of a note follows its file (inode, size, modification time). Pages and JSON also carry the
** version of the page frame, so a program that frames pages differently invalidates old copies.
*/
#ifndef WIKI_APP_HTTP_H
#define WIKI_APP_HTTP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "archive/zim_reader.h"
#include "web/wk_cgi.h"
#include "web/wk_http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The ETag of entry of archive in form (WK_FORM_HTML, WK_FORM_JSON or WK_FORM_RAW) into etag of
** size bytes (at least WK_ETAG_SIZE). 0, or -1 (etag emptied) on bad arguments. Reads no
** cluster. */
int wiki_entry_etag(const zim_archive *archive, const zim_entry *entry, char form, char *etag,
                    size_t size);

/* The ETag of a file with the platform identity words identity (PLAT_IDENTITY_WORDS) in form.
** 0 or -1, as wiki_entry_etag. */
int wiki_file_etag(const uint64_t *identity, char form, char *etag, size_t size);

/* Answers req with the raw bytes of a content entry of archive: 304 when the browser's
** copy is current (before any cluster is read), else 200, 206 or 416 with the entry's MIME type,
** its ETag and "Accept-Ranges: bytes". A blob of a stored cluster is streamed from the file
** whatever its size. Returns 0 once an answer is written, -1 with nothing written when the
** entry's bytes cannot be read (the caller answers 404). */
int wiki_answer_entry_raw(const cgi_request *req, zim_archive *archive, const zim_entry *entry);

/* The same for an open notes file of type mime (the caller keeps and closes file). 0 once an
** answer is written, -1 with nothing written when the file cannot be examined. */
int wiki_answer_file_raw(const cgi_request *req, FILE *file, const char *mime);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_APP_HTTP_H */
