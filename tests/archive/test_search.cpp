/*
** test_search.cpp — title and URL prefix search (order of hits, duplicates, redirects, the
** capitalised retry and the bounds of the case-insensitive scan) and the random article pick
** (what it skips, and that the engine never seeds the generator).
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/zim_internal.h"
#include "archive/zim_reader.h"
#include "platform/platform.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/test_support.h"

namespace {

/* A fresh process of this program picks one random article and prints its URL, when this variable
** names an archive. It runs before main, so nothing in the process has touched rand() yet. */
constexpr char kRandomChildVariable[] = "WIKI_TEST_RANDOM_PICK_ARCHIVE";

int random_child_hook() {
    const char *path = std::getenv(kRandomChildVariable);
    if (!path || !*path) return 0;
    zim_archive *a = zim_open(path);
    char url[256] = "";
    int rc = a ? zim_get_random_article(a, url, sizeof url, nullptr, 0) : -1;
    zim_close(a);
    std::printf("%s", url);
    std::fflush(stdout);
    std::exit(rc == 0 ? 0 : 1);
}

const int s_random_child = random_child_hook();

using ArchivePtr = rf::Archive;

ArchivePtr open_archive(const std::string &path) {
    ArchivePtr a = rf::open(path);
    EXPECT_NE(a, nullptr) << zim_last_error();
    return a;
}

std::vector<std::string> titles_of(const search_result *results, int count) {
    std::vector<std::string> titles;
    for (int i = 0; i < count; ++i) titles.push_back(results[i].title);
    return titles;
}

zw::Options stored() {
    zw::Options options;
    options.compress = false;
    return options;
}

// ---- Search on a small archive ---------------------------------------------------------------

class Search : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new wt::TempDir();
        path_ = wt::build_archive(
            dir_->file("search.zim"),
            {
                wt::article('C', "Foo_Alpha", "C alpha", "c"),
                wt::article('C', "Foo_Beta", "C beta", "c"),
                wt::article('C', "Foo_Sheet.css", "Foo sheet", "c", "text/css"), // no page
                wt::article('A', "Foo_Dup1", "Same title", "a"),
                wt::article('A', "Foo_Dup2", "Same title", "a"),
                wt::article('A', "Foo_Gamma", "Foo gamma", "a"), // URL and title both match
                wt::redirect('A', "Foo_Redirect", "Foo redirect", 'A', "Bar"),
                wt::article('A', "Foo_Zeta", "A zeta", "a"),
                wt::article('A', "Bar", "Foo title match", "a"),
                wt::article('A', "Baz", "Foo another title", "a"),
                wt::article('I', "Foo.png", "Foo image", "png", "image/png"),
                wt::article('A', "Albert_Einstein", "Albert Einstein", "<p>E</p>"),
                wt::redirect('A', "Einstein", "Einstein", 'A', "Albert_Einstein"),
                wt::article('A', "ALBERTA_Province", "ALBERTA Province", "a"),
                wt::article('A', "Long_" + std::string(300, 'L'), "Long " + std::string(300, 't'),
                            "a"),
            },
            stored());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override { archive_ = open_archive(path_); }

    int search(const char *query, int max_results) {
        results_.assign(64, search_result{});
        for (search_result &r : results_) std::strcpy(r.title, "untouched");
        return zim_search_names(archive_.get(), query, results_.data(), max_results);
    }

    static wt::TempDir *dir_;
    static std::string path_;
    ArchivePtr archive_{nullptr, &zim_close};
    std::vector<search_result> results_;
};

wt::TempDir *Search::dir_ = nullptr;
std::string Search::path_;

TEST_F(Search, HitsComeAsCUrlsThenAUrlsThenTitlesOncePerPageWithoutRedirects) {
    // Foo_Gamma matches by URL and by title: one hit. Foo_Dup1 and Foo_Dup2 are two pages that
    // share a title: two hits. The stylesheet and the image are no pages.
    int n = search("Foo", 50);
    EXPECT_EQ(titles_of(results_.data(), n),
              (std::vector<std::string>{"C alpha", "C beta", "Same title", "Same title",
                                        "Foo gamma", "A zeta", "Foo another title",
                                        "Foo title match"}));
    EXPECT_STREQ(results_[n].title, "untouched");
    EXPECT_STREQ(results_[0].name, "Foo_Alpha");
    EXPECT_STREQ(results_[0].snippet, ""); /* the wording is the application's */
    EXPECT_STREQ(results_[2].name, "Foo_Dup1");
    EXPECT_STREQ(results_[3].name, "Foo_Dup2");
    EXPECT_STREQ(results_[6].name, "Baz");
}

