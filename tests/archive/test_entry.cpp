/*
** test_entry.cpp — directory entries: reading by index (names, end-of-file rules, damaged
** pointers), URL and title lookups with their fallbacks, and redirect chains.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "tests/archive/reader_fixtures.h"

namespace {

// The order here is not the directory order: entries end up sorted by namespace and then URL,
// which puts Albert_Einstein first and logo.png last. The bare C and A copies of Shared tell the
// namespaces apart, and To_Article redirects across namespaces.
std::vector<zw::Item> lookup_items() {
    return {
        wt::article('A', "Test_Article", "Test Article", "<p>t</p>"),
        wt::article('A', "Albert_Einstein", "Albert Einstein", "<p>e</p>"),
        wt::redirect('A', "Einstein", "Einstein Redirect", 'A', "Albert_Einstein"),
        wt::article('C', "Cee_Only", "Cee Title", "<p>c</p>"),
        wt::article('A', "Ay_Only", "", "<p>a</p>"),
        wt::article('C', "Shared", "", "<p>shared in C</p>"),
        wt::article('A', "Shared", "", "<p>shared in A</p>"),
        wt::article('I', "logo.png", "", "PNG", "image/png"),
        wt::redirect('C', "To_Article", "", 'A', "Test_Article"),
    };
}

/* One lookup and what it must find: the URL and namespace of the result, or null for a failure.
** Title lookups leave ns unused. */
struct Lookup {
    // The namespace to search, which can differ from found_ns: looking up To_Article in C ends at
    // an entry in A.
    char ns;
    const char *key;
    const char *found;
    char found_ns;
};

// A lookup that succeeds must never hand back a redirect, hence the MIME check. On an expected
// failure the entry is not examined, since the callers leave it uninitialised. The ASSERT leaves
// this helper alone, so a caller's loop goes on to its next case.
void expect_result(int result, const zim_entry &e, const Lookup &c) {
    if (!c.found) {
        EXPECT_EQ(result, -1);
        return;
    }
    ASSERT_EQ(result, 0);
    EXPECT_STREQ(e.url, c.found);
    EXPECT_EQ(e.namespace_, c.found_ns);
    EXPECT_NE(e.mimetype, ZIM_REDIRECT_MIME);
}

void expect_title_lookups(zim_archive *a, std::initializer_list<Lookup> cases) {
    for (const Lookup &c : cases) {
        SCOPED_TRACE(c.key);
        zim_entry e;
        // The entry is bound by reference, so the helper sees what the lookup stored whichever
        // argument is evaluated first.
        expect_result(zim_find_by_title(a, c.key, &e), e, c);
    }
}

class LookupArchive : public ::testing::Test {
protected:
    // SetUp calls this for the usual archive, and a test may call it again to swap in one built
    // with other options. The assignment to archive_ releases the handle held before.
    void open_with(bool title_list) {
        zw::Options options;
        options.title_list = title_list;
        path_ = wt::build_archive(dir_.file("lookup.zim"), lookup_items(), options);
        archive_ = rf::open(path_);
        // A fatal failure during SetUp keeps the test body from running, so the tests do not begin
        // with a null archive.
        ASSERT_TRUE(archive_) << zim_last_error();
    }
    void SetUp() override { open_with(true); }
    zim_archive *a() { return archive_.get(); }

    /* Directory index of (ns, url) by walking every entry. */
    uint32_t index_of(char ns, const std::string &url) {
        zim_entry e;
        for (uint32_t i = 0; i < zim_article_count(a()); i++)
            if (zim_read_entry_by_index(a(), i, &e) == 0 && e.namespace_ == ns && url == e.url)
                return i;
        // Zero is also a valid index, so the recorded failure is what separates "not found" from
        // the first entry.
        ADD_FAILURE() << "no entry " << ns << "/" << url;
        return 0;
    }

