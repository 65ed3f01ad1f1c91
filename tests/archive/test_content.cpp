/*
** test_content.cpp — the link rewriter, article reading (lookup order, redirects, titles with
** spaces, empty blobs) and image reading with MIME types.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/zim_internal.h"
#include "archive/zim_reader.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using ArchivePtr = rf::Archive;

// Null is recorded as a non-fatal failure together with the reader's own message, and the empty
// holder is still returned. The calling test therefore keeps running with a null archive, which
// zim_read_article_html and zim_read_image answer with -1.
ArchivePtr open_archive(const std::string &path) {
    ArchivePtr a = rf::open(path);
    EXPECT_NE(a, nullptr) << zim_last_error();
    return a;
}

/* Runs the rewriter and returns its output as bytes; "<null>" when it returned null. */
std::string rewrite(const std::string &in) {
    // Starts at a non-zero value so that a rewriter that never stores the length cannot pass for
    // one that produced an empty result.
    size_t out_len = 12345;
    char *out = zim_rewrite_wiki_links(in.data(), in.size(), &out_len);
    if (!out) return "<null>";
    // Built from the reported length rather than from the terminator, so NUL bytes inside the
    // output survive into the comparison. The copy has to be taken before the buffer, which the
    // caller owns, is freed.
    std::string result(out, out_len);
    EXPECT_EQ(out[out_len], '\0') << "output not terminated";
    std::free(out);
    return result;
}

/* File position of the directory entry whose URL (in namespace ns) is url, by walking the URL
** pointer list of the archive file. */
uint64_t entry_position(const std::string &path, char ns, const std::string &url) {
    // Works from two views of the same file: the reader finds which index i carries the wanted
    // name, and the raw bytes give the 8-byte little-endian pointer stored at url_ptr_pos + 8 * i.
    // For i = 3 that is 24 bytes into the list. The archive is closed again on return, before a
    // caller patches the file.
    ArchivePtr a = open_archive(path);
    std::string bytes = wt::read_file(path);
    uint64_t url_ptr_pos = rf::load_le(bytes, rf::k_url_ptr_pos_at, 8);
    zim_entry e;
    // Entries that cannot be read are skipped, so e is compared only after a successful read.
    for (uint32_t i = 0; i < zim_article_count(a.get()); ++i) {
        if (zim_read_entry_by_index(a.get(), i, &e) == 0 && e.namespace_ == ns && url == e.url)
            return rf::load_le(bytes, url_ptr_pos + 8ull * i, 8);
    }
    // Position 0 is just a placeholder to return; the recorded failure is what marks the test as
    // failed.
    ADD_FAILURE() << "no entry " << ns << "/" << url;
    return 0;
}

// ---- Link rewriter ---------------------------------------------------------------------------

TEST(RewriteLinks, EachRowAtItsLengthBoundary) {
    struct Row {
        const char *recognised;
        bool needs_one_more; /* the row wants a byte of name after its text */
        const char *written;
    };
    // Forms that climb with "../" are rewritten even when the input ends right after them. The
    // others need at least one more byte of name, so the bare text href="A/ comes back unchanged
    // while href="A/x becomes href="/wiki/x.
    const Row rows[] = {
        {"href=\"../A/", false, "href=\"/wiki/"}, {"href=\"../C/", false, "href=\"/wiki/"},
        {"href=\"/A/", true, "href=\"/wiki/"},    {"href=\"/C/", true, "href=\"/wiki/"},
        {"href=\"A/", true, "href=\"/wiki/"},     {"href=\"C/", true, "href=\"/wiki/"},
        {"src=\"../I/", false, "src=\"/I/"},      {"src=\"../C/", false, "src=\"/I/"},
        {"src=\"/I/", true, "src=\"/I/"},         {"src=\"I/", true, "src=\"/I/"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.recognised);
        std::string text = row.recognised;
        // Exactly the recognised text: rewritten only by the rows that need no name byte.
        EXPECT_EQ(rewrite(text), row.needs_one_more ? text : std::string(row.written));
        // With one byte of name after it every row applies, and the name is kept.
        EXPECT_EQ(rewrite(text + "x"), std::string(row.written) + "x");
        // Inside a longer text, with bytes before and after.
        EXPECT_EQ(rewrite("<a " + text + "Page_1\">t</a>"),
                  "<a " + std::string(row.written) + "Page_1\">t</a>");
    }
}