TEST_F(Search, MaxResultsStopsCollecting) {
    const struct {
        int max_results;
        std::vector<std::string> titles;
    } cases[] = {
        {1, {"C alpha"}},
        {3, {"C alpha", "C beta", "Same title"}},
        {6, {"C alpha", "C beta", "Same title", "Same title", "Foo gamma", "A zeta"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.max_results);
        int n = search("Foo", c.max_results);
        EXPECT_EQ(titles_of(results_.data(), n), c.titles);
        EXPECT_STREQ(results_[n].title, "untouched");
    }
}

TEST_F(Search, InvalidArgumentsGiveNoHits) {
    search_result one[1];
    std::strcpy(one[0].title, "untouched");
    EXPECT_EQ(zim_search(archive_.get(), "", one, 1), 0);
    EXPECT_EQ(zim_search(archive_.get(), nullptr, one, 1), 0);
    EXPECT_EQ(zim_search(archive_.get(), "Foo", nullptr, 1), 0);
    EXPECT_EQ(zim_search(archive_.get(), "Foo", one, 0), 0);
    EXPECT_EQ(zim_search(archive_.get(), "Foo", one, -3), 0);
    EXPECT_EQ(zim_search(nullptr, "Foo", one, 1), 0);
    EXPECT_STREQ(one[0].title, "untouched");
}

TEST_F(Search, RedirectsAreNeverHitsNorReplacedByTheirTargets) {
    EXPECT_EQ(search("Einstein", 10), 0);
    EXPECT_EQ(search("Foo_Redirect", 10), 0);
}

TEST_F(Search, CapitalisedRetryComesBeforeTheCaseInsensitiveScan) {
    // Directory order puts "ALBERTA_Province" before "Albert_Einstein"; the scan (last row) finds
    // both, the retry only the URL that matches its capitalised copy exactly.
    const struct {
        const char *query;
        std::vector<std::string> titles;
    } cases[] = {
        {"albert", {"Albert Einstein"}},   // retried as "Albert"
        {"aLBERT", {"ALBERTA Province"}},  // retried as "ALBERT"
        {"ALBERT_E", {"Albert Einstein"}}, // upper-case first byte: no retry, scan
        {"aLbErT", {"ALBERTA Province", "Albert Einstein"}}, // retry finds nothing: scan
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        int n = search(c.query, 10);
        EXPECT_EQ(titles_of(results_.data(), n), c.titles);
    }
    ASSERT_EQ(search("albert", 10), 1);
    EXPECT_STREQ(results_[0].name, "Albert_Einstein");
}

TEST_F(Search, OneEntryMatchedByUrlAndByALongTitleGivesOneHit) {
    // Matched in step one by URL and again by its title, which is longer than a record holds.
    int n = search("Long", 10);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::strlen(results_[0].title), 255u);
    EXPECT_EQ(std::strlen(results_[0].name), 255u);
    EXPECT_EQ(std::string(results_[0].name).substr(0, 5), "Long_");
}

TEST_F(Search, ExportedRecordsLinkAndNameEveryHitOfTheSameSearch) {
    // What a program linking the engine gets: the same hits in the same order, each with a link
    // under "/wiki/" and a sentence, cut to the record like the names are.
    const std::string long_title = "Long " + std::string(300, 't');
    const struct {
        const char *query;
        int max_results;
    } cases[] = {{"Foo", 50}, {"Foo", 3}, {"albert", 10}, {"Long", 10}, {"alberta_p", 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        const int n = search(c.query, c.max_results);
        ASSERT_GT(n, 0);
        const std::vector<search_result> named(results_.begin(), results_.begin() + n);
        std::vector<search_result> exported(64);
        for (search_result &r : exported) std::strcpy(r.title, "untouched");
        ASSERT_EQ(zim_search(archive_.get(), c.query, exported.data(), c.max_results), n);
        EXPECT_STREQ(exported[n].title, "untouched");
        for (int i = 0; i < n; ++i) {
            EXPECT_STREQ(exported[i].title, named[i].title);
            EXPECT_EQ(std::string(exported[i].url),
                      ("/wiki/" + std::string(named[i].name)).substr(0, 255));
            EXPECT_EQ(std::string(exported[i].snippet),
                      ("Wikipedia article for " + std::string(named[i].title)).substr(0, 255));
        }
    }
    search_result one[1];
    ASSERT_EQ(zim_search(archive_.get(), "Albert", one, 1), 1);
    EXPECT_STREQ(one[0].url, "/wiki/Albert_Einstein");
    EXPECT_STREQ(one[0].snippet, "Wikipedia article for Albert Einstein");
    EXPECT_EQ(zim_search(archive_.get(), "zz_nothing", one, 1), 0);
}

// ---- Scan bounds on a large archive ----------------------------------------------------------

/* 199,999 filler entries, then the entries the bounds are about, at known indices. */
constexpr uint32_t kScanLimit = 200000;
const std::string kLongUrl = "Q" + std::string(510, 'q'); // the longest URL an entry record holds

class ScanBounds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<zw::Item> items;
        items.reserve(kScanLimit + 2);
        char url[16];
        for (uint32_t i = 0; i + 1 < kScanLimit; ++i) {
            std::snprintf(url, sizeof url, "%07u", i);
            items.push_back(wt::article('A', url, "", ""));
        }
        items.push_back(wt::article('A', "Inside_Window", "", "in"));   // index 199,999
        items.push_back(wt::article('A', "Outside_Window", "", "out")); // index 200,000
        items.push_back(wt::article('A', kLongUrl, "", "long"));        // index 200,001
        dir_ = new wt::TempDir();
        path_ = wt::build_archive(dir_->file("scan.zim"), items, stored());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override { archive_ = open_archive(path_); }

    static wt::TempDir *dir_;
    static std::string path_;
    ArchivePtr archive_{nullptr, &zim_close};
};

