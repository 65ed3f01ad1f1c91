/*
** library.cpp — lists a folder's archives as books, names them and reads their cards (see
** library.h).
*/
#include "app/library.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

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
    // Strictly longer, so a file called just ".zim" is refused and name_from_file has at least one
    // byte to keep. Case is ignored: "A.ZIM" counts as an archive.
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
    // Works on bytes, not characters, so a two-byte UTF-8 letter becomes two hyphens: "My Book
    // é.zim" gives "My-Book---".
    for (char &c : name)
        if (!is_name_byte(c)) c = '-';
    // A "." or ".." segment in a URL would be resolved as a relative path instead of naming a
    // book; a file called "...zim" would otherwise end up as "..".
    if (name.empty() || name == "." || name == "..") name = "book";
    return name;
}

bool same_identity(const uint64_t *a, const uint64_t *b) {
    return std::memcmp(a, b, sizeof(uint64_t) * PLAT_IDENTITY_WORDS) == 0;
}

/* The card of the archive at book->path (its identity as listed), from cards when its identity
** is unchanged. */
void read_card(library_book *book, library_cards *cards) {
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

/* library_is_archive_entry, with the attribute query into *stamp. One query of the listed
** folder, where containment would resolve the path anew. */
bool listed_archive(plat_dir *listing, const char *name, plat_stamp *stamp) {
    if (name[0] == '.' || !has_archive_suffix(name)) return false;
    return plat_dir_stamp(listing, name, stamp) == 0 && stamp->attributes == 0 && stamp->names == 1;
}

/* The archive files of dir, by file name (byte order), each with its identity. */
std::vector<library_book> list_archives(const char *dir) {
    std::vector<library_book> books;
    char full[kPathSize];
    const size_t full_len = plat_full_path(dir, full, sizeof full);
    if (full_len == 0 || full_len >= sizeof full) return books;
    std::string base(full, full_len);
    if (base.back() != PLAT_SEP) base += PLAT_SEP;
    plat_dir_owner listing(plat_dir_open(dir));
    if (!listing.d) return books;
    struct listed {
        std::string name;
        plat_stamp stamp;
    };
    std::vector<listed> found;
    plat_stamp stamp;
    while (const char *name = plat_dir_next(listing.d))
        if (listed_archive(listing.d, name, &stamp)) found.push_back({name, stamp});
    std::sort(found.begin(), found.end(),
              [](const listed &a, const listed &b) { return a.name < b.name; });
    books.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        books[i].file_name = found[i].name;
        books[i].path = base + found[i].name;
        std::memcpy(books[i].identity, found[i].stamp.identity, sizeof books[i].identity);
    }
    return books;
}

/* The cache file: a header naming the format and the folder, the folder's modification time
** when its books were named, the table of their names (count, then each name with the offset of
** its record after the table), then one record per book in the order of that scan: its name,
** path, file name, identity, whether it was readable, and its card's fields; texts as (length,
** bytes). A book's own request reads the table and its one record. */
constexpr char kCardsMagic[] = "pagewell library cards 2\n";
/* A folder changed this close to its scan may change again within its clock's step (a coarse
** file system's second, two on some): such a time does not vouch for the listing. */
constexpr int64_t kSettledNs = 2000000000;

/* The cache file of the folder at full path. */
bool cards_file_of(const std::string &full, std::string *out) {
    char dir[kPathSize];
    if (plat_cache_dir(dir, sizeof dir) != 0) return false;
    char name[64];
    // The hash only picks the file. The header inside repeats the full folder path, so two folders
    // that share a hash cannot take each other's cards.
    std::snprintf(name, sizeof name, "/library-%016llx.cards",
                  static_cast<unsigned long long>(wk_hash64(full.data(), full.size())));
    *out = std::string(dir) + name;
    return true;
}

bool full_path_of(const char *dir, std::string *out) {
    char full[kPathSize];
    const size_t n = plat_full_path(dir, full, sizeof full);
    // A length that reaches the buffer size means the path did not fit, and a cut path could stand
    // for another folder.
    if (n == 0 || n >= sizeof full) return false;
    out->assign(full, n);
    return true;
}