TEST(RewriteLinks, OnlyDoubleQuotedLowerCaseFormsMatch) {
    const char *unchanged[] = {
        "href='../A/X'", "HREF=\"/A/X\"", "Href=\"A/X\"", "src='I/x.png'", "SRC=\"I/x.png\"",
        "href=\"../a/X\"", "href=\"/I/X\"", "src=\"/A/x\"", "href=X/A/", "href =\"A/X\"",
        "href=\"../B/X\"",
    };
    for (const char *text : unchanged) EXPECT_EQ(rewrite(text), text);
}

TEST(RewriteLinks, SelfCheckSampleLosesOneByte) {
    const std::string in =
        "<p>Go to <a href=\"../A/Albert_Einstein\">Einstein</a> and "
        "<img src=\"../I/einstein.png\"></p>";
    // The sample length is pinned because the next size check depends on it. The href prefix grows
    // from 11 to 12 bytes and the src prefix shrinks from 10 to 8, so 90 + 1 - 2 gives 89.
    ASSERT_EQ(in.size(), 90u);
    std::string out = rewrite(in);
    EXPECT_EQ(out.size(), 89u);
    EXPECT_EQ(out, "<p>Go to <a href=\"/wiki/Albert_Einstein\">Einstein</a> and "
                   "<img src=\"/I/einstein.png\"></p>");
}

TEST(RewriteLinks, NulBytesAreCopiedAndDoNotEndTheInput) {
    // The explicit count of 13 is needed because a plain C string would end after the first byte.
    // The href prefix grows from 8 to 12 bytes, which makes the expected output 17 bytes long,
    // with both NULs still in place.
    const std::string in("a\0href=\"A/x\0b", 13);
    EXPECT_EQ(rewrite(in), std::string("a\0href=\"/wiki/x\0b", 17));
    EXPECT_EQ(rewrite(std::string(1, '\0')), std::string(1, '\0'));
}

TEST(RewriteLinks, NullOrEmptyInputYieldsNull) {
    // Holds a known value so the test can show that a refused call leaves the length output
    // untouched.
    size_t len = 7;
    EXPECT_EQ(zim_rewrite_wiki_links(nullptr, 5, &len), nullptr);
    EXPECT_EQ(zim_rewrite_wiki_links("abc", 0, &len), nullptr);
    EXPECT_EQ(len, 7u);
    char *out = zim_rewrite_wiki_links("abc", 3, nullptr); // the length output is optional
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "abc");
    std::free(out);
}

TEST(RewriteLinks, LargeInputOfTheMostGrowingRowStaysIntact) {
    // Every 8-byte "href=\"A/" plus a name byte grows by 4 bytes: the largest growth there is.
    std::string in, expected;
    // The input is 450,000 bytes and the output 650,000, so an output buffer sized from the input
    // length alone would be overrun by 200,000 bytes. The full comparison also catches a byte lost
    // or doubled anywhere along the way.
    for (int i = 0; i < 50000; ++i) {
        in += "href=\"A/q";
        expected += "href=\"/wiki/q";
    }
    EXPECT_EQ(rewrite(in), expected);
}

// ---- Article HTML ----------------------------------------------------------------------------

const char kEinsteinHtml[] =
    "<p>See <a href=\"../A/Physics\">physics</a> and <img src=\"../I/e.png\"></p>";
// Must stay in step with kEinsteinHtml: the tests compare against this text, which shows that
// article reading passes the blob through the link rewriter.
const char kEinsteinRewritten[] =
    "<p>See <a href=\"/wiki/Physics\">physics</a> and <img src=\"/I/e.png\"></p>";

class ArticleHtml : public ::testing::Test {
protected:
    void SetUp() override {
        // The set covers one situation per entry: a direct redirect, a redirect to a redirect, one
        // URL present in both A and C, an article without a title, and one without content.
        // Changing a URL or title here changes what the lookups below must return.
        path_ = wt::build_archive(
            dir_.file("a.zim"),
            {
                wt::article('A', "Albert_Einstein", "Albert Einstein", kEinsteinHtml),
                wt::redirect('A', "Einstein", "Einstein", 'A', "Albert_Einstein"),
                wt::redirect('A', "Relativity_Guy", "", 'A', "Einstein"), // a chain of two
                wt::article('A', "Shared_Name", "In A", "<p>from A</p>"),
                wt::article('C', "Shared_Name", "In C", "<p>from C</p>"),
                wt::article('A', "Untitled", "", "<p>u</p>"),
                wt::article('A', "Empty", "Empty", ""),
                wt::article('I', "e.png", "", "PNG", "image/png"),
            });
    }

