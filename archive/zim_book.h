/*
** zim_book.h — what a catalogue of archives shows of one archive: its name, title, description,
** language, creator, date, page count, file size, identity and 48x48 illustration, read from the
** archive's metadata entries without touching its pages.
**
** Every field is checked before it is kept: a value that is missing, not valid UTF-8, holds
** control characters or has the wrong form for its field is left empty, never passed on as it
** came. Not for: naming books within a library or writing pages (the application does that).
** Part of the engine, not exported from the shared library.
*/
#ifndef WIKI_ZIM_BOOK_H
#define WIKI_ZIM_BOOK_H

#include <stddef.h>
#include <stdint.h>

#include "archive/zim_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIM_BOOK_NAME_SIZE 128
#define ZIM_BOOK_TEXT_SIZE 256
#define ZIM_BOOK_DESCRIPTION_SIZE 512
#define ZIM_BOOK_LANGUAGE_SIZE 64
#define ZIM_BOOK_DATE_SIZE 11

/* One archive as a catalogue lists it; text fields are "" when the archive has no usable value. */
typedef struct zim_book_info {
    char name[ZIM_BOOK_NAME_SIZE];     /* "Name": letters, digits, '.', '_' and '-' only */
    char title[ZIM_BOOK_TEXT_SIZE];    /* "Title" */
    char description[ZIM_BOOK_DESCRIPTION_SIZE]; /* "Description" */
    char language[ZIM_BOOK_LANGUAGE_SIZE];       /* "Language": codes of 2 or 3 letters, ','-separated */
    char creator[ZIM_BOOK_TEXT_SIZE];  /* "Creator" */
    char date[ZIM_BOOK_DATE_SIZE];     /* "Date": YYYY-MM-DD */
    char uuid[37];                     /* the header's identity, 8-4-4-4-12 lower-case hex */
    uint64_t page_count;               /* pages the "Counter" metadata counts (HTML types), else
                                       ** every entry the header counts */
    uint64_t file_size;                /* bytes of the archive file */
    int has_illustration;              /* 1 when a valid 48x48 PNG illustration is stored */
} zim_book_info;

/* Fills *out from archive's header and metadata. Reads only metadata entries (one cluster, as
** writers store them together). 0, or -1 for a null argument. */
int zim_read_book_info(zim_archive *archive, zim_book_info *out);

/* The archive's illustration (metadata "Illustration_48x48@1") in a new buffer (caller frees) and
** its length. 0, or -1 when there is none or it is not a PNG of 48x48 pixels. */
int zim_read_illustration(zim_archive *archive, unsigned char **out_data, size_t *out_len);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_ZIM_BOOK_H */