/* The modification time of the folder dir (a link to it followed), or 0. */
int64_t folder_mtime(const char *dir) {
    plat_stamp stamp;
    const std::string self = std::string(dir) + PLAT_SEP + ".";
    return plat_path_stamp(self.c_str(), &stamp) == 0 ? stamp.mtime_ns : 0;
}

// Writes the value's bytes as they lie in memory, so T must be trivially copyable and the record
// follows this build's layout. A change to zim_book_info or the identity array needs a new
// kCardsMagic, or older files would be misread.
template <typename T>
void put_raw(std::string *out, const T &value) {
    out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

void put_string(std::string *out, const std::string &text) {
    put_raw(out, static_cast<uint32_t>(text.size()));
    out->append(text);
}

template <typename T>
bool take_raw(std::string_view *in, T *value) {
    if (in->size() < sizeof *value) return false;
    // Copied rather than cast, because strings of any length come before the value and leave it
    // unaligned.
    std::memcpy(value, in->data(), sizeof *value);
    in->remove_prefix(sizeof *value);
    return true;
}

bool take_string(std::string_view *in, std::string *out) {
    uint32_t len = 0;
    // The stored length is checked against the bytes left before it is used, so a damaged length
    // fails the load instead of reading past the buffer.
    if (!take_raw(in, &len) || in->size() < len) return false;
    out->assign(in->data(), len);
    in->remove_prefix(len);
    return true;
}

/* A text field of a card: its bytes, which must fit the field with its terminator and hold no
** NUL, as the reader made them. */
bool take_field(std::string_view *in, char *field, size_t size) {
    uint32_t len = 0;
    if (!take_raw(in, &len) || len >= size || in->size() < len) return false;
    if (std::memchr(in->data(), '\0', len)) return false;
    std::memcpy(field, in->data(), len);
    field[len] = '\0';
    in->remove_prefix(len);
    return true;
}

/* The text fields of a card, in the order the file keeps them. */
template <typename Info, typename Fn>
void each_field(Info &info, Fn fn) {
    fn(info.name, sizeof info.name);
    fn(info.title, sizeof info.title);
    fn(info.description, sizeof info.description);
    fn(info.language, sizeof info.language);
    fn(info.creator, sizeof info.creator);
    fn(info.date, sizeof info.date);
    fn(info.uuid, sizeof info.uuid);
}

void put_book(std::string *out, const library_book &book) {
    put_string(out, book.name);
    put_string(out, book.path);
    put_string(out, book.file_name);
    put_raw(out, book.identity);
    put_raw(out, static_cast<uint8_t>(book.readable ? 1 : 0));
    each_field(book.info, [&](const char *field, size_t) { put_string(out, field); });
    put_raw(out, book.info.page_count);
    put_raw(out, book.info.file_size);
    put_raw(out, static_cast<uint8_t>(book.info.has_illustration ? 1 : 0));
}

bool take_book(std::string_view *in, library_book *book) {
    uint8_t readable = 0, illustrated = 0;
    if (!take_string(in, &book->name) || !take_string(in, &book->path) ||
        !take_string(in, &book->file_name) || !take_raw(in, &book->identity) ||
        !take_raw(in, &readable))
        return false;
    bool sound = true;
    each_field(book->info, [&](char *field, size_t size) { sound = sound && take_field(in, field, size); });
    if (!sound || !take_raw(in, &book->info.page_count) || !take_raw(in, &book->info.file_size) ||
        !take_raw(in, &illustrated))
        return false;
    book->readable = readable != 0;
    book->info.has_illustration = illustrated != 0;
    return true;
}

/* The cache file of dir, open, with its header read and checked: *in holds the bytes after the
** header of the first limit bytes of the file (0: all of it), kept in *bytes; *at is where *in
** starts in the file. Null when there is no usable file (missing, of another folder, too large). */
plat_file *open_cards_file(const char *dir, size_t limit, std::unique_ptr<char[]> *bytes,
                           std::string_view *in, uint64_t *at) {
    std::string full, file;
    if (!full_path_of(dir, &full) || !cards_file_of(full, &file)) return nullptr;
    plat_file_owner f(plat_file_open(file.c_str()));
    if (!f.f) return nullptr;
    const uint64_t size = plat_file_size(f.f);
    if (size > (64u << 20)) return nullptr;
    const size_t wanted = limit && limit < size ? limit : static_cast<size_t>(size);
    bytes->reset(new char[wanted]);
    if (plat_file_read_at(f.f, 0, bytes->get(), wanted) != wanted) return nullptr;
    *in = std::string_view(bytes->get(), wanted);
    const std::string header = std::string(kCardsMagic) + full + "\n";
    if (in->substr(0, header.size()) != header) return nullptr;
    in->remove_prefix(header.size());
    *at = header.size();
    plat_file *open = f.f;
    f.f = nullptr;
    return open;
}

/* What a book's own request reads of the cache file first: the header and the table of names of
** a library of a few hundred books. */
constexpr size_t kCardsHead = 8192;
/* More than one record takes: a name below 128 bytes, a path below kPathSize, a file name below
** 256, the card's fields below 1,300 and 60 bytes of numbers. */
constexpr size_t kRecordMax = 4096;

/* The table of names at *in, each handed to visit(name, offset) until it returns false; *in is
** left after the table. False when it is damaged. */
template <typename Visit>
bool take_names(std::string_view *in, Visit visit) {
    uint32_t count = 0;
    if (!take_raw(in, &count)) return false;
    bool going = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = 0, offset = 0;
        if (!take_raw(in, &len) || in->size() < len) return false;
        const std::string_view name = in->substr(0, len);
        in->remove_prefix(len);
        if (!take_raw(in, &offset)) return false;
        if (going) going = visit(name, offset);
    }
    return true;
}

} // namespace