    wt::TempDir dir_;
    std::string path_;
};

TEST_F(ArticleHtml, ArticleRedirectsAndKeyFormsReturnTheTargetsHtmlAndTitle) {
    ArchivePtr a = open_archive(path_);
    // The keys cover the exact URL, the two prefixed forms, a redirect, the chain of two, the
    // title with its space, and a URL that differs in case. All of them must end at the same
    // entry, so one expected result serves the whole loop.
    const char *keys[] = {"Albert_Einstein", "/A/Albert_Einstein", "A/Albert_Einstein",
                          "Einstein",        "Relativity_Guy",     "Albert Einstein",
                          "albert_einstein"};
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        char *html = nullptr;
        size_t len = 0;
        // The filler text makes a title that was never written visible, where an empty buffer
        // could hide it.
        char title[256] = "unset";
        ASSERT_EQ(zim_read_article_html(a.get(), key, &html, &len, title, sizeof title), 0);
        // The length excludes the terminator, which the next check finds at html[len]. The buffer
        // belongs to the caller and is released on each round.
        EXPECT_EQ(std::string(html, len), kEinsteinRewritten);
        EXPECT_EQ(html[len], '\0');
        EXPECT_STREQ(title, "Albert Einstein");
        std::free(html);
    }
}

TEST_F(ArticleHtml, NamespaceCIsTriedBeforeA) {
    ArchivePtr a = open_archive(path_);
    char *html = nullptr;
    char title[64];
    // The null in the length position is accepted here, because the length output is optional for
    // articles. Title and content must both come from the entry in C, not one from each namespace.
    ASSERT_EQ(zim_read_article_html(a.get(), "Shared_Name", &html, nullptr, title, sizeof title),
              0);
    EXPECT_STREQ(html, "<p>from C</p>");
    EXPECT_STREQ(title, "In C");
    std::free(html);
}

