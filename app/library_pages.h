/*
** library_pages.h — what a library shows of its books: the home page of cards with its filter
** (by language and by words of the titles; a plain form, and instant with script), the same list
** as JSON, and the OPDS catalogue for reader apps.
**
** Every link starts with the base the caller gives (the mount prefix, "" at the root), so the
** pages work wherever the library is mounted. Not for: routing or reading archives (library.h).
*/
#ifndef WIKI_LIBRARY_PAGES_H
#define WIKI_LIBRARY_PAGES_H

#include <stdio.h>

#include <string>
#include <vector>

#include "app/library.h"

/* Query parameters of the home page's filter. */
#define LIBRARY_FILTER_LANGUAGE "lang"
#define LIBRARY_FILTER_WORDS "filter"

/* Library routes below the base: the catalogue feed, a book's illustration and archive file. */
#define LIBRARY_CATALOG_ROUTE "/catalog"
#define LIBRARY_ILLUSTRATION_ROUTE "/catalog/"     /* + name + ".png" */
#define LIBRARY_DOWNLOAD_ROUTE "/download/"        /* + name + ".zim" */

/* The rule that draws the library's form fields (the home page's filter, the search page's
** narrowing form) in the page's colour scheme: without it a browser draws them light on the dark
** scheme's page. */
#define LIBRARY_FORM_STYLE \
    "<style>\n.library-filter, .library-books { color-scheme: light dark; }\n</style>\n"

/* What the reader asked to see: a language code ("" for all) and words that must all appear in
** the title, name or description of a book (ASCII case ignored; "" for all). */
struct library_filter {
    std::string language;
    std::string words;
};

/* The filter the request's query asks for. */
library_filter library_filter_from_query();

/* The title a book is shown under: its Title metadata, else its name. */
std::string library_shown_title(const library_book &book);

/* True when book passes filter: readable, of the language (one of its codes), every word found. */
bool library_book_matches(const library_book &book, const library_filter &filter);

/* The home page body (between the skin's header and footer): the filter form, then one card per
** book that passes filter, each linking to base + "/" + name + "/", with its illustration, title,
** description, language and page count. A script hides cards as the reader types or picks. */
void library_write_home_html(FILE *out, const std::vector<library_book> &books,
                             const library_filter &filter, const std::string &base);

/* The books that pass filter as a JSON document: "books": [ {name, title, description, language,
** creator, date, kind ("archive" or "notes"), pages, size, home, illustration, download} ],
** "count", "catalog"; the notes book's size, illustration and download are null. */
void library_write_home_json(FILE *out, const std::vector<library_book> &books,
                             const library_filter &filter, const std::string &base);

/* The OPDS acquisition feed of every readable archive (the notes book has no file to acquire and
** is left out); updated is the feed's time
** ("YYYY-MM-DDThh:mm:ssZ"), id a URI that names the library. */
void library_write_catalog(FILE *out, const std::vector<library_book> &books,
                           const std::string &base, const char *id, const char *updated);

#endif /* WIKI_LIBRARY_PAGES_H */
