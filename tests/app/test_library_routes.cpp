/*
** test_library_routes.cpp — a folder of archives served as a library through wiki.cgi: the home
** of cards and its JSON, each book under its own prefix answered as a single archive there (its
** links inside the prefix, under a mount too), the catalogue, the archive file with ranges, a
** random page of some book, the title search across books and narrowed to some, a change of the
** folder seen at the next request, and a folder of one archive served as before.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/cgi_run.h"
#include "tests/support/test_support.h"

namespace {

using appt::Request;
using appt::Response;

// Builds small archives in a temporary folder, sends requests for that folder through wiki.cgi,
// and checks the statuses, headers, links and JSON that come back. A helper writes one archive
// from two pages and its metadata, and the fixture puts two such archives and a Markdown note in
// the folder before each test. The fixture's request method then runs the program once per call,
// with or without a mount prefix, so whatever a test changes on disk between two calls is there
// for the next run. Link checks collect the references of a returned page and compare their
// prefixes.
zw::Item meta(const std::string &name, const std::string &value) {
    return wt::article('M', name, "", value, "text/plain");
}

// The page links to "other.html" by a relative address, and every book holds an entry of that path
// titled "Other " plus its page name. So one query for "Other" matches in each book, and a link
// that leaves its book's prefix can be noticed.
void write_book(const std::string &path, const std::string &name, const std::string &title,
                const std::string &language, const std::string &page) {
    std::vector<zw::Item> items = {
        wt::article('C', page, page + " page",
                    "<html><head><title>" + page + "</title></head><body><p>See <a href=\"other.html\">"
                    "the other</a>.</p></body></html>"),
        wt::article('C', "other.html", "Other " + page, "<p>other</p>"),
        meta("Title", title), meta("Language", language)};
    // An empty name leaves the Name entry out altogether, so the library has to take the book's
    // name from elsewhere. The tests expect beta.zim to answer as "beta".
    if (!name.empty()) items.push_back(meta("Name", name));
    zw::Options options;
    // The main page is given as namespace plus path, and must match the first item above.
    options.main_ns = 'C';
    options.main_url = page;
    wt::build_archive(path, items, options);
}

// GoogleTest makes a new fixture object for each test, so a test may delete or overwrite files in
// the folder without disturbing the others.
class LibraryRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        write_book(dir.file("alpha.zim"), "alpha", "Alpha guide", "eng", "Alpha.html");
        write_book(dir.file("beta.zim"), "", "Beta Handbuch", "deu", "Beta.html");
        // The note makes the folder three books, not two: the notes are counted and listed after
        // the archives.
        wt::write_file(dir.file("note.md"), "# A note\n");
    }
    Response get(const std::string &path, const std::string &query = "",
                 const std::string &mount = "", const std::string &range = "") {
        Request req;
        req.path_info = path;
        req.query = query;
        req.cwd = dir.path();
        req.env["WIKI_PATH"] = dir.path();
        // Without a mount neither variable is set. With one, REQUEST_URI carries the whole
        // address: mount "/offline", path "/" and query "format=json" give
        // "/offline/?format=json".
        if (!mount.empty()) {
            req.env["SCRIPT_NAME"] = mount;
            req.env["REQUEST_URI"] = mount + path + (query.empty() ? "" : "?" + query);
        }
        if (!range.empty()) req.env["HTTP_RANGE"] = range;
        Response r = appt::run_cgi(req);
        // A non-fatal check, since the fatal ASSERT macros cannot be used in a function that
        // returns a value. The test goes on with the response even when the exit status is wrong.
        EXPECT_EQ(0, r.exit_status);
        return r;
    }
    wt::TempDir dir;
};

/* Every href, src and action of an HTML body (double-quoted, as the engine writes them). */
std::vector<std::string> references(const std::string &html) {
    std::vector<std::string> refs;
    // The leading space keeps a longer attribute name such as "data-href" from matching. The
    // results come grouped by attribute, not in page order.
    for (const std::string attr : {" href=\"", " src=\"", " action=\""}) {
        for (size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1)) {
            const size_t begin = at + attr.size();
            const size_t end = html.find('"', begin);
            // A value with no closing quote ends the scan for this attribute, as no later quote
            // exists either.
            if (end == std::string::npos) break;
            refs.push_back(html.substr(begin, end - begin));
        }
    }
    return refs;
}

