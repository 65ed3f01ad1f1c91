/*
** test_markdown.cpp — the Markdown renderer: exact output for each block and inline rule, the
** escaping of each context, line ends, and growth of the output buffer on inputs that expand far
** beyond the starting capacity (run under the sanitizer build to prove no write passes it).
*/
#include "notes/markdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* Renders bytes (NULs included) and returns the result read as a C string. */
std::string md(const std::string &in) {
    char *html = markdown_to_html(in.data(), in.size());
    if (!html) {
        ADD_FAILURE() << "null result for input of " << in.size() << " bytes";
        return "";
    }
    std::string out(html);
    free(html);
    return out;
}

std::string repeat(const std::string &piece, size_t n) {
    std::string s;
    s.reserve(piece.size() * n);
    for (size_t i = 0; i < n; i++) s += piece;
    return s;
}

const std::string kPre = "<pre class=\"wiki-code\"><code>";
const std::string kPreEnd = "</code></pre>";

struct Case {
    const char *name;
    std::string in;
    std::string out;
};

void expect_cases(const Case *cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(md(cases[i].in), cases[i].out) << cases[i].name;
}

TEST(Markdown, SampleNoteRendersExactly) {
    const std::string sample = "# Header 1\n"
                               "\n"
                               "**Bold Text** and `inline code`.\n"
                               "\n"
                               "- Item 1\n"
                               "- Item 2\n"
                               "\n"
                               "```\n"
                               "code block\n"
                               "```\n";
    ASSERT_EQ(sample.size(), 84u);
    EXPECT_EQ(md(sample), "<h1>Header 1</h1>\n"
                          "<p><strong>Bold Text</strong> and <code>inline code</code>.</p>\n"
                          "<ul>\n"
                          "<li>Item 1</li>\n"
                          "<li>Item 2</li>\n"
                          "</ul>\n" +
                              kPre + "code block\n" + kPreEnd);
}

TEST(Markdown, EmptyInputGivesEmptyParagraph) {
    for (const char *text : {static_cast<const char *>(nullptr), "abc"}) {
        char *html = markdown_to_html(text, 0);
        ASSERT_NE(html, nullptr);
        EXPECT_STREQ(html, "<p></p>");
        free(html);
    }
    char *html = markdown_to_html(nullptr, 5);
    ASSERT_NE(html, nullptr);
    EXPECT_STREQ(html, "<p></p>");
    free(html);
}