TEST_F(ArticleHtml, TitleOutputIsOptionalCutAndFallsBackToUrl) {
    ArchivePtr a = open_archive(path_);
    char *html = nullptr;
    // Seven bytes leave room for six characters and the terminator, so "Albert Einstein" is cut to
    // "Albert".
    char small[7] = "xxxxxx";
    ASSERT_EQ(
        zim_read_article_html(a.get(), "Albert_Einstein", &html, nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "Albert");
    std::free(html);

    char untouched[8] = "keep";
    // A size of zero means nothing may be written, not even a terminator, while the article itself
    // is still returned.
    ASSERT_EQ(zim_read_article_html(a.get(), "Albert_Einstein", &html, nullptr, untouched, 0), 0);
    EXPECT_STREQ(untouched, "keep");
    std::free(html);

    // A null title buffer is skipped even though the size passed with it is 64.
    ASSERT_EQ(zim_read_article_html(a.get(), "Albert_Einstein", &html, nullptr, nullptr, 64), 0);
    std::free(html);

    char title[64];
    // An entry stored with an empty title reports its URL as the title.
    ASSERT_EQ(zim_read_article_html(a.get(), "Untitled", &html, nullptr, title, sizeof title), 0);
    EXPECT_STREQ(title, "Untitled");
    std::free(html);
}

TEST_F(ArticleHtml, FailuresLeaveTheHtmlOutputAlone) {
    ArchivePtr a = open_archive(path_);
    // The html pointer starts at a local variable, so any write to it shows up as a changed
    // address in the final checks. It must not be freed in this test.
    char sentinel = 0;
    char *html = &sentinel;
    size_t len = 99;
    char title[64] = "";
    // An empty blob cannot be rewritten: failure, but the title was already written.
    EXPECT_EQ(zim_read_article_html(a.get(), "Empty", &html, &len, title, sizeof title), -1);
    EXPECT_STREQ(title, "Empty");
    EXPECT_EQ(zim_read_article_html(a.get(), "No_Such_Page", &html, &len, nullptr, 0), -1);
    EXPECT_EQ(zim_read_article_html(a.get(), nullptr, &html, &len, nullptr, 0), -1);
    EXPECT_EQ(zim_read_article_html(a.get(), "Albert_Einstein", nullptr, &len, nullptr, 0), -1);
    EXPECT_EQ(zim_read_article_html(nullptr, "Albert_Einstein", &html, &len, nullptr, 0), -1);
    EXPECT_EQ(html, &sentinel);
    EXPECT_EQ(len, 99u);
}

TEST(ArticleHtmlBeyondScan, TitleWithSpacesFoundThroughUnderscoreRetry) {
    // 10,001 entries sort before the article, so the case-insensitive fallback of the first
    // lookups never reaches it; only the retry with '_' for ' ' can find it.
    std::vector<zw::Item> items;
    char url[16];
    // The bound is inclusive, giving A00000 to A10000. Digits sort before the 'l' of "Albert", so
    // all 10,001 of them come first and the article lands at index 10001.
    for (int i = 0; i <= 10000; ++i) {
        std::snprintf(url, sizeof url, "A%05d", i);
        items.push_back(wt::article('A', url, "", "f"));
    }
    items.push_back(wt::article('A', "Albert_Einstein", "Albert Einstein", "<p>E</p>"));
    wt::TempDir dir;
    zw::Options options;
    options.compress = false;
    std::string path = wt::build_archive(dir.file("big.zim"), items, options);

    ArchivePtr a = open_archive(path);
    zim_entry e;
    // Confirms the layout the test relies on: if the article sat at a lower index, the scan could
    // find it and the underscore retry would go untested.
    ASSERT_EQ(zim_read_entry_by_index(a.get(), 10001, &e), 0);
    ASSERT_STREQ(e.url, "Albert_Einstein");

    char *html = nullptr;
    char title[64];
    ASSERT_EQ(
        zim_read_article_html(a.get(), "Albert Einstein", &html, nullptr, title, sizeof title), 0);
    EXPECT_STREQ(html, "<p>E</p>");
    EXPECT_STREQ(title, "Albert Einstein");
    std::free(html);
    // Case differences are only forgiven by the bounded fallback, which stops before it.
    EXPECT_EQ(zim_read_article_html(a.get(), "albert einstein", &html, nullptr, nullptr, 0), -1);
}

// ---- Damaged entries and images --------------------------------------------------------------

class ImageRead : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = wt::build_archive(
            dir_.file("img.zim"),
            {
                wt::article('I', "logo.png", "", kPng, "image/png"),
                wt::article('I', "both.bin", "", "from I", "image/gif"),
                wt::article('C', "both.bin", "", "from C", "application/x-c"),
                wt::article('C', "style.css", "", "body{}", "text/css"),
                wt::redirect('I', "alias.png", "", 'I', "logo.png"),
                wt::article('A', "Page", "A page", "<p>p</p>"),
            });
    }

    static const std::string kPng;
    wt::TempDir dir_;
    std::string path_;
};

