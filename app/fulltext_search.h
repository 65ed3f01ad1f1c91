/*
** fulltext_search.h — answering a query from an archive's full-text index: ranked hits with
** their title, link, highlighted snippet and score, a page at a time.
**
** Only the program that serves full-text queries links this unit (with the search library);
** wiki.cgi hands those queries over to it (see handle_search.cpp). Not for: writing the answer
** (handle_search_fulltext.cpp) or finding the index in the archive (archive/zim_fulltext.h).
*/
#ifndef WIKI_FULLTEXT_SEARCH_H
#define WIKI_FULLTEXT_SEARCH_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zim_reader.h"

namespace Xapian {
class Database;
class Query;
}

/* Hits on one page of results. */
constexpr size_t kFulltextPageSize = 20;

struct fulltext_hit {
    std::string title;
    std::string name;    /* the page's path in its archive (the routes make its link) */
    size_t book = 0;     /* which of the archives searched holds the page */
    std::string snippet; /* HTML: escaped text with the matched words in <b></b>; may be "" */
    double score = 0;    /* relevance weight, higher first */
};

enum class fulltext_status {
    answered,    /* hits (possibly none) are in the answer */
    unavailable, /* no usable index: the caller searches titles instead */
    refused,     /* the query is beyond the bounds; message says why */
};

struct fulltext_answer {
    fulltext_status status = fulltext_status::unavailable;
    std::vector<fulltext_hit> hits; /* at most kFulltextPageSize, from offset start */
    size_t total = 0;               /* estimated number of matching pages */
    std::string corrected;          /* the spelling-corrected query that was used, or "" */
    std::string message;            /* for refused: a sentence for the reader */
    std::vector<size_t> unindexed;  /* archives searched without a usable index (by position) */
};

/* Searches archive's full-text index for query and fills *out with the hits from offset start.
** Exact title first: a page whose title equals the query (case and white space aside) ranks
** above all others. The last word also matches as a prefix; words are stemmed in the index's
** language; quoted phrases, +/-, AND/OR/NOT work. When nothing matches, a spelling correction
** and then any-word matching are tried. Never throws; an index that is missing, damaged or fails
** while searching gives status unavailable. */
void fulltext_search(zim_archive *archive, std::string_view query, size_t start,
                     fulltext_answer *out);

/* The sentence refusing query for the reader when it is beyond the bounds fulltext_search holds
** every query to (words as the parser cuts them, bracket depth, and the terms the parsed query
** stands for, each wildcard counted at its widest), or when it cannot be parsed; null when it is
** within them. No index is consulted. */
const char *fulltext_query_refusal(std::string_view query);

/* For a program that answers query after query (the search server): keep (nonzero) each
** archive's index open from one query to the next, and the words the snippets stemmed, or stop
** keeping them (0, the default) and close what is kept. A kept index is used only while the
** archive's file keeps the identity it had when the index was opened (file number, size,
** modification time): a replaced or rewritten archive is searched afresh at its next query. */
void fulltext_keep_indexes(int keep);

/* Closes the kept indexes whose archive file was removed, replaced or rewritten since they were
** opened (each is closed at the next query anyway; a program that may wait long between queries
** calls this meanwhile, so as not to hold a replaced file's disk space). */
void fulltext_close_gone_indexes(void);

/* The query the text of query is matched with against db (the title's, the exact title's and the
** listed pages' parts aside), words stemmed in language and joined by AND (or, any_word, by OR),
** as fulltext_search reads it: for the tests that hold it to the query parser's own reading.
** Throws what the library throws. */
Xapian::Query fulltext_text_query(const Xapian::Database &db, const std::string &language,
                                  const std::string &query, bool any_word);

/* One page found by a search of its own (a library's notes): its name, title and plain text. */
struct fulltext_page {
    std::string name;
    std::string title;
    std::string text;
};

/* Pages a search of their own found for the query, to be ranked with the indexes' pages: the
** hits of one book (book: the position their hits name). */
struct fulltext_listed {
    size_t book = 0;
    std::vector<fulltext_page> pages;
};

/* fulltext_search over several archives at once, their indexes searched as one database and the
** hits ranked together; each hit names its archive by position (book). Archives without a usable
** index are listed in out->unindexed and passed over, or, with titles_of_unindexed, take part with
** their title matches (at most 50 each, as their title search finds them): these are indexed for
** the query by their titles alone and ranked with the pages of the indexes by the same weights,
** their snippets cut from the pages. When no archive has an index, the status is unavailable.
** Words are stemmed when every index has the same language, else matched as typed. listed (may
** be null or empty) adds pages found by a search of their own: each indexed for the query by its
** title and text as a page of an index would be, ranked with the rest by the same weights, its
** snippet cut from its text; one the query's words do not match (the other search's rules found
** it, a part of a word say) is still a hit, with weight 0, after every weighted hit. They take
** part only when some archive has an index (else the status is unavailable, as without them). */
void fulltext_search_many(zim_archive *const *archives, size_t count, std::string_view query,
                          size_t start, fulltext_answer *out, bool titles_of_unindexed = false,
                          const fulltext_listed *listed = nullptr);

#endif /* WIKI_FULLTEXT_SEARCH_H */
