/*
** source.h — a content source: what the handlers ask for content, whatever holds it. An archive
** (source_archive.cpp) and a folder of notes (source_notes.cpp) are its two kinds; a handler asks
** the source and never tests which kind it has. A library will be a table of (prefix, source).
**
** A source resolves a path to an item (its identity for validators, its title, its kind), reads
** or renders the item, answers raw bytes, lists, searches, picks at random, and describes itself
** for the home page and the page frame. Links it writes are made from the routes it is handed,
** never spelled here. A source belongs to one request (its context) and to one thread.
**
** Not for: routing (request.cpp), page wording shared by both kinds (the handlers).
*/
#ifndef WIKI_SOURCE_H
#define WIKI_SOURCE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "app/routes.h"
#include "archive/zim_reader.h"
#include "base/search_result.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How an item is answered. */
typedef enum wiki_item_kind {
    WIKI_ITEM_PAGE = 0, /* rendered (links pointed at the routes) and framed by the skin */
    WIKI_ITEM_DOCUMENT, /* a whole document of its own: raw in HTML, its content in JSON */
    WIKI_ITEM_FILE,     /* raw bytes under its own type */
    WIKI_ITEM_FOLDER    /* a folder named without its closing "/": redirect to name */
} wiki_item_kind;

#define WIKI_ITEM_NAME_SIZE 1024
#define WIKI_ITEM_TITLE_SIZE 256

/* One item a path resolved to. */
typedef struct wiki_item {
    wiki_item_kind kind;
    char name[WIKI_ITEM_NAME_SIZE];   /* its path in the source (FOLDER: the path to go to) */
    char title[WIKI_ITEM_TITLE_SIZE]; /* the title its page shows; "": the path asked for */
    zim_entry entry;                  /* the archive's entry (archive sources only) */
} wiki_item;

/* Most hits one search or listing page holds. */
#define WIKI_HITS_MAX 50

/* One page of search hits or of a listing. */
typedef struct wiki_hits {
    search_result records[WIKI_HITS_MAX];
    int count;  /* records filled */
    int start;  /* offset of the first record among all hits */
    int total;  /* all hits (count when the source does not page) */
    int paged;  /* 1: total and start mean something; the page shows a pager */
    int marks;  /* 1: snippets are plain text in which the query's words are to be marked */
} wiki_hits;

/* Who else may answer a search (see handle_search.cpp). */
typedef enum wiki_search_help {
    WIKI_SEARCH_HERE = 0, /* the source answers itself */
    WIKI_SEARCH_SERVER,   /* a running search server may answer; else the source */
    WIKI_SEARCH_ANY       /* the search server, else the full-text program, else the source */
} wiki_search_help;

/* What a source says about itself on the home page and in its JSON self-description. */
#define WIKI_ABOUT_TEXT_SIZE 1024
typedef struct wiki_about {
    const char *mode;                        /* "zim" or "markdown" */
    uint32_t article_total;                  /* entries of an archive; 0 for notes */
    char title[WIKI_ABOUT_TEXT_SIZE];        /* its own title, or "" */
    char description[WIKI_ABOUT_TEXT_SIZE];  /* its own description, or "" */
    int has_main_page;
    char main_name[WIKI_ITEM_NAME_SIZE];     /* the main page's path, when has_main_page */
    char main_title[WIKI_ITEM_TITLE_SIZE];
} wiki_about;

typedef struct wiki_source wiki_source;

/* The operations of one kind of source. Every function takes the source first. */
typedef struct wiki_source_ops {
    /* Resolves path (as it follows the page route, percent-decoded) to *item. 0, or -1 when the
    ** source has nothing there. */
    int (*resolve)(const wiki_source *source, const char *path, wiki_item *item);
    /* The ETag of item in form (WK_FORM_HTML or WK_FORM_JSON) into etag (WK_ETAG_SIZE); 0, or
    ** -1 when it has none. Reads no content. */
    int (*etag)(const wiki_source *source, const wiki_item *item, char form, char *etag,
                size_t size);
    /* The HTML of a PAGE (its links pointed at routes) or of a DOCUMENT (as stored) into *html
    ** (malloc'ed, caller frees) and *length. 0, or -1 when it cannot be read. */
    int (*render)(const wiki_source *source, const wiki_routes *routes, const wiki_item *item,
                  char **html, size_t *length);
    /* Answers req with item's raw bytes (validator, 304, ranges, HEAD). 0 once answered, -1 with
    ** nothing written when the bytes cannot be read. */
    int (*answer_raw)(const wiki_source *source, const cgi_request *req, const wiki_item *item);
    /* Answers req with the raw bytes of the file name (the image route). 0 once answered, -1
    ** with nothing written when there is no such file. */
    int (*answer_file)(const wiki_source *source, const cgi_request *req, const char *name);
    /* A random page's name into name (size bytes). 0, or -1 when there is none. rand() only. */
    int (*random)(const wiki_source *source, char *name, size_t size);
    /* The hits for query from offset start (a source without paging ignores start; "" lists
    ** every page when the source has no list_pages). Never fails: no hits is count 0. */
    void (*search)(const wiki_source *source, const char *query, int start, wiki_hits *hits);
    /* Up to max pages in title order from offset start into records; *more 1 when pages follow.
    ** Null for a source whose empty search is its listing. Returns the count. */
    int (*list_pages)(const wiki_source *source, uint32_t start, search_result *records, int max,
                      int *more);
    /* Who else may answer query. */
    wiki_search_help (*search_help)(const wiki_source *source, const char *query);
    /* Fills the skin's record: the badge and the count of articles. */
    void (*frame)(const wiki_source *source, page_info *info);
    /* Fills *about (zeroed first). */
    void (*about)(const wiki_source *source, wiki_about *about);
    /* The number of notes (the JSON self-description's "notes"); null for a source of articles. */
    int (*note_count)(const wiki_source *source);
    /* Writes the home page's body after its heading to req->out: what the source is and the
    ** first of its pages, with links made from routes; about is what about() filled. */
    void (*write_home)(const wiki_source *source, const cgi_request *req,
                       const wiki_routes *routes, const wiki_about *about);
} wiki_source_ops;

/* A source: its operations, the path it was configured with, and the state of its kind. */
struct wiki_source {
    const wiki_source_ops *ops;
    char path[512];    /* the configured content path (archive file or notes folder) */
    zim_archive *zim;  /* an archive source's open archive (kept by its owner), else null */
    char root[512];    /* a notes source's folder ("" when nothing usable was found) */
};

/* Makes *source an archive source over the open archive zim (not closed by the source), found at
** path. */
void wiki_source_archive(wiki_source *source, zim_archive *zim, const char *path);

/* Makes *source a notes source over the folder root (may be "": a source with nothing in it),
** configured as path. */
void wiki_source_notes(wiki_source *source, const char *root, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_SOURCE_H */
