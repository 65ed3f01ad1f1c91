/*
** library_route.cpp — the library's routes (see library_route.h).
*/
#include "app/library_route.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/app_common.h"
#include "app/app_http.h"
#include "app/handlers.h"
#include "app/library.h"
#include "app/library_pages.h"
#include "app/library_search.h"
#include "app/request.h"
#include "app/vault_source.h"
#include "archive/zim_book.h"
#include "archive/zim_fulltext.h"
#include "archive/zim_serving.h"
#include "platform/platform.h"
#include "web/opds_feed.h"
#include "web/wiki_skin.h"

namespace {

constexpr const char *kArchiveType = "application/x-zim";
constexpr const char *kPngType = "image/png";
constexpr const char *kPngSuffix = ".png";
constexpr const char *kZimSuffix = ".zim";
/* Room for the path of the full-text program. */
constexpr size_t kProgramPathSize = 4096;
constexpr size_t kQuerySize = 1024;
constexpr int kNotFoundStatus = 404;

std::string mount_of(const wiki_context &ctx) { return ctx.routes.mount; }

/* The books of the library, the notes book too when with_notes; the cards kept in the user's
** cache are used, and saved when the scan changed them. */
std::vector<library_book> scan(const wiki_context &ctx, bool with_notes = false) {
    library_cards cards;
    library_cards_load(ctx.library, &cards);
    std::vector<library_book> books = with_notes ? library_books(ctx.library, &cards)
                                                 : library_scan(ctx.library, &cards);
    if (cards.changed) library_cards_save(ctx.library, &cards);
    return books;
}

/* The archives and the notes book: what the home page and a library-wide random page cover. */
std::vector<library_book> scan_with_notes(const wiki_context &ctx) { return scan(ctx, true); }

int not_found(const cgi_request &req, const wiki_context &ctx) {
    // Both branches write a complete answer and return WIKI_ANSWERED, so that a caller can return
    // this result as its own.
    if (wiki_wants_json(&req)) {
        cgi_error_json_f(req.out, kNotFoundStatus, "Not Found");
        return WIKI_ANSWERED;
    }
    const std::string body = "<h1>Not Found</h1><p>There is no such page. <a href=\"" +
                             std::string(ctx.routes.home) + "\">Return to the library</a></p>";
    cgi_error_html_f(req.out, kNotFoundStatus, "Not Found", body.c_str());
    return WIKI_ANSWERED;
}

/* The book named by the part of rest before suffix ("name.png"), or null. */
const library_book *book_of_file(const std::vector<library_book> &books, const char *rest,
                                 const char *suffix) {
    const size_t len = strlen(rest), suffix_len = strlen(suffix);
    if (len <= suffix_len || strcmp(rest + len - suffix_len, suffix) != 0) return nullptr;
    const library_book *book = library_find(books, std::string(rest, len - suffix_len));
    return book && book->readable && book->kind == LIBRARY_BOOK_ARCHIVE ? book : nullptr;
}

int answer_home(const cgi_request &req, const wiki_context &ctx) {
    const std::vector<library_book> books = scan_with_notes(ctx);
    library_filter filter;
    char value[kQuerySize];
    if (cgi_request_query(&req, LIBRARY_FILTER_LANGUAGE, value, sizeof value)) filter.language = value;
    if (cgi_request_query(&req, LIBRARY_FILTER_WORDS, value, sizeof value)) filter.words = value;
    if (wiki_wants_json(&req)) {
        cgi_header_json_f(req.out);
        cgi_headers_end_f(req.out);
        library_write_home_json(req.out, books, filter, mount_of(ctx));
        return WIKI_ANSWERED;
    }
    cgi_header_html_f(req.out);
    cgi_headers_end_f(req.out);
    page_info info;
    wiki_page_info_from(&ctx, &info);
    const std::string feed = mount_of(ctx) + LIBRARY_CATALOG_ROUTE;
    wiki_skin_header_with_feed(req.out, &info, "Library", "", feed.c_str(), OPDS_FEED_TYPE);
    library_write_home_html(req.out, books, filter, mount_of(ctx));
    wiki_skin_footer(req.out, &info);
    return WIKI_ANSWERED;
}

int answer_catalog(const cgi_request &req, const wiki_context &ctx) {
    const std::vector<library_book> books = scan(ctx);
    char updated[32];
    // The feed carries the time of the request, in UTC as the closing Z says. The text has 20
    // characters and fits in 32 bytes.
    const std::time_t now = std::time(nullptr);
    std::strftime(updated, sizeof updated, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    char full[1024];
    const size_t n = plat_full_path(ctx.library, full, sizeof full);
    char id[64];
    // Hashing the folder's full path gives the same id at every request for that folder. The
    // prefix of 23 characters and 16 hex digits make 39, within the 64 bytes.
    std::snprintf(id, sizeof id, "urn:x-pagewell-library:%016llx",
                  static_cast<unsigned long long>(wk_hash64(full, n < sizeof full ? n : 0)));
    cgi_header_ct_f(req.out, OPDS_FEED_TYPE);
    cgi_headers_end_f(req.out);
    library_write_catalog(req.out, books, mount_of(ctx), id, updated);
    return WIKI_ANSWERED;
}

int answer_illustration(const cgi_request &req, const wiki_context &ctx, const char *rest) {
    const std::vector<library_book> books = scan(ctx);
    const library_book *book = book_of_file(books, rest, kPngSuffix);
    if (!book) return not_found(req, ctx);
    std::unique_ptr<zim_archive, decltype(&zim_close)> zim(zim_open(book->path.c_str()), &zim_close);
    unsigned char *png = nullptr;
    size_t len = 0;
    // Both failures are settled before any header is written, so the answer can still be a 404.
    // The smart pointer closes the archive on these returns too.
    if (!zim || zim_read_illustration(zim.get(), &png, &len) != 0) return not_found(req, ctx);
    cgi_header_ct_f(req.out, kPngType);
    cgi_headers_end_f(req.out);
    fwrite(png, 1, len, req.out);
    // After a successful read the bytes belong to this function.
    free(png);
    return WIKI_ANSWERED;
}

/* The archive file itself, streamed with its validator and byte ranges. */
int answer_download(const cgi_request &req, const wiki_context &ctx, const char *rest) {
    const std::vector<library_book> books = scan(ctx);
    const library_book *book = book_of_file(books, rest, kZimSuffix);
    if (!book) return not_found(req, ctx);
    FILE *file = fopen(book->path.c_str(), "rb");
    if (!file) return not_found(req, ctx);
    const int rc = wiki_answer_file_raw(&req, file, kArchiveType);
    fclose(file);
    return rc == 0 ? WIKI_ANSWERED : not_found(req, ctx);
}

/* A random page's name of book into *name; false when it has none. */
bool random_page_of(const library_book &book, std::string *name) {
    if (book.kind == LIBRARY_BOOK_NOTES) return vault_source_random(book.path.c_str(), name);
    std::unique_ptr<zim_archive, decltype(&zim_close)> zim(zim_open(book.path.c_str()), &zim_close);
    char picked[ZIM_NAME_SIZE];
    if (!zim || zim_get_random_article(zim.get(), picked, sizeof picked, nullptr, 0) != 0)
        return false;
    *name = picked;
    return true;
}

/* A page of any book, the notes too, every page about equally likely: a book drawn by its share
** of the pages, then a page of it. */
int answer_random(const cgi_request &req, const wiki_context &ctx) {
    const std::vector<library_book> books = scan_with_notes(ctx);
    const uint64_t total = library_page_total(books);
    srand(plat_entropy_seed());
    for (int attempt = 0; total > 0 && attempt < 8; ++attempt) {
        const uint64_t draw = ((static_cast<uint64_t>(rand()) << 31) ^ static_cast<uint64_t>(rand())) % total;
        const size_t at = library_pick_book(books, draw);
        if (at >= books.size()) break;
        std::string name;
        if (!random_page_of(books[at], &name)) continue;
        wiki_routes book_routes;
        wiki_routes_init(&book_routes, (mount_of(ctx) + "/" + books[at].name).c_str());
        std::vector<char> location(name.size() * 3 + WIKI_ROUTE_SIZE);
        wiki_format_page_link(location.data(), location.size(), &book_routes, name.c_str());
        cgi_header_redirect_f(req.out, location.data());
        return WIKI_ANSWERED;
    }
    return not_found(req, ctx);
}

/* Whether a chosen book holds a full-text index the search program can read. */
bool any_indexed(const std::vector<library_book> &books, const library_choice &choice) {
    for (size_t at : choice.books) {
        std::unique_ptr<zim_archive, decltype(&zim_close)> zim(zim_open(books[at].path.c_str()),
                                                              &zim_close);
        uint64_t offset = 0, size = 0;
        if (zim && zim_fulltext_span(zim.get(), &offset, &size) == 0) return true;
    }
    return false;
}

/* The search across the chosen books: ranked by the search server or the full-text program when
** a chosen book has an index, else (or when neither answers) their title matches, book by
** book. */
int answer_search(const wiki_front *front, const cgi_request &req, const wiki_context &ctx) {
    const std::vector<library_book> books = scan(ctx);
    char query[kQuerySize] = "";
    cgi_request_query(&req, "q", query, sizeof query);
    const library_choice choice = library_choice_from_request(&req, books);
    char program[kProgramPathSize];
    if (query[0] && any_indexed(books, choice) &&
        wiki_fulltext_program_path(program, sizeof program) == 0 &&
        wiki_search_library_elsewhere(&req, ctx.library, library_choice_field(choice, books).c_str(),
                                      program, front ? front->handover : WIKI_HANDOVER_REPLACE))
        return WIKI_ANSWERED;
    const size_t start = library_search_start(&req);
    fulltext_answer answer;
    library_title_answer(books, choice, query, start, &answer);
    library_write_search(&req, &ctx, books, choice, query, start, answer);
    return WIKI_ANSWERED;
}

/* The variables of req with the book's prefix added to where the site is mounted, rest as the
** path and, when not empty, content naming the book's content; environment keeps them. */
cgi_request book_request(const cgi_request &req, const wiki_context &ctx, const std::string &name,
                         const char *rest, const std::string &content,
                         std::vector<std::string> *vars, std::vector<char *> *environment) {
    *vars = {"SCRIPT_NAME=" + mount_of(ctx) + "/" + name, std::string("PATH_INFO=") + rest};
    if (!content.empty()) vars->push_back(content);
    environment->clear();
    for (std::string &var : *vars) environment->push_back(&var[0]);
    for (char *const *p = req.env; p && *p; ++p) environment->push_back(*p);
    environment->push_back(nullptr);
    return cgi_request{environment->data(), req.out};
}

/* The request as a single archive mounted at the book's prefix would get it. */
int answer_book(const wiki_front *front, const cgi_request &req, const wiki_context &ctx,
                const library_book &book, const char *rest) {
    std::vector<std::string> vars;
    std::vector<char *> environment;
    const cgi_request book_req = book_request(req, ctx, book.name, rest,
                                              "WIKI_ARCHIVE_PATH=" + book.path, &vars, &environment);
    return wiki_answer_request(front, &book_req);
}

/* The notes book: the request as the folder's notes mounted at its prefix would get it. */
int answer_notes(const wiki_front *front, const cgi_request &req, const wiki_context &ctx,
                 const char *rest) {
    if (vault_source_note_count(ctx.library) <= 0) return not_found(req, ctx);
    std::vector<std::string> vars;
    std::vector<char *> environment;
    const cgi_request book_req =
        book_request(req, ctx, LIBRARY_NOTES_BOOK, rest, "", &vars, &environment);
    return wiki_answer_notes(front, &book_req, ctx.library);
}

} // namespace

int wiki_answer_library(const wiki_front *front, const cgi_request *req, const wiki_context *ctx,
                        const char *path) {
    const cgi_request &r = *req;
    if (path[0] == '\0' || strcmp(path, "/") == 0) return answer_home(r, *ctx);
    if (strcmp(path, LIBRARY_CATALOG_ROUTE) == 0) return answer_catalog(r, *ctx);
    if (strncmp(path, LIBRARY_ILLUSTRATION_ROUTE, strlen(LIBRARY_ILLUSTRATION_ROUTE)) == 0)
        return answer_illustration(r, *ctx, path + strlen(LIBRARY_ILLUSTRATION_ROUTE));
    if (strncmp(path, LIBRARY_DOWNLOAD_ROUTE, strlen(LIBRARY_DOWNLOAD_ROUTE)) == 0)
        return answer_download(r, *ctx, path + strlen(LIBRARY_DOWNLOAD_ROUTE));
    if (strcmp(path, WIKI_ROUTE_RANDOM) == 0) return answer_random(r, *ctx);
    if (strcmp(path, WIKI_ROUTE_SEARCH) == 0) return answer_search(front, r, *ctx);
    /* "/{book}" and "/{book}/...". */
    const char *name = path + 1;
    const char *slash = strchr(name, '/');
    const std::string book_name = slash ? std::string(name, slash - name) : std::string(name);
    if (!slash) {
        /* "/{book}" is the book's home, with its closing "/" for the book's relative links. */
        const std::vector<library_book> books = scan_with_notes(*ctx);
        if (!library_find(books, book_name)) return not_found(r, *ctx);
        const std::string location = mount_of(*ctx) + "/" + book_name + "/";
        cgi_header_redirect_f(r.out, location.c_str());
        return WIKI_ANSWERED;
    }
    if (book_name == LIBRARY_NOTES_BOOK) return answer_notes(front, r, *ctx, slash);
    library_book cached;
    if (library_find_cached(ctx->library, book_name, &cached) && cached.readable)
        return answer_book(front, r, *ctx, cached, slash);
    const std::vector<library_book> books = scan(*ctx);
    const library_book *book = library_find(books, book_name);
    if (!book || !book->readable) return not_found(r, *ctx);
    return answer_book(front, r, *ctx, *book, slash);
}