TEST_F(LibraryRoutes, HomeListsTheBooksAndEveryLinkStaysUnderTheMount) {
    for (const std::string mount : {"", "/offline"}) {
        SCOPED_TRACE(mount);
        Response home = get("/", "", mount);
        EXPECT_EQ(200, home.status);
        EXPECT_TRUE(home.has("Alpha guide"));
        EXPECT_TRUE(home.has("Beta Handbuch"));
        EXPECT_TRUE(home.has("<link rel=\"alternate\" type=\"application/atom+xml"));
        EXPECT_TRUE(home.has("href=\"" + mount + "/alpha/\""));
        EXPECT_TRUE(home.has("href=\"" + mount + "/beta/\""));
        for (const std::string &ref : references(home.body)) {
            // Absolute web links and the bare "#" are exempt. For "/offline" the first nine
            // characters must be "/offline/"; for the empty mount the first one must be "/".
            if (ref.rfind("http", 0) != 0 && ref != "#") {
                EXPECT_EQ(mount + "/", ref.substr(0, mount.size() + 1)) << ref;
            }
        }

        EXPECT_TRUE(home.has("href=\"" + mount + "/notes/\""));

        /* The two archives and the notes beside them. */
        Response json = get("/", "format=json", mount);
        // The second argument is a Python expression over the parsed body, named d, and its result
        // is compared as text.
        EXPECT_EQ("3", appt::json_eval(json.body, "str(d['count'])")) << json.body;
        EXPECT_EQ(mount + "/alpha/", appt::json_eval(json.body, "d['books'][0]['home']"));
        EXPECT_EQ("archive archive notes",
                  appt::json_eval(json.body, "' '.join(b['kind'] for b in d['books'])"));
        // A JSON null reads as None in Python, so the notes are expected to have neither a
        // download address nor a size.
        EXPECT_EQ("notes 1 " + mount + "/notes/ None None",
                  appt::json_eval(json.body, "' '.join(str(x) for x in [d['books'][2][k] for k in "
                                             "('name', 'pages', 'home', 'download', 'size')])"));
        // Only the German book is left; the notes drop out along with the English one. The comma
        // in the expected text keeps a count such as 10 from passing.
        Response german = get("/", "format=json&lang=deu", mount);
        EXPECT_TRUE(german.has("\"count\": 1,"));
        EXPECT_TRUE(german.has("\"name\": \"beta\""));
    }
}

TEST_F(LibraryRoutes, EachBookAnswersUnderItsPrefixAsASingleArchive) {
    for (const std::string mount : {"", "/offline"}) {
        SCOPED_TRACE(mount);
        Response page = get("/alpha/wiki/Alpha.html", "", mount);
        EXPECT_EQ(200, page.status);
        EXPECT_TRUE(page.has("the other"));
        for (const std::string &ref : references(page.body)) {
            if (ref.rfind("http", 0) != 0 && ref[0] != '#') {
                // A reference without any slash, such as "other.html", also passes: the browser
                // resolves it beside the current page, which is already inside the prefix.
                EXPECT_TRUE(ref.rfind(mount + "/alpha/", 0) == 0 || ref.find('/') == std::string::npos)
                    << ref;
            }
        }
        Response book_home = get("/beta/", "", mount);
        EXPECT_EQ(200, book_home.status);
        EXPECT_TRUE(book_home.has(mount + "/beta/wiki/"));
        // The address without its final slash must redirect, because relative links would
        // otherwise resolve one level too high.
        Response bare = get("/beta", "", mount);
        EXPECT_EQ(302, bare.status);
        EXPECT_EQ(mount + "/beta/", bare.header("Location"));
        EXPECT_EQ(404, get("/gamma/", "", mount).status);
        Response random = get("/alpha/random", "", mount);
        EXPECT_EQ(302, random.status);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the address begins with this prefix.
        EXPECT_EQ(0u, random.header("Location").rfind(mount + "/alpha/wiki/", 0));
    }
}