    wt::TempDir dir_;
    std::string path_;
    // The holder needs its closing function from the start, even while it is empty.
    rf::Archive archive_{nullptr, &zim_close};
};

TEST_F(LookupArchive, ReadsEveryEntryByIndexInNamespaceThenUrlOrder) {
    const uint32_t count = zim_article_count(a());
    // One entry per item, redirects included, so the count must be nine.
    ASSERT_EQ(count, lookup_items().size());
    std::string previous;
    for (uint32_t i = 0; i < count; i++) {
        zim_entry e;
        ASSERT_EQ(zim_read_entry_by_index(a(), i, &e), 0) << i;
        const std::string key = std::string(1, e.namespace_) + "/" + e.url;
        // The comparison is strict, so it rules out duplicates as well as wrong order. The empty
        // starting string sorts before any key, which lets the first entry pass.
        EXPECT_LT(previous, key);
        previous = key;
    }
    zim_entry e;
    // The count itself is the first index outside the directory. The largest 32-bit value checks
    // the far end of the range.
    EXPECT_EQ(zim_read_entry_by_index(a(), count, &e), -1);
    EXPECT_EQ(zim_read_entry_by_index(a(), 0xFFFFFFFFu, &e), -1);
    EXPECT_EQ(zim_read_entry_by_index(nullptr, 0, &e), -1);
    EXPECT_EQ(zim_read_entry_by_index(a(), 0, nullptr), -1);
}

TEST_F(LookupArchive, RedirectReadByIndexIsNotFollowed) {
    zim_entry e;
    // Filling the entry with a non-zero pattern proves that the reader sets the zero fields itself
    // instead of leaving what was there.
    memset(&e, 0x5A, sizeof e);
    ASSERT_EQ(zim_read_entry_by_index(a(), index_of('A', "Einstein"), &e), 0);
    EXPECT_EQ(e.mimetype, 0xFFFF);
    EXPECT_EQ(e.namespace_, 'A');
    // The redirect stores the directory index of its target. Albert_Einstein sorts first, so the
    // expected value is 0, which the fill pattern keeps distinct from a field never written.
    EXPECT_EQ(e.redirect_index, index_of('A', "Albert_Einstein"));
    EXPECT_EQ(e.cluster_number, 0u);
    EXPECT_EQ(e.blob_number, 0u);
    EXPECT_STREQ(e.title, "Einstein Redirect");

    ASSERT_EQ(zim_read_entry_by_index(a(), index_of('A', "Test_Article"), &e), 0);
    // The same variable is reused from the redirect read, so a content entry has to reset the
    // redirect field, and its mimetype is now an index into the type list.
    EXPECT_EQ(e.redirect_index, 0u);
    EXPECT_STREQ(zim_get_mimetype(a(), e.mimetype), "text/html");
    ASSERT_EQ(zim_read_entry_by_index(a(), index_of('A', "Ay_Only"), &e), 0);
    EXPECT_STREQ(e.title, "Ay_Only"); /* empty stored title */
}