bool library_cards_load(const char *dir, library_cards *cards) {
    *cards = library_cards();
    std::unique_ptr<char[]> bytes;
    std::string_view in;
    uint64_t at = 0;
    plat_file_owner f(open_cards_file(dir, 0, &bytes, &in, &at));
    library_cards loaded;
    if (!f.f || !take_raw(&in, &loaded.folder_mtime_ns) ||
        !take_names(&in, [](std::string_view, uint32_t) { return true; }))
        return false;
    library_book book;
    while (!in.empty()) {
        if (!take_book(&in, &book)) return false;
        loaded.order.push_back(book.path);
        loaded.by_path[book.path] = book;
    }
    *cards = std::move(loaded);
    return true;
}

bool library_cards_save(const char *dir, library_cards *cards) {
    std::string full, file;
    if (!full_path_of(dir, &full) || !cards_file_of(full, &file)) return false;
    std::string names, records;
    uint32_t count = 0;
    for (const std::string &path : cards->order) {
        auto found = cards->by_path.find(path);
        if (found == cards->by_path.end()) continue;
        put_string(&names, found->second.name);
        put_raw(&names, static_cast<uint32_t>(records.size()));
        put_book(&records, found->second);
        ++count;
    }
    std::string out = std::string(kCardsMagic) + full + "\n";
    put_raw(&out, cards->folder_mtime_ns);
    put_raw(&out, count);
    out += names;
    out += records;
    if (plat_replace_file(file.c_str(), out.data(), out.size()) != 0) return false;
    cards->changed = false;
    return true;
}

