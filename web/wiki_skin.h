/*
** wiki_skin.h — the frame shared by every HTML page: document head with the inline stylesheet
** (light and dark schemes, narrow screens), header bar with logo, search box and navigation,
** sidebar, the opening and closing of the content area, and the footer.
**
** The skin keeps no state and allocates nothing; handlers write their own content between the
** header and the footer, on the same stream.
*/
#ifndef WIKI_SKIN_H
#define WIKI_SKIN_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the frame's links lead: the application makes them (the site may live under a prefix);
** the skin only writes them, HTML-escaped. */
typedef struct wiki_site_links {
    const char *home;   /* the home page */
    const char *search; /* the search route: the form's action; with "?q=" the list of pages */
    const char *random; /* a random page */
} wiki_site_links;

/* What the skin knows about the site; handlers zero it and fill it from their context. */
typedef struct page_info {
    char site_name[128];   /* empty: "Pagewell" */
    char source_path[512]; /* empty: no Source line in the footer */
    uint32_t article_total;
    int32_t is_archive;
    wiki_site_links links; /* a null member: that link is written empty */
    /* In a library only (both empty elsewhere, and the frame is exactly the one above): */
    char library_name[128];  /* a library's own page (its home, its search): the frame names
                             ** the library (its links, its search, no source badge) */
    char library_home[512];  /* a page of one of its books: the home of the library, linked
                             ** from the navigation and the sidebar */
} page_info;

/* Writes the page from the document type up to the opening tag of the content area.
** out null: standard output. info, title and query may be null. Does not flush. */
void wiki_skin_header(FILE *out, const page_info *info, const char *title, const char *query);

/* wiki_skin_header with a feed announced in the document head: <link rel="alternate"
** type="feed_type" href="feed_href">, both escaped. Null feed_href or feed_type: none. */
void wiki_skin_header_with_feed(FILE *out, const page_info *info, const char *title,
                                const char *query, const char *feed_href, const char *feed_type);

/* Closes the content area and writes the footer; flushes out. out null: standard output. */
void wiki_skin_footer(FILE *out, const page_info *info);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_SKIN_H */