TEST_F(LookupArchive, FindByUrlNormalisesKeysAndFollowsRedirects) {
    // A key loses one leading slash and then a prefix that names the requested namespace.
    // "/A/Test_Article" searched in A therefore becomes "Test_Article", while "//Test_Article"
    // keeps a slash and "A/Test_Article" searched in C keeps its prefix, so both fail. Keys that
    // end up empty find nothing.
    const Lookup cases[] = {
        {'A', "Test_Article", "Test_Article", 'A'},
        {'A', "/Test_Article", "Test_Article", 'A'},
        {'A', "A/Test_Article", "Test_Article", 'A'},
        {'A', "/A/Test_Article", "Test_Article", 'A'},
        {'C', "A/Test_Article", nullptr, 0},
        {'C', "Test_Article", nullptr, 0},
        {'A', "//Test_Article", nullptr, 0},
        {'A', "Einstein", "Albert_Einstein", 'A'},
        {'C', "/C/To_Article", "Test_Article", 'A'},
        {'I', "/I/logo.png", "logo.png", 'I'},
        {'C', "Shared", "Shared", 'C'},
        {'A', "Shared", "Shared", 'A'},
        /* The case-insensitive fallback matches URL or title. */
        {'A', "test_article", "Test_Article", 'A'},
        {'A', "TEST ARTICLE", "Test_Article", 'A'},
        {'A', "einstein", "Albert_Einstein", 'A'},
        /* ... within the requested namespace only, up to both ends of its run of entries: the
        ** first entry of the directory, the first and last of a namespace in the middle, the
        ** last of the directory. */
        {'A', "albert einstein", "Albert_Einstein", 'A'},
        {'C', "cee title", "Cee_Only", 'C'},
        {'C', "SHARED", "Shared", 'C'},
        {'C', "to_article", "Test_Article", 'A'},
        {'I', "LOGO.PNG", "logo.png", 'I'},
        {'B', "cee_only", nullptr, 0},
        {'Z', "logo.png", nullptr, 0},
        {'A', "Missing", nullptr, 0},
        {'A', "", nullptr, 0},
        {'A', "/", nullptr, 0},
        {'\0', "", nullptr, 0},
    };
    for (const Lookup &c : cases) {
        SCOPED_TRACE(std::string(1, c.ns) + " " + c.key);
        zim_entry e;
        expect_result(zim_find_by_url(a(), c.ns, c.key, &e), e, c);
    }
    zim_entry e;
    // Each pointer argument is null in turn, with the others valid, so each check is exercised
    // alone.
    EXPECT_EQ(zim_find_by_url(nullptr, 'A', "Test_Article", &e), -1);
    EXPECT_EQ(zim_find_by_url(a(), 'A', nullptr, &e), -1);
    EXPECT_EQ(zim_find_by_url(a(), 'A', "Test_Article", nullptr), -1);
}

TEST_F(LookupArchive, FindByTitleUsesTheTitleListAcrossNamespaces) {
    expect_title_lookups(a(), {
                                  {0, "Cee Title", "Cee_Only", 'C'},
                                  {0, "Albert Einstein", "Albert_Einstein", 'A'},
                                  {0, "Einstein Redirect", "Albert_Einstein", 'A'},
                                  {0, "logo.png", "logo.png", 'I'},
                                  /* Not a title: the URL lookups in 'C' then 'A' take over. */
                                  {0, "Test_Article", "Test_Article", 'A'},
                                  {0, "ay_only", "Ay_Only", 'A'},
                                  {0, "Nothing", nullptr, 0},
                              });
    zim_entry e;
    EXPECT_EQ(zim_find_by_title(a(), nullptr, &e), -1);
    EXPECT_EQ(zim_find_by_title(nullptr, "Cee Title", &e), -1);
}

TEST_F(LookupArchive, FindByTitleWithoutTitleListFallsBackOnUrlsCFirst) {
    // Replaces the archive from SetUp with the same items but no title list. The assertion that
    // follows makes sure the fallback is really what gets tested.
    open_with(false);
    ASSERT_FALSE(zim_has_title_list(a()));
    expect_title_lookups(a(), {
                                  {0, "Shared", "Shared", 'C'},
                                  {0, "Ay_Only", "Ay_Only", 'A'},
                                  {0, "Einstein", "Albert_Einstein", 'A'},
                                  {0, "logo.png", nullptr, 0}, /* 'I' is not among the fallbacks */
                              });
}

