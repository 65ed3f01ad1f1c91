/*
** test_markdown.cpp — the Markdown renderer: exact output for each CommonMark block and inline
** form, links and images between notes, heading ids, the safety rules (escaping, raw HTML,
** refused schemes), line ends, reads bounded by the given length, and outputs many times the
** size of their input.
*/
#include "notes/markdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* Renders bytes (NULs included) and returns the result read as a C string. */
std::string md(const std::string &in) {
    // The size goes along with the pointer, so a NUL inside the input is rendered and doesn't end
    // it. The result is a heap block that the caller owns and releases with free().
    char *html = markdown_to_html(in.data(), in.size());
    // ADD_FAILURE records the failure and lets the function go on. An ASSERT macro can't be used
    // here, because it returns without a value and this function returns a string. The empty
    // string then lets the caller's comparison finish.
    if (!html) {
        ADD_FAILURE() << "null result for input of " << in.size() << " bytes";
        return "";
    }
    // The copy stops at the first NUL, so a stray NUL in the output would show up as a result cut
    // short.
    std::string out(html);
    free(html);
    return out;
}

// Joins n copies of piece, so repeat("ab", 3) gives "ababab" and n = 0 gives an empty string. The
// full size is reserved first because the tests ask for up to 100000 copies.
std::string repeat(const std::string &piece, size_t n) {
    std::string s;
    s.reserve(piece.size() * n);
    for (size_t i = 0; i < n; i++) s += piece;
    return s;
}

// The wrapper expected around every code block, whether fenced or indented. It holds no language,
// so a fence opened with a language name expects the same text. Being a std::string, it can be
// joined to literals with +.
const std::string kPre = "<pre class=\"wiki-code\"><code>";
const std::string kPreEnd = "</code></pre>\n";

// One row of a table-driven test. The input is a std::string and not a char pointer so that it can
// hold a NUL, and the expected output is one so that a row can build it from kPre and kPreEnd.
struct Case {
    const char *name;
    std::string in;
    std::string out;
};

// Every row runs even after one fails, since EXPECT_EQ doesn't stop the test. All rows share this
// one source line, so the name in the message is what tells which row failed.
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
    // Pins the input itself: a change to the literal stops the test here, before the output is
    // compared. Whoever edits the sample must update this count too.
    ASSERT_EQ(sample.size(), 84u);
    // The id is the heading text in lower case with the space turned into a dash, and it sits on
    // an empty anchor placed before the heading, not on the heading tag.
    EXPECT_EQ(md(sample), "<a id=\"header-1\"></a><h1>Header 1</h1>\n"
                          "<p><strong>Bold Text</strong> and <code>inline code</code>.</p>\n"
                          "<ul>\n"
                          "<li>Item 1</li>\n"
                          "<li>Item 2</li>\n"
                          "</ul>\n" +
                              kPre + "code block\n" + kPreEnd);
}

TEST(Markdown, EmptyInputGivesEmptyParagraph) {
    // The cast gives both list elements the type const char *. With a bare nullptr the element
    // type of the list could not be deduced. The "abc" row shows that the length decides what is
    // empty, not the bytes behind the pointer.
    for (const char *text : {static_cast<const char *>(nullptr), "abc"}) {
        char *html = markdown_to_html(text, 0);
        ASSERT_NE(html, nullptr);
        EXPECT_STREQ(html, "<p></p>");
        free(html);
    }
    // A null text counts as empty even when the length says otherwise, so the pointer must be
    // checked before the length is used. Input made of spaces is a different case: BlockRules
    // expects no output at all for it.
    char *html = markdown_to_html(nullptr, 5);
    ASSERT_NE(html, nullptr);
    EXPECT_STREQ(html, "<p></p>");
    free(html);
}

