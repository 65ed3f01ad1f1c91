/*
** test_site_routes.cpp — archives that hold a whole web site, served by wiki.cgi as a web server
** runs it: a site's files answered raw under their own types on "/wiki/{path}" (HEAD too), pages
** of the modern layout sent as the documents they are, folder paths, encoded and non-ASCII names,
** and the older layout's pages still rewritten and framed as before.
*/
#include <gtest/gtest.h>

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
    std::string site, legacy_c, mixed;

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
        with_metadata.push_back(wt::article('M', "Title", "", "A site", "text/plain"));
        site = wt::build_archive(base.file("site.zim"), with_metadata);
        legacy_c = wt::build_archive(base.file("legacy.zim"), site_files());
        std::vector<zw::Item> with_a = with_metadata;
        with_a.push_back(wt::article('A', "Article", "Article", "<p>a</p>"));
        mixed = wt::build_archive(base.file("mixed.zim"), with_a);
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
                 const std::string &method = "GET") {
        Request req;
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

TEST_F(SiteRoutesTest, ImagesRouteSendsTheSameRawAnswer) {
    Response wiki = site("/wiki/img/logo.png");
    Response image = site("/I/img/logo.png");
    EXPECT_EQ(wiki.raw, image.raw);
    EXPECT_EQ("404 Image not specified or not found in archive", site("/I/img").header("Status"));
}

} // namespace
