/*
** test_html_page.cpp — titles and visible text read from HTML documents: character references,
** white space, hidden elements, missing titles and documents broken in the ways real pages are.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/html_page.h"

namespace {

// One document for html_page_read and what must come out of it. The table is shared: the first
// test checks title and text against it, and the head-only test further down reuses just the html
// to compare the two readers with each other, so a row added here is exercised by both.
struct Case {
    const char *name;
    const char *html;
    // Expected title after references are decoded and white space trimmed. An empty string stands
    // both for a document without a title and for one whose title is only white space.
    const char *title;
    // Expected text with one space between blocks and none at either end. It is empty when the
    // document shows nothing, as in the rows that hold only titles.
    const char *text;
};

// Expected strings are UTF-8 bytes. C2 A0 is a no-break space, which is kept as it is, while runs
// of ordinary spaces and newlines shrink to one space. The literal is split before its b because a
// hex escape swallows every hex digit that follows, and b is one. Worked row: in the block
// boundary case the b and em elements add nothing inside a word while the br adds a space, so the
// paragraph reads "bold italic next".
const Case kCases[] = {
    {"references decoded",
     "<title>Builtins &#8212; Python &amp; C&eacute;line &#x2014; &lt;3&gt;</title><p>a&nbsp;b",
     "Builtins \xE2\x80\x94 Python & C\xC3\xA9line \xE2\x80\x94 <3>", "a\xC2\xA0" "b"},
    {"white space collapsed and trimmed",
     "<html><head><title>\n\t Home   &amp;\n  Away  </title></head>"
     "<body>\n  <p>one\n\n two</p>   <p>  three </p>\n</body></html>",
     "Home & Away", "one two three"},
    {"script, style, noscript, template and head hidden",
     "<head><title>T</title><meta name=x content=hidden><style>p{color:red}</style></head>"
     "<body><script>var secret = 1;</script><noscript>enable js</noscript>"
     "<template><p>tmpl</p></template><style>.x{}</style><p>shown</p></body>",
     "T", "shown"},
    {"no title", "<html><body><h1>Heading</h1><p>Body</p></body></html>", "", "Heading Body"},
    {"empty title", "<title>   </title><p>x</p>", "", "x"},
    {"first title wins", "<title>One</title><title>Two</title>", "One", ""},
    {"block boundaries separate, inline elements join",
     "<div>alpha</div><div>beta</div><p><b>bo</b>ld <em>it</em>alic<br>next</p><ul><li>x<li>y</ul>",
     "", "alpha beta bold italic next x y"},
    {"broken HTML: unclosed and stray tags",
     "<title>Broken <b>page</title><p>open <div>nested</span> text</p></p></table>tail",
     "Broken <b>page", "open nested text tail"},
    {"markup-like text in title kept as text", "<title>a<b>c</title>", "a<b>c", ""},
    {"comments dropped", "<p>be<!-- hidden -->fore</p>", "", "before"},
    {"empty document", "", "", ""},
    {"non-ASCII kept", "<title>Caf\xC3\xA9 \xE2\x98\x95</title><p>na\xC3\xAFve</p>",
     "Caf\xC3\xA9 \xE2\x98\x95", "na\xC3\xAFve"},
    /* The page's own text, without the site around it: what the index and snippets show. */
    {"site navigation, banner and footer left out",
     "<body><header><a>Home</a> Site name</header><nav>index | next | previous</nav>"
     "<h1>Classes</h1><p>Classes bundle data.</p><footer>Copyright</footer></body>",
     "", "Classes Classes bundle data."},
    {"landmark roles left out like their elements",
     "<div role=navigation>Navigation index</div><div role=BANNER>Banner</div>"
     "<div role=search><label>Go</label><input></div><p>Body words</p><div role=contentinfo>(c)</div>",
     "", "Body words"},
    {"role=main chosen over everything around it (a Sphinx page)",
     "<div class=related role=navigation>Python &#187; Docs</div><div class=document>"
     "<div class=body role=main><h1>9. Classes</h1><p>Classes provide</p>"
     "<div role=navigation>inner nav</div></div></div>"
     "<div class=sphinxsidebar>Table of Contents 8. Errors</div>",
     "", "9. Classes Classes provide"},
    {"main element chosen; a header inside it is the page's own",
     "<header>Banner</header><aside>Side</aside><main><header><h1>Title</h1></header>"
     "<p>Text</p><footer>Posted today</footer></main><footer>Site</footer>",
     "", "Title Text Posted today"},
    {"articles without main: each one, nested ones once",
     "<nav>Menu</nav><div>Teaser</div><article>First<article>Inner</article></article>"
     "<p>Between</p><article>Second<section><header>Part</header></section></article>",
     "", "First Inner Second Part"},
    {"a page that is all navigation keeps its words",
     "<title>Site map</title><nav><ul><li>Alpha<li>Beta</ul></nav>", "Site map", "Alpha Beta"},
    {"an empty main falls back to the visible text",
     "<nav>Only nav</nav><main> </main>", "", "Only nav"},
    /* Permalink marks after headings are navigation: a link to the page's own fragment whose
    ** text is one lone symbol, whatever the generator writes. */
    {"pilcrow permalink after a heading left out",
     "<h1>Coroutines and Tasks<a class=headerlink href=\"#coroutines\" title=\"Link\">\xC2\xB6</a></h1>"
     "<p>This section</p>",
     "", "Coroutines and Tasks This section"},
    {"hash, section sign, link emoji and an empty icon link left out",
     "<h2 id=a>Alpha <a href=#a>#</a></h2><h2>Beta<a href='#b'> \xC2\xA7 </a></h2>"
     "<h2>Gamma<a href=#g>\xF0\x9F\x94\x97\xEF\xB8\x8F</a></h2><h2>Delta<a href=#d><svg></svg></a></h2>",
     "", "Alpha Beta Gamma Delta"},
    {"zero-width permalink and a mark inside a span left out",
     "<h3>Epsilon<a class=hash-link href=#e>\xE2\x80\x8B</a></h3><h3>Zeta<a href=#z><span>\xC2\xB6</span></a></h3>",
     "", "Epsilon Zeta"},
    {"links to fragments with words, and symbols linking elsewhere, kept",
     "<p>See <a href=#usage>usage</a>, note <a href=#n1>1</a>, <a href=other.html>\xC2\xB6</a> "
     "and <a href=#x>\xC2\xA7 2</a></p>",
     "", "See usage, note 1, \xC2\xB6 and \xC2\xA7 2"},
};