/* CommonMark blocks as people write them: the forms the older line-by-line renderer lost. */
TEST(Markdown, BlockRules) {
    // A few expectations are easy to break. A heading without text gets no anchor. Items of a
    // tight list hold bare text, while a blank line between items wraps each one in a paragraph.
    // The start attribute appears for a list that begins at 3 but not for one that begins at 1. A
    // fence left open still produces a complete block, and a last code line without a line end
    // gains one.
    const Case cases[] = {
        {"lone sign is an empty heading", "#", "<h1></h1>\n"},
        {"sign without space", "#x", "<p>#x</p>\n"},
        {"h1", "# a", "<a id=\"a\"></a><h1>a</h1>\n"},
        {"closing signs dropped", "##  b ##", "<a id=\"b\"></a><h2>b</h2>\n"},
        {"h6", "###### x", "<a id=\"x\"></a><h6>x</h6>\n"},
        {"seven signs", "####### x", "<p>####### x</p>\n"},
        {"setext heading", "Title\n=====", "<a id=\"title\"></a><h1>Title</h1>\n"},
        {"only spaces", "   ", ""},
        {"dash without space", "-x", "<p>-x</p>\n"},
        {"both bullet marks make two lists", "* a\n- b\n",
         "<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>\n"},
        {"wrapped lines join one paragraph", "a\nb", "<p>a\nb</p>\n"},
        {"blank line separates paragraphs", "a\n\nb", "<p>a</p>\n<p>b</p>\n"},
        {"hard break", "a  \nb", "<p>a<br>\nb</p>\n"},
        {"lazy continuation of an item", "- a\ntext", "<ul>\n<li>a\ntext</li>\n</ul>\n"},
        {"loose list keeps paragraphs", "- a\n\n- b",
         "<ul>\n<li><p>a</p>\n</li>\n<li><p>b</p>\n</li>\n</ul>\n"},
        {"nested list", "- a\n  - b\n- c",
         "<ul>\n<li>a<ul>\n<li>b</li>\n</ul>\n</li>\n<li>c</li>\n</ul>\n"},
        {"ordered list", "1. a\n2. b", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"},
        {"ordered list from 3", "3. a", "<ol start=\"3\">\n<li>a</li>\n</ol>\n"},
        {"block quote", "> a\n> b", "<blockquote>\n<p>a\nb</p>\n</blockquote>\n"},
        {"rule", "---", "<hr>\n"},
        {"indented code", "    x<y", kPre + "x&lt;y\n" + kPreEnd},
        {"fence on last line", "```", kPre + kPreEnd},
        {"fence with language, longer fence", "````c\nx\n````", kPre + "x\n" + kPreEnd},
        {"unclosed fence runs to the end", "```\nx", kPre + "x\n" + kPreEnd},
        {"markup means nothing in code", "```\n# no\n- no\n**x** `y` [a](b)\n```\nafter",
         kPre + "# no\n- no\n**x** `y` [a](b)\n" + kPreEnd + "<p>after</p>\n"},
        {"empty lines inside code", "```\n\na\n\n```", kPre + "\na\n\n" + kPreEnd},
        {"table",
         "| a | b |\n|:--|--:|\n| 1 | 2 |",
         "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n"
         "</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n</tr>\n"
         "</tbody>\n</table>\n"},
        {"task list",
         "- [x] done\n- [ ] open",
         "<ul>\n<li class=\"task-list-item\"><input type=\"checkbox\" disabled checked> done</li>\n"
         "<li class=\"task-list-item\"><input type=\"checkbox\" disabled> open</li>\n</ul>\n"},
    };
    // The division yields the number of rows, so a new row needs no count changed. It works only
    // where cases is still an array; inside expect_cases it is a pointer.
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Markdown, InlineRules) {
    const Case cases[] = {
        {"pair alone", "**", "<p>**</p>\n"},
        {"unclosed strong", "**a b", "<p>**a b</p>\n"},
        {"emphasis", "*a* _b_", "<p><em>a</em> <em>b</em></p>\n"},
        {"strong then text", "**a** b", "<p><strong>a</strong> b</p>\n"},
        {"strong and emphasis", "***a***", "<p><em><strong>a</strong></em></p>\n"},
        {"strikethrough", "~~a~~", "<p><del>a</del></p>\n"},
        {"code span", "x `a b` y", "<p>x <code>a b</code> y</p>\n"},
        {"double backquotes hold one", "``a`b``", "<p><code>a`b</code></p>\n"},
        {"unclosed backquote", "`open", "<p>`open</p>\n"},
        {"markup in items and headings", "# **a**\n- `b`",
         "<a id=\"a\"></a><h1><strong>a</strong></h1>\n<ul>\n<li><code>b</code></li>\n</ul>\n"},
        {"external link", "[t](http://u/)", "<p><a href=\"http://u/\">t</a></p>\n"},
        {"link title", "[t](http://u/ \"T\")", "<p><a href=\"http://u/\" title=\"T\">t</a></p>\n"},
        {"link without )", "[a](b", "<p>[a](b</p>\n"},
        {"brackets only", "[a]", "<p>[a]</p>\n"},
        {"reference link", "[a][r]\n\n[r]: https://x/", "<p><a href=\"https://x/\">a</a></p>\n"},
        {"angle autolink", "<https://x/>", "<p><a href=\"https://x/\">https://x/</a></p>\n"},
        {"bare address autolink", "see https://x.org/a.",
         "<p>see <a href=\"https://x.org/a\">https://x.org/a</a>.</p>\n"},
        {"www autolink", "www.x.org", "<p><a href=\"http://www.x.org\">www.x.org</a></p>\n"},
        {"e-mail autolink", "a@b.org", "<p><a href=\"mailto:a@b.org\">a@b.org</a></p>\n"},
        {"backslash escape", "\\*a\\*", "<p>*a*</p>\n"},
        {"character reference kept", "&copy; &#169;", "<p>&copy; &#169;</p>\n"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

/* Links between notes and to files beside them reach the note and file routes. */
TEST(Markdown, NoteLinksAndImages) {
    // The ending of the target picks the route. A note extension in any letter case is removed and
    // the rest goes under /wiki/, as does a name with no extension; other files and relative
    // images go under /I/. The fragment is set aside first: "fs.md#read-file" splits into "fs.md"
    // and "#read-file", and becomes "/wiki/fs#read-file". A target that climbs with "../" is
    // passed on whole, extension included. Alt text loses its markup, so "a *b*" becomes "a b".
    const Case cases[] = {
        {"note by file name", "[fs](fs.md)", "<p><a href=\"/wiki/fs\">fs</a></p>\n"},
        {"note with section", "[s](fs.md#read-file)", "<p><a href=\"/wiki/fs#read-file\">s</a></p>\n"},
        {"note by name alone", "[o](other)", "<p><a href=\"/wiki/other\">o</a></p>\n"},
        {"note from here", "[o](./other.md)", "<p><a href=\"/wiki/other\">o</a></p>\n"},
        {"other note extensions", "[a](a.markdown) [b](b.TXT)",
         "<p><a href=\"/wiki/a\">a</a> <a href=\"/wiki/b\">b</a></p>\n"},
        {"section of this note", "[s](#usage)", "<p><a href=\"#usage\">s</a></p>\n"},
        {"spaces encoded", "[n](<my note.md>)", "<p><a href=\"/wiki/my%20note\">n</a></p>\n"},
        {"file beside the notes", "[d](deps.pdf)", "<p><a href=\"/I/deps.pdf\">d</a></p>\n"},
        {"image", "![](deps.png)", "<p><img src=\"/I/deps.png\" alt=\"\"></p>\n"},
        {"image in a sub-folder", "![a *b*](img/x.svg \"t\")",
         "<p><img src=\"/I/img/x.svg\" title=\"t\" alt=\"a b\"></p>\n"},
        {"remote image", "![r](https://x/i.png)", "<p><img src=\"https://x/i.png\" alt=\"r\"></p>\n"},
        {"climbing out is left to the routes", "[u](../up.md)", "<p><a href=\"../up.md\">u</a></p>\n"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

/* The renderer is told the routes and the folder of the note it renders: a relative link resolves
** against that folder, under whatever routes the server hands in; scheme and fragment links stay
** as written. */
TEST(Markdown, RelativeLinksResolveAgainstTheNotesOwnFolder) {
    const struct {
        // Either empty or ending in a slash, because it is put between the route and the target as
        // it stands.
        const char *folder;
        const char *in;
        const char *out;
    } cases[] = {
        {"", "[o](other.md)", "<p><a href=\"/m/wiki/other\">o</a></p>\n"},
        {"dir/", "[o](other.md)", "<p><a href=\"/m/wiki/dir/other\">o</a></p>\n"},
        {"dir/", "[o](./sub/other#x)", "<p><a href=\"/m/wiki/dir/sub/other#x\">o</a></p>\n"},
        {"a b/", "![p](p.png)", "<p><img src=\"/m/I/a%20b/p.png\" alt=\"p\"></p>\n"},
        {"dir/", "[s](#usage)", "<p><a href=\"#usage\">s</a></p>\n"},
        {"dir/", "[w](https://x/y)", "<p><a href=\"https://x/y\">w</a></p>\n"},
    };
    for (const auto &c : cases) {
        // Adds the folder and the input to any failure in this pass of the loop, including the
        // ASSERT, as the checks below carry no message of their own.
        SCOPED_TRACE(std::string(c.folder) + " " + c.in);
        // The values are positional: prefix for notes, prefix for other files, then the folder.
        // For "./sub/other#x" in "dir/", the leading "./" goes and the parts join as "/m/wiki/" +
        // "dir/" + "sub/other" + "#x". A space in the folder is percent-encoded like one in the
        // target, so "a b/" gives "a%20b/".
        const notes_link_targets to = {"/m/wiki/", "/m/I/", c.folder};
        char *html = markdown_render(c.in, strlen(c.in), &to);
        ASSERT_NE(nullptr, html);
        EXPECT_STREQ(c.out, html);
        free(html);
    }
    // Null targets give a null result even for text that has no link in it.
    EXPECT_EQ(nullptr, markdown_render("x", 1, nullptr)) << "no targets, no links to write";
}

TEST(Markdown, HeadingIdsFollowGitHub) {
    // "Hello, World & `fs.read()`!" is put in lower case and loses its punctuation. The spaces on
    // both sides of the dropped ampersand each become a dash, hence the double one in
    // "hello-world--fsread". A number must also avoid ids already given: with A, A-1, A the third
    // heading can't take "a-1", which the second one holds, and gets "a-2". Quotes and angle
    // brackets vanish from the id but are escaped in the visible text.
    const Case cases[] = {
        {"punctuation dropped, spaces to dashes", "## Hello, World & `fs.read()`!",
         "<a id=\"hello-world--fsread\"></a><h2>Hello, World &amp; <code>fs.read()</code>!</h2>\n"},
        {"repeated heading numbered", "# A\n# A\n# A",
         "<a id=\"a\"></a><h1>A</h1>\n<a id=\"a-1\"></a><h1>A</h1>\n<a id=\"a-2\"></a><h1>A</h1>\n"},
        {"a heading named like a numbered one", "# A\n# A-1\n# A",
         "<a id=\"a\"></a><h1>A</h1>\n<a id=\"a-1\"></a><h1>A-1</h1>\n<a id=\"a-2\"></a><h1>A</h1>\n"},
        {"non-ASCII letters kept", "# Café",
         "<a id=\"café\"></a><h1>Café</h1>\n"},
        {"quotes cannot leave the id", "# a\"b'c<d",
         "<a id=\"abcd\"></a><h1>a&quot;b&#39;c&lt;d</h1>\n"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

/* Whatever a note holds, the page runs no script of it and keeps all of its text. */
TEST(Markdown, OutputIsSafe) {
    // A refused target removes the link or image and leaves its text. The scheme is judged after
    // character references are decoded: "jav&#x61;script" reads as "javascript" because &#x61; is
    // the letter a. Listed tags pass only when bare; with an attribute the opening tag turns into
    // text, and the closing tag left without a partner disappears. Tags still open when their
    // block ends are closed from the innermost outwards, as in "</td></tr></table>", so they can't
    // swallow what follows.
    const Case cases[] = {
        {"script in a code span stays text", "`<script>alert(1)</script>` after",
         "<p><code>&lt;script&gt;alert(1)&lt;/script&gt;</code> after</p>\n"},
        {"generic type in a code span", "`Promise<Uint8Array>`",
         "<p><code>Promise&lt;Uint8Array&gt;</code></p>\n"},
        {"script in strong text", "**<script>x</script>**",
         "<p><strong>&lt;script&gt;x&lt;/script&gt;</strong></p>\n"},
        {"script in link text", "[<img src=x onerror=y>](a.md)",
         "<p><a href=\"/wiki/a\">&lt;img src=x onerror=y&gt;</a></p>\n"},
        {"javascript target dropped", "[x](javascript:alert(1))", "<p>x</p>\n"},
        {"scheme case does not hide it", "[x](JaVaScRiPt:alert(1))", "<p>x</p>\n"},
        {"tab from a reference does not hide it", "[x](java&#9;script:alert(1))", "<p>x</p>\n"},
        {"scheme behind a character reference", "[x](jav&#x61;script:alert(1))", "<p>x</p>\n"},
        {"data image dropped", "![a](data:image/svg+xml,x)", "<p>a</p>\n"},
        {"vbscript autolink dropped", "<vbscript:x>", "<p>vbscript:x</p>\n"},
        {"quotes in a title escaped", "[x](https://u/ \"a\\\"onmouseover=b\")",
         "<p><a href=\"https://u/\" title=\"a&quot;onmouseover=b\">x</a></p>\n"},
        {"quote in a target encoded", "[x](<https://u/a\"b>)",
         "<p><a href=\"https://u/a%22b\">x</a></p>\n"},
        {"comment dropped", "a <!-- hidden --> b", "<p>a  b</p>\n"},
        {"comment block over lines dropped", "<!--\nhidden\n-->\n\ntext", "\n<p>text</p>\n"},
        {"HTML block shown as text", "<div onclick=\"x\">\nhi\n</div>",
         "&lt;div onclick=&quot;x&quot;&gt;\nhi\n&lt;/div&gt;\n"},
        {"inline script shown as text", "a <script>x</script> b",
         "<p>a &lt;script&gt;x&lt;/script&gt; b</p>\n"},
        {"harmless inline tags pass", "<kbd>Ctrl</kbd>+<kbd>C</kbd> x<sup>2</sup> H<sub>2</sub>O a<br>b",
         "<p><kbd>Ctrl</kbd>+<kbd>C</kbd> x<sup>2</sup> H<sub>2</sub>O a<br>b</p>\n"},
        {"plain HTML table passes", "<table>\n<tr><td><code>SIGSYS</code></td></tr>\n</table>",
         "<table>\n<tr><td><code>SIGSYS</code></td></tr>\n</table>\n"},
        {"table left open is closed with its block", "<table><tr><td>a\n\nafter",
         "<table><tr><td>a\n</td></tr></table><p>after</p>\n"},
        {"allowed tag with attributes is text", "<kbd onclick=\"x\">k</kbd>",
         "<p>&lt;kbd onclick=&quot;x&quot;&gt;k</p>\n"},
        {"unclosed inline tag closed with its block", "<b>bold\n\nplain",
         "<p><b>bold</b></p>\n<p>plain</p>\n"},
        {"NUL replaced", std::string("a\0b", 3), "<p>a\xEF\xBF\xBD" "b</p>\n"},
    };
    // The NUL row needs its explicit length of 3, since a plain literal would end at the NUL. Its
    // expected literal is split after \xBD because the b is a hex digit and would otherwise be
    // read as part of the escape.
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Markdown, LineEnds) {
    // Holds a heading, a wrapped paragraph, a list and a fence with an empty line in it, so a
    // leftover carriage return could surface in any of these.
    const std::string lf = "# T\n\n**b** x\ny\n- i\n- j\n\n```\ncode\n\n```\nend\n";
    std::string crlf;
    // Both arms of the conditional are strings because they need a common type.
    for (char c : lf) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(md(crlf), md(lf));
    EXPECT_EQ(md(lf.substr(0, lf.size() - 1)), md(lf)) << "missing final line feed";
}

TEST(Markdown, ReadsOnlyTheGivenLength) {
    /* Unterminated bytes in a block of exactly their size: the sanitizer build sees any read
    ** past the given length. The last bytes make md4c look for an autolink at the very end. */
    for (const std::string in : {"# h\na", "x https://a.b", "[a](&P"}) {
        // A std::string would not do as the buffer: it keeps a NUL after its last byte, so a read
        // one past the end would go unnoticed.
        char *text = static_cast<char *>(malloc(in.size()));
        ASSERT_NE(text, nullptr);
        memcpy(text, in.data(), in.size());
        char *html = markdown_to_html(text, in.size());
        ASSERT_NE(html, nullptr);
        // A missing last line end must not change the output, so the same text with a line feed
        // added serves as the expected value.
        EXPECT_EQ(std::string(html), md(in + "\n")) << in;
        free(text);
        free(html);
    }
}

/* Compares long outputs without printing them whole. */
void expect_long_eq(const std::string &got, const std::string &want, const char *what) {
    // EXPECT_EQ would put both strings in the log, and they run to hundreds of thousands of bytes.
    if (got == want) return;
    // Ends at the first byte that differs, or at the end of the shorter string when one is a
    // prefix of the other. It never exceeds got.size(), so the substr below is valid even for
    // output that was cut short, where it gives an empty string.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    ADD_FAILURE() << what << ": " << got.size() << " bytes instead of " << want.size()
                  << ", first difference at " << i << ": \"" << got.substr(i, 40) << "\"";
}

/* Inputs whose output is many times their size are rendered whole. */
TEST(Markdown, OutputGrowsWithoutLoss) {
    // Each 6-byte piece becomes 28 bytes, so 30000 bytes of input give 140000 of output.
    expect_long_eq(md(repeat("&&&&\n\n", 5000)), repeat("<p>&amp;&amp;&amp;&amp;</p>\n", 5000),
                   "5000 paragraphs of ampersands");
    const size_t n = 100000;
    // Here the growth happens inside a single block: 100000 ampersands become 500000 bytes.
    expect_long_eq(md("```\n" + std::string(n, '&') + "\n```"),
                   kPre + repeat("&amp;", n) + "\n" + kPreEnd, "ampersands in code");
    // No anchor is expected, because dropping the punctuation leaves nothing to build an id from.
    expect_long_eq(md("# " + std::string(50000, '>')),
                   "<h1>" + repeat("&gt;", 50000) + "</h1>\n", "heading");
    // The space after the last span is trimmed at the end of the paragraph, so 49999 spans are
    // followed by a space and one is not.
    expect_long_eq(md(repeat("`<` ", 50000)),
                   "<p>" + repeat("<code>&lt;</code> ", 49999) + "<code>&lt;</code></p>\n",
                   "code spans");
}

TEST(Markdown, ImpossibleLengthFailsCleanly) {
    /* A length beyond what the parser takes fails before any byte is read. */
    EXPECT_EQ(markdown_to_html("x", UINT64_MAX / 4 + 1), nullptr);
    // The largest length there is, where adding even 1 wraps to 0. A size check that adds before
    // it compares would let it through. Failure is a null result, unlike the empty paragraph given
    // for null text.
    EXPECT_EQ(markdown_to_html("x", UINT64_MAX), nullptr);
}

TEST(Markdown, IsMarkdownFile) {
    // A note has .md, .markdown or .txt, in any letter case, at the very end of its name and at
    // least one character before it. A first character that is a dot rules the name out, so "..md"
    // fails while "a.b.md" passes. The trailing space in "x.md " counts as part of the extension.
    const struct {
        const char *name;
        // Compared as an exact number, so a match has to return 1 and not just any nonzero value.
        int note;
    } cases[] = {
        {"x.md", 1},     {"x.MD", 1},        {"x.Markdown", 1}, {"a.markdown", 1},
        {"a.txt", 1},    {"a.TxT", 1},       {"a.b.md", 1},     {".md", 0},
        {".markdown", 0}, {".txt", 0},       {"md", 0},         {"amd", 0},
        {"xmd", 0},      {"a.m", 0},         {"a.mdx", 0},      {"a.md.bak", 0},
        {"x.md ", 0},    {"x.markdow", 0},   {"a.doc", 0},      {"", 0},
        {".", 0},        {"..", 0},          {"xtxt", 0},
        /* Hidden files are never notes. */
        {"..md", 0},     {".secret.md", 0},  {".x.txt", 0},     {"x.y.md", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(is_markdown_file(c.name), c.note) << c.name;
}

} // namespace
