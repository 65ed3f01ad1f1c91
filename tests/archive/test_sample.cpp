/*
** test_sample.cpp — the reader against archives written by the packwright program itself: the
** self-check sample archive, and a synthetic archive of a million articles whose names the
** writer's naming functions predict.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/zim_reader.h"
#include "archive/zim_serving.h"
#include "platform/platform.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/test_support.h"

namespace {


/* Runs packwright through the shell with the given arguments (already quoted). */
int run_packwright(const std::string &arguments) {
    // Quotes go round the program's path here; a path among the arguments needs its own, as the
    // callers give it.
    std::string command = "'" + wt::build_dir() + "/packwright' " + arguments;
    return plat_run_shell(command.c_str());
}

// The archive is written once for the suite and opened afresh by each test. A failed write is kept
// in build_status_ and checked in SetUp, so each test then fails with the reason instead of
// reading a missing file.
class SampleArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new wt::TempDir();
        path_ = dir_->file("sample.zim");
        build_status_ = run_packwright("'" + path_ + "'");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies use archive_
        // without a check.
        ASSERT_EQ(build_status_, 0) << "packwright failed to write " << path_;
        archive_ = rf::open(path_);
        ASSERT_NE(archive_, nullptr) << zim_last_error();
    }

    static wt::TempDir *dir_;
    static std::string path_;
    static int build_status_;
    // The deleter is a function pointer and has to be named here, as such a handle has no default
    // constructor. As a member it closes the archive after each test, before the suite removes the
    // directory.
    rf::Archive archive_{nullptr, &zim_close};
};

wt::TempDir *SampleArchive::dir_ = nullptr;
std::string SampleArchive::path_;
// Not 0, so that tests are refused until the writer has reported success.
int SampleArchive::build_status_ = -1;

TEST_F(SampleArchive, SearchFindsAlbertEinsteinFirst) {
    search_result results[10];
    int n = zim_search(archive_.get(), "Albert", results, 10);
    ASSERT_GE(n, 1);
    EXPECT_STREQ(results[0].title, "Albert Einstein");
    /* The exported record is ready for display: a link and a sentence. */
    EXPECT_STREQ(results[0].url, "/wiki/Albert_Einstein");
    EXPECT_STREQ(results[0].snippet, "Wikipedia article for Albert Einstein");
}

TEST_F(SampleArchive, TestArticleComesBackWithRewrittenLinks) {
    char *html = nullptr;
    size_t len = 0;
    char title[256] = "";
    ASSERT_EQ(
        zim_read_article_html(archive_.get(), "Test_Article", &html, &len, title, sizeof title), 0);
    // Copied out by length, so the buffer can be freed before the checks.
    std::string text(html, len);
    std::free(html);
    EXPECT_NE(text.find("verified test article"), std::string::npos) << text;
    EXPECT_NE(text.find("/wiki/Main_Page"), std::string::npos) << text;
    EXPECT_FALSE(title[0] == '\0');
}

TEST_F(SampleArchive, ImageComesBackAsPng) {
    unsigned char *data = nullptr;
    size_t len = 0;
    char mime[128] = "";
    ASSERT_EQ(zim_read_image(archive_.get(), "test.png", &data, &len, mime, sizeof mime), 0);
    EXPECT_STREQ(mime, "image/png");
    // Also keeps the comparison of four bytes below inside the buffer.
    ASSERT_GT(len, 8u);
    EXPECT_EQ(std::memcmp(data, "\x89PNG", 4), 0);
    std::free(data);
}

TEST_F(SampleArchive, RandomArticleIsFound) {
    char url[256] = "";
    char title[256] = "";
    ASSERT_EQ(zim_get_random_article(archive_.get(), url, sizeof url, title, sizeof title), 0);
    // The pick depends on the random generator, so just the presence of a URL and a title can be
    // checked.
    EXPECT_NE(url[0], '\0');
    EXPECT_NE(title[0], '\0');
}

TEST(SyntheticArchive, MillionArticlesSearchAndReadCorrectly) {
    // Built once, here: writing a million articles takes a while.
    constexpr uint64_t kArticles = 1000000;
    wt::TempDir dir;
    std::string path = dir.file("synthetic.zim");
    ASSERT_EQ(run_packwright("--synthetic " + std::to_string(kArticles) + " '" + path + "'"), 0);
    rf::Archive archive = rf::open(path);
    ASSERT_NE(archive, nullptr) << zim_last_error();
    zim_archive *a = archive.get();
    // More than a million, since redirects are directory entries too and count.
    ASSERT_GT(zim_article_count(a), kArticles);

    // Article k * 4096 is "Amber_Harbor_<k>"; the last k below a million articles is 244.
    search_result results[50];
    int n = zim_search_names(a, "Amber_Harbor_24", results, 50);
    std::vector<std::string> titles, urls;
    for (int i = 0; i < n; ++i) {
        titles.push_back(results[i].title);
        urls.push_back(results[i].name);
    }
    std::vector<std::string> expected_titles, expected_urls;
    // The prefix fits 24 and 240 to 244: 244 * 4096 is 999,424, while 245 * 4096 is 1,003,520 and
    // past the last article. 24 comes first because a name sorts before its own extensions.
    for (uint64_t k : {24, 240, 241, 242, 243, 244}) {
        expected_titles.push_back(zw::synthetic_title(k * 4096));
        expected_urls.push_back(zw::synthetic_url(k * 4096));
    }
    EXPECT_EQ(titles, expected_titles);
    EXPECT_EQ(urls, expected_urls);

    // The last article, by URL, by its title text and through its redirect (999,993 % 10 == 3).
    const uint64_t last = kArticles - 1;
    const std::string keys[] = {zw::synthetic_url(last), zw::synthetic_title(last)};
    for (const std::string &key : keys) {
        SCOPED_TRACE(key);
        char *html = nullptr;
        size_t len = 0;
        char title[256] = "";
        ASSERT_EQ(zim_read_article_html(a, key.c_str(), &html, &len, title, sizeof title), 0);
        std::string text(html, len);
        std::free(html);
        EXPECT_STREQ(title, zw::synthetic_title(last).c_str());
        EXPECT_NE(text.find("<h1>" + zw::synthetic_title(last) + "</h1>"), std::string::npos);
        // Its first link, to article 0, now points at the article route.
        EXPECT_NE(text.find("href=\"/wiki/" + zw::synthetic_url(0) + "\""), std::string::npos);
        // The check above finds one rewritten link; this one makes sure that no relative link into
        // 'A' is left.
        EXPECT_EQ(text.find("../A/"), std::string::npos);
    }
    const uint64_t redirected = kArticles - 7;
    char *html = nullptr;
    char title[256] = "";
    ASSERT_EQ(zim_read_article_html(a, zw::synthetic_redirect_url(redirected).c_str(), &html,
                                    nullptr, title, sizeof title),
              0);
    // No length was asked for, so the body is read up to its NUL, which the reader has to put
    // after it.
    EXPECT_NE(std::string(html).find("<h1>" + zw::synthetic_title(redirected) + "</h1>"),
              std::string::npos);
    // The title given back is that of the target, not of the redirect.
    EXPECT_STREQ(title, zw::synthetic_title(redirected).c_str());
    std::free(html);
}

} // namespace
