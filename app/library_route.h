/*
** library_route.h — the routes of a library (a content folder of two or more archives): its home
** of book cards ("/", "/?format=json"), its catalogue ("/catalog", "/catalog/{book}.png"), the
** archive files ("/download/{book}.zim"), a random page of any book ("/random"), the search
** across the books ("/search?q=", narrowed by "book=a&book=b"; library_search.h), and each book
** under its own prefix ("/{book}/..."), answered exactly as a single archive mounted there would
** be; the folder's own notes are one more book, "/notes/...", answered as the notes folder mounted
** there would be.
**
** A book's request is the request itself with the book's prefix added to where the site is
** mounted and its archive named as the content: every handler, the hand-over to the full-text
** program and the search server see a single archive, and every link they write carries the
** prefix. Not for: the books themselves (library.h) or their pages' wording (library_pages.h).
*/
#ifndef WIKI_LIBRARY_ROUTE_H
#define WIKI_LIBRARY_ROUTE_H

#include "app/context.h"
#include "app/request.h"
#include "web/wk_cgi.h"

/* Answers req for the library of ctx (ctx->library set) at path (PATH_INFO). Always answers;
** returns WIKI_ANSWERED. */
int wiki_answer_library(const wiki_front *front, const cgi_request *req, const wiki_context *ctx,
                        const char *path);

#endif /* WIKI_LIBRARY_ROUTE_H */