TEST(HtmlPage, ReadsTitleAndVisibleText) {
    for (const Case &c : kCases) {
        // Names the row in every failure message below, since all rows fail on the same source
        // lines.
        SCOPED_TRACE(c.name);
        pw::html_page page;
        // The reader has to replace whatever the caller's struct held. Starting from an empty
        // struct, a field it forgot to reset would still pass in each row that expects an empty
        // string.
        page.title = "stale";
        page.text = "stale";
        // A failed ASSERT leaves the whole test, so later rows go unchecked; a wrong title or text
        // only marks its own row and the loop goes on.
        ASSERT_TRUE(pw::html_page_read(c.html, &page));
        EXPECT_EQ(page.title, c.title);
        EXPECT_EQ(page.text, c.text);
    }
}

/* The heading is the page's own first <h1>, not the site's banner nor one in its navigation. */
TEST(HtmlPage, ReadsThePagesOwnHeading) {
    // Each row settles one choice. An h1 inside navigation or a site header is passed over, inline
    // markup is dropped from the words, an h2 never stands in, and an empty first h1 gives an
    // empty heading rather than handing over to the second.
    const struct {
        const char *html;
        const char *heading;
    } cases[] = {
        {"<title>9. Classes &#8212; Docs</title><div role=navigation><h1>Docs</h1></div>"
         "<div role=main><h1>9. <em>Classes</em></h1><p>Text</p><h1>Second</h1></div>",
         "9. Classes"},
        {"<header><h1>Site logo</h1></header><article><h1>Post</h1></article>", "Post"},
        {"<h2>Only smaller headings</h2><p>Text</p>", ""},
        {"<h1>  Spaced\n heading </h1>", "Spaced heading"},
        {"<h1></h1><h1>Second one</h1>", ""},
    };
    for (const auto &c : cases) {
        pw::html_page page;
        // Two rows expect no heading, and they prove something only if the field held a value
        // before the call.
        page.heading = "stale";
        ASSERT_TRUE(pw::html_page_read(c.html, &page));
        EXPECT_EQ(c.heading, page.heading) << c.html;
    }
}

