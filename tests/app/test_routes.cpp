/*
** test_routes.cpp — every route of wiki.cgi end to end, as a web server runs it: a fresh process
** per request with the request in its environment. Archive mode, notes mode and the no-content
** state; HTML and JSON forms; 404s, the redirect, images; links and text in pages escaped and
** encoded; PATH_INFO taken as already decoded; methods and unknown paths.
*/
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/app/cgi_run.h"
#include "tests/support/test_support.h"

namespace {

using appt::Request;
using appt::Response;

// The length is passed because the literal holds a NUL byte as its ninth character, where a plain
// C string would end. The value thus lets the image test see an answer cut at a NUL. The number
// must not exceed the literal's own length.
const std::string kLogoBytes("\x89PNG\r\n\x1a\n\0\x01\xff binary", 16);
// It begins with the doctype in exactly this case, which makes the engine send the page as it
// stands instead of wrapping it. Lower_Doc is the counterpart with a lower-case doctype.
const std::string kFullDocument = "<!DOCTYPE html><html><body>own page</body></html>";
// Raw and escaped form of one title, to be changed together: HTML answers are compared with the
// second, JSON answers with the first.
const std::string kQuotedTitle = "Tips \"quoted\" <b>";
const std::string kQuotedTitleHtml = "Tips &quot;quoted&quot; &lt;b&gt;";
// Must stay above 50, the cap on archive search results that the query "Z_" runs into, and at most
// 100, so that two digits are enough for each name.
constexpr int kZArticles = 60;

// The number is padded to two digits so that sorting by name is also sorting by number: Z_02 comes
// before Z_10. The constructor of Fixture cuts off the first two characters to get the digits for
// the title.
std::string z_url(int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "Z_%02d", i);
    return buf;
}

// The search resumes one character after the last match, so overlapping matches count too. The
// needle should not be empty, since that would match at each position.
size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

/* The content of every test: one large archive, one tiny archive whose only article has a name
** that needs encoding, and a notes directory beside a file that lies outside it. */
struct Fixture {
    // Declared first, so it exists before the paths are made from it and is destroyed after them.
    wt::TempDir base;
    std::string archive, tiny_archive, notes, single_note, empty_notes, odd_notes;
    // Counts whatever went into the large archive, the redirect and the image included: 8 named
    // items and 60 numbered ones make 68. The index page reports this number as its articles.
    size_t archive_items = 0;

    // Builds all the content on disk. The expected listings and counts in the tests follow from
    // these names, so an item or note added here can shift them: a page sorting before Z_03, for
    // instance, pushes that one off the index of ten.
    Fixture() {
        archive = base.file("wiki.zim");
        std::vector<zw::Item> items = {
            wt::article('A', "50%off", "50%off", "<p>sale</p>"),
            wt::article('A', "Albert_Einstein", "Albert Einstein",
                        "<p>Physicist &amp; thinker</p>"),
            wt::article('A', "C#_tips", kQuotedTitle, "<p>tips</p>"),
            wt::article('A', "C++", "C++", "<p>lang</p>"),
            wt::redirect('A', "Einstein", "Einstein", 'A', "Albert_Einstein"),
            wt::article('A', "Full_Doc", "Full Doc", kFullDocument),
            wt::article('A', "Lower_Doc", "Lower Doc", "<!doctype html><p>lower</p>"),
            wt::article('I', "logo.png", "", kLogoBytes, "image/png"),
        };
        // For i = 7 the name is Z_07 and the title "Z 07", so link and text of an entry can be
        // told apart.
        for (int i = 0; i < kZArticles; ++i)
            items.push_back(wt::article('A', z_url(i), "Z " + z_url(i).substr(2), "<p>z</p>"));
        // Taken only after the loop, or the 60 numbered pages would be left out of the count.
        archive_items = items.size();
        wt::build_archive(archive, items);

        // One ordinary page among an asset, a redirect and an image. The index and the random
        // route must both pick that page, which makes their answers predictable.
        tiny_archive = base.file("tiny.zim");
        wt::build_archive(tiny_archive,
                          {wt::article('A', "C# tips", "C# tips", "<p>t</p>"),
                           wt::article('A', "_assets_/site.css", "", "body{}", "text/css"),
                           wt::redirect('A', "Alias", "Alias", 'A', "C# tips"),
                           wt::article('I', "pic.png", "", "png", "image/png")});

        notes = base.file("notes");
        plat_mkdir(notes.c_str());
        // This and the next three are the only Markdown files directly in the folder, and the
        // tests of the index and of the empty search expect exactly four notes.
        wt::write_file(notes + "/C# tips.md", "# Tips\n\nhello\n");
        wt::write_file(notes + "/50%off.md", "sale\n");
        wt::write_file(notes + "/C++.md", "plus\n");
        wt::write_file(notes + "/Hello_World.md", "hi there\n");
        wt::write_file(notes + "/photo.jpg", "JPEGDATA");
        wt::write_file(notes + "/SHOUT.JPG", "JPEG2");
        // Two known extensions in one name: the served type shows that the last one decides.
        wt::write_file(notes + "/x.jpg.svg", "<svg/>");
        wt::write_file(notes + "/d.svg", "<svg></svg>");
        wt::write_file(notes + "/p.webp", "WEBP");
        // A file of no bytes is still found: the image test expects status 200 and an empty body
        // for it, not a 404.
        wt::write_file(notes + "/empty.png", "");
        wt::write_file(notes + "/paper.pdf", "%PDF");
        wt::write_file(notes + "/blob.bin", "BIN");
        // The word "outside" marks content that must not be served. The hidden file, the file in
        // the hidden folder and secret.txt carry it, and the image test searches each refused
        // answer for it.
        wt::write_file(notes + "/.env", "outside: a hidden file");
        plat_mkdir((notes + "/.git").c_str());
        wt::write_file(notes + "/.git/config", "outside: a hidden folder");
        wt::write_file(base.file("secret.txt"), "outside");

        // With a single note the random route has just one possible target.
        single_note = base.file("single");
        plat_mkdir(single_note.c_str());
        wt::write_file(single_note + "/C# tips.md", "x\n");
        empty_notes = base.file("empty");
        plat_mkdir(empty_notes.c_str());
        // The folder and the note's name both hold characters that are special in HTML, so each
        // place that prints them has to escape them.
        odd_notes = base.file("odd & <dir>");
        plat_mkdir(odd_notes.c_str());
        wt::write_file(odd_notes + "/Q&A \"x\".md", "qa\n");
    }
};

