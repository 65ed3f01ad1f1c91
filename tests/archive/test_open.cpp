/*
** test_open.cpp — opening archives: header checks and their messages, the MIME list, the
** accessors, the last-error text, and the positioned reads under everything else.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/archive/reader_fixtures.h"

namespace {

// Each type is followed by a NUL and one more NUL ends the list, so {"a/b", "c/d"} gives a/b NUL
// c/d NUL NUL, and no types give a single NUL. With terminated false the closing NUL is left out,
// and the file can stop there or go on with a type that has no end.
std::string mime_list(const std::vector<std::string> &types, bool terminated = true) {
    std::string s;
    for (const std::string &t : types) s += t + std::string(1, '\0');
    if (terminated) s += std::string(1, '\0');
    return s;
}

/* A header whose MIME list follows it directly. */
std::string archive_with_mime_bytes(const std::string &list) {
    rf::RawHeader h;
    h.mime_list_pos = ZIM_HEADER_SIZE;
    return h.bytes() + list;
}

TEST(Open, RefusesWhatIsNotAnArchiveWithItsMessage) {
    wt::TempDir dir;
    const std::string short_file = dir.file("short.zim");
    // One byte less than the 80 of a header, so reading the header fails before the magic is
    // looked at.
    wt::write_file(short_file, std::string(79, 'Z'));
    const std::string zip_file = dir.file("zip.zim");
    rf::RawHeader zip;
    zip.magic = 0x04034B50u; /* the bytes 50 4B 03 04 */
    wt::write_file(zip_file, zip.bytes());
    const std::string missing = dir.file("missing.zim");

    // A null and an empty path share one message. A directory is refused as a failed open, not as
    // a short read, so its row expects the same wording as the missing file.
    struct Case {
        const char *path;
        std::string message;
    } cases[] = {
        {nullptr, "zim_open: empty path"},
        {"", "zim_open: empty path"},
        {missing.c_str(), "zim_open: failed to open '" + missing + "'"},
        {dir.path().c_str(), "zim_open: failed to open '" + dir.path() + "'"},
        {short_file.c_str(), "zim_open: failed to read 80-byte header from '" + short_file + "'"},
        {zip_file.c_str(), "zim_open: invalid magic 0x04034B50 (expected 0x044D495A)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(zim_open(c.path), nullptr);
        EXPECT_EQ(zim_last_error(), c.message);
    }
}

TEST(Open, LastErrorIsCutTo1023CharactersAndOutlivesSuccesses) {
    // The full message is 26 characters of wording, the 2013 of the path and a closing quote, 2040
    // together. Cut to 1023 it holds 984 of the 2000 p's and no closing quote.
    const std::string path = "/nonexistent/" + std::string(2000, 'p');
    EXPECT_EQ(zim_open(path.c_str()), nullptr);
    const std::string full = "zim_open: failed to open '" + path + "'";
    EXPECT_EQ(std::string(zim_last_error()), full.substr(0, 1023));

    wt::TempDir dir;
    const std::string good = dir.file("good.zim");
    wt::write_file(good, archive_with_mime_bytes(mime_list({"text/html"})));
    rf::Archive a = rf::open(good);
    ASSERT_TRUE(a);
    EXPECT_STREQ(zim_get_mimetype(a.get(), 0), "text/html");
    // Neither the open nor the accessor above cleared the text, so callers may take it as news
    // only after a call that failed.
    EXPECT_EQ(std::string(zim_last_error()), full.substr(0, 1023));
}

TEST(Open, ReadsTheMimeList) {
    const std::string long_type(300, 'm');
    std::vector<std::string> many;
    for (int i = 0; i < 300; i++) many.push_back("type/" + std::to_string(i));

    struct Case {
        const char *name;
        std::string list;
        std::vector<std::string> expected; /* numbers 0.. in order; the next one is the default */
    } cases[] = {
        {"plain", mime_list({"text/html", "image/png"}), {"text/html", "image/png"}},
        {"overlong type keeps 255 bytes", mime_list({long_type, "text/css"}),
         {long_type.substr(0, 255), "text/css"}},
        {"end of file inside a type drops it", mime_list({"a/b", "c/d"}, false) + "e/f",
         {"a/b", "c/d"}},
        {"end of file inside an overlong tail drops it", mime_list({"a/b"}, false) + long_type,
         {"a/b"}},
        {"end of file right after a type", mime_list({"a/b"}, false), {"a/b"}},
        {"empty list", std::string(1, '\0'), {}},
        {"first 256 of 300 types", mime_list(many),
         std::vector<std::string>(many.begin(), many.begin() + 256)},
    };
    wt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("mime.zim");
        wt::write_file(path, archive_with_mime_bytes(c.list));
        rf::Archive a = rf::open(path);
        ASSERT_TRUE(a);
        for (size_t i = 0; i < c.expected.size(); i++)
            EXPECT_EQ(zim_get_mimetype(a.get(), static_cast<uint16_t>(i)), c.expected[i]) << i;
        // The number after the last expected type shows that nothing more was stored: 2 in the
        // plain row, 256 in the row of 300 types, 1 where the unfinished type after a/b must be
        // dropped.
        EXPECT_STREQ(zim_get_mimetype(a.get(), static_cast<uint16_t>(c.expected.size())),
                     "application/octet-stream");
        EXPECT_STREQ(zim_get_mimetype(a.get(), 0xFFFF), "application/octet-stream");
    }
}

