/*
** test_html_page.cpp — titles and visible text read from HTML documents: character references,
** white space, hidden elements, missing titles and documents broken in the ways real pages are.
*/
#include <gtest/gtest.h>

#include "tools/html_page.h"

namespace {

struct Case {
    const char *name;
    const char *html;
    const char *title;
    const char *text;
};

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
};

TEST(HtmlPage, ReadsTitleAndVisibleText) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        pw::html_page page;
        page.title = "stale";
        page.text = "stale";
        ASSERT_TRUE(pw::html_page_read(c.html, &page));
        EXPECT_EQ(page.title, c.title);
        EXPECT_EQ(page.text, c.text);
    }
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
    EXPECT_EQ(page.lang, "de");
    EXPECT_EQ(page.description, "Eine Seite & mehr");
    EXPECT_EQ(page.author, "A. Writer");

    page.lang = page.description = page.author = "stale";
    ASSERT_TRUE(pw::html_page_read("<p>plain</p><meta content=x><meta name=author>", &page));
    EXPECT_EQ(page.lang, "");
    EXPECT_EQ(page.description, "");
    EXPECT_EQ(page.author, "");
}

/* Bytes that are not HTML at all, NUL bytes, and deep nesting still parse without harm. */
TEST(HtmlPage, HostileInputParsesWithoutHarm) {
    pw::html_page page;
    const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe<title>x\0y</title>", 32);
    EXPECT_TRUE(pw::html_page_read(binary, &page));

    std::string deep;
    for (int i = 0; i < 2000; ++i) deep += "<div>";
    deep += "bottom";
    ASSERT_TRUE(pw::html_page_read(deep, &page));
    EXPECT_EQ(page.text, "bottom");

    std::string view_only = "<title>Cut</title><p>rest</p>";
    ASSERT_TRUE(pw::html_page_read(std::string_view(view_only).substr(0, 18), &page));
    EXPECT_EQ(page.title, "Cut");
    EXPECT_EQ(page.text, "");

    EXPECT_FALSE(pw::html_page_read("<p>x</p>", nullptr));
}

} // namespace