class RoutesTest : public ::testing::Test {
protected:
    // The content is built once for the whole suite and shared. Tests must only read it, since a
    // change made by one would show in the others; a test that needs other notes makes a folder of
    // its own, as with PagedNotes.
    static void SetUpTestSuite() { fx = new Fixture; }
    static void TearDownTestSuite() {
        delete fx;
        fx = nullptr;
    }
    // Null except between the set-up and tear-down of the suite, so nothing may use it while
    // static objects are initialised.
    static Fixture *fx;

    /* One request against content; every answer must come from a clean exit. */
    Response get(const std::string &content, const std::string &path, const std::string &query = "",
                 const std::string &method = "GET", const std::string &body = "") {
        // The request is assembled afresh for each call, so nothing carries over from an earlier
        // one. The path goes in as PATH_INFO in decoded form, which is why tests pass a bare "#"
        // or "%" in it.
        Request req;
        req.path_info = path;
        req.query = query;
        req.method = method;
        req.body = body;
        req.cwd = fx->base.path();
        // The one variable that selects what is served: an archive file, a notes folder, or a path
        // that does not exist for the state without content.
        req.env["WIKI_PATH"] = content;
        Response r = appt::run_cgi(req);
        // Holds for error answers too: a 404 or 405 is a normal result of the program and must not
        // show up as a failing exit status.
        EXPECT_EQ(0, r.exit_status) << path;
        return r;
    }
    Response arc(const std::string &path, const std::string &query = "") {
        return get(fx->archive, path, query);
    }
    Response notes(const std::string &path, const std::string &query = "") {
        return get(fx->notes, path, query);
    }
};
Fixture *RoutesTest::fx = nullptr;

// Checks the frame that the engine's own pages share. The doctype has to be at position 0, so
// stray output before the page fails here, and the closing tag shows that the page was written to
// its end.
void expect_html_page(const Response &r, int status) {
    EXPECT_EQ(status, r.status);
    EXPECT_EQ("text/html; charset=utf-8", r.header("Content-Type"));
    EXPECT_EQ(0u, r.body.find("<!DOCTYPE html>"));
    EXPECT_NE(std::string::npos, r.body.find("</html>"));
}

/* Checks a JSON answer and returns expr evaluated over its parsed body (see json_eval). */
std::string json_answer(const Response &r, int status, const std::string &expr = "1") {
    // The expression sees the parsed body as d. The default "1" serves callers that only need
    // status, type and valid JSON checked.
    EXPECT_EQ(status, r.status);
    EXPECT_EQ("application/json; charset=utf-8", r.header("Content-Type"));
    // A body that does not parse comes back as the text "PARSE ERROR" instead of a value, so the
    // check below prints the raw body in that case.
    std::string value = appt::json_eval(r.body, expr);
    EXPECT_NE("PARSE ERROR", value) << r.body;
    return value;
}

// ---- index ------------------------------------------------------------------------------------

TEST_F(RoutesTest, IndexInArchiveModeListsTenArticlesEncodedAndEscaped) {
    Response r = arc("/");
    expect_html_page(r, 200);
    // A successful answer writes no Status line and leaves 200 to the CGI default.
    EXPECT_EQ("", r.header("Status"));
    EXPECT_TRUE(r.has("<h1 class=\"firstHeading\">Pagewell</h1>\n"));
    EXPECT_TRUE(r.has("Offline Wikipedia Archive Active"));
    EXPECT_TRUE(
        r.has("containing <strong>" + std::to_string(fx->archive_items) + "</strong> articles"));
    // Entries follow the byte order of their names, so "C#_tips" precedes "C++" because # sorts
    // before +. The link is percent-encoded from the name, while the text is the title escaped for
    // HTML.
    EXPECT_TRUE(r.has("<h2>Popular Articles</h2>\n<ul>\n"
                      "  <li><a href=\"/wiki/50%25off\">50%off</a></li>\n"
                      "  <li><a href=\"/wiki/Albert_Einstein\">Albert Einstein</a></li>\n"
                      "  <li><a href=\"/wiki/C%23_tips\">" +
                      kQuotedTitleHtml +
                      "</a></li>\n"
                      "  <li><a href=\"/wiki/C%2B%2B\">C++</a></li>\n"
                      "  <li><a href=\"/wiki/Full_Doc\">Full Doc</a></li>\n"))
        << r.body;
    // The newline and indentation in the needle restrict the count to list entries, leaving out
    // links elsewhere on the page.
    EXPECT_EQ(10u, count_of(r.body, "\n  <li><a href=\"/wiki/"));
    // The last of the ten: six named pages come first, then Z_00 to Z_03, and the closing tag must
    // follow at once.
    EXPECT_TRUE(r.has("<li><a href=\"/wiki/Z_03\">Z 03</a></li>\n</ul>\n"));
    // By name the redirect would sort between C++ and Full_Doc, inside the first ten, so its
    // absence shows that it was skipped and not merely cut off.
    EXPECT_FALSE(r.has("/wiki/Einstein\""));
    EXPECT_TRUE(r.has("Source: " + fx->archive));
}

