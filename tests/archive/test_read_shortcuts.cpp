/*
** test_read_shortcuts.cpp — the places where the reader takes a shorter road for speed and must
** still reach the same end: an entry's fixed part read in one piece near the end of the file,
** and the retry of an article lookup, skipped only when it would repeat the first lookups.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/zim_reader.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/test_support.h"

namespace {

/* An archive with one article, whose entry 0 is then pointed at `tail` appended to the file. */
std::string archive_with_entry_at_end(wt::TempDir &dir, const std::string &tail) {
    std::string path = wt::build_archive(dir.file("tail.zim"), {wt::article('A', "Page", "", "<p>x</p>")});
    std::string bytes = wt::read_file(path);
    uint64_t url_ptr_pos = rf::load_le(bytes, rf::k_url_ptr_pos_at, 8);
    wt::write_file(path, bytes + tail);
    wt::patch_file(path, url_ptr_pos, wt::le64(bytes.size()));
    return path;
}

/* The fixed part is 12 bytes for a redirect and 16 for content; an entry at the very end of the
** file has exactly what its kind needs, or less. */
TEST(EntryAtEndOfFile, FixedPartNeedsOnlyTheBytesOfItsKind) {
    const std::string redirect_head = std::string("\xFF\xFF\x00" "A", 4) + wt::le32(7) + wt::le32(0);
    const std::string content_head = std::string("\x00\x00\x00" "A", 4) + wt::le32(7);
    struct Case {
        const char *name;
        std::string tail;
        int result;
        const char *url;
    } cases[] = {
        {"redirect of 15 bytes in all", redirect_head + std::string("u\0\0", 3), 0, "u"},
        {"redirect cut inside its index", redirect_head.substr(0, 10), -1, ""},
        {"content cut inside its blob number", content_head + wt::le32(0), -1, ""},
        {"content of 19 bytes in all", content_head + wt::le32(0) + wt::le32(0) + std::string("v\0\0", 3), 0, "v"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wt::TempDir dir;
        rf::Archive a = rf::open(archive_with_entry_at_end(dir, c.tail));
        ASSERT_TRUE(a);
        zim_entry e;
        ASSERT_EQ(zim_read_entry_by_index(a.get(), 0, &e), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(e.url, c.url);
            EXPECT_STREQ(e.title, c.url); /* empty stored title */
            EXPECT_EQ(e.revision, 7u);
        }
    }
}

/* A key of 600 bytes without spaces differs from its own first 511 bytes, so the retry (which
** works on a 511-byte copy) is a new lookup and must still be made. */
TEST(ArticleRetry, OverlongKeyWithoutSpacesIsRetriedCut) {
    const std::string stored(511, 'x');
    wt::TempDir dir;
    std::string path = wt::build_archive(dir.file("long.zim"), {wt::article('A', stored, "", "<p>long</p>")});
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    char *html = nullptr;
    ASSERT_EQ(zim_read_article_html(a.get(), std::string(600, 'x').c_str(), &html, nullptr, nullptr, 0), 0);
    EXPECT_STREQ(html, "<p>long</p>");
    std::free(html);
    /* Short keys without spaces have nothing to retry: a miss stays a miss. */
    EXPECT_EQ(zim_read_article_html(a.get(), std::string(510, 'x').c_str(), &html, nullptr, nullptr, 0), -1);
}

} // namespace
