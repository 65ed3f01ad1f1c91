/*
** notes_pages.h — what the home page and the search page show in notes mode: every note sorted
** by title in pages, full-text hits with highlighted snippets, and the links between pages.
**
** Used by the notes source (source_notes.cpp) and by the search page for sources whose hits are
** paged and marked. Not for the matching itself (notes library).
*/
#ifndef WIKI_NOTES_PAGES_H
#define WIKI_NOTES_PAGES_H

#include <stdio.h>

#include <string>

#include "app/routes.h"
#include "base/search_result.h"
#include "web/wk_cgi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records shown on one page of the notes list or of search hits. */
#define NOTES_PAGE_SIZE 50

/* The 0-based offset asked for by the query parameter "start" of req; 0 when absent or not a
** number, never negative. */
int notes_page_start(const cgi_request *req);

/* Fills page with the notes of the folder root from start (every note when query is empty, else
** the hits of the full-text search) and returns how many; *total receives the number of notes or
** hits. */
int notes_page_fill(const char *root, const char *query, int start,
                    search_result page[NOTES_PAGE_SIZE], int *total);

/* Writes the notes list of the home page ("<ul>" ... "</ul>") of the folder root, one page from
** start, then the links to the pages before and after it; links made from routes. */
void notes_write_index_list(FILE *out, const wiki_routes *routes, const char *root, int start);

/* Writes text HTML-escaped with every occurrence of a word of query (ASCII case ignored) inside
** "<mark>". */
void notes_write_highlighted(FILE *out, const char *text, const char *query);

/* The same HTML as a string, each occurrence between open and close (e.g. "<b>" and "</b>").
** Null text: "". */
std::string notes_highlighted(const char *text, const char *query, const char *open,
                              const char *close);

/* Writes the "Previous" / "Next" links of a paged list at route (the search route or the home
** page; see wiki_write_page_link)
** for count records shown from start out of total; nothing when all fit on one page. */
void notes_write_pager(FILE *out, const char *route, const char *query, int start, int count,
                       int total);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_NOTES_PAGES_H */