TEST_F(RoutesTest, IndexSkipsRedirectsAssetsAndOtherNamespaces) {
    // The expected text runs from the opening to the closing list tag, so a second entry of any
    // kind would break the match.
    Response r = get(fx->tiny_archive, "/");
    EXPECT_TRUE(r.has("<ul>\n  <li><a href=\"/wiki/C%23%20tips\">C# tips</a></li>\n</ul>\n"))
        << r.body;
}

TEST_F(RoutesTest, IndexJsonDescribesServer) {
    // Several fields are joined with "|" into one string, so a single comparison covers them all,
    // the order of the routes included.
    Response a = arc("/", "format=json");
    EXPECT_EQ("Pagewell|zim|" + fx->archive + "|" + std::to_string(fx->archive_items) +
                  "|[\"/\", \"/wiki/{title}\", \"/search?q={query}\", \"/random\", \"/I/{image}\"]",
              json_answer(a, 200,
                          "'|'.join([d['name'],d['mode'],d['archive'],str(d['articles']),"
                          "json.dumps(d['routes'])])"));

    // In notes mode the "archive" field holds the folder and "articles" is 0; the number of notes
    // has a key of its own, "notes".
    Response n = notes("/", "format=json");
    EXPECT_EQ("markdown|" + fx->notes + "|0",
              json_answer(n, 200, "'|'.join([d['mode'],d['archive'],str(d['articles'])])"));
}

TEST_F(RoutesTest, IndexInNotesModeListsNotesEncoded) {
    Response r = notes("/");
    expect_html_page(r, 200);
    EXPECT_TRUE(r.has("Personal Markdown Notes Active"));
    EXPECT_TRUE(
        r.has("<p>Reading personal Markdown notes from: <code>" + fx->notes + "</code></p>"));
    EXPECT_TRUE(r.has("  <li><a href=\"/wiki/C%23%20tips\">C# tips</a></li>\n"));
    EXPECT_TRUE(r.has("  <li><a href=\"/wiki/50%25off\">50%off</a></li>\n"));
    EXPECT_TRUE(r.has("  <li><a href=\"/wiki/C%2B%2B\">C++</a></li>\n"));
    // The list shows the file name without its extension and keeps the underscore, unlike the
    // heading of the note's page, which reads "Hello World".
    EXPECT_TRUE(r.has("  <li><a href=\"/wiki/Hello_World\">Hello_World</a></li>\n"));
    // Images, the PDF, the binary file and the hidden entries beside the four notes must not be
    // listed.
    EXPECT_EQ(4u, count_of(r.body, "\n  <li><a href=\"/wiki/"));
}

TEST_F(RoutesTest, IndexEscapesNotesFolderAndNames) {
    Response r = get(fx->odd_notes, "/");
    // Only the last part is written in escaped form here, so the test relies on a temporary path
    // without characters that HTML escapes.
    const std::string folder = fx->base.path() + "/odd &amp; &lt;dir&gt;";
    EXPECT_TRUE(r.has("<p>Reading personal Markdown notes from: <code>" + folder + "</code></p>"));
    EXPECT_TRUE(r.has("Source: " + folder + "</p>"));
    // One name in two encodings: & becomes %26 in the link and &amp; in the text, and the quote
    // becomes %22 and &quot;.
    EXPECT_TRUE(r.has("  <li><a href=\"/wiki/Q%26A%20%22x%22\">Q&amp;A &quot;x&quot;</a></li>\n"))
        << r.body;
}

TEST_F(RoutesTest, IndexWithoutNotesOrContent) {
    Response empty = get(fx->empty_notes, "/");
    EXPECT_TRUE(
        empty.has("<ul>\n  <li><em>No markdown notes found in directory.</em></li>\n</ul>\n"));
    // A path that does not exist is not an error for the home page: it answers 200 in the notes
    // form, with an empty folder name.
    Response none = get(fx->base.file("missing"), "/");
    expect_html_page(none, 200);
    EXPECT_TRUE(none.has("<code></code>"));
    EXPECT_TRUE(none.has("No markdown notes found in directory."));
}

// ---- article ----------------------------------------------------------------------------------

