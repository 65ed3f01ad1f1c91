/*
** test_site_routes.cpp — archives that hold a whole web site, served by wiki.cgi as a web server
** runs it: a site's files answered raw under their own types on "/wiki/{path}" (HEAD too), pages
** of the modern layout sent as the documents they are, folder paths, encoded and non-ASCII names,
** and the older layout's pages still rewritten and framed as before.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/app/cgi_run.h"
#include "tests/support/test_support.h"

namespace {

using appt::Request;
using appt::Response;

/* A page whose links would be rewritten if it were read as the older layout: it has folders named
** "C" and "I", which the rewriter takes for namespaces. */
const std::string kNamespaceLookingPage =
    "<!DOCTYPE html><html><head><title>Guide</title>"
    "<link rel=\"stylesheet\" href=\"../style.css\"></head><body>"
    "<a href=\"C/intro.html\">C intro</a><img src=\"I/pic.png\">"
    "<a href=\"../C/x.html\">x</a></body></html>";
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);
const std::string kFont("wOF2\0\x01\x02", 7);
const std::string kFragment = "<p>a fragment page, no document markers</p>";
const std::string kCafe = "<!DOCTYPE html><html><body>caf\xc3\xa9 menu</body></html>";

/* A web site in the modern layout (everything in 'C', metadata in 'M'), the same pages in an
** archive without metadata (the older layout), and one with metadata beside 'A' pages. */
struct SiteFixture {
    wt::TempDir base;
    std::string site, legacy_c, mixed, many;
    static constexpr int kManyPages = 120;

    static std::vector<zw::Item> site_files() {
        return {
            wt::article('C', "index.html", "Home", "<!DOCTYPE html><html><body>home</body></html>"),
            wt::article('C', "guide/index.html", "Guide", kNamespaceLookingPage),
            wt::article('C', "guide/C/intro.html", "Intro", "<html>intro</html>"),
            wt::article('C', "style.css", "", "body{color:red}", "text/css"),
            wt::article('C', "app.js", "", "let x = 1;", "text/javascript"),
            wt::article('C', "img/logo.png", "", kPng, "image/png"),
            wt::article('C', "fonts/a.woff2", "", kFont, "font/woff2"),
            wt::article('C', "fragment.html", "Fragment", kFragment),
            wt::article('C', "caf\xc3\xa9 menu.html", "Caf\xc3\xa9", kCafe),
            wt::article('C', "caf\xc3\xa9 dir/index.html", "Dir", "<html>dir</html>"),
            wt::article('C', "old/index.htm", "Old", "<html>old index</html>"),
            wt::article('C', "notes.txt", "", "plain notes", "text/plain"),
            wt::redirect('C', "latest/index.html", "Latest", 'C', "guide/index.html"),
        };
    }

    SiteFixture() {
        std::vector<zw::Item> with_metadata = site_files();
        with_metadata.push_back(wt::article('M', "Title", "", "A <site>", "text/plain"));
        with_metadata.push_back(
            wt::article('M', "Description", "", "Pages & \"notes\"", "text/plain"));
        zw::Options main_page;
        main_page.main_ns = 'C';
        main_page.main_url = "latest/index.html"; /* a redirect: the link goes to its target */
        site = wt::build_archive(base.file("site.zim"), with_metadata, main_page);
        legacy_c = wt::build_archive(base.file("legacy.zim"), site_files());
        std::vector<zw::Item> with_a = with_metadata;
        with_a.push_back(wt::article('A', "Article", "Article", "<p>a</p>"));
        mixed = wt::build_archive(base.file("mixed.zim"), with_a);

        /* Pages whose URLs run against their titles' order, with stylesheets titled among them. */
        std::vector<zw::Item> pages;
        char url[32], title[32];
        for (int i = 0; i < kManyPages; ++i) {
            std::snprintf(url, sizeof url, "p%03d.html", kManyPages - i);
            std::snprintf(title, sizeof title, "Page %03d", i);
            pages.push_back(wt::article('C', url, title, "<html></html>"));
            std::snprintf(url, sizeof url, "s%03d.css", i);
            std::snprintf(title, sizeof title, "Page %03d sheet", i);
            pages.push_back(wt::article('C', url, title, "b{}", "text/css"));
        }
        many = wt::build_archive(base.file("many.zim"), pages);
    }
};

class SiteRoutesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fx = new SiteFixture; }
    static void TearDownTestSuite() {
        delete fx;
        fx = nullptr;
    }
    static SiteFixture *fx;

    Response get(const std::string &archive, const std::string &path, const std::string &query = "",
                 const std::string &method = "GET", const std::string &if_none_match = "") {
        Request req;
        if (!if_none_match.empty()) req.env["HTTP_IF_NONE_MATCH"] = if_none_match;
        req.path_info = path;
        req.query = query;
        req.method = method;
        req.cwd = fx->base.path();
        req.env["WIKI_PATH"] = archive;
        Response r = appt::run_cgi(req);
        EXPECT_EQ(0, r.exit_status) << path;
        return r;
    }
    Response site(const std::string &path, const std::string &query = "") {
        return get(fx->site, path, query);
    }
};
SiteFixture *SiteRoutesTest::fx = nullptr;