wt::TempDir *ScanBounds::dir_ = nullptr;
std::string ScanBounds::path_;

TEST_F(ScanBounds, CaseInsensitiveScanStopsAtTwoHundredThousandEntries) {
    zim_entry e;
    ASSERT_EQ(zim_read_entry_by_index(archive_.get(), kScanLimit - 1, &e), 0);
    ASSERT_STREQ(e.url, "Inside_Window");
    ASSERT_EQ(zim_read_entry_by_index(archive_.get(), kScanLimit, &e), 0);
    ASSERT_STREQ(e.url, "Outside_Window");

    search_result results[4];
    ASSERT_EQ(zim_search_names(archive_.get(), "inside_window", results, 4), 1);
    EXPECT_STREQ(results[0].name, "Inside_Window");
    EXPECT_EQ(zim_search_names(archive_.get(), "outside_window", results, 4), 0);
    // Exact case still finds it anywhere, by bisection.
    ASSERT_EQ(zim_search_names(archive_.get(), "Outside_W", results, 4), 1);
    EXPECT_STREQ(results[0].title, "Outside_Window");
}

TEST_F(ScanBounds, CapitalisedRetryAppliesUpTo511BytesOnly) {
    // Found beyond the scan window, so only the capitalised retry can have found it.
    search_result results[4];
    std::string query(511, 'q');
    ASSERT_EQ(zim_search_names(archive_.get(), query.c_str(), results, 4), 1);
    EXPECT_EQ(std::string(results[0].name), kLongUrl.substr(0, 255));

    // Longer queries skip the retry (no entry can match them) and must not overrun its copy.
    for (size_t len : {512u, 600u, 5000u}) {
        query.assign(len, 'q');
        EXPECT_EQ(zim_search_names(archive_.get(), query.c_str(), results, 4), 0) << len;
    }
}

// ---- Random article --------------------------------------------------------------------------

TEST(RandomArticle, SkipsAssetsOtherNamespacesAndRedirectsToAssets) {
    wt::TempDir dir;
    std::string path = wt::build_archive(
        dir.file("r.zim"),
        {
            wt::article('A', "_assets_/style.css", "", "css", "text/css"),
            wt::article('C', "_assets_/app.js", "", "js", "application/javascript"),
            wt::redirect('A', "Alias", "", 'C', "_assets_/app.js"),
            wt::redirect('A', "Broken_Chain", "", 'A', "Broken_Chain"),
            wt::article('I', "pic.png", "", "png", "image/png"),
            wt::article('M', "Title", "", "meta", "text/plain"),
            wt::article('C', "Real", "The real one", "<p>r</p>"),
        },
        stored());
    ArchivePtr a = open_archive(path);
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::srand(seed);
        char url[256] = "";
        char title[256] = "";
        ASSERT_EQ(zim_get_random_article(a.get(), url, sizeof url, title, sizeof title), 0);
        EXPECT_STREQ(url, "Real");
        EXPECT_STREQ(title, "The real one");
    }
    std::srand(1);
    EXPECT_EQ(zim_get_random_article(a.get(), nullptr, 0, nullptr, 0), 0); // outputs optional
}

/* How often each page is picked over `seeds` seeded draws. */
std::map<std::string, int> picks_over_seeds(zim_archive *a, unsigned seeds) {
    std::map<std::string, int> picks;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        std::srand(seed);
        char url[256] = "";
        EXPECT_EQ(zim_get_random_article(a, url, sizeof url, nullptr, 0), 0);
        ++picks[url];
    }
    return picks;
}

