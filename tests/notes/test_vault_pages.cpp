/*
** test_vault_pages.cpp — the bodies of a vault's note and folder pages (tests/data/vault):
** breadcrumbs, properties, backlinks with their lines, folders before notes, and hit records
** that show their folder.
*/
#include "notes/vault_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "notes/vault_query.h"

namespace {

// Renders note bodies, folder bodies and search records from one vault index and checks them, the
// HTML by substring search. The index is built on the first call of fixture() and then shared by
// the tests through a const reference. A note is named by its path, which note_at turns into the
// id that vault_note_body takes, while a folder is passed by its path directly.
const vault_index &fixture() {
    static vault_index vi;
    static bool built = vault_index_build((std::string(WIKI_SOURCE_DIR) + "/tests/data/vault").c_str(), &vi);
    // The build runs once, but its result is kept and checked on each call, so a failed build is
    // reported in every test that uses the index.
    EXPECT_TRUE(built);
    return vi;
}

uint32_t note_at(const char *address) { return vault_find_note(fixture(), address); }

TEST(VaultPages, NoteBodyHasBreadcrumbsPropertiesAndBacklinks) {
    struct Case {
        const char *note;
        // The absent strings pin what is left out: Home's title and aliases get no property rows,
        // and Archive/Self is not listed as its own backlink.
        std::vector<std::string> present, absent;
    } cases[] = {
        {"Home",
         {"<nav class=\"breadcrumbs\"><a href=\"/wiki/\">Notes</a></nav>",
          "<table class=\"properties\">\n<tr><th>status</th><td>draft</td></tr>",
          "<h2>Linked from</h2>",
          "<a href=\"/wiki/Projects/Plan\">Plan</a> <small>(Projects)</small><span class=\"backlink-context\">"
          "Same-folder Alpha wins; Home and risks are relative.",
          "<a href=\"/wiki/Caf%C3%A9%20Notes/Cr%C3%A8me%20br%C3%BBl%C3%A9e\">Crème brûlée</a>"},
         {"title: Welcome", "<th>title</th>", "<th>aliases</th>"}},
        {"Archive/Old/Alpha",
         {"<a href=\"/wiki/\">Notes</a> / <a href=\"/wiki/Archive/\">Archive</a> / <a href=\"/wiki/Archive/Old/\">Old</a>",
          "<a href=\"/wiki/Projects/Plan\">Plan</a>"},
         {"<table class=\"properties\">"}},
        {"Archive/Self", {"No note links here yet."}, {"<a href=\"/wiki/Archive/Self\">Self</a> <small>"}},
    };
    for (const Case &c : cases) {
        std::string html;
        ASSERT_TRUE(vault_note_body(fixture(), note_at(c.note), vault_routes{}, &html)) << c.note;
        for (const std::string &p : c.present) EXPECT_NE(html.find(p), std::string::npos) << c.note << ": " << p << "\n" << html;
        for (const std::string &a : c.absent) EXPECT_EQ(html.find(a), std::string::npos) << c.note << ": " << a;
    }
}

TEST(VaultPages, FolderBodyListsFoldersFirst) {
    std::string top, archive, none;
    ASSERT_TRUE(vault_folder_body(fixture(), "", vault_routes{}, &top));
    size_t folders = top.find("<h2>Folders</h2>"), notes = top.find("<h2>Notes</h2>");
    // npos is the largest size_t, so without these checks a missing Notes heading would still pass
    // the order comparison.
    ASSERT_NE(folders, std::string::npos);
    ASSERT_NE(notes, std::string::npos);
    EXPECT_LT(folders, notes);
    // The address is percent-encoded as UTF-8 (é becomes %C3%A9, a space %20), while the link text
    // stays raw.
    EXPECT_NE(top.find("<a href=\"/wiki/Caf%C3%A9%20Notes/\">Café Notes/</a>"), std::string::npos) << top;
    EXPECT_NE(top.find("<a href=\"/wiki/Home\">Welcome home</a>"), std::string::npos) << top;
    EXPECT_EQ(top.find("Linked Folder"), std::string::npos);
    EXPECT_EQ(top.find(".obsidian"), std::string::npos);
    EXPECT_EQ(top.find("Secret"), std::string::npos);
    ASSERT_TRUE(vault_folder_body(fixture(), "Archive", vault_routes{}, &archive));
    EXPECT_NE(archive.find("<a href=\"/wiki/Archive/Old/\">Old/</a>"), std::string::npos) << archive;
    EXPECT_NE(archive.find("<a href=\"/wiki/Archive/Cycle%20A\">Cycle A</a>"), std::string::npos) << archive;
    // Asking for the folder by name fails too; it is not merely left out of the top listing.
    EXPECT_FALSE(vault_folder_body(fixture(), "Linked Folder", vault_routes{}, &none));
}

TEST(VaultPages, RecordsShowTheirFolder) {
    const vault_index &vi = fixture();
    std::vector<uint32_t> hits = vault_search(vi, "alpha");
    search_result records[2];
    // Both records are read below, so a smaller count must stop the test here.
    ASSERT_EQ(vault_records(vi, hits, 1, records, 2), 2);
    EXPECT_STREQ(records[0].name, "Projects/Alpha");
    EXPECT_STREQ(records[0].title, "Alpha");
    EXPECT_STREQ(records[0].snippet, "Folder: Projects");
    // A note outside any folder gets this fixed text instead of a "Folder: " line.
    EXPECT_STREQ(records[1].snippet, "Top folder");
    EXPECT_EQ(vault_records(vi, hits, 10, records, 2), 0);
}

} // namespace