TEST_F(LibraryRoutes, CatalogDownloadRandomAndSearchAcrossBooks) {
    Response feed = get("/catalog", "", "/offline");
    EXPECT_EQ(0u, feed.header("Content-Type").rfind("application/atom+xml", 0));
    EXPECT_TRUE(feed.has("<title>Alpha guide</title>"));
    EXPECT_TRUE(feed.has("<title>Beta Handbuch</title>"));
    EXPECT_TRUE(feed.has("href=\"/offline/download/alpha.zim\""));
    /* The notes have no file a reader app could take away. */
    EXPECT_FALSE(feed.has("/offline/notes/"));
    EXPECT_EQ(404, get("/download/notes.zim").status);
    EXPECT_EQ(404, get("/catalog/notes.png").status);

    const std::string bytes = wt::read_file(dir.file("alpha.zim"));
    Response whole = get("/download/alpha.zim");
    EXPECT_EQ(200, whole.status);
    EXPECT_EQ(bytes, whole.body);
    EXPECT_FALSE(whole.header("ETag").empty());
    // Both ends of a byte range are inclusive, so 4-11 is 11 - 4 + 1 = 8 bytes, the substring of
    // length 8 at offset 4.
    Response part = get("/download/alpha.zim", "", "", "bytes=4-11");
    EXPECT_EQ(206, part.status);
    EXPECT_EQ(bytes.substr(4, 8), part.body);
    EXPECT_EQ(404, get("/download/nothing.zim").status);

    Response random = get("/random");
    EXPECT_EQ(302, random.status);
    const std::string to = random.header("Location");
    // The pick is random, so the test accepts a page of whichever of the three books it lands in.
    EXPECT_TRUE(to.rfind("/alpha/wiki/", 0) == 0 || to.rfind("/beta/wiki/", 0) == 0 ||
                to.rfind("/notes/wiki/", 0) == 0)
        << to;

    Response both = get("/search", "q=Other&format=json");
    // Collecting the names in a set and sorting them makes the check independent of ranking and of
    // how many hits a book has.
    EXPECT_EQ("alpha,beta", appt::json_eval(both.body, "','.join(sorted(set(h['book'] for h in d['results'])))"))
        << both.body;
    EXPECT_TRUE(both.has("\"book\": \"alpha\""));
    EXPECT_TRUE(both.has("\"book\": \"beta\""));
    EXPECT_TRUE(both.has("\"url\": \"/alpha/wiki/other.html\""));
    Response one = get("/search", "q=Other&books=beta&format=json");
    EXPECT_FALSE(one.has("\"book\": \"alpha\""));
    EXPECT_TRUE(one.has("\"book\": \"beta\""));
    Response html = get("/search", "q=Other", "/offline");
    EXPECT_TRUE(html.has("href=\"/offline/beta/wiki/other.html\""));
}

TEST_F(LibraryRoutes, ChangesShowAtTheNextRequestAndOneArchiveIsServedAsBefore) {
    write_book(dir.file("gamma.zim"), "gamma", "Gamma notes", "eng", "Gamma.html");
    EXPECT_TRUE(get("/").has("Gamma notes"));
    // Fatal on failure, since the checks below mean nothing while the file is still there.
    ASSERT_EQ(0, std::remove(dir.file("beta.zim").c_str()));
    Response home = get("/");
    EXPECT_FALSE(home.has("Beta Handbuch"));
    EXPECT_EQ(404, get("/beta/").status);

    /* Two archives gone, one left: the folder is a single archive again, at the root. */
    ASSERT_EQ(0, std::remove(dir.file("gamma.zim").c_str()));
    // note.md is still in the folder, yet the remaining archive answers at the root: a note beside
    // one archive does not make a library.
    Response single = get("/wiki/Alpha.html");
    EXPECT_EQ(200, single.status);
    EXPECT_TRUE(single.has("href=\"/wiki/other.html\"") || single.has("href=\"other.html\""));
    EXPECT_EQ(404, get("/alpha/").status);
}