// The length is given explicitly because the data contains NUL bytes; without it the string would
// stop after the first eight of its 16 bytes.
const std::string ImageRead::kPng("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);

TEST_F(ImageRead, ReturnsBytesLengthAndMime) {
    ArchivePtr a = open_archive(path_);
    struct Case {
        const char *url;
        std::string bytes;
        const char *mime;
    };
    // alias.png must deliver the bytes and type of its redirect target, and both.bin the version
    // from C.
    const Case cases[] = {
        {"logo.png", kPng, "image/png"},     {"/I/logo.png", kPng, "image/png"},
        {"alias.png", kPng, "image/png"},    {"both.bin", "from C", "application/x-c"},
        {"style.css", "body{}", "text/css"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        unsigned char *data = nullptr;
        size_t len = 0;
        char mime[128] = "unset";
        ASSERT_EQ(zim_read_image(a.get(), c.url, &data, &len, mime, sizeof mime), 0);
        // Compared by length because the image data holds NUL bytes. The byte after the data is a
        // terminator that the length does not count.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), len), c.bytes);
        EXPECT_EQ(data[len], '\0');
        EXPECT_STREQ(mime, c.mime);
        std::free(data);
    }
}

TEST_F(ImageRead, MimeBufferIsOptionalAndCutToFit) {
    ArchivePtr a = open_archive(path_);
    unsigned char *data = nullptr;
    size_t len = 0;
    // Six bytes hold "image" and its terminator, so the type is cut in front of the slash.
    char small[6] = "#####";
    ASSERT_EQ(zim_read_image(a.get(), "logo.png", &data, &len, small, sizeof small), 0);
    EXPECT_STREQ(small, "image");
    std::free(data);

    char untouched[8] = "keep";
    ASSERT_EQ(zim_read_image(a.get(), "logo.png", &data, &len, untouched, 0), 0);
    EXPECT_STREQ(untouched, "keep");
    std::free(data);
    ASSERT_EQ(zim_read_image(a.get(), "logo.png", &data, &len, nullptr, 16), 0);
    EXPECT_EQ(len, kPng.size());
    std::free(data);
}

TEST_F(ImageRead, FailuresLeaveTheDataOutputsAlone) {
    ArchivePtr a = open_archive(path_);
    unsigned char sentinel = 0;
    unsigned char *data = &sentinel;
    size_t len = 99;
    EXPECT_EQ(zim_read_image(a.get(), "missing.png", &data, &len, nullptr, 0), -1);
    EXPECT_EQ(zim_read_image(a.get(), "Page", &data, &len, nullptr, 0), -1); // 'A' is not searched
    EXPECT_EQ(zim_read_image(a.get(), nullptr, &data, &len, nullptr, 0), -1);
    EXPECT_EQ(zim_read_image(a.get(), "logo.png", nullptr, &len, nullptr, 0), -1);
    // Unlike the article reader, the image reader refuses a null length pointer.
    EXPECT_EQ(zim_read_image(a.get(), "logo.png", &data, nullptr, nullptr, 0), -1);
    EXPECT_EQ(zim_read_image(nullptr, "logo.png", &data, &len, nullptr, 0), -1);
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(len, 99u);
}

TEST_F(ImageRead, MimeNumberOutsideTheListReadsAsOctetStream) {
    // Entry head: mimetype (2 bytes) comes first.
    wt::patch_file(path_, entry_position(path_, 'I', "logo.png"), std::string("\xFE\x00", 2));
    // Opened after the patch so that the reader sees the changed number. The two bytes read as
    // 254, past the end of this small archive's type list, and differ from 0xFFFF, which marks a
    // redirect.
    ArchivePtr a = open_archive(path_);
    unsigned char *data = nullptr;
    size_t len = 0;
    char mime[128];
    ASSERT_EQ(zim_read_image(a.get(), "logo.png", &data, &len, mime, sizeof mime), 0);
    EXPECT_STREQ(mime, "application/octet-stream");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), len), kPng);
    std::free(data);
}

TEST_F(ImageRead, ClusterNumberOutOfRangeIsReportedBeforeAnyRead) {
    // Content entry: cluster_number at offset 8 of the entry.
    wt::patch_file(path_, entry_position(path_, 'I', "logo.png") + 8, wt::le32(0x00ABCDEF));
    wt::patch_file(path_, entry_position(path_, 'A', "Page") + 8, wt::le32(0xFFFFFFFF));
    // Opening succeeds with both damaged entries in place; the bad cluster numbers surface when a
    // blob is requested.
    ArchivePtr a = open_archive(path_);
    // Another failure's message first, so that each check is seen replacing it.
    EXPECT_EQ(zim_open(""), nullptr);

    unsigned char *data = nullptr;
    size_t len = 0;
    char mime[128] = "";
    EXPECT_EQ(zim_read_image(a.get(), "logo.png", &data, &len, mime, sizeof mime), -1);
    EXPECT_EQ(rf::failure_of(a.get()), "zim_read_blob: invalid parameters");
    EXPECT_STREQ(mime, "image/png"); // written before the blob is read
    EXPECT_EQ(data, nullptr);

    // The same message is expected from the second read, so it is displaced again first. Otherwise
    // the text left by the image read could satisfy the check.
    EXPECT_EQ(zim_open(""), nullptr);
    ASSERT_STREQ(zim_last_error(), "zim_open: empty path");

    char *html = nullptr;
    char title[64] = "";
    EXPECT_EQ(zim_read_article_html(a.get(), "Page", &html, nullptr, title, sizeof title), -1);
    EXPECT_EQ(rf::failure_of(a.get()), "zim_read_blob: invalid parameters");
    // As with the MIME type above, the title comes from the directory entry and is filled in
    // before the blob is requested, so it is present despite the failure.
    EXPECT_STREQ(title, "A page");
    EXPECT_EQ(html, nullptr);
}

} // namespace