TEST_F(RoutesTest, ArticleFoundByTitleAndThroughRedirect) {
    // Title, stored name and redirect lead to the same page, and the heading is that of the
    // target: asking for "Einstein" still shows "Albert Einstein".
    for (const char *path : {"/wiki/Albert Einstein", "/wiki/Albert_Einstein", "/wiki/Einstein"}) {
        SCOPED_TRACE(path);
        Response r = arc(path);
        expect_html_page(r, 200);
        EXPECT_EQ("", r.header("Status"));
        EXPECT_TRUE(r.has("<title>Albert Einstein — Pagewell</title>"));
        EXPECT_TRUE(r.has("<h1 class=\"firstHeading\">Albert Einstein</h1>\n"
                          "<div class=\"mw-parser-output\">\n<p>Physicist &amp; thinker</p>"));
    }
    // The sorted key list is part of the comparison, so an added or missing field fails as well.
    // The content stays HTML, with its &amp; untouched.
    Response j = arc("/wiki/Einstein", "format=json");
    EXPECT_EQ("Albert Einstein|<p>Physicist &amp; thinker</p>|[\"content\", \"title\"]",
              json_answer(j, 200, "d['title']+'|'+d['content']+'|'+json.dumps(sorted(d))"));
}

TEST_F(RoutesTest, ArticleTitleIsEscaped) {
    Response r = arc("/wiki/C#_tips");
    expect_html_page(r, 200);
    EXPECT_TRUE(r.has("<h1 class=\"firstHeading\">" + kQuotedTitleHtml + "</h1>"));
    // The whole page is searched, so this also depends on the surrounding template using no such
    // tag.
    EXPECT_FALSE(r.has("<b>"));
    // JSON carries the title as stored, without HTML entities; escaping it for a page is up to the
    // client.
    Response j = arc("/wiki/C#_tips", "format=json");
    EXPECT_EQ(kQuotedTitle, json_answer(j, 200, "d['title']"));
}

TEST_F(RoutesTest, CompleteDocumentPassesThroughLowerCaseDoctypeIsWrapped) {
    // The body must equal the stored article byte for byte, with no header, search box or footer
    // added around it.
    Response full = arc("/wiki/Full_Doc");
    EXPECT_EQ(200, full.status);
    EXPECT_EQ("text/html; charset=utf-8", full.header("Content-Type"));
    EXPECT_EQ(kFullDocument, full.body);

    // The lower-case doctype is not taken as the mark of a complete document. The answer starts
    // with the engine's own doctype, and the article's text, doctype included, ends up inside the
    // content element.
    Response lower = arc("/wiki/Lower_Doc");
    expect_html_page(lower, 200);
    EXPECT_TRUE(lower.has("<div class=\"mw-parser-output\">\n<!doctype html><p>lower</p>"));
}

TEST_F(RoutesTest, ArticleNotFoundHtmlAndJson) {
    // The title mixes spaces, angle brackets, an ampersand and quotes, so HTML text, the search
    // link and JSON each have to encode it in a different way.
    const std::string title = "No <such> & \"page\"";
    // An archive, a notes folder and a missing path must all give the same answer.
    for (const std::string &content : {fx->archive, fx->notes, fx->base.file("missing")}) {
        SCOPED_TRACE(content);
        Response r = get(content, "/wiki/" + title);
        expect_html_page(r, 404);
        EXPECT_EQ("404 Not Found", r.header("Status"));
        // Position 0 means that the Status line is the first line of the headers.
        EXPECT_EQ(0u, r.head.find("Status: 404 Not Found\r\n"));
        EXPECT_TRUE(r.has("<title>Article Not Found — Pagewell</title>"));
        EXPECT_TRUE(r.has(
            "<h1 class=\"firstHeading\">Article Not Found</h1>\n"
            "<p>The article <strong>No &lt;such&gt; &amp; &quot;page&quot;</strong> does not exist "
            "in this archive.</p>\n"
            "<p style=\"margin-top:14px;\">"
            "<a href=\"/search?q=No%20%3Csuch%3E%20%26%20%22page%22\">"
            "Search for 'No &lt;such&gt; &amp; &quot;page&quot;'</a> or "
            "<a href=\"/\">Return to Main Page</a></p>\n"))
            << r.body;

        Response j = get(content, "/wiki/" + title, "format=json");
        json_answer(j, 404);
        // Compared as raw text because parsing would hide the escaping: the quotes get
        // backslashes, while < and & stay as they are.
        EXPECT_EQ("{\"error\":\"Article 'No <such> & \\\"page\\\"' not found\"}\n", j.body);
    }
}

