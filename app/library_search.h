/*
** library_search.h — the search across a library ("/search?q=" at its root): which books a
** request chose, the title matches of books without a full-text index, and the answer page (HTML
** or JSON) in which every hit names its book and links inside that book's prefix.
**
** The ranked search itself runs in the full-text program or the search server (it needs the
** search library, which wiki.cgi does not link); wiki.cgi answers here only when no chosen book
** has an index, or nobody else could answer. Both write the same page through
** library_write_search. Not for: a single book's search (its own "/{book}/search" route).
*/
#ifndef WIKI_LIBRARY_SEARCH_H
#define WIKI_LIBRARY_SEARCH_H

#include <stddef.h>

#include <string>
#include <vector>

#include "app/context.h"
#include "app/fulltext_search.h"
#include "app/library.h"
#include "web/wk_cgi.h"

/* The parameter that narrows a search to a book, repeated for several ("book=a&book=b"), as the
** page's checkboxes send it. The comma-separated list "books=a,b" is read as well. */
#define LIBRARY_BOOK_PARAMETER "book"
#define LIBRARY_BOOKS_PARAMETER "books"

/* The books one search covers. */
struct library_choice {
    std::vector<size_t> books;        /* positions in the scan, in library order; readable only */
    std::vector<std::string> unknown; /* names asked for that no readable book has */
    bool narrowed = false;            /* the request named books (else every book is chosen) */
};

/* The choice the request's query makes among books: the books it names, or every readable book
** when it names none. */
library_choice library_choice_from_request(const cgi_request *req,
                                           const std::vector<library_book> &books);

/* The choice as a search server's question carries it: the chosen names joined by "/" (no name
** holds one), "" when the request named none; unknown names go with a "!" before them. */
std::string library_choice_field(const library_choice &choice,
                                 const std::vector<library_book> &books);

/* The choice a field of library_choice_field names among books (scanned anew: a book gone since
** is unknown now). */
library_choice library_choice_from_field(const char *field, const std::vector<library_book> &books);

/* The answer without any index: the title matches of the chosen books (at most 50 each), book by
** book in library order, each book's in its own order; twenty from offset start. Each hit's book
** is its position in books. */
void library_title_answer(const std::vector<library_book> &books, const library_choice &choice,
                          const char *query, size_t start, fulltext_answer *out);

/* Writes the complete answer to req->out: JSON ("query", "count", "total", "start", "books",
** "corrected" and "error" when there are, "results" with "book", "title", "url", "snippet",
** "score") or the HTML page (the hits with their book, a form of checkboxes that narrows the
** search to some books, the pager). Hits' book fields are positions in books; links go to the
** book's pages under the mount of ctx. */
void library_write_search(const cgi_request *req, const wiki_context *ctx,
                          const std::vector<library_book> &books, const library_choice &choice,
                          const char *query, size_t start, const fulltext_answer &answer);

/* The "start" parameter of a paged search: a decimal offset, 0 when missing or not a number, at
** most the deepest offset a full-text search pages to. */
size_t library_search_start(const cgi_request *req);

#endif /* WIKI_LIBRARY_SEARCH_H */