TEST(EntryNames, OverlongNamesKeep511BytesAndTheRestIsSkipped) {
    wt::TempDir dir;
    // With 600 bytes, 89 lie beyond the 511 that are kept. If those were not skipped, the title
    // after the long URL would be read from the wrong place, which "After Long Url" would reveal.
    const std::string long_url(600, 'u');
    const std::string long_title(600, 't');
    const std::string path = wt::build_archive(
        dir.file("long.zim"), {wt::article('A', long_url, "After Long Url", "x"),
                               wt::article('A', "b", long_title, "y")});
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    zim_entry e;
    // The lookup key is the shortened name, because entries are compared in the form in which they
    // are read.
    ASSERT_EQ(zim_find_by_url(a.get(), 'A', long_url.substr(0, 511).c_str(), &e), 0);
    EXPECT_EQ(std::string(e.url), long_url.substr(0, 511));
    EXPECT_STREQ(e.title, "After Long Url");
    ASSERT_EQ(zim_find_by_url(a.get(), 'A', "b", &e), 0);
    EXPECT_EQ(std::string(e.title), long_title.substr(0, 511));
}

/* The end of the file inside a URL always fails; inside a title only while it is being stored. */
TEST(EntryNames, EndOfFileRulesForUrlAndTitle) {
    // Made with a count, since appending the literal "\0" would add nothing.
    const std::string nul(1, '\0');
    // The tail is everything in the file after the entry's fixed fields. A title of 510 bytes
    // still has room for one more, so meeting the end there fails; at 511 the storage is full and
    // the end no longer matters. A URL gets no such allowance, as the title can only start after
    // its NUL. The longest URL accepted is 65,535 bytes plus its NUL, 65,536 in total.
    struct Case {
        const char *name;
        std::string tail;
        int result;
        std::string url, title;
    } cases[] = {
        {"complete", "abc" + nul + "Title" + nul, 0, "abc", "Title"},
        {"empty title", "abc" + nul + nul, 0, "abc", "abc"},
        {"parameter data skipped", "abc" + nul + "T" + nul + "PARAM", 0, "abc", "T"},
        {"url cut off", "abc", -1, "", ""},
        {"no url at all", "", -1, "", ""},
        {"url cut off in its tail", std::string(600, 'u'), -1, "", ""},
        {"url of 511 bytes cut off", std::string(511, 'u'), -1, "", ""},
        {"title cut off", "abc" + nul + "Ti", -1, "", ""},
        {"no title at all", "abc" + nul, -1, "", ""},
        {"title of 510 bytes cut off", "abc" + nul + std::string(510, 't'), -1, "", ""},
        {"title of 511 bytes then end", "abc" + nul + std::string(511, 't'), 0, "abc",
         std::string(511, 't')},
        {"title cut off in its tail", "abc" + nul + std::string(3000, 't'), 0, "abc",
         std::string(511, 't')},
        {"url tail spans several chunks", std::string(5000, 'u') + nul + "T" + nul, 0,
         std::string(511, 'u'), "T"},
        /* A name whose NUL lies beyond 64 KiB reads as cut off, so a damaged name cannot make
        ** every read of it scan to the end of a large file. */
        {"url of 64 KiB is the longest read", std::string(65535, 'u') + nul + "T" + nul, 0,
         std::string(511, 'u'), "T"},
        {"url running past 64 KiB is cut off", std::string(65536, 'u') + nul + "T" + nul, -1,
         "", ""},
    };
    wt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case. The archive of the previous round has gone out
        // of scope by then, so its handle is closed before the bytes change.
        const std::string path = dir.file("one.zim");
        wt::write_file(path, rf::single_entry_archive_bytes(c.tail));
        rf::Archive a = rf::open(path);
        ASSERT_TRUE(a);
        zim_entry e;
        ASSERT_EQ(zim_read_entry_by_index(a.get(), 0, &e), c.result);
        // After a failed read the entry's contents are not specified by these cases, so nothing
        // more is compared.
        if (c.result != 0) continue;
        EXPECT_EQ(std::string(e.url), c.url);
        EXPECT_EQ(std::string(e.title), c.title);
        EXPECT_EQ(e.namespace_, 'A');
        /* A lookup reads the entry another way (a stretch of the file that ends with it). */
        zim_entry found;
        // The expected URL is already cut to 511 bytes where needed, so it can serve directly as
        // the key.
        ASSERT_EQ(zim_find_by_url(a.get(), 'A', c.url.c_str(), &found), 0);
        EXPECT_EQ(std::string(found.title), c.title);
    }
}

