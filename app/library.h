/*
** library.h — a folder of archives as a library: its books (one per archive file, and one more for
** the folder's own Markdown notes when it holds any), each with a
** short, stable, URL-safe name unique within the library and its catalogue card.
**
** The folder is listed anew for every scan, so an archive added, removed or replaced shows at the
** next request. A persistent program keeps a library_cards between scans: a card is read again
** only when its file's identity (file number, size, modification time) has changed. Not for:
** routing, pages or search (the handlers ask the books for those). The search code reaches the
** notes book as a content source: wiki_source_notes over the book's path (source.h), searched as
** any source is.
*/
#ifndef WIKI_LIBRARY_H
#define WIKI_LIBRARY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "archive/zim_book.h"
#include "platform/platform.h"

/* What a book is made of. */
enum library_book_kind {
    LIBRARY_BOOK_ARCHIVE = 0, /* an archive file of the folder */
    LIBRARY_BOOK_NOTES        /* the folder's own Markdown notes (a vault) */
};

/* The name of the notes book. It is one of the reserved names, so no archive can take it (an
** archive whose Name is "notes" becomes "notes-2"). */
#define LIBRARY_NOTES_BOOK "notes"

/* One book of the library: an archive, or the folder's notes. */
struct library_book {
    library_book_kind kind = LIBRARY_BOOK_ARCHIVE;
    std::string name;      /* unique in the library, URL-safe: [A-Za-z0-9._-], not "." or ".." */
    std::string path;      /* the archive file (notes: the folder) */
    std::string file_name; /* its name in the folder (notes: "") */
    uint64_t identity[PLAT_IDENTITY_WORDS] = {};
    zim_book_info info = {}; /* the card; name "" and title "" when the archive cannot be read;
                             ** notes: a title, a description and the number of notes as pages */
    bool readable = false;   /* the archive opened (notes: always) */
};

/* Cards read by earlier scans, by path; valid while the file keeps its identity. order: the paths
** of the last scan's books, in its order (their names are in their cards); folder_mtime_ns: the
** folder's modification time taken before that scan listed it (0: not to be relied on, the folder
** had changed just before). changed: a scan read, dropped or renamed a card, or listed the folder
** anew, since the cards were loaded or saved. */
struct library_cards {
    std::unordered_map<std::string, library_book> by_path;
    std::vector<std::string> order;
    int64_t folder_mtime_ns = 0;
    bool changed = false;
};

/* Loads the cards this user's cache keeps for the library folder dir into cards (replacing what
** it holds). A program that answers one request and ends keeps its cards there: reading a card
** from its archive costs what opening the archive and its metadata cluster cost, and a library
** home shows every card. false (cards empty) when there is no usable cache file: missing, of
** another folder, or damaged. */
bool library_cards_load(const char *dir, library_cards *cards);

/* Saves cards as the cache of the library folder dir, replacing the file in one step, and clears
** cards->changed. false when the cache folder or file cannot be written. */
bool library_cards_save(const char *dir, library_cards *cards);

/* The book called name, as the last scan saved in this user's cache named it, into *book, without
** listing the folder: true only while the folder's modification time is the one that scan saw
** (no file added, removed or renamed since) and the book's file has the identity the scan saw.
** What a book's own request needs: a process per request then reads one small file and queries
** two files' attributes instead of every archive's. An archive rewritten in place under another
** Name keeps its old name here until a scan (the home page, the catalogue, a search) names the
** books again. False otherwise: the caller scans. */
bool library_find_cached(const char *dir, const std::string &name, library_book *book);

/* Names a book may not take: the library's own routes at its root. */
bool library_name_is_reserved(const std::string &name);

/* Whether name, as the listing of a folder yields it, is an archive a library serves: a "*.zim"
** file (any case of the suffix) that the containment rules accept (not hidden, a regular file and
** no link, with one name); one attribute query of the listed folder. */
bool library_is_archive_entry(plat_dir *listing, const char *name);

/* Archives of a folder from which on it is served as a library. */
#define LIBRARY_MIN_ARCHIVES 2

/* Whether the last scan of dir saved in this user's cache found LIBRARY_MIN_ARCHIVES or more and the
** folder's modification time is still the one that scan saw: dir is a library still, known
** without listing it (a process per request then spares the listing of a large folder). */
bool library_known_unchanged(const char *dir);

/* The books of the archives in dir, in the order of their file names (byte order). Names: the
** archive's "Name" metadata, else its file name without ".zim" with every byte outside
** [A-Za-z0-9._-] turned into '-'; a name taken already (or reserved) gets "-2", "-3", ... in that
** order. cards may be null (every card read from its archive). An unreadable archive is still a
** book (readable false), so that its name stays its own. */
std::vector<library_book> library_scan(const char *dir, library_cards *cards);

/* The notes book of the library folder dir into *book, when dir holds notes (at any depth, as a
** vault has them): its card counts the notes as its pages. False when there are none. Costs what
** the vault's index of the folder costs, so the routes that need no card of it do not ask. */
bool library_notes_book(const char *dir, library_book *book);

/* Every book of the library folder dir: the archives as library_scan lists them, then the notes
** book when the folder holds notes. */
std::vector<library_book> library_books(const char *dir, library_cards *cards);

/* The position of the book a library-wide random page is drawn from, for a uniform draw below
** library_page_total(books): each readable book is as likely as the share of the library's pages
** it holds (its card's page count), so that every page is about equally likely; exactly so where
** the archives count their pages ("Counter"), else in proportion to their entries. books.size()
** when there is no page. */
size_t library_pick_book(const std::vector<library_book> &books, uint64_t draw);

/* The pages of the readable books, as their cards count them. */
uint64_t library_page_total(const std::vector<library_book> &books);

/* The book called name, or null. */
const library_book *library_find(const std::vector<library_book> &books, const std::string &name);

#endif /* WIKI_LIBRARY_H */
