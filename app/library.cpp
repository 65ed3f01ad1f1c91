/*
** library.cpp — lists a folder's archives as books, names them and reads their cards (see
** library.h).
*/
#include "app/library.h"

#include <algorithm>
#include <cstring>

#include "base/wk_bytes.h"
#include "notes/notes_path.h"

namespace {

constexpr const char *kArchiveSuffix = ".zim";
constexpr size_t kArchiveSuffixLen = 4;
constexpr size_t kPathSize = 1024;
/* The first path segments the library answers itself. */
constexpr const char *kReservedNames[] = {"wiki", "search", "random", "I", "catalog", "skin",
                                          "-", "library", "notes"};

bool has_archive_suffix(const char *name) {
    const size_t len = std::strlen(name);
    return len > kArchiveSuffixLen &&
           wk_ascii_equal_nocase(name + len - kArchiveSuffixLen, kArchiveSuffix, kArchiveSuffixLen);
}

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

/* The file name without its suffix, made URL-safe; "book" when nothing is left. */
std::string name_from_file(const std::string &file_name) {
    std::string name = file_name.substr(0, file_name.size() - kArchiveSuffixLen);
    for (char &c : name)
        if (!is_name_byte(c)) c = '-';
    if (name.empty() || name == "." || name == "..") name = "book";
    return name;
}

bool same_identity(const uint64_t *a, const uint64_t *b) {
    return std::memcmp(a, b, sizeof(uint64_t) * PLAT_IDENTITY_WORDS) == 0;
}

/* The card of the archive at book->path, from cards when its identity is unchanged. */
void read_card(library_book *book, library_cards *cards) {
    if (plat_path_identity(book->path.c_str(), book->identity) != 0) return;
    if (cards) {
        auto found = cards->by_path.find(book->path);
        if (found != cards->by_path.end() && same_identity(found->second.identity, book->identity)) {
            book->info = found->second.info;
            book->readable = found->second.readable;
            return;
        }
    }
    zim_archive *zim = zim_open(book->path.c_str());
    if (zim) {
        book->readable = zim_read_book_info(zim, &book->info) == 0;
        zim_close(zim);
    }
    if (cards) cards->by_path[book->path] = *book;
}

/* The archive files of dir that containment accepts, by file name. */
std::vector<library_book> list_archives(const char *dir) {
    std::vector<library_book> books;
    plat_dir_owner listing(plat_dir_open(dir));
    if (!listing.d) return books;
    char resolved[kPathSize];
    while (const char *name = plat_dir_next(listing.d)) {
        if (!has_archive_suffix(name)) continue;
        if (notes_contain_path(dir, name, resolved, sizeof resolved) != 0) continue;
        library_book book;
        book.file_name = name;
        book.path = resolved;
        books.push_back(std::move(book));
    }
    std::sort(books.begin(), books.end(),
              [](const library_book &a, const library_book &b) { return a.file_name < b.file_name; });
    return books;
}

} // namespace

bool library_name_is_reserved(const std::string &name) {
    for (const char *reserved : kReservedNames)
        if (name == reserved) return true;
    return false;
}

size_t library_count_archives(const char *dir, size_t stop_at) {
    size_t count = 0;
    plat_dir_owner listing(plat_dir_open(dir));
    if (!listing.d) return 0;
    char resolved[kPathSize];
    while (count < stop_at) {
        const char *name = plat_dir_next(listing.d);
        if (!name) break;
        if (has_archive_suffix(name) &&
            notes_contain_path(dir, name, resolved, sizeof resolved) == 0)
            ++count;
    }
    return count;
}

std::vector<library_book> library_scan(const char *dir, library_cards *cards) {
    std::vector<library_book> books = list_archives(dir);
    std::vector<std::string> taken;
    for (library_book &book : books) {
        read_card(&book, cards);
        std::string base = book.info.name[0] ? std::string(book.info.name)
                                             : name_from_file(book.file_name);
        std::string name = base;
        for (int n = 2; library_name_is_reserved(name) ||
                        std::find(taken.begin(), taken.end(), name) != taken.end();
             ++n)
            name = base + "-" + std::to_string(n);
        taken.push_back(name);
        book.name = name;
    }
    if (cards) {
        /* Cards of files no longer listed go. */
        for (auto it = cards->by_path.begin(); it != cards->by_path.end();) {
            const bool listed = std::any_of(books.begin(), books.end(), [&](const library_book &b) {
                return b.path == it->first;
            });
            it = listed ? std::next(it) : cards->by_path.erase(it);
        }
    }
    return books;
}

uint64_t library_page_total(const std::vector<library_book> &books) {
    uint64_t total = 0;
    for (const library_book &book : books)
        if (book.readable) total += book.info.page_count;
    return total;
}

size_t library_pick_book(const std::vector<library_book> &books, uint64_t draw) {
    for (size_t i = 0; i < books.size(); ++i) {
        if (!books[i].readable) continue;
        if (draw < books[i].info.page_count) return i;
        draw -= books[i].info.page_count;
    }
    return books.size();
}

const library_book *library_find(const std::vector<library_book> &books, const std::string &name) {
    for (const library_book &book : books)
        if (book.name == name) return &book;
    return nullptr;
}