bool library_find_cached(const char *dir, const std::string &name, library_book *book) {
    std::unique_ptr<char[]> bytes;
    std::string_view in;
    uint64_t at = 0;
    plat_file_owner f(open_cards_file(dir, kCardsHead, &bytes, &in, &at));
    int64_t mtime = 0;
    int64_t offset = -1;
    const size_t before = in.size();
    if (!f.f || !take_raw(&in, &mtime) || mtime == 0 ||
        !take_names(&in, [&](std::string_view saved, uint32_t record) {
            if (saved != name) return true;
            offset = record;
            return false;
        }) || offset < 0)
        return false; /* a table longer than the head reads as damaged: the caller scans */
    /* The record, read where the table says it is. */
    const uint64_t records = at + (before - in.size());
    std::unique_ptr<char[]> record(new char[kRecordMax]);
    const size_t got = plat_file_read_at(f.f, records + static_cast<uint64_t>(offset), record.get(),
                                         kRecordMax);
    std::string_view rest(record.get(), got);
    uint64_t identity[PLAT_IDENTITY_WORDS];
    return take_book(&rest, book) && book->name == name && folder_mtime(dir) == mtime &&
           plat_path_identity(book->path.c_str(), identity) == 0 &&
           same_identity(identity, book->identity);
}

bool library_name_is_reserved(const std::string &name) {
    for (const char *reserved : kReservedNames)
        if (name == reserved) return true;
    return false;
}

bool library_is_archive_entry(plat_dir *listing, const char *name) {
    plat_stamp stamp;
    return listed_archive(listing, name, &stamp);
}

bool library_known_unchanged(const char *dir) {
    std::unique_ptr<char[]> bytes;
    std::string_view in;
    uint64_t at = 0;
    plat_file_owner f(open_cards_file(dir, kCardsHead, &bytes, &in, &at));
    int64_t mtime = 0;
    uint32_t count = 0;
    return f.f && take_raw(&in, &mtime) && take_raw(&in, &count) && mtime != 0 && count >= LIBRARY_MIN_ARCHIVES &&
           folder_mtime(dir) == mtime;
}

std::vector<library_book> library_scan(const char *dir, library_cards *cards) {
    /* Taken before the listing: a change made while it is read leaves a newer time behind. */
    int64_t mtime = folder_mtime(dir);
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    if (now - mtime < kSettledNs) mtime = 0;
    std::vector<library_book> books = list_archives(dir);
    std::unordered_set<std::string> taken;
    for (library_book &book : books) {
        read_card(&book, cards);
        std::string base = book.info.name[0] ? std::string(book.info.name)
                                             : name_from_file(book.file_name);
        std::string name = base;
        for (int n = 2; library_name_is_reserved(name) || taken.count(name); ++n)
            name = base + "-" + std::to_string(n);
        taken.insert(name);
        book.name = name;
    }
    if (cards) {
        /* The cards follow the listing: files no longer listed go, and the names are kept. */
        std::unordered_map<std::string, library_book> listed;
        std::vector<std::string> order;
        for (const library_book &book : books) {
            order.push_back(book.path);
            auto kept = cards->by_path.find(book.path);
            if (kept == cards->by_path.end() || kept->second.name != book.name) cards->changed = true;
            listed[book.path] = book;
        }
        if (listed.size() != cards->by_path.size() || order != cards->order ||
            mtime != cards->folder_mtime_ns)
            cards->changed = true;
        cards->by_path = std::move(listed);
        cards->order = std::move(order);
        cards->folder_mtime_ns = mtime;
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

// Must skip the same books as library_pick_book, because a draw below this total is what
// guarantees that function a hit.
uint64_t library_page_total(const std::vector<library_book> &books) {
    uint64_t total = 0;
    for (const library_book &book : books)
        if (book.readable) total += book.info.page_count;
    return total;
}

// Treats the readable books' pages as one long row. With 10 pages, an unreadable book and 5 pages,
// draw 12 passes the first book, becomes 2 and picks index 2. Draw 15 is past the end and returns
// books.size(), which callers must check before indexing.
size_t library_pick_book(const std::vector<library_book> &books, uint64_t draw) {
    for (size_t i = 0; i < books.size(); ++i) {
        if (!books[i].readable) continue;
        if (draw < books[i].info.page_count) return i;
        // Cannot wrap, since draw is at least page_count here.
        draw -= books[i].info.page_count;
    }
    return books.size();
}

// The pointer refers into books, so it holds only while that vector lives and is not changed.
const library_book *library_find(const std::vector<library_book> &books, const std::string &name) {
    for (const library_book &book : books)
        if (book.name == name) return &book;
    return nullptr;
}