/* Lookups keep the stretch of the directory and of the pointer list they read last and serve the
** next reads that fall inside it. Names of every length around the stretch's size, lookups in an
** order that jumps back and forth: each finds exactly the entry that reading by index gives. */
TEST(EntryWindows, LookupsInAnyOrderFindWhatReadingByIndexFinds) {
    std::vector<zw::Item> items;
    for (int i = 0; i < 1500; i++) {
        char head[16];
        snprintf(head, sizeof head, "k%04d_", i);
        // 7919 and 1400 share no factor, so any 1,400 consecutive values of i give each padding
        // once. For i = 1 it is 919, for i = 2 it is 438, which places long and short names side
        // by side.
        const size_t pad = (static_cast<size_t>(i) * 7919u) % 1400u; /* 0 to 1,399 bytes */
        const char ns = i % 3 == 0 ? 'C' : 'A';
        // The number at the front keeps each URL and title unique even after names longer than 511
        // bytes have been cut.
        items.push_back(wt::article(ns, head + std::string(pad, 'p'),
                                    "T" + std::to_string(i) + std::string(pad / 2, 't'), "x"));
    }
    wt::TempDir dir;
    const std::string path = wt::build_archive(dir.file("windows.zim"), items);
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    const uint32_t count = zim_article_count(a.get());
    ASSERT_EQ(count, 1500u);
    for (uint32_t step = 0; step < count; step++) {
        // 997 and 1500 share no factor, so each index is visited exactly once, in the order 0,
        // 997, 494, 1491 and so on. Neighbouring steps thus land far apart in the directory.
        const uint32_t i = static_cast<uint32_t>((static_cast<uint64_t>(step) * 997u) % count);
        zim_entry by_index, by_url, by_title;
        ASSERT_EQ(zim_read_entry_by_index(a.get(), i, &by_index), 0);
        // Taken from the entry as read, so a long URL is already shortened here and matches what
        // the lookup compares.
        const std::string url(by_index.url);
        SCOPED_TRACE(url.substr(0, 12));
        ASSERT_EQ(zim_find_by_url(a.get(), by_index.namespace_, url.c_str(), &by_url), 0);
        EXPECT_EQ(url, by_url.url);
        EXPECT_STREQ(by_index.title, by_url.title);
        EXPECT_EQ(by_index.namespace_, by_url.namespace_);
        ASSERT_EQ(zim_find_by_title(a.get(), by_index.title, &by_title), 0);
        EXPECT_EQ(url, by_title.url);
        /* A key just past this one is not found: the bisection ends beside the entry. */
        EXPECT_EQ(zim_find_exact_url(a.get(), by_index.namespace_, (url + "~").c_str(), &by_url),
                  -1);
    }
}

