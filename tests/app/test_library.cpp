/*
** test_library.cpp — a folder of archives as books: which files are books, how they are named
** (metadata name, else file name made URL-safe; collisions and reserved names numbered), and the
** cards kept between scans only while each file keeps its identity.
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/library.h"
#include "base/wk_bytes.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

zw::Item meta(const std::string &name, const std::string &value) {
    return wt::article('M', name, "", value, "text/plain");
}

/* An archive with one page and the given metadata. */
void write_book(const std::string &path, const std::vector<zw::Item> &metadata) {
    std::vector<zw::Item> items = metadata;
    items.push_back(wt::article('C', "index.html", "Home", "<p>home</p>"));
    wt::build_archive(path, items);
}

std::vector<std::string> names_of(const std::vector<library_book> &books) {
    std::vector<std::string> names;
    for (const auto &b : books) names.push_back(b.name + "=" + b.file_name);
    return names;
}

TEST(Library, BooksAreNamedUniquelyAndSafely) {
    wt::TempDir dir;
    write_book(dir.file("b-docs.zim"), {meta("Name", "docs"), meta("Title", "Docs B")});
    write_book(dir.file("a-docs.zim"), {meta("Name", "docs"), meta("Title", "Docs A")});
    write_book(dir.file("My Notes (v2).ZIM"), {});
    write_book(dir.file("routes.zim"), {meta("Name", "search")});
    write_book(dir.file("bad-name.zim"), {meta("Name", "a/b c")});
    write_book(dir.file("docs.zim"), {}); /* its file name is another book's metadata name */
    wt::write_file(dir.file("notes.md"), "# not a book\n");
    wt::write_file(dir.file("broken.zim"), "not an archive");
    wt::write_file(dir.file(".zim"), "a suffix only");

    const std::vector<library_book> books = library_scan(dir.path().c_str(), nullptr);
    /* In byte order of the file names: upper case first. */
    EXPECT_EQ((std::vector<std::string>{"My-Notes--v2-=My Notes (v2).ZIM", "docs=a-docs.zim",
                                        "docs-2=b-docs.zim", "bad-name=bad-name.zim",
                                        "broken=broken.zim", "docs-3=docs.zim",
                                        "search-2=routes.zim"}),
              names_of(books));
    ASSERT_NE(nullptr, library_find(books, "docs-2"));
    EXPECT_STREQ("Docs B", library_find(books, "docs-2")->info.title);
    EXPECT_FALSE(library_find(books, "broken")->readable);
    EXPECT_TRUE(library_find(books, "docs")->readable);
    EXPECT_EQ(nullptr, library_find(books, "search"));
    /* The same files, and only they, are archives as a listing judges its entries. */
    size_t archives = 0;
    plat_dir_owner listing(plat_dir_open(dir.path().c_str()));
    ASSERT_NE(nullptr, listing.d);
    while (const char *name = plat_dir_next(listing.d)) archives += library_is_archive_entry(listing.d, name);
    EXPECT_EQ(7u, archives);
}

TEST(Library, CardsAreKeptWhileTheFileIsTheSame) {
    wt::TempDir dir;
    write_book(dir.file("one.zim"), {meta("Title", "First")});
    write_book(dir.file("two.zim"), {meta("Title", "Second")});
    library_cards cards;
    std::vector<library_book> books = library_scan(dir.path().c_str(), &cards);
    ASSERT_EQ(2u, books.size());
    ASSERT_EQ(2u, cards.by_path.size());

    /* A kept card of an unchanged file is what the scan shows: the file is not read again. */
    std::strcpy(cards.by_path[books[0].path].info.title, "From the cache");
    books = library_scan(dir.path().c_str(), &cards);
    EXPECT_STREQ("From the cache", books[0].info.title);

    /* A replaced file is read again; a removed one leaves the cards. */
    const std::string replacement = dir.file("new.tmp");
    write_book(replacement, {meta("Title", "Replaced, with a longer title")});
    ASSERT_EQ(0, rename(replacement.c_str(), dir.file("one.zim").c_str()));
    ASSERT_EQ(0, unlink(dir.file("two.zim").c_str()));
    books = library_scan(dir.path().c_str(), &cards);
    ASSERT_EQ(1u, books.size());
    EXPECT_STREQ("Replaced, with a longer title", books[0].info.title);
    EXPECT_EQ(1u, cards.by_path.size());
}