/* The head-only reading agrees with the full one on every case above and on titles placed after
** the body starts, and leaves the text empty. */
TEST(HtmlPage, HeadReadingAgreesWithTheFullReading) {
    // Holds every document of the table plus extra ones that try the point where a head-only
    // reader could stop too early or read too far.
    std::vector<std::string> docs;
    for (const Case &c : kCases) docs.push_back(c.html);
    // The title comes after an upper-case BODY tag, so the head reader may not stop at the body
    // while it still lacks a title; the lang attribute has to agree as well.
    docs.push_back("<html lang=fr><BODY><title>Late &amp; body</title><p>t</p></BODY></html>");
    docs.push_back("<head><meta name=author content=A></head><body><title>In body</title>");
    // The title in the head wins over the later one, in both readers.
    docs.push_back("<head><title>Head</title></head><body><title>Body</title>");
    // Ends in the middle of a tag name, so a scan for the body tag runs into the end of the input.
    docs.push_back("<title>x</title><bod");
    for (const std::string &doc : docs) {
        SCOPED_TRACE(doc);
        pw::html_page full, head;
        ASSERT_TRUE(pw::html_page_read(doc, &full));
        // Only the head reader's text is preset, because it must come back empty even where the
        // full reader finds words.
        head.text = "stale";
        ASSERT_TRUE(pw::html_page_read_head(doc, &head));
        // The full reader serves as the reference, so these four lines show agreement, not
        // correctness; the other tests check the values themselves.
        EXPECT_EQ(head.title, full.title);
        EXPECT_EQ(head.lang, full.lang);
        EXPECT_EQ(head.description, full.description);
        EXPECT_EQ(head.author, full.author);
        EXPECT_EQ(head.text, "");
    }
    pw::html_page page;
    // Repeats the late title with its literal value, which the comparison above cannot show if
    // both readers were wrong in the same way.
    ASSERT_TRUE(pw::html_page_read_head("<body><title>Late</title>", &page));
    EXPECT_EQ(page.title, "Late");
    // A null result pointer is answered with false instead of being written through.
    EXPECT_FALSE(pw::html_page_read_head("<p>x</p>", nullptr));
}

/* The facts packwright turns into archive metadata: language, description and author. */
TEST(HtmlPage, ReadsLanguageDescriptionAndAuthor) {
    pw::html_page page;
    ASSERT_TRUE(pw::html_page_read(
        "<!DOCTYPE html><html lang=' de '><head><meta charset=utf-8>"
        "<meta name='DESCRIPTION' content='  Eine\n  Seite &amp; mehr '>"
        "<meta name=description content=second><meta name=Author content='A. Writer'>"
        "<title>t</title></head><body><meta name=author content=late></body></html>",
        &page));
    // The attribute value is trimmed, so ' de ' becomes "de".
    EXPECT_EQ(page.lang, "de");
    // The meta name matches in any letter case, the first description wins over "second", and the
    // value gets the same white space and reference treatment as text.
    EXPECT_EQ(page.description, "Eine Seite & mehr");
    // The first author stays, although the body holds another meta with that name.
    EXPECT_EQ(page.author, "A. Writer");

    // The same struct is used again, so the second reading has to clear all three fields.
    page.lang = page.description = page.author = "stale";
    // One meta has no name and the other no content; both must count as nothing found.
    ASSERT_TRUE(pw::html_page_read("<p>plain</p><meta content=x><meta name=author>", &page));
    EXPECT_EQ(page.lang, "");
    EXPECT_EQ(page.description, "");
    EXPECT_EQ(page.author, "");
}

/* Bytes that are not HTML at all, NUL bytes, and deep nesting still parse without harm. */
TEST(HtmlPage, HostileInputParsesWithoutHarm) {
    pw::html_page page;
    // The explicit length matters: built from the bare literal, the string would end at the first
    // NUL byte.
    const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe<title>x\0y</title>", 32);
    EXPECT_TRUE(pw::html_page_read(binary, &page));

    std::string deep;
    // Two thousand open elements, none of them closed, put any per-level recursion or nesting
    // limit to the test; the word at the bottom must still come out.
    for (int i = 0; i < 2000; ++i) deep += "<div>";
    deep += "bottom";
    ASSERT_TRUE(pw::html_page_read(deep, &page));
    EXPECT_EQ(page.text, "bottom");

    std::string view_only = "<title>Cut</title><p>rest</p>";
    // The view ends right after the closing title tag (7 + 3 + 8 = 18 bytes), but the string goes
    // on behind it. A reader that looked for a NUL instead of using the length would return "rest"
    // as text.
    ASSERT_TRUE(pw::html_page_read(std::string_view(view_only).substr(0, 18), &page));
    EXPECT_EQ(page.title, "Cut");
    EXPECT_EQ(page.text, "");

    EXPECT_FALSE(pw::html_page_read("<p>x</p>", nullptr));
}

} // namespace