TEST(Open, MissingOrMisplacedMimeListIsNoFailure) {
    wt::TempDir dir;
    // The file is 81 bytes long. Position 0 lies in the header, where a list would begin with the
    // bytes of the magic; 81 is the first position past the end; the other two lie far beyond it,
    // the last at the largest value 64 bits hold.
    for (uint64_t pos : {uint64_t{0}, uint64_t{81}, uint64_t{1} << 40, ~uint64_t{0}}) {
        SCOPED_TRACE(pos);
        rf::RawHeader h;
        h.mime_list_pos = pos;
        const std::string path = dir.file("nomime.zim");
        wt::write_file(path, h.bytes() + "x");
        rf::Archive a = rf::open(path);
        ASSERT_TRUE(a);
        EXPECT_STREQ(zim_get_mimetype(a.get(), 0), "application/octet-stream");
    }
}

TEST(Open, AccessorsReportHeaderValuesAndNullDefaults) {
    EXPECT_EQ(zim_article_count(nullptr), 0u);
    EXPECT_EQ(zim_cluster_count(nullptr), 0u);
    EXPECT_EQ(zim_get_main_page_index(nullptr), 0xFFFFFFFFu);
    EXPECT_STREQ(zim_get_mimetype(nullptr, 0), "application/octet-stream");
    zim_close(nullptr);

    wt::TempDir dir;
    const std::string path = dir.file("counts.zim");
    rf::RawHeader h;
    h.article_count = 123456;
    h.cluster_count = 789;
    h.main_page = 42;
    // The file ends with the header, though it claims 123456 entries. Opening must still succeed,
    // so the counts are reported as the header gives them and not checked against the file size.
    wt::write_file(path, h.bytes());
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(zim_article_count(a.get()), 123456u);
    EXPECT_EQ(zim_cluster_count(a.get()), 789u);
    EXPECT_EQ(zim_get_main_page_index(a.get()), 42u);
}

TEST(Open, WrittenArchiveOpensWithItsCountsAndMainPage) {
    wt::TempDir dir;
    zw::Options options;
    options.main_ns = 'A';
    options.main_url = "Home";
    const std::string path = wt::build_archive(
        dir.file("w.zim"),
        {wt::article('A', "Home", "Home", "<p>home</p>"), wt::article('A', "Other", "", "<p>o</p>"),
         wt::article('I', "logo.png", "", "PNG", "image/png")},
        options);
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a) << zim_last_error();
    EXPECT_EQ(zim_article_count(a.get()), 3u);
    EXPECT_GE(zim_cluster_count(a.get()), 1u);
    // The writer decides where the entry stands in the directory, so the index is checked by
    // reading the entry it leads to, not against a number.
    const uint32_t main_index = zim_get_main_page_index(a.get());
    zim_entry e;
    ASSERT_EQ(zim_read_entry_by_index(a.get(), main_index, &e), 0);
    EXPECT_STREQ(e.url, "Home");
    EXPECT_STREQ(zim_get_mimetype(a.get(), e.mimetype), "text/html");
}

TEST(Open, ReadExactOnlyReadsWhollyInsideTheFile) {
    wt::TempDir dir;
    const std::string path = dir.file("exact.zim");
    rf::RawHeader h;
    wt::write_file(path, h.bytes() + "0123456789");
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    char buf[16] = {0};
    // The file has 90 bytes, the ten digits at 80 to 89. A read may end at 90 exactly, and one of
    // no bytes may start there but not at 91. In the last row position plus length wraps round 64
    // bits to 2, so a check on the plain sum would let it through.
    struct Case {
        uint64_t pos;
        size_t n;
        int result;
    } cases[] = {
        {80, 10, 0}, {89, 1, 0}, {90, 0, 0}, {81, 10, -1}, {90, 1, -1},
        {91, 0, -1}, {~uint64_t{0}, 1, -1}, {~uint64_t{0} - 5, 8, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(zim_read_exact(a.get(), c.pos, buf, c.n), c.result);
    }
    ASSERT_EQ(zim_read_exact(a.get(), 85, buf, 5), 0);
    EXPECT_EQ(std::string(buf, 5), "56789");
    EXPECT_EQ(zim_read_exact(nullptr, 0, buf, 1), -1);
}

} // namespace
