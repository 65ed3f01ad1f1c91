/*
** library.cpp — lists a folder's archives as books, names them and reads their cards (see
** library.h).
*/
#include "app/library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/vault_source.h"
#include "base/wk_bytes.h"
#include "notes/notes_path.h"

namespace {

constexpr const char *kArchiveSuffix = ".zim";
constexpr size_t kArchiveSuffixLen = 4;
constexpr size_t kPathSize = 1024;
constexpr const char *kNotesTitle = "Notes";
constexpr const char *kNotesDescription = "The Markdown notes kept beside the archives";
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
    if (cards) {
        cards->by_path[book->path] = *book;
        cards->changed = true;
    }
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

/* The cache file: a header naming the format and the folder, then one record per card. */
constexpr char kCardsMagic[] = "pagewell library cards 1\n";

/* The cache file of the folder at full path. */
bool cards_file_of(const std::string &full, std::string *out) {
    char dir[kPathSize];
    if (plat_cache_dir(dir, sizeof dir) != 0) return false;
    char name[64];
    std::snprintf(name, sizeof name, "/library-%016llx.cards",
                  static_cast<unsigned long long>(wk_hash64(full.data(), full.size())));
    *out = std::string(dir) + name;
    return true;
}

bool full_path_of(const char *dir, std::string *out) {
    char full[kPathSize];
    const size_t n = plat_full_path(dir, full, sizeof full);
    if (n == 0 || n >= sizeof full) return false;
    out->assign(full, n);
    return true;
}

template <typename T>
void put_raw(std::string *out, const T &value) {
    out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

template <typename T>
bool take_raw(std::string_view *in, T *value) {
    if (in->size() < sizeof *value) return false;
    std::memcpy(value, in->data(), sizeof *value);
    in->remove_prefix(sizeof *value);
    return true;
}

bool take_string(std::string_view *in, std::string *out) {
    uint32_t len = 0;
    if (!take_raw(in, &len) || in->size() < len) return false;
    out->assign(in->data(), len);
    in->remove_prefix(len);
    return true;
}

/* A card from a file must hold terminated texts, as the reader made them. */
bool terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

bool card_is_sound(const zim_book_info &info) {
    return terminated(info.name, sizeof info.name) && terminated(info.title, sizeof info.title) &&
           terminated(info.description, sizeof info.description) &&
           terminated(info.language, sizeof info.language) &&
           terminated(info.creator, sizeof info.creator) && terminated(info.date, sizeof info.date) &&
           terminated(info.uuid, sizeof info.uuid);
}

} // namespace

bool library_cards_load(const char *dir, library_cards *cards) {
    cards->by_path.clear();
    cards->changed = false;
    std::string full, file;
    if (!full_path_of(dir, &full) || !cards_file_of(full, &file)) return false;
    plat_file_owner f(plat_file_open(file.c_str()));
    if (!f.f) return false;
    const uint64_t size = plat_file_size(f.f);
    if (size > (64u << 20)) return false;
    std::string bytes(static_cast<size_t>(size), '\0');
    if (plat_file_read_at(f.f, 0, bytes.data(), bytes.size()) != bytes.size()) return false;
    std::string_view in(bytes);
    const std::string header = std::string(kCardsMagic) + full + "\n";
    if (in.substr(0, header.size()) != header) return false;
    in.remove_prefix(header.size());
    std::unordered_map<std::string, library_book> loaded;
    while (!in.empty()) {
        library_book book;
        uint8_t readable = 0;
        if (!take_string(&in, &book.path) || !take_string(&in, &book.file_name) ||
            !take_raw(&in, &book.identity) || !take_raw(&in, &readable) ||
            !take_raw(&in, &book.info) || !card_is_sound(book.info))
            return false;
        book.readable = readable != 0;
        loaded[book.path] = book;
    }
    cards->by_path = std::move(loaded);
    return true;
}

bool library_cards_save(const char *dir, library_cards *cards) {
    std::string full, file;
    if (!full_path_of(dir, &full) || !cards_file_of(full, &file)) return false;
    std::string out = std::string(kCardsMagic) + full + "\n";
    for (const auto &entry : cards->by_path) {
        const library_book &book = entry.second;
        put_raw(&out, static_cast<uint32_t>(book.path.size()));
        out += book.path;
        put_raw(&out, static_cast<uint32_t>(book.file_name.size()));
        out += book.file_name;
        put_raw(&out, book.identity);
        put_raw(&out, static_cast<uint8_t>(book.readable ? 1 : 0));
        put_raw(&out, book.info);
    }
    if (plat_replace_file(file.c_str(), out.data(), out.size()) != 0) return false;
    cards->changed = false;
    return true;
}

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
            if (!listed) cards->changed = true;
            it = listed ? std::next(it) : cards->by_path.erase(it);
        }
    }
    return books;
}

bool library_notes_book(const char *dir, library_book *book) {
    const int notes = vault_source_note_count(dir);
    if (notes <= 0) return false;
    *book = library_book();
    book->kind = LIBRARY_BOOK_NOTES;
    book->name = LIBRARY_NOTES_BOOK;
    book->path = dir;
    book->readable = true;
    wk_strlcpy(book->info.title, kNotesTitle, sizeof book->info.title);
    wk_strlcpy(book->info.description, kNotesDescription, sizeof book->info.description);
    book->info.page_count = static_cast<uint64_t>(notes);
    return true;
}

std::vector<library_book> library_books(const char *dir, library_cards *cards) {
    std::vector<library_book> books = library_scan(dir, cards);
    library_book notes;
    if (library_notes_book(dir, &notes)) books.push_back(std::move(notes));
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