TEST(RandomArticle, EveryPageIsEquallyLikelyWhateverLiesBetweenThem) {
    // Pages separated by runs of stylesheets and redirects of different lengths: a pick that
    // walked on from a random index to the next page would favour the page after the longest run.
    constexpr unsigned kSeeds = 600;
    const struct {
        const char *name;
        int between; /* non-pages before the second page */
    } cases[] = {{"dense", 40}, {"sparse", 6000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wt::TempDir dir;
        std::vector<zw::Item> items = {wt::article('C', "a_page", "A", "<p>a</p>")};
        char url[32];
        for (int i = 0; i < c.between; ++i) {
            std::snprintf(url, sizeof url, "b_%05d.css", i);
            items.push_back(wt::article('C', url, "", "x", "text/css"));
        }
        items.push_back(wt::redirect('C', "b_redirect", "", 'C', "a_page"));
        items.push_back(wt::article('C', "c_page", "C", "<p>c</p>"));
        items.push_back(wt::article('C', "d_page", "D", "<p>d</p>"));
        ArchivePtr a = open_archive(wt::build_archive(dir.file("u.zim"), items, stored()));
        std::map<std::string, int> picks = picks_over_seeds(a.get(), kSeeds);
        EXPECT_EQ(3u, picks.size());
        for (const char *page : {"a_page", "c_page", "d_page"}) {
            SCOPED_TRACE(page);
            // A third each; the bounds lie more than five standard deviations out.
            EXPECT_GT(picks[page], 140);
            EXPECT_LT(picks[page], 260);
        }
    }
}

TEST(RandomArticle, NothingQualifiesWhenOnlyAssetsAreArticles) {
    wt::TempDir dir;
    std::string path = wt::build_archive(
        dir.file("assets.zim"),
        {
            wt::article('A', "_assets_/a.css", "", "a", "text/css"),
            wt::article('C', "_assets_/b.js", "", "b", "application/javascript"),
            wt::redirect('C', "Main", "Main", 'C', "_assets_/b.js"),
            wt::article('I', "pic.png", "", "png", "image/png"),
        },
        stored());
    ArchivePtr a = open_archive(path);
    char url[16] = "untouched";
    char title[16] = "untouched";
    EXPECT_EQ(zim_get_random_article(a.get(), url, sizeof url, title, sizeof title), -1);
    EXPECT_STREQ(url, "untouched");
    EXPECT_STREQ(title, "untouched");
    EXPECT_EQ(zim_get_random_article(nullptr, url, sizeof url, title, sizeof title), -1);
}

TEST(RandomArticle, UsesTheUnseededStandardGenerator) {
    wt::TempDir dir;
    std::vector<zw::Item> items;
    char url[16];
    constexpr uint32_t kCount = 1000;
    for (uint32_t i = 0; i < kCount; ++i) {
        std::snprintf(url, sizeof url, "P%04u", i);
        items.push_back(wt::article('A', url, "", "p"));
    }
    std::string path = wt::build_archive(dir.file("many.zim"), items, stored());
    ArchivePtr a = open_archive(path);
    ASSERT_EQ(zim_article_count(a.get()), kCount);

    // The pick starts at rand() modulo the entry count; every entry qualifies here.
    auto pick_after_seed = [&](unsigned seed, std::string *expected) {
        std::srand(seed);
        zim_entry e;
        uint32_t start = static_cast<uint32_t>(std::rand()) % kCount;
        EXPECT_EQ(zim_read_entry_by_index(a.get(), start, &e), 0);
        *expected = e.url;
        std::srand(seed);
        char picked[256] = "";
        EXPECT_EQ(zim_get_random_article(a.get(), picked, sizeof picked, nullptr, 0), 0);
        return std::string(picked);
    };
    std::string expected_1, expected_2;
    EXPECT_EQ(pick_after_seed(1, &expected_1), expected_1);
    EXPECT_EQ(pick_after_seed(2, &expected_2), expected_2);
    ASSERT_NE(expected_1, expected_2) << "seeds 1 and 2 must lead to different entries here";

    // A fresh process starts as if seeded with 1; were the engine to seed the generator itself,
    // two processes (or a process and seed 1) would almost never agree among 1,000 entries.
    std::string exe = wt::build_dir() + "/tests/test_archive";
    std::vector<std::string> picks;
    for (int run = 0; run < 2; ++run) {
        std::string out = dir.file("pick" + std::to_string(run) + ".txt");
        std::string command = std::string(kRandomChildVariable) + "='" + path + "' '" + exe +
                              "' > '" + out + "'";
        ASSERT_EQ(plat_run_shell(command.c_str()), 0) << command;
        picks.push_back(wt::read_file(out));
    }
    EXPECT_EQ(picks[0], expected_1);
    EXPECT_EQ(picks[1], expected_1);
}

} // namespace