TEST_F(SiteRoutesTest, SiteFilesAndPagesComeBackAsStoredUnderTheirOwnType) {
    const struct {
        const char *path; /* PATH_INFO, as the web server decodes it */
        std::string type, body;
    } cases[] = {
        {"/wiki/style.css", "text/css", "body{color:red}"},
        {"/wiki/app.js", "text/javascript", "let x = 1;"},
        {"/wiki/img/logo.png", "image/png", kPng},
        {"/wiki/fonts/a.woff2", "font/woff2", kFont},
        {"/wiki/notes.txt", "text/plain", "plain notes"},
        {"/wiki/guide/index.html", "text/html", kNamespaceLookingPage},
        {"/wiki/fragment.html", "text/html", kFragment},
        {"/wiki/caf\xc3\xa9 menu.html", "text/html", kCafe},
        {"/wiki/latest/index.html", "text/html", kNamespaceLookingPage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Response r = site(c.path);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ(c.type, r.header("Content-Type"));
        EXPECT_EQ(c.body, r.body);
        /* A stylesheet linked as "style.css?v=2" arrives with a query: the file all the same. */
        EXPECT_EQ(c.body, site(c.path, "v=2").body);
        Response head = get(fx->site, c.path, "", "HEAD");
        EXPECT_EQ(r.head, head.head);
    }
}

TEST_F(SiteRoutesTest, RawFilesIgnoreTheJsonFormatButSitePagesKeepIt) {
    EXPECT_EQ("body{color:red}", site("/wiki/style.css", "format=json").body);
    Response page = site("/wiki/guide/index.html", "format=json");
    EXPECT_EQ("application/json; charset=utf-8", page.header("Content-Type"));
    EXPECT_EQ("Guide|" + kNamespaceLookingPage,
              appt::json_eval(page.body, "d['title']+'|'+d['content']"));
}

TEST_F(SiteRoutesTest, FolderPathsShowTheirIndexAndTheSlashlessFormRedirects) {
    const struct {
        const char *path;
        int status;
        const char *location, *body;
    } cases[] = {
        {"/wiki/guide/", 200, "", "<a href=\"C/intro.html\">"},
        {"/wiki/old/", 200, "", "old index"},
        {"/wiki/caf\xc3\xa9 dir/", 200, "", "dir"},
        {"/wiki/guide", 302, "/wiki/guide/", ""},
        {"/wiki/caf\xc3\xa9 dir", 302, "/wiki/caf%C3%A9%20dir/", ""},
        {"/wiki/guide/C", 404, "", "Article Not Found"}, /* a folder without an index */
        {"/wiki/img/", 404, "", "Article Not Found"},
        {"/wiki/img", 404, "", "Article Not Found"},
        {"/wiki/nowhere/", 404, "", "Article Not Found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Response r = site(c.path);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.location, r.header("Location"));
        EXPECT_TRUE(r.has(c.body)) << r.body;
    }
    /* The folder's index is answered only for a folder: a page of that name is the page. */
    EXPECT_EQ(kCafe, site("/wiki/caf\xc3\xa9 menu.html").body);
}

TEST_F(SiteRoutesTest, OnlyTheModernLayoutSkipsRewritingAndTheSkin) {
    /* Without metadata, or beside 'A' articles, 'C' pages are read as the older layout: links
    ** naming namespaces are rewritten, fragments framed by the skin. */
    for (const std::string &archive : {fx->legacy_c, fx->mixed}) {
        SCOPED_TRACE(archive);
        Response page = get(archive, "/wiki/guide/index.html");
        EXPECT_EQ("text/html; charset=utf-8", page.header("Content-Type"));
        EXPECT_TRUE(page.has("href=\"/wiki/intro.html\"")) << page.body;
        EXPECT_TRUE(page.has("src=\"/I/pic.png\""));
        Response fragment = get(archive, "/wiki/fragment.html");
        EXPECT_EQ(0u, fragment.body.find("<!DOCTYPE html>"));
        EXPECT_TRUE(fragment.has("<div class=\"mw-parser-output\">\n" + kFragment));
        /* Files are raw in every layout. */
        EXPECT_EQ("body{color:red}", get(archive, "/wiki/style.css").body);
        EXPECT_EQ("text/css", get(archive, "/wiki/style.css").header("Content-Type"));
    }
    Response modern = site("/wiki/fragment.html");
    EXPECT_EQ(kFragment, modern.body);
}

TEST_F(SiteRoutesTest, FilesAndPagesOfEveryLayoutCarryValidators) {
    const struct {
        std::string archive;
        const char *path;
    } cases[] = {
        {fx->site, "/wiki/style.css"},
        {fx->site, "/wiki/guide/index.html"},
        {fx->site, "/wiki/guide/"},
        {fx->legacy_c, "/wiki/guide/index.html"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Response r = get(c.archive, c.path);
        const std::string etag = r.header("ETag");
        ASSERT_FALSE(etag.empty()) << r.head;
        Response again = get(c.archive, c.path, "", "GET", etag);
        EXPECT_EQ(304, again.status);
        EXPECT_EQ("", again.body);
        EXPECT_EQ(200, get(c.archive, c.path, "", "GET", "\"other\"").status);
    }
}

TEST_F(SiteRoutesTest, HomePageShowsTheArchivesTitleDescriptionAndMainPage) {
    Response r = site("/");
    EXPECT_TRUE(r.has("containing <strong>"));
    EXPECT_TRUE(r.has("  <p class=\"archive-title\"><strong>A &lt;site&gt;</strong></p>\n"
                      "  <p class=\"archive-description\">Pages &amp; &quot;notes&quot;</p>\n"
                      "  <p class=\"start-reading\"><a href=\"/wiki/guide/index.html\">"
                      "Start reading: Guide</a></p>\n"
                      "  <div style=\"margin-top: 14px;"))
        << r.body;
    EXPECT_TRUE(r.has("Read Random Article"));
    EXPECT_EQ("A <site>|Pages & \"notes\"|/wiki/guide/index.html|Guide|zim",
              appt::json_eval(site("/", "format=json").body,
                              "'|'.join([d['title'],d['description'],d['main_page']['url'],"
                              "d['main_page']['title'],d['mode']])"));

    /* A description that repeats the title is shown once (JSON keeps both). */
    const std::string same = wt::build_archive(
        fx->base.file("same.zim"), {wt::article('C', "index.html", "Docs", "<html></html>"),
                                    wt::article('M', "Title", "", "Docs", "text/plain"),
                                    wt::article('M', "Description", "", "Docs", "text/plain")});
    Response repeated = get(same, "/");
    EXPECT_TRUE(repeated.has("<strong>Docs</strong>"));
    EXPECT_FALSE(repeated.has("archive-description"));

    /* Without metadata or main page: none of these lines, and nulls in JSON. */
    Response bare = get(fx->legacy_c, "/");
    EXPECT_FALSE(bare.has("archive-title"));
    EXPECT_FALSE(bare.has("Start reading"));
    EXPECT_EQ("[null, null, null]",
              appt::json_eval(get(fx->legacy_c, "/", "format=json").body,
                              "[d['title'],d['description'],d['main_page']]"));
}

TEST_F(SiteRoutesTest, EmptyQueryListsPagesByTitleFiftyAtATime) {
    const struct {
        const char *query;
        int start;
        const char *first, *last;
        const char *previous, *next; /* JSON, "None" when absent */
    } cases[] = {
        {"q=", 0, "Page 000", "Page 049", "None", "50"},
        {"", 0, "Page 000", "Page 049", "None", "50"},
        {"q=&start=50", 50, "Page 050", "Page 099", "0", "100"},
        {"q=&start=30", 30, "Page 030", "Page 079", "0", "80"},
        {"q=&start=100", 100, "Page 100", "Page 119", "50", "None"},
        {"q=&start=abc", 0, "Page 000", "Page 049", "None", "50"},
        {"q=&start=-5", 0, "Page 000", "Page 049", "None", "50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        std::string query = c.query;
        Response j = get(fx->many, "/search", query + (query.empty() ? "" : "&") + "format=json");
        char first_url[32];
        std::snprintf(first_url, sizeof first_url, "/wiki/p%03d.html",
                      SiteFixture::kManyPages - c.start);
        EXPECT_EQ(std::to_string(c.start) + "|" + c.first + "|" + c.last + "|" + c.previous +
                      "|" + c.next + "|" + first_url + "|True",
                  appt::json_eval(j.body, "'|'.join([str(d['start']),d['results'][0]['title'],"
                                          "d['results'][-1]['title'],str(d['previous']),"
                                          "str(d['next']),d['results'][0]['url'],"
                                          "str(d['count']==len(d['results']))])"));

        Response h = get(fx->many, "/search", c.query);
        EXPECT_EQ(200, h.status);
        EXPECT_TRUE(h.has("<h1 class=\"firstHeading\">All Articles</h1>"));
        EXPECT_TRUE(h.has(std::string(">") + c.first + "</a>"));
        EXPECT_FALSE(h.has("sheet"));
        EXPECT_EQ(std::string(c.next) != "None",
                  h.has(std::string("<a href=\"/search?q=&amp;start=") + c.next + "\">Next"));
        EXPECT_EQ(std::string(c.previous) != "None",
                  h.has(std::string("<a href=\"/search?q=&amp;start=") + c.previous +
                        "\">&larr; Previous"));
    }
    Response past = get(fx->many, "/search", "q=&start=4000000000&format=json");
    EXPECT_EQ("0|[]|None", appt::json_eval(past.body, "'|'.join([str(d['count']),"
                                                      "json.dumps(d['results']),str(d['next'])])"));
    EXPECT_TRUE(get(fx->many, "/search", "q=&start=500").has("No pages here."));
}

TEST_F(SiteRoutesTest, ImagesRouteSendsTheSameRawAnswer) {
    Response wiki = site("/wiki/img/logo.png");
    Response image = site("/I/img/logo.png");
    EXPECT_EQ(wiki.raw, image.raw);
    EXPECT_EQ("404 Image not specified or not found in archive", site("/I/img").header("Status"));
}

} // namespace
