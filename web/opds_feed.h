/*
** opds_feed.h — the catalogue of a library for reader apps: an OPDS 1.2 acquisition feed (Atom)
** with one entry per book, its metadata, its illustration and a link to download the archive.
**
** The writer knows nothing of routes: the caller hands it every link, ready to be written (the
** hrefs are escaped for XML here, not encoded). Keeps no state, allocates nothing.
*/
#ifndef WIKI_OPDS_FEED_H
#define WIKI_OPDS_FEED_H

#include <stddef.h>
#include <stdio.h>

#include "archive/zim_book.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The media type of the feed, for the Content-Type header and the home page's alternate link. */
#define OPDS_FEED_TYPE "application/atom+xml;profile=opds-catalog;kind=acquisition"

/* One book of the feed. info is required; the hrefs may be null to leave their link out. */
typedef struct opds_book {
    const zim_book_info *info;
    const char *name;              /* the book's name in the library; title when info has none */
    const char *home_href;         /* the book's home page (HTML) */
    const char *download_href;     /* the archive file itself */
    const char *illustration_href; /* its 48x48 PNG; null when it has none */
} opds_book;

/* The feed's own data. */
typedef struct opds_feed {
    const char *id;         /* a URI naming this catalogue for good */
    const char *title;      /* the catalogue's title */
    const char *updated;    /* when it last changed: "YYYY-MM-DDThh:mm:ssZ" */
    const char *self_href;  /* the feed's own address */
    const char *home_href;  /* the library's home page (HTML); may be null */
} opds_feed;

/* Writes the XML declaration and the feed with one entry per book to out (standard output when
** null): id "urn:uuid:" and the archive's identity, title (the book's name when it has none),
** updated (its date, else the feed's), summary, language, author, issued date, and links:
** "http://opds-spec.org/acquisition/open-access" to the archive (with its length),
** "http://opds-spec.org/image/thumbnail" to the illustration, "alternate" to the home page. A
** field the book lacks is left out. Does not flush. */
void opds_write_feed(FILE *out, const opds_feed *feed, const opds_book *books, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_OPDS_FEED_H */
