/*
** handle_library_search.cpp — the search across a library answered by the program that links the
** search library (wiki-fulltext, run per query or as the search server): the chosen books'
** indexes searched as one, the title matches of the chosen books without an index ranked with
** them, twenty hits a page, written as library_search.h writes every library search.
**
** The books are listed anew for every query, so an archive added, removed or replaced shows at
** the next one; the search server keeps each book's archive open between queries while its file
** stays the same file, and the books' cards in memory. When no chosen book has a usable index,
** the title matches answer alone, as wiki.cgi answers them itself.
*/
#include "app/handlers.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/fulltext_search.h"
#include "app/library.h"
#include "app/library_search.h"

namespace {

constexpr size_t kQuerySize = 1024;

/* What a program that answers many queries keeps between them: the books' archives by path,
** and the cards of the library last searched. */
struct kept_books {
    std::unordered_map<std::string, wiki_kept_archive> archives;
    std::string dir;
    library_cards cards;
    ~kept_books() {
        for (auto &entry : archives) wiki_kept_archive_release(&entry.second);
    }
};

kept_books s_kept;

/* The books of dir, with the archives of books no longer there closed. */
std::vector<library_book> scan(const char *dir) {
    if (s_kept.dir != dir) {
        library_cards_load(dir, &s_kept.cards);
        s_kept.dir = dir;
    }
    std::vector<library_book> books = library_scan(dir, &s_kept.cards);
    if (s_kept.cards.changed) library_cards_save(dir, &s_kept.cards);
    for (auto it = s_kept.archives.begin(); it != s_kept.archives.end();) {
        const bool listed = std::any_of(books.begin(), books.end(), [&](const library_book &b) {
            return b.path == it->first;
        });
        if (listed) {
            ++it;
            continue;
        }
        wiki_kept_archive_release(&it->second);
        it = s_kept.archives.erase(it);
    }
    return books;
}

} // namespace

int handle_library_search_fulltext(const cgi_request *request, const wiki_context *context,
                                   const char *chosen) {
    const cgi_request &req = *request;
    const wiki_context &ctx = *context;
    const std::vector<library_book> books = scan(ctx.library);
    char query[kQuerySize];
    cgi_request_query(&req, "q", query, sizeof query);
    const size_t start = library_search_start(&req);
    const library_choice choice = chosen ? library_choice_from_field(chosen, books)
                                         : library_choice_from_request(&req, books);
    fulltext_answer answer;
    if (query[0] && !choice.books.empty()) {
        std::vector<zim_archive *> archives;
        for (size_t at : choice.books)
            archives.push_back(wiki_kept_archive_open(&s_kept.archives[books[at].path],
                                                      books[at].path.c_str()));
        fulltext_search_many(archives.data(), archives.size(), query, start, &answer, true);
        for (fulltext_hit &hit : answer.hits) hit.book = choice.books[hit.book];
    }
    if (answer.status == fulltext_status::unavailable)
        library_title_answer(books, choice, query, start, &answer);
    library_write_search(&req, &ctx, books, choice, query, start, answer);
    return WIKI_ANSWERED;
}