TEST(EntryDamage, PositionsOutsideTheFileFailWithoutCrashing) {
    wt::TempDir dir;
    // Kept in memory so that each case starts from undamaged bytes. With two entries, the pointer
    // of "Two" sits 8 bytes into the URL list, at url_list + 8.
    const std::string clean = wt::read_file(
        wt::build_archive(dir.file("clean.zim"), {wt::article('A', "One", "", "1"),
                                                  wt::article('A', "Two", "", "2")}));
    const uint64_t size = clean.size();
    const uint64_t url_list = rf::load_le(clean, rf::k_url_ptr_pos_at, 8);
    // The flags separate the damage. A bad URL list loses both entries, whereas a bad pointer to
    // "Two" must leave "One" reachable. With a bad title list, "One" is still found by title
    // because the URL fallback takes over. Positions such as size - 4 leave only part of an 8-byte
    // pointer, and size - 10 ends the file inside the cluster number, which starts at offset 8 of
    // the entry.
    struct Case {
        const char *name;
        uint64_t at;
        std::string bytes;
        bool second_readable; /* entry 1 ("Two") */
        bool one_found;       /* "One" by URL and by title */
    } cases[] = {
        {"url list past the end", rf::k_url_ptr_pos_at, wt::le64(size), false, false},
        {"url list straddling the end", rf::k_url_ptr_pos_at, wt::le64(size - 4), false, false},
        {"url list far away", rf::k_url_ptr_pos_at, wt::le64(~uint64_t{0} - 7), false, false},
        {"entry at the end of the file", url_list + 8, wt::le64(size), false, true},
        {"entry far away", url_list + 8, wt::le64(~uint64_t{0}), false, true},
        {"entry head cut off", url_list + 8, wt::le64(size - 5), false, true},
        {"entry tail cut off", url_list + 8, wt::le64(size - 10), false, true},
        {"count beyond the list", rf::k_article_count_at, wt::le32(0xFFFFFFFFu), true, true},
        {"title list far away", rf::k_title_ptr_pos_at, wt::le64(~uint64_t{0} - 3), true, true},
        {"title list straddling the end", rf::k_title_ptr_pos_at, wt::le64(size - 2), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.zim");
        // Restores the undamaged file first, so that the patches do not add up from case to case.
        wt::write_file(path, clean);
        wt::patch_file(path, c.at, c.bytes);
        rf::Archive a = rf::open(path);
        ASSERT_TRUE(a);
        zim_entry e;
        const int second = zim_read_entry_by_index(a.get(), 1, &e);
        EXPECT_EQ(second, c.second_readable ? 0 : -1);
        if (second == 0) {
            EXPECT_STREQ(e.url, "Two");
        }
        EXPECT_EQ(zim_find_by_url(a.get(), 'A', "One", &e), c.one_found ? 0 : -1);
        EXPECT_EQ(zim_find_by_title(a.get(), "One", &e), c.one_found ? 0 : -1);
        // A key that does not exist must end in a plain failure under all of the damage above,
        // including an entry count far larger than the list.
        EXPECT_EQ(zim_find_by_url(a.get(), 'A', "Zzz", &e), -1);
    }
}

/* A list position plus 8 x index that passes 2^64 must not wrap around onto real pointers. */
TEST(EntryDamage, PointerListPositionsDoNotWrapAround) {
    wt::TempDir dir;
    const std::string path = wt::build_archive(dir.file("wrap.zim"), {wt::article('A', "One", "", "1")});
    // Needed to aim the wrap: subtracting 2^32 from this position passes below zero and lands near
    // 2^64. Adding 8 x 0x20000000, which is 2^32, would come back to exactly this value and read
    // the real pointer of "One".
    const uint64_t url_list = rf::load_le(wt::read_file(path), rf::k_url_ptr_pos_at, 8);
    constexpr uint32_t k_wrap_index = 0x20000000u; /* 8 x index = 2^32 */
    // The count is raised to its maximum so that the huge index passes the range check and the
    // position arithmetic is what has to reject it.
    wt::patch_file(path, rf::k_article_count_at, wt::le32(0xFFFFFFFFu));
    wt::patch_file(path, rf::k_url_ptr_pos_at, wt::le64(url_list - (uint64_t{1} << 32)));
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    zim_entry e;
    EXPECT_EQ(zim_read_entry_by_index(a.get(), k_wrap_index, &e), -1);
    // Index 0 adds nothing to the position, so this covers the plain case of a list far beyond the
    // file.
    EXPECT_EQ(zim_read_entry_by_index(a.get(), 0, &e), -1);
    EXPECT_EQ(zim_find_by_url(a.get(), 'A', "One", &e), -1);
}

/* Builds a chain of `hops` redirects C/Rn -> ... -> C/R1 -> A/Target. */
std::vector<zw::Item> chain_items(int hops) {
    std::vector<zw::Item> items = {wt::article('A', "Target", "", "t")};
    // Each redirect points at the one numbered below it, and R01 points at the article, so the
    // number in a name equals its hops to Target. The name R00 formed for i = 1 is not used.
    for (int i = 1; i <= hops; i++) {
        char name[8], next[8];
        snprintf(name, sizeof name, "R%02d", i);
        snprintf(next, sizeof next, "R%02d", i - 1);
        items.push_back(i == 1 ? wt::redirect('C', name, "", 'A', "Target")
                               : wt::redirect('C', name, "", 'C', next));
    }
    // Neither cycle ever reaches a content entry: one points at itself, the other alternates
    // between two entries. Following them must stop by itself.
    items.push_back(wt::redirect('C', "Self", "", 'C', "Self"));
    items.push_back(wt::redirect('C', "Ping", "", 'C', "Pong"));
    items.push_back(wt::redirect('C', "Pong", "", 'C', "Ping"));
    return items;
}

TEST(Redirects, ChainsOfNineHopsResolveLongerChainsAndCyclesFail) {
    wt::TempDir dir;
    // Ten hops are built so that both sides of the limit are present: R09 still resolves and R10
    // does not.
    const std::string path = wt::build_archive(dir.file("chain.zim"), chain_items(10));
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    struct Case {
        const char *key;
        int result;
    } cases[] = {{"R01", 0}, {"R08", 0}, {"R09", 0}, {"R10", -1}, {"Self", -1}, {"Ping", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        zim_entry e;
        ASSERT_EQ(zim_find_by_url(a.get(), 'C', c.key, &e), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(e.url, "Target");
            EXPECT_EQ(e.namespace_, 'A');
        }
    }
    /* A redirect whose target index lies outside the directory fails and leaves the entry. */
    zim_entry e;
    ASSERT_EQ(zim_find_by_url(a.get(), 'A', "Target", &e), 0);
    e.mimetype = 0xFFFF;
    // The count is the smallest index outside the directory. The entry is turned into a redirect
    // by hand, because an archive built from named targets does not contain such an index.
    e.redirect_index = zim_article_count(a.get());
    EXPECT_EQ(zim_resolve_redirect(a.get(), &e, 0), -1);
    EXPECT_STREQ(e.url, "Target");
}

TEST(CaseFallback, ScansOnlyTheFirstTenThousandEntries) {
    std::vector<zw::Item> items;
    items.push_back(wt::article('A', "aaa_early", "", "e"));
    // The redirects only take up places, at indexes 1 to 10,000. That leaves aaa_early at index 0
    // and puts zzz_late at 10,001, just outside the scanned range.
    for (int i = 0; i < 10000; i++) {
        char url[16];
        snprintf(url, sizeof url, "m%05d", i);
        items.push_back(wt::redirect('A', url, "", 'A', "aaa_early"));
    }
    items.push_back(wt::article('A', "zzz_late", "", "l"));
    wt::TempDir dir;
    zw::Options options;
    options.compress = false;
    const std::string path = wt::build_archive(dir.file("many.zim"), items, options);
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    ASSERT_EQ(zim_article_count(a.get()), 10002u);
    zim_entry e;
    EXPECT_EQ(zim_find_by_url(a.get(), 'A', "AAA_EARLY", &e), 0);
    EXPECT_STREQ(e.url, "aaa_early");
    // The exact spelling is found by bisection, which has no such limit, so the last entry stays
    // reachable. The next lookup differs in case alone and fails.
    EXPECT_EQ(zim_find_by_url(a.get(), 'A', "zzz_late", &e), 0);
    EXPECT_EQ(zim_find_by_url(a.get(), 'A', "ZZZ_LATE", &e), -1);
}

} // namespace