TEST_F(LibraryRoutes, TheNotesBesideTheArchivesAreOneMoreBook) {
    /* A vault: a subfolder, a wiki link between notes; and an archive that wants the name. */
    std::filesystem::create_directories(dir.file("guides"));
    wt::write_file(dir.file("guides/setup.md"), "# Setup\n\nSee [[note]] and [[guides/deep]].\n");
    wt::write_file(dir.file("guides/deep.md"), "# Deep\n");
    // The clash comes from the Name metadata alone, as the file itself is called named-notes.zim.
    write_book(dir.file("named-notes.zim"), "notes", "An archive called notes", "eng", "N.html");
    for (const std::string mount : {"", "/offline"}) {
        SCOPED_TRACE(mount);
        const std::string book = mount + "/notes/";
        Response home = get("/notes/", "", mount);
        EXPECT_EQ(200, home.status);
        EXPECT_TRUE(home.has("href=\"" + book + "wiki/guides/")) << home.body;
        Response page = get("/notes/wiki/guides/setup", "", mount);
        EXPECT_EQ(200, page.status);
        EXPECT_TRUE(page.has("<h1")) << page.body;
        // The link is written in a note inside "guides" but names one at the top of the folder, so
        // it must not resolve to "wiki/guides/note".
        EXPECT_TRUE(page.has("href=\"" + book + "wiki/note\"")) << page.body;
        for (const std::string &ref : references(page.body)) {
            if (ref.rfind("http", 0) != 0 && ref[0] != '#') {
                // Stricter than the check for archive pages: a relative reference fails here, and
                // each one must carry the full prefix.
                EXPECT_EQ(0u, ref.rfind(book, 0)) << ref;
            }
        }
        Response bare = get("/notes", "", mount);
        EXPECT_EQ(302, bare.status);
        EXPECT_EQ(book, bare.header("Location"));
        Response found = get("/notes/search", "q=Deep&format=json", mount);
        EXPECT_EQ(200, found.status);
        EXPECT_TRUE(found.has("guides/deep")) << found.body;
        Response random = get("/notes/random", "", mount);
        EXPECT_EQ(302, random.status);
        EXPECT_EQ(0u, random.header("Location").rfind(book + "wiki/", 0)) << random.header("Location");
        /* The archive that asked for the name has the next one. */
        Response other = get("/notes-2/wiki/N.html", "", mount);
        EXPECT_EQ(200, other.status);
        EXPECT_TRUE(other.has("the other"));
        // Indexes start at 0, so 3 is the fourth place: the notes follow alpha, beta and the
        // archive renamed to notes-2.
        EXPECT_EQ(3, std::stoi(appt::json_eval(get("/", "format=json", mount).body,
                                               "str([b['name'] for b in d['books']].index('notes'))")));
    }
}

TEST_F(LibraryRoutes, RandomCoversTheNotesAndNoNotesMeansNoNotesBook) {
    /* Where the archives have no page to give, every random page is a note. */
    wt::write_file(dir.file("alpha.zim"), "not an archive");
    wt::write_file(dir.file("beta.zim"), "not one either");
    // Repeated because one lucky pick proves little: with an even choice among three books, four
    // notes in a row would still come up once in 81 runs.
    for (int i = 0; i < 4; ++i) {
        Response random = get("/random", "", "/offline");
        EXPECT_EQ(302, random.status);
        EXPECT_EQ("/offline/notes/wiki/note", random.header("Location"));
    }
    write_book(dir.file("alpha.zim"), "alpha", "Alpha guide", "eng", "Alpha.html");
    write_book(dir.file("beta.zim"), "", "Beta Handbuch", "deu", "Beta.html");
    ASSERT_EQ(0, std::remove(dir.file("note.md").c_str()));
    EXPECT_EQ(404, get("/notes/").status);
    // With no notes left, the address without a slash must fail too, not redirect to a book that
    // does not exist.
    EXPECT_EQ(404, get("/notes").status);
    Response json = get("/", "format=json");
    EXPECT_EQ("alpha beta", appt::json_eval(json.body, "' '.join(b['name'] for b in d['books'])"));
}

} // namespace