TEST(Markdown, BlockRules) {
    const Case cases[] = {
        {"lone sign", "#", "<p>#</p>\n"},
        {"sign without space", "#x", "<p>#x</p>\n"},
        {"empty heading", "# ", "<h1></h1>\n"},
        {"h1", "# a", "<h1>a</h1>\n"},
        {"extra spaces and trailing signs stay", "##  b ##", "<h2> b ##</h2>\n"},
        {"h6", "###### x", "<h6>x</h6>\n"},
        {"seven signs", "####### x", "<p>####### x</p>\n"},
        {"only signs", "###", "<p>###</p>\n"},
        {"only spaces", "   ", "<p>   </p>\n"},
        {"lone dash", "-", "<p>-</p>\n"},
        {"dash without space", "-x", "<p>-x</p>\n"},
        {"empty item", "- ", "<ul>\n<li></li>\n</ul>\n"},
        {"both bullet marks, one list", "* a\n- b\n", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"paragraph closes list", "- a\ntext", "<ul>\n<li>a</li>\n</ul>\n<p>text</p>\n"},
        {"heading closes list", "- a\n# h", "<ul>\n<li>a</li>\n</ul>\n<h1>h</h1>\n"},
        {"empty line closes list", "- a\n\n- b",
         "<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>\n"},
        {"lines are separate paragraphs", "a\nb", "<p>a</p>\n<p>b</p>\n"},
        {"empty lines outside code write nothing", "\n\na\n\n\nb\n", "<p>a</p>\n<p>b</p>\n"},
        {"only line feeds", "\n\n", ""},
        {"fence on last line", "```", kPre + kPreEnd},
        {"fence with language, longer fence", "````c\nx\n```", kPre + "x\n" + kPreEnd},
        {"unclosed fence", "```\nx", kPre + "x\n" + kPreEnd},
        {"fence closes list", "- a\n```\ny\n```\n", "<ul>\n<li>a</li>\n</ul>\n" + kPre + "y\n" + kPreEnd},
        {"markup means nothing in code", "```\n# no\n- no\n**x** `y` [a](b)\n```\nafter",
         kPre + "# no\n- no\n**x** `y` [a](b)\n" + kPreEnd + "<p>after</p>\n"},
        {"empty lines inside code", "```\n\na\n\n```", kPre + "\na\n\n" + kPreEnd},
        {"two backquotes are inline code", "``", "<p><code></code></p>\n"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Markdown, InlineRules) {
    const Case cases[] = {
        {"pair alone", "**", "<p>**</p>\n"},
        {"unclosed short", "**a", "<p>**a</p>\n"},
        {"unclosed long", "**a b", "<p>**a b</p>\n"},
        {"empty strong", "****", "<p><strong></strong></p>\n"},
        {"single star", "*a*", "<p>*a*</p>\n"},
        {"strong then text", "**a** b", "<p><strong>a</strong> b</p>\n"},
        {"third star inside", "***a**", "<p><strong>*a</strong></p>\n"},
        {"code span", "x `a b` y", "<p>x <code>a b</code> y</p>\n"},
        {"unclosed backquote", "`open", "<p>`open</p>\n"},
        {"link", "[t](u)", "<p><a href=\"u\">t</a></p>\n"},
        {"link without )", "[a](b", "<p>[a](b</p>\n"},
        {"link with gap", "[a]x(b)", "<p>[a]x(b)</p>\n"},
        {"brackets only", "[a]", "<p>[a]</p>\n"},
        {"bracket at end", "[a](", "<p>[a](</p>\n"},
        {"link then stray bracket", "[a](b) [c", "<p><a href=\"b\">a</a> [c</p>\n"},
        {"link text may hold a bracket", "[a [b](c)", "<p><a href=\"c\">a [b</a></p>\n"},
        {"opening bracket inside text", "[[a](b)", "<p><a href=\"b\">[a</a></p>\n"},
        {"target runs to the first )", "[a](b [c](d)", "<p><a href=\"b [c](d\">a</a></p>\n"},
        {"failed link, then a link", "[x]y [a](b)", "<p>[x]y <a href=\"b\">a</a></p>\n"},
        {"spans in a row, last open", "`a` `b` `c", "<p><code>a</code> <code>b</code> `c</p>\n"},
        {"strongs in a row, last open", "**a** **b** **c",
         "<p><strong>a</strong> <strong>b</strong> **c</p>\n"},
        {"quotes never escaped", "\"q\" 'a'", "<p>\"q\" 'a'</p>\n"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Markdown, EscapingByContext) {
    const Case cases[] = {
        {"paragraph", "a&b<c>d", "<p>a&amp;b&lt;c&gt;d</p>\n"},
        {"code line", "```\na&b<c>d\n```", kPre + "a&amp;b&lt;c&gt;d\n" + kPreEnd},
        {"heading", "# a&b<c>d", "<h1>a&b&lt;c&gt;d</h1>\n"},
        {"bullet", "- a&b<c>d", "<ul>\n<li>a&b&lt;c&gt;d</li>\n</ul>\n"},
        {"strong", "**a&b<c>d**", "<p><strong>a&b<c>d</strong></p>\n"},
        {"inline code", "`a&b<c>d`", "<p><code>a&b<c>d</code></p>\n"},
        {"link target and text", "[a&<>](x?y=1&z=<>)", "<p><a href=\"x?y=1&z=<>\">a&<></a></p>\n"},
        {"no inline markup in headings and items", "# **a**\n- `b`",
         "<h1>**a**</h1>\n<ul>\n<li>`b`</li>\n</ul>\n"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Markdown, LineEnds) {
    const std::string lf = "# T\n\n**b** x\n- i\n- j\n\n```\ncode\n\n```\nend\n";
    std::string crlf;
    for (char c : lf) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(md(crlf), md(lf));
    EXPECT_EQ(md(lf.substr(0, lf.size() - 1)), md(lf)) << "missing final line feed";

    const Case cases[] = {
        {"inner CR is copied", "a\rb", "<p>a\rb</p>\n"},
        {"final CR without LF dropped", "a\r", "<p>a</p>\n"},
        {"only one CR dropped", "a\r\r\n", "<p>a\r</p>\n"},
        {"CR LF alone is an empty line", "```\r\n\r\n```\r\n", kPre + "\n" + kPreEnd},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Markdown, NulBytesAreOrdinary) {
    EXPECT_EQ(md(std::string("a\0b", 3)), "<p>a");
    EXPECT_EQ(md(std::string("\0\nx", 3)), "<p>");
}

TEST(Markdown, ReadsOnlyTheGivenLength) {
    /* Unterminated bytes in a block of exactly their size: the sanitizer build sees any read
    ** past the given length. */
    char *text = static_cast<char *>(malloc(5));
    ASSERT_NE(text, nullptr);
    memcpy(text, "# h\na", 5);
    char *html = markdown_to_html(text, 5);
    free(text);
    ASSERT_NE(html, nullptr);
    EXPECT_STREQ(html, "<h1>h</h1>\n<p>a</p>\n");
    free(html);
}

/* Compares long outputs without printing them whole. */
void expect_long_eq(const std::string &got, const std::string &want, const char *what) {
    if (got == want) return;
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    ADD_FAILURE() << what << ": " << got.size() << " bytes instead of " << want.size()
                  << ", first difference at " << i << ": \"" << got.substr(i, 40) << "\"";
}

/* Each input expands well past the starting capacity of 4 x length + 4096 bytes. */
TEST(Markdown, OutputGrowsWithoutLoss) {
    expect_long_eq(md(repeat("&&&&\n", 5000)), repeat("<p>&amp;&amp;&amp;&amp;</p>\n", 5000),
                   "5000 lines of ampersands");

    const size_t pairs = 100000; /* 6.5 times the line */
    expect_long_eq(md("x" + repeat("``", pairs)), "<p>x" + repeat("<code></code>", pairs) + "</p>\n",
                   "backquote pairs");

    const size_t n = 100000; /* 5 times the line, plus its line feed */
    expect_long_eq(md("```\n" + std::string(n, '&') + "\n```"),
                   kPre + repeat("&amp;", n) + "\n" + kPreEnd, "ampersands in code");
    expect_long_eq(md("```\n" + std::string(n, '<') + "\n```"),
                   kPre + repeat("&lt;", n) + "\n" + kPreEnd, "less-than signs in code");

    /* Many short lines at the worst ratio, so growth falls mid-line and mid-entity. */
    expect_long_eq(md(repeat("```\n&\n```\n", 3000)), repeat(kPre + "&amp;\n" + kPreEnd, 3000),
                   "short code blocks");
    expect_long_eq(md(repeat("[]()\n", 3000)), repeat("<p><a href=\"\"></a></p>\n", 3000),
                   "empty links");

    expect_long_eq(md("# " + std::string(50000, '>')), "<h1>" + repeat("&gt;", 50000) + "</h1>\n",
                   "heading");
    expect_long_eq(md("- " + std::string(50000, '<')),
                   "<ul>\n<li>" + repeat("&lt;", 50000) + "</li>\n</ul>\n", "bullet");
}

TEST(Markdown, ImpossibleLengthFailsCleanly) {
    /* A length whose starting capacity does not fit in memory fails before any byte is read. */
    EXPECT_EQ(markdown_to_html("x", UINT64_MAX / 4 + 1), nullptr);
    EXPECT_EQ(markdown_to_html("x", UINT64_MAX), nullptr);
}

TEST(Markdown, IsMarkdownFile) {
    const struct {
        const char *name;
        int note;
    } cases[] = {
        {"x.md", 1},     {"x.MD", 1},        {"x.Markdown", 1}, {"a.markdown", 1},
        {"a.txt", 1},    {"a.TxT", 1},       {"a.b.md", 1},     {".md", 0},
        {".markdown", 0}, {".txt", 0},       {"md", 0},         {"amd", 0},
        {"xmd", 0},      {"a.m", 0},         {"a.mdx", 0},      {"a.md.bak", 0},
        {"x.md ", 0},    {"x.markdow", 0},   {"a.doc", 0},      {"", 0},
        {".", 0},        {"..", 0},          {"..md", 1},       {"xtxt", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(is_markdown_file(c.name), c.note) << c.name;
}

} // namespace