TEST(Library, CardsSurviveTheProcessInTheUsersCacheAndDamageIsRefused) {
    wt::TempDir dir;
    write_book(dir.file("one.zim"), {meta("Title", "First"), meta("Language", "eng")});
    write_book(dir.file("two.zim"), {meta("Title", "Second")});
    library_cards cards;
    EXPECT_FALSE(library_cards_load(dir.path().c_str(), &cards)); /* nothing saved yet */
    const std::vector<library_book> books = library_scan(dir.path().c_str(), &cards);
    EXPECT_TRUE(cards.changed);
    ASSERT_TRUE(library_cards_save(dir.path().c_str(), &cards));
    EXPECT_FALSE(cards.changed);

    library_cards again;
    ASSERT_TRUE(library_cards_load(dir.path().c_str(), &again));
    ASSERT_EQ(2u, again.by_path.size());
    const library_book &kept = again.by_path.at(books[0].path);
    EXPECT_STREQ("First", kept.info.title);
    EXPECT_STREQ("eng", kept.info.language);
    EXPECT_TRUE(kept.readable);
    /* A scan with loaded cards reads no archive and changes nothing. */
    const std::vector<library_book> rescanned = library_scan(dir.path().c_str(), &again);
    EXPECT_FALSE(again.changed);
    ASSERT_EQ(2u, rescanned.size());
    EXPECT_STREQ("Second", rescanned[1].info.title);

    /* Another folder has its own file; a damaged file is refused whole. */
    wt::TempDir other;
    EXPECT_FALSE(library_cards_load(other.path().c_str(), &again));
    EXPECT_TRUE(again.by_path.empty());
    char cache[1024];
    ASSERT_EQ(0, plat_cache_dir(cache, sizeof cache));
    char full[1024];
    const size_t full_len = plat_full_path(dir.path().c_str(), full, sizeof full);
    char name[64];
    std::snprintf(name, sizeof name, "/library-%016llx.cards",
                  static_cast<unsigned long long>(wk_hash64(full, full_len)));
    const std::string file = std::string(cache) + name;
    ASSERT_FALSE(file.empty());
    const std::string sound = wt::read_file(file);
    for (size_t cut : {sound.size() - 1, sound.size() / 2, size_t(10)}) {
        wt::write_file(file, sound.substr(0, cut));
        EXPECT_FALSE(library_cards_load(dir.path().c_str(), &again)) << cut;
    }
    /* A card whose text would not fit its field with its terminator, or holds a NUL, is refused. */
    const size_t title = sound.find("First");
    ASSERT_NE(std::string::npos, title);
    ASSERT_GE(title, sizeof(uint32_t));
    std::string too_long = sound;
    const uint32_t field = ZIM_BOOK_TEXT_SIZE;
    std::memcpy(&too_long[title - sizeof field], &field, sizeof field);
    too_long.insert(title, ZIM_BOOK_TEXT_SIZE - 5, 'x');
    wt::write_file(file, too_long);
    EXPECT_FALSE(library_cards_load(dir.path().c_str(), &again));
    std::string with_nul = sound;
    with_nul[title + 2] = '\0';
    wt::write_file(file, with_nul);
    EXPECT_FALSE(library_cards_load(dir.path().c_str(), &again));
    wt::write_file(file, sound);
    EXPECT_TRUE(library_cards_load(dir.path().c_str(), &again));
}

