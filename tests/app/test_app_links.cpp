/*
** test_app_links.cpp — how the application turns the names the reader and the notes library
** give into links and words: the routes under a mount, the page href (encoded), the raw URL of
** JSON bodies, redirect locations, and the snippet of an archive title-search hit cut to its
** field.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/routes.h"
#include "app/source.h"
#include "tests/support/test_support.h"
#include "tests/web/web_capture.h"

namespace {

using webtest::stream_text;

// Each script name goes through wiki_routes_init, and every stored route must equal the expected
// mount plus its fixed suffix. "/" and "" both give the empty mount, so home is "/" and not "//".
// A refused script name falls back to the same empty mount.
TEST(Routes, MountIsSpelledOnceInFrontOfEveryRoute)
{
    struct Case {
        const char *script_name;
        const char *mount; /* what the routes take for it */
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"/", ""},
        {"/offline", "/offline"},
        {"/offline/", "/offline"},
        {"/a/b//", "/a/b"},
        {"offline", ""},           /* not a path: the root */
        {"/x\"onclick=y", ""},     /* would break out of an attribute */
        {"/x\r\nSet-Cookie: a", ""}, /* would add a header line to a redirect */
        {"/<script>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script_name ? c.script_name : "(null)");
        wiki_routes routes;
        wiki_routes_init(&routes, c.script_name);
        const std::string m = c.mount;
        EXPECT_EQ(m, routes.mount);
        EXPECT_EQ(m + "/", routes.home);
        EXPECT_EQ(m + "/wiki/", routes.page);
        EXPECT_EQ(m + "/I/", routes.file);
        EXPECT_EQ(m + "/search", routes.search);
        EXPECT_EQ(m + "/random", routes.random);
    }
    // The slash plus WIKI_MOUNT_SIZE letters is one character longer than WIKI_MOUNT_SIZE, so the
    // mount cannot fit even before its terminator is counted.
    const std::string too_long = "/" + std::string(WIKI_MOUNT_SIZE, 'a');
    wiki_routes routes;
    wiki_routes_init(&routes, too_long.c_str());
    EXPECT_STREQ("/", routes.home) << "a mount that does not fit is not cut: the root";
    EXPECT_STREQ("/wiki/", wiki_routes_root()->page);
}

// One name is written in three forms. In the href "#" becomes %23 and "?" becomes %3F, since a
// browser would otherwise read them as fragment and query, while "/" stays so that names in
// subfolders remain paths. The JSON form only escapes the quotes.
TEST(PageLinks, HrefEncodesTheNameJsonKeepsItRawBothUnderTheMount)
{
    struct Case {
        const char *mount;
        const char *name;
        const char *href;
        const char *json;
    } cases[] = {
        {"", "Main_Page", "/wiki/Main_Page", "/wiki/Main_Page"},
        {"", "C#_tips?", "/wiki/C%23_tips%3F", "/wiki/C#_tips?"},
        {"", "dir/page \"q\".html", "/wiki/dir/page%20%22q%22.html",
         "/wiki/dir/page \\\"q\\\".html"},
        {"", "", "/wiki/", "/wiki/"},
        {"/offline", "C#_tips?", "/offline/wiki/C%23_tips%3F", "/offline/wiki/C#_tips?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mount) + " " + c.name);
        wiki_routes routes;
        wiki_routes_init(&routes, c.mount);
        EXPECT_EQ(c.href, stream_text([&](FILE *f) { wiki_write_page_href(f, &routes, c.name); }));
        EXPECT_EQ(c.json,
                  stream_text([&](FILE *f) { wiki_write_page_url_json(f, &routes, c.name); }));
        // The longest expected link, "/wiki/dir/page%20%22q%22.html", takes 29 characters, so 64
        // bytes hold every row; a much longer row needs a larger buffer.
        char location[64];
        wiki_format_page_link(location, sizeof location, &routes, c.name);
        EXPECT_STREQ(c.href, location) << "a redirect goes where the link goes";
    }
    // A null name writes nothing at all, unlike the empty name in the table, which still gives
    // "/wiki/".
    EXPECT_EQ("", stream_text([](FILE *f) { wiki_write_page_href(f, wiki_routes_root(), nullptr); }));
}

// The "&" inside the search words becomes %26 so that it cannot end the q value. The pager's own
// separator is written as &amp; because it stands in an HTML attribute, and a null query drops q
// altogether, leaving start as the first parameter.
TEST(PageLinks, SearchAndPagerLinksCarryTheMount)
{
    wiki_routes routes;
    wiki_routes_init(&routes, "/offline");
    EXPECT_EQ("/offline/search?q=a%20b%26c",
              stream_text([&](FILE *f) { wiki_write_search_href(f, &routes, "a b&c"); }));
    EXPECT_EQ("<a href=\"/offline/search?q=x&amp;start=50\">Next</a>",
              stream_text([&](FILE *f) { wiki_write_page_link(f, routes.search, "x", 50, "Next"); }));
    EXPECT_EQ("<a href=\"/offline/?start=0\">Prev</a>",
              stream_text([&](FILE *f) { wiki_write_page_link(f, routes.home, nullptr, 0, "Prev"); }));
}

TEST(ArchiveHits, SnippetNamesTheTitleAndIsCutToItsField)
{
    wt::TempDir dir;
    // This title alone would just fill the field beside its terminator. The 22 characters of
    // "Wikipedia article for " push it over, so the expected snippet loses the last 22 letters of
    // the title.
    const std::string long_title(SEARCH_FIELD_SIZE - 1, 'T');
    wt::build_archive(dir.file("t.zim"), {wt::article('A', "Albert", "Albert Einstein", "<p>a</p>"),
                                          wt::article('A', "Tttt", long_title, "<p>t</p>")});
    zim_archive *zim = zim_open(dir.file("t.zim").c_str());
    ASSERT_NE(nullptr, zim);
    wiki_source source;
    wiki_source_archive(&source, zim, "t.zim");
    const std::string words = "Wikipedia article for ";
    const struct {
        const char *query;
        std::string snippet;
    } cases[] = {
        {"Albert", words + "Albert Einstein"},
        {"Tttt", words + long_title.substr(0, SEARCH_FIELD_SIZE - 1 - words.size())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        wiki_hits hits;
        memset(&hits, 0, sizeof hits);
        source.ops->search(&source, c.query, 0, &hits);
        ASSERT_EQ(1, hits.count);
        EXPECT_EQ(c.snippet, hits.records[0].snippet);
        EXPECT_EQ(0, hits.paged);
    }
    // The source was built on this handle and searches through it, so the archive is closed only
    // after the last query.
    zim_close(zim);
}

} // namespace