TEST_F(RoutesTest, PathInfoIsTakenAsAlreadyDecoded) {
    /* A second decoding would turn "50%off" into "50" plus a stray byte and "C++" into "C  ". */
    const struct {
        const char *path;
        const char *text;
    } cases[] = {{"/wiki/50%off", "sale"}, {"/wiki/C++", "lang"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Response r = arc(c.path);
        expect_html_page(r, 200);
        EXPECT_TRUE(r.has(c.text));
    }
    EXPECT_TRUE(notes("/wiki/50%off").has("sale"));
    EXPECT_TRUE(notes("/wiki/C++").has("plus"));
    // The counterpart: "%25" is taken literally and no page has that name. If the path were
    // decoded once more, this would find "50%off" and answer 200.
    EXPECT_EQ(404, arc("/wiki/50%25off").status);
}

TEST_F(RoutesTest, NotesArticleByLooseTitle) {
    // The file is Hello_World.md, so the lookup disregards case and treats a space like an
    // underscore. The heading comes from the file name, not from the spelling in the request.
    Response r = notes("/wiki/hello world");
    expect_html_page(r, 200);
    EXPECT_TRUE(r.has("<h1 class=\"firstHeading\">Hello World</h1>"));
    EXPECT_TRUE(r.has("hi there"));
    Response j = notes("/wiki/C# tips", "format=json");
    // The note's own heading is "Tips", yet the title is "C# tips": it is taken from the file
    // name.
    EXPECT_EQ("C# tips", json_answer(j, 200, "d['title']"));
}

TEST_F(RoutesTest, EmptyTitleAnswersAsIndex) {
    for (const char *query : {"", "format=json"}) {
        SCOPED_TRACE(query);
        Response index = arc("/", query);
        Response wiki = arc("/wiki/", query);
        // The raw answers are compared, so the headers have to agree as well as the body.
        EXPECT_EQ(index.raw, wiki.raw);
    }
}

// ---- search -----------------------------------------------------------------------------------

TEST_F(RoutesTest, SearchHtmlListsHitsEncodedAndEscaped) {
    // The two hits are C#_tips, found by its name although its title begins with "Tips", and C++.
    // "Full Doc" and "Lower Doc" contain a c further on and are not hits.
    Response r = arc("/search", "q=C");
    expect_html_page(r, 200);
    EXPECT_TRUE(r.has("<title>Search results for &#39;C&#39; — Pagewell</title>"))
        << r.body.substr(0, 400);
    EXPECT_TRUE(r.has(
        "<h1 class=\"firstHeading\">Search results</h1>\n"
        "<p>Found <strong>2</strong> matches for <code>C</code>:</p>\n"
        "<ul style=\"margin-top:14px;\">\n"
        "  <li style=\"margin-bottom:10px;\">\n"
        "    <a href=\"/wiki/C%23_tips\" style=\"font-size:1.1rem; font-weight:600;\">" +
        kQuotedTitleHtml +
        "</a>\n"
        "    <div style=\"color:var(--text-secondary); font-size:0.9rem;\">Wikipedia article for " +
        kQuotedTitleHtml +
        "</div>\n"
        "  </li>\n"
        "  <li style=\"margin-bottom:10px;\">\n"
        "    <a href=\"/wiki/C%2B%2B\" style=\"font-size:1.1rem; font-weight:600;\">C++</a>\n"))
        << r.body;
    // The query is put back into the search field of the result page.
    EXPECT_TRUE(r.has("value=\"C\""));
}

TEST_F(RoutesTest, SearchJsonKeepsRawValues) {
    // The url values are not percent-encoded, unlike the links in HTML: "/wiki/C#_tips" keeps its
    // #, so a client has to encode it before following it.
    Response r = arc("/search", "q=C&format=json");
    EXPECT_EQ("C|2|/wiki/C#_tips|" + kQuotedTitle + "|Wikipedia article for " + kQuotedTitle +
                  "|/wiki/C++",
              json_answer(r, 200,
                          "'|'.join([d['query'],str(d['count']),d['results'][0]['url'],"
                          "d['results'][0]['title'],d['results'][0]['snippet'],"
                          "d['results'][1]['url']])"));
    // Upper-case "TIPS" finds "C# tips", so the case of the query does not matter in notes mode.
    Response n = notes("/search", "q=TIPS&format=json");
    EXPECT_EQ("1|C# tips|/wiki/C# tips|Personal Markdown note: C# tips",
              json_answer(n, 200,
                          "'|'.join([str(d['count']),d['results'][0]['title'],"
                          "d['results'][0]['url'],d['results'][0]['snippet']])"));
}

TEST_F(RoutesTest, SearchCountsAndSuffix) {
    // The rows cover singular and plural, "+" read as a space, the cap of 50 although 60 pages
    // match "Z_", a decoded query that needs escaping, and the empty query, both as "q=" and with
    // no parameter at all.
    const struct {
        const char *query;
        const char *found_line;
    } cases[] = {
        {"q=Albert", "<p>Found <strong>1</strong> match for <code>Albert</code>:</p>\n"},
        {"q=Albert+Einstein",
         "<p>Found <strong>1</strong> match for <code>Albert Einstein</code>:</p>\n"},
        {"q=Z_", "<p>Found <strong>50</strong> matches for <code>Z_</code>:</p>\n"},
        {"q=%3Cb%3E%26",
         "<p>Found <strong>0</strong> matches for <code>&lt;b&gt;&amp;</code>:</p>\n"},
        /* Notes mode: the empty query lists every note (an archive lists its pages instead). */
        {"q=", "<p>Found <strong>4</strong> matches for <code></code>:</p>\n"},
        {"", "<p>Found <strong>4</strong> matches for <code></code>:</p>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // The length picks the content: "q=" and the empty string, at most two characters, go to
        // the notes, and anything longer goes to the archive.
        Response r = std::string(c.query).size() > 2 ? arc("/search", c.query)
                                                     : notes("/search", c.query);
        expect_html_page(r, 200);
        EXPECT_TRUE(r.has(c.found_line)) << r.body;
        // The message must appear exactly when the count is 0. The opening tag in the needle keeps
        // "50" from being taken for a zero.
        EXPECT_EQ(std::string(c.found_line).find("<strong>0<") != std::string::npos,
                  r.has("<p style=\"margin-top:14px; color:var(--text-secondary);\">No articles "
                        "found matching your query.</p>\n"));
    }
    // The listing for an empty query has the fields "total" and "start" for paging; the archive
    // search below has neither. Both are compared as text, which fixes the order and layout of the
    // fields.
    Response all = notes("/search", "format=json");
    EXPECT_TRUE(all.body.find("{\n  \"query\": \"\",\n  \"count\": 4,\n  \"total\": 4,\n"
                              "  \"start\": 0,\n  \"results\": [\n") == 0)
        << all.body;
    Response none = arc("/search", "q=zzzz-nothing&format=json");
    EXPECT_TRUE(none.body.find("{\n  \"query\": \"zzzz-nothing\",\n  \"count\": 0,\n"
                               "  \"results\": [\n  ]\n}\n") == 0)
        << none.body;
    // The count is the number of results returned, capped at 50, and not the 60 pages that match.
    Response many = arc("/search", "q=Z_&format=json");
    EXPECT_EQ("50 50", json_answer(many, 200, "'%d %d' % (d['count'], len(d['results']))"));
}

TEST_F(RoutesTest, SearchPageTitleIsCut) {
    // The 20 and 235 bytes add up to 255, counted before escaping: the apostrophe is one byte
    // there although the page shows it as &#39;. The dash right after the last x proves that the
    // rest was dropped.
    Response r = arc("/search", "q=" + std::string(300, 'x'));
    /* "Search results for '" is 20 bytes, leaving 235 of the query and no closing quote. */
    EXPECT_TRUE(r.has("<title>Search results for &#39;" + std::string(235, 'x') + " — "))
        << r.body.substr(0, 600);
}

TEST_F(RoutesTest, SearchInNotesModeEncodesLinks) {
    // The link encodes # and the space, and the snippet wraps the matching word in a mark element;
    // the JSON snippet for the same note has no such markup.
    Response r = notes("/search", "q=tips");
    EXPECT_TRUE(
        r.has("    <a href=\"/wiki/C%23%20tips\" style=\"font-size:1.1rem; font-weight:600;\">C# "
              "tips</a>\n    <div style=\"color:var(--text-secondary); font-size:0.9rem;\">"
              "Personal Markdown note: C# <mark>tips</mark></div>\n"))
        << r.body;
    Response none = get(fx->base.file("missing"), "/search", "q=a");
    EXPECT_TRUE(none.has("No articles found matching your query."));
}

/* A notes folder of its own for the notes-mode pages: enough notes for two pages, and texts with
** markup to find and escape. */
struct PagedNotes {
    // Must stay above root, whose initialiser uses it; members are initialised in the order of
    // their declaration.
    wt::TempDir tmp;
    std::string root = tmp.file("paged");
    // Makes 57 notes: n00 to n54, fs and stream. With 50 to a page, the second page gets 7.
    PagedNotes() {
        plat_mkdir(root.c_str());
        for (int i = 0; i < 55; i++) {
            char name[32];
            // The loop starts with n54 and ends with n00, so a listing in order of creation would
            // not pass for a sorted one.
            snprintf(name, sizeof name, "/n%02d.md", 54 - i); /* written in reverse order */
            wt::write_file(root + name, "plain\n");
        }
        // One line with a code span, raw HTML, a bare ampersand, a link with a fragment and an
        // image in a subfolder. The page test and the snippet test each expect their own rendering
        // of it.
        wt::write_file(root + "/fs.md", "# File system\n\nCall `unlink()` <b>now</b> & see "
                                        "[streams](stream.md#readable) ![d](img/deps.png)\n");
        wt::write_file(root + "/stream.md", "## Readable\n\nSee [fs](./fs.md).\n");
    }
};

TEST_F(RoutesTest, NotesIndexListsAllSortedInPages) {
    PagedNotes n;
    Response first = get(n.root, "/");
    // The first page holds fs and n00 to n48, which is 50 entries. That leaves n49 to n54 and
    // stream for the second.
    EXPECT_EQ(50u, count_of(first.body, "\n  <li><a href=\"/wiki/"));
    EXPECT_TRUE(first.has("  <li><a href=\"/wiki/fs\">fs</a></li>\n"
                          "  <li><a href=\"/wiki/n00\">n00</a></li>\n"
                          "  <li><a href=\"/wiki/n01\">n01</a></li>\n"))
        << first.body;
    EXPECT_TRUE(first.has("1&ndash;50 of 57 <a href=\"/?start=50\">Next &rarr;</a>")) << first.body;

    Response second = get(n.root, "/", "start=50");
    EXPECT_EQ(7u, count_of(second.body, "\n  <li><a href=\"/wiki/"));
    EXPECT_TRUE(second.has("<ul>\n  <li><a href=\"/wiki/n49\">n49</a></li>\n")) << second.body;
    EXPECT_TRUE(second.has("<li><a href=\"/wiki/stream\">stream</a></li>\n</ul>\n"));
    // On the last page there is a link back but no expected link forward, and the range ends at
    // the total: 51 to 57 of 57.
    EXPECT_TRUE(second.has("<a href=\"/?start=0\">&larr; Previous</a> 51&ndash;57 of 57"));

    // A start that is negative, not a number or empty falls back to a full first page instead of
    // an error.
    for (const char *bad : {"start=-5", "start=abc", "start="})
        EXPECT_EQ(50u, count_of(get(n.root, "/", bad).body, "\n  <li><a href=\"/wiki/")) << bad;

    EXPECT_EQ("57|0", json_answer(get(n.root, "/", "format=json"), 200,
                                  "'%d|%d' % (d['notes'], d['articles'])"));
}

TEST_F(RoutesTest, NotesEmptySearchListsEveryNote) {
    PagedNotes n;
    Response r = get(n.root, "/search", "q=");
    EXPECT_TRUE(r.has("<p>Found <strong>57</strong> matches for <code></code>:</p>\n")) << r.body;
    // The & between the parameters is written as &amp; because the link stands in an HTML
    // attribute.
    EXPECT_TRUE(r.has("<a href=\"/search?q=&amp;start=50\">Next &rarr;</a>")) << r.body;
    // "count" is the size of this page and "total" the number of all matches: 50 of 57 first, then
    // 7 results from start 50.
    EXPECT_EQ("50|57|7", json_answer(get(n.root, "/search", "q=&format=json"), 200,
                                     "'%d|%d|' % (d['count'], d['total'])") +
                             json_answer(get(n.root, "/search", "q=&start=50&format=json"), 200,
                                         "str(len(d['results']))"));
}

TEST_F(RoutesTest, NotesSearchByTextHighlightsEscapedSnippet) {
    PagedNotes n;
    // The word occurs only in the text of fs.md and in lower case, so this covers searching the
    // body and ignoring case.
    Response r = get(n.root, "/search", "q=UNLINK");
    EXPECT_TRUE(r.has("<p>Found <strong>1</strong> match for <code>UNLINK</code>:</p>\n")) << r.body;
    // The snippet is plain text: backquotes, tags, link targets and the image path are gone,
    // leaving "streams" and "d". The mark element keeps the note's own spelling, not that of the
    // query.
    EXPECT_TRUE(r.has("File system Call <mark>unlink</mark>() now &amp; see streams d</div>"))
        << r.body;
    Response two = get(n.root, "/search", "q=readable");
    EXPECT_TRUE(two.has("<a href=\"/wiki/stream\"")) << two.body;
}

TEST_F(RoutesTest, NotesPageLinksBetweenNotes) {
    PagedNotes n;
    Response r = get(n.root, "/wiki/fs");
    expect_html_page(r, 200);
    // The anchor is made from the heading, in lower case and with a hyphen for the space.
    EXPECT_TRUE(r.has("<a id=\"file-system\"></a><h1>File system</h1>")) << r.body;
    // The .md extension is dropped and the fragment kept, and the image path is put under /I/. No
    // img/deps.png exists in this folder, so the address is written whether or not the file is
    // there.
    EXPECT_TRUE(r.has("<code>unlink()</code> <b>now</b> &amp; see "
                      "<a href=\"/wiki/stream#readable\">streams</a> "
                      "<img src=\"/I/img/deps.png\" alt=\"d\">"))
        << r.body;
    // This anchor is the target of the "#readable" link on the other page; the two have to be
    // formed alike for the link to land.
    Response back = get(n.root, "/wiki/stream");
    EXPECT_TRUE(back.has("<a id=\"readable\"></a><h2>Readable</h2>")) << back.body;
    // The leading "./" in the note's link is removed along with the extension.
    EXPECT_TRUE(back.has("<a href=\"/wiki/fs\">fs</a>")) << back.body;
}

// ---- random -----------------------------------------------------------------------------------

TEST_F(RoutesTest, RandomRedirectsEncodedAndVariesBetweenRequests) {
    // Each source has at most one page to choose from, so the target is certain. Where there is
    // none, the redirect leads to the home page instead of failing.
    const struct {
        std::string content, location;
    } cases[] = {
        {fx->tiny_archive, "/wiki/C%23%20tips"},
        {fx->single_note, "/wiki/C%23%20tips"},
        {fx->empty_notes, "/"},
        {fx->base.file("missing"), "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        Response r = get(c.content, "/random");
        EXPECT_EQ(302, r.status);
        EXPECT_EQ("302 Found", r.header("Status"));
        EXPECT_EQ(c.location, r.header("Location"));
        EXPECT_EQ("", r.body);
    }
    // Each request runs in a new process, so a random seed that is the same at every start would
    // give one location eight times.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        Response r = arc("/random");
        std::string location = r.header("Location");
        EXPECT_EQ(0u, location.find("/wiki/")) << location;
        seen.insert(location);
    }
    // Two different targets are enough. With dozens of pages, eight equal draws by mere chance are
    // very unlikely.
    EXPECT_GT(seen.size(), 1u) << "every process picked the same article";
}

// ---- images -----------------------------------------------------------------------------------

TEST_F(RoutesTest, ArchiveImage) {
    Response r = arc("/I/logo.png");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("image/png", r.header("Content-Type"));
    // Both sides are strings with a known length, so the bytes after the NUL are compared as well.
    EXPECT_EQ(kLogoBytes, r.body);

    // An empty name and an unknown name give different messages, each repeated in the Status line
    // and in the plain-text body.
    const struct {
        const char *path;
        const char *message;
    } missing[] = {
        {"/I/", "Image not found"},
        {"/I/nothing.png", "Image not specified or not found in archive"},
    };
    for (const auto &m : missing) {
        SCOPED_TRACE(m.path);
        Response e = arc(m.path);
        EXPECT_EQ(std::string("404 ") + m.message, e.header("Status"));
        EXPECT_EQ("text/plain; charset=utf-8", e.header("Content-Type"));
        EXPECT_EQ(std::string(m.message) + "\n", e.body);
    }
}

TEST_F(RoutesTest, NotesImagesTypedByNameAndContained) {
    const struct {
        const char *name, *type, *bytes;
    } cases[] = {
        /* The type the last extension says, its case aside; anything unknown is bytes. */
        {"photo.jpg", "image/jpeg", "JPEGDATA"},
        {"SHOUT.JPG", "image/jpeg", "JPEG2"},
        {"x.jpg.svg", "image/svg+xml", "<svg/>"},
        {"d.svg", "image/svg+xml", "<svg></svg>"},
        {"p.webp", "image/webp", "WEBP"},
        {"empty.png", "image/png", ""},
        {"paper.pdf", "application/pdf", "%PDF"},
        {"blob.bin", "application/octet-stream", "BIN"},
        {"C# tips.md", "text/markdown", "# Tips\n\nhello\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Response r = notes(std::string("/I/") + c.name);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ(c.type, r.header("Content-Type"));
        EXPECT_EQ(c.bytes, r.body);
        /* Nothing placed in the folder runs as the wiki, nor is taken for another type. */
        EXPECT_EQ("nosniff", r.header("X-Content-Type-Options"));
        EXPECT_EQ("sandbox", r.header("Content-Security-Policy"));
    }
    // Ways to reach a file that must stay hidden: a parent step, an absolute path, hidden names, a
    // leading "./" before one and an encoded slash. "missing.png" is there for comparison.
    for (const std::string &name :
         {std::string("../secret.txt"), fx->base.file("secret.txt"), std::string("missing.png"),
          std::string(".env"), std::string(".git/config"), std::string("./.git/config"),
          std::string(".git%2Fconfig")}) {
        SCOPED_TRACE(name);
        Response r = notes("/I/" + name);
        // A refused file gets the same status as one that does not exist, so the answer does not
        // tell whether it is there.
        EXPECT_EQ("404 Image not specified or not found in archive", r.header("Status"));
        EXPECT_FALSE(r.has("outside"));
    }
    EXPECT_EQ(404, get(fx->base.file("missing"), "/I/photo.jpg").status);
}

// ---- front controller -------------------------------------------------------------------------

TEST_F(RoutesTest, OtherMethodsGet405WithAllow) {
    // Method names are case-sensitive, so lower-case "get" is refused like the others.
    for (const char *method : {"POST", "PUT", "DELETE", "get"}) {
        SCOPED_TRACE(method);
        Response r = get(fx->archive, "/", "", method);
        EXPECT_EQ("405 Method Not Allowed", r.header("Status"));
        EXPECT_EQ("GET, HEAD", r.header("Allow"));
        EXPECT_EQ("text/plain; charset=utf-8", r.header("Content-Type"));
        EXPECT_EQ("Method Not Allowed\n", r.body);
    }
    // The article exists, so only the method can cause the error; with format=json even this
    // answer is JSON and still names the allowed methods.
    Response j = get(fx->archive, "/wiki/Albert_Einstein", "format=json", "POST");
    json_answer(j, 405);
    EXPECT_EQ("GET, HEAD", j.header("Allow"));
}

/* A gateway that pipes the body in reports 502 when the program leaves without reading it, so
** the body is taken even when the answer ignores it; larger than a pipe holds. */
TEST_F(RoutesTest, RequestBodyIsTakenBeforeAnswering) {
    // At 256 KiB the body is larger than the usual 64 KiB buffer of a Linux pipe, so the sender
    // can finish only if the program really reads.
    const std::string body(256 * 1024, 'q');
    for (const char *method : {"POST", "PUT", "GET"}) {
        SCOPED_TRACE(method);
        Response r = get(fx->archive, "/wiki/Albert_Einstein", "", method, body);
        EXPECT_EQ(body.size(), r.body_taken);
        // A body sent with GET is read and then ignored; the article is still answered with 200.
        EXPECT_EQ(std::string(method) == "GET" ? 200 : 405, r.status);
    }
}

TEST_F(RoutesTest, HeadAnswersWithTheHeadersOfGet) {
    // The paths cover the index, an article, a 404 and an image, so errors and binary content are
    // held to the same rule as pages.
    for (const char *path : {"/", "/wiki/Albert_Einstein", "/wiki/Missing", "/I/logo.png"}) {
        SCOPED_TRACE(path);
        Response head = get(fx->archive, path, "", "HEAD");
        Response plain = get(fx->archive, path, "", "GET");
        // Without this check, two empty header blocks would count as equal.
        EXPECT_FALSE(head.head.empty());
        EXPECT_EQ(plain.head, head.head);
    }
}

TEST_F(RoutesTest, UnknownPathsAre404) {
    // Routes match as a whole: "/wiki" and "/I" lack the final slash, "/search/x" and "/randomly"
    // only begin like a route, and the last path lacks the leading slash although the article
    // exists.
    for (const char *path :
         {"/nope", "/wiki", "/search/x", "/randomly", "/I", "wiki/Albert_Einstein"}) {
        SCOPED_TRACE(path);
        Response r = arc(path);
        EXPECT_EQ(404, r.status);
        EXPECT_EQ("text/html; charset=utf-8", r.header("Content-Type"));
        EXPECT_TRUE(r.has("Not Found"));
        Response j = arc(path, "format=json");
        EXPECT_EQ("Not Found", json_answer(j, 404, "d['error']"));
    }
}

// A server may leave PATH_INFO empty when the program is called by its bare name; the full answer,
// headers included, must then equal that for "/".
TEST_F(RoutesTest, NoPathInfoIsTheHomePage) { EXPECT_EQ(arc("/").raw, arc("").raw); }

} // namespace