/* A book's own request finds its book in the saved scan while the folder's listing and the book's
** file are what that scan saw, and scans again otherwise. */
TEST(Library, ABookIsFoundInTheSavedScanOnlyWhileTheFolderAndItsFileAreUnchanged) {
    wt::TempDir dir;
    write_book(dir.file("a.zim"), {meta("Name", "docs"), meta("Title", "Docs")});
    write_book(dir.file("b.zim"), {meta("Name", "docs"), meta("Title", "More docs")});
    namespace fs = std::filesystem;
    /* A folder changed in the last two seconds may change again within its clock's step: a
    ** scan then does not vouch for it. */
    auto settle = [&] { fs::last_write_time(dir.path(), fs::file_time_type::clock::now() - std::chrono::hours(1)); };
    auto folder_time = [](const std::string &path) {
        plat_stamp stamp;
        return plat_path_stamp(path.c_str(), &stamp) == 0 ? stamp.mtime_ns : -1;
    };
    auto scan_and_save = [&] {
        library_cards cards;
        library_cards_load(dir.path().c_str(), &cards);
        library_scan(dir.path().c_str(), &cards);
        if (cards.changed) {
            ASSERT_TRUE(library_cards_save(dir.path().c_str(), &cards));
        }
    };
    library_book book;
    EXPECT_FALSE(library_find_cached(dir.path().c_str(), "docs", &book)) << "nothing saved yet";
    scan_and_save();
    EXPECT_FALSE(library_find_cached(dir.path().c_str(), "docs", &book)) << "folder just changed";
    settle();
    scan_and_save();
    ASSERT_TRUE(library_find_cached(dir.path().c_str(), "docs-2", &book));
    EXPECT_STREQ("More docs", book.info.title);
    EXPECT_EQ("b.zim", book.file_name);
    EXPECT_FALSE(library_find_cached(dir.path().c_str(), "nothing", &book));

    /* A file added: the folder's time moves, the saved names are not trusted. */
    write_book(dir.file("0.zim"), {meta("Name", "docs")});
    settle();
    EXPECT_FALSE(library_find_cached(dir.path().c_str(), "docs-2", &book));
    scan_and_save();
    ASSERT_TRUE(library_find_cached(dir.path().c_str(), "docs-2", &book));
    EXPECT_EQ("a.zim", book.file_name) << "named anew: 0.zim comes first";

    /* The book's own file rewritten in place (the folder's time stays): scanned again. */
    wt::TempDir elsewhere;
    write_book(elsewhere.file("a.zim"), {meta("Name", "docs"), meta("Title", "Docs, second edition")});
    const int64_t before = folder_time(dir.path());
    wt::write_file(dir.file("a.zim"), wt::read_file(elsewhere.file("a.zim")));
    ASSERT_EQ(before, folder_time(dir.path())) << "rewritten in place, not replaced";
    EXPECT_FALSE(library_find_cached(dir.path().c_str(), "docs-2", &book));
    scan_and_save();
    ASSERT_TRUE(library_find_cached(dir.path().c_str(), "docs-2", &book));
    EXPECT_STREQ("Docs, second edition", book.info.title);
}

TEST(Library, RandomPagesAreDrawnFromBooksByTheirShareOfPages) {
    std::vector<library_book> books(4);
    const struct {
        uint64_t pages;
        bool readable;
    } shelf[] = {{3, true}, {5, false}, {0, true}, {2, true}};
    for (size_t i = 0; i < books.size(); ++i) {
        books[i].info.page_count = shelf[i].pages;
        books[i].readable = shelf[i].readable;
    }
    ASSERT_EQ(5u, library_page_total(books));
    /* Every draw below the total lands on a readable book with pages, each as often as it has
    ** pages: draws 0-2 the first book, 3-4 the last. */
    const size_t expected[] = {0, 0, 0, 3, 3};
    for (uint64_t draw = 0; draw < 5; ++draw) EXPECT_EQ(expected[draw], library_pick_book(books, draw)) << draw;
    EXPECT_EQ(books.size(), library_pick_book(books, 5));

    /* The notes book counts its notes as pages, as an archive its pages. */
    books[2].kind = LIBRARY_BOOK_NOTES;
    books[2].info.page_count = 4;
    ASSERT_EQ(9u, library_page_total(books));
    for (uint64_t draw = 3; draw < 7; ++draw) EXPECT_EQ(2u, library_pick_book(books, draw)) << draw;
    EXPECT_EQ(3u, library_pick_book(books, 7));
    EXPECT_EQ(0u, library_pick_book({}, 0));
}

} // namespace
