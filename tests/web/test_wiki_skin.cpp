/*
** test_wiki_skin.cpp — the page frame: its fixed lines in order, the defaults, the escaped slots,
** the archive badge, the stylesheet's shape, the logo, standard output and the footer's flush,
** and that the markup nests properly around a handler's content.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/web/web_capture.h"
#include "web/wiki_skin.h"

namespace {

using webtest::run_in_child;
using webtest::stream_text;

// The em dash as its three UTF-8 bytes, so the expected text does not depend on how this source is
// encoded. Being a std::string, it also lets the neighbouring literals be joined with +.
const std::string kDash = "\xE2\x80\x94";

// Clears the whole struct, then fills four fields. What is not set here stays zero, so the links
// are null and the library texts empty until a test assigns them. Text too long for its array is
// cut to fit and still terminated.
page_info make_info(const char *site, const char *source, uint32_t total, int32_t archive)
{
    page_info info;
    // Must come before the copies: strncpy writes no terminator when the source fills its bound,
    // so the last byte of each array relies on this zero.
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.site_name, site, sizeof info.site_name - 1);
    std::strncpy(info.source_path, source, sizeof info.source_path - 1);
    info.article_total = total;
    info.is_archive = archive;
    return info;
}

// Captures the header through a memory stream. A null info, title or query is passed on as it is,
// which is how the tests reach the defaults.
std::string header_text(const page_info *info, const char *title, const char *query)
{
    return stream_text([&](FILE *f) { wiki_skin_header(f, info, title, query); });
}

std::string footer_text(const page_info *info)
{
    return stream_text([&](FILE *f) { wiki_skin_footer(f, info); });
}

// Splits at LF and drops it; a CR would stay in the line. "a\nb\n" and "a\nb" both give two lines,
// so a missing final newline does not show here and has to be checked separately.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* Index of the first line equal to want at or after from, or -1. */
long find_line(const std::vector<std::string> &lines, const std::string &want, size_t from)
{
    // A start at or past the end skips the loop and gives -1, so a caller may continue from one
    // past its last match.
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == want)
            return static_cast<long>(i);
    return -1;
}

/* Every expected line appears, whole, in this order. */
void expect_lines_in_order(const std::string &text, const std::vector<std::string> &want)
{
    const auto lines = lines_of(text);
    size_t from = 0;
    for (const auto &w : want) {
        // The search resumes after the previous match, so a line expected twice, such as "
        // <ul>", needs two occurrences. Lines in between are allowed: the stylesheet and the logo
        // are passed over this way.
        long at = find_line(lines, w, from);
        // A failed ASSERT returns from this void helper, not from the test that called it; the
        // test goes on with its next check.
        ASSERT_GE(at, 0) << "missing or out of order: " << w;
        from = static_cast<size_t>(at) + 1;
    }
}

bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

/* ---- Fixed lines and defaults ---------------------------------------------------------------- */

/* The frame's links as the application hands them in: at the root, under a mount, or none. */
struct SkinLinks {
    const char *name;
    // A null link is expected to come out as an empty attribute value.
    wiki_site_links links;
    bool given; /* false: no page_info at all */
};

// Title and query are null in every case, so the cases differ in the links alone. The root and
// mounted cases give the same frame with different addresses, which shows that the links come from
// page_info and are not fixed in the markup.
TEST(WikiSkin, DefaultsWithNothingGiven)
{
    const SkinLinks cases[] = {
        {"no page_info: every link empty", {nullptr, nullptr, nullptr}, false},
        {"root", {"/", "/search", "/random"}, true},
        {"mounted", {"/offline/", "/offline/search", "/offline/random"}, true},
    };
    for (const SkinLinks &c : cases) {
        SCOPED_TRACE(c.name);
        page_info info = make_info("", "", 0, 0);
        info.links = c.links;
        // A std::string must not be built from a null pointer, so null becomes "" first. In the
        // first case the expected links are then href="" and, for the article list, href="?q=".
        const std::string home = c.links.home ? c.links.home : "";
        const std::string search = c.links.search ? c.links.search : "";
        const std::string random = c.links.random ? c.links.random : "";
        // info is filled in for all cases, but the first one passes nullptr in its place, which
        // tests the missing struct itself and not a zeroed one.
        const std::string head = header_text(c.given ? &info : nullptr, nullptr, nullptr);
        expect_lines_in_order(
            head,
            {
                "<!DOCTYPE html>",
                "<html lang=\"en\">",
                "<head>",
                "  <meta charset=\"utf-8\">",
                "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
                "  <title>Pagewell " + kDash + " Pagewell</title>",
                "  <style>",
                "  </style>",
                "</head>",
                "<body>",
                "<header>",
                "  <a href=\"" + home + "\" class=\"header-logo\">",
                "    <span>Pagewell</span>",
                "  </a>",
                "  <form class=\"search-box\" action=\"" + search + "\" method=\"GET\">",
                "    <input type=\"text\" name=\"q\" class=\"search-input\" placeholder=\"Search "
                "Wikipedia...\" value=\"\" required>",
                "    <button type=\"submit\" class=\"search-btn\">Search</button>",
                "  </form>",
                "  <nav class=\"nav-links\">",
                "    <a href=\"" + home + "\">Home</a>",
                "    <a href=\"" + random + "\">Random</a>",
                "  </nav>",
                "</header>",
                "<div class=\"main-layout\">",
                "  <aside class=\"sidebar\">",
                "    <div class=\"sidebar-section\">",
                "      <h3>Navigation</h3>",
                "      <ul>",
                "        <li><a href=\"" + home + "\">Main Page</a></li>",
                "        <li><a href=\"" + random + "\">Random Article</a></li>",
                "        <li><a href=\"" + search + "?q=\">All Articles</a></li>",
                "      </ul>",
                "    </div>",
                "    <div class=\"sidebar-section\">",
                "      <h3>Offline Archive</h3>",
                "      <ul>",
                "        <li><span class=\"wiki-badge\" style=\"background:#36c;\">Markdown "
                "Notes</span></li>",
                "      </ul>",
                "    </div>",
                "  </aside>",
                "  <main class=\"content\">",
            });
        EXPECT_FALSE(contains(head, "ZIM Archive"));
        /* the header ends exactly with the opening of the content area */
        const std::string tail = "  <main class=\"content\">\n";
        // Without this guard a short header would make the subtraction wrap round, and substr
        // would throw instead of reporting a failure.
        ASSERT_GE(head.size(), tail.size());
        EXPECT_EQ(head.substr(head.size() - tail.size()), tail);
        // Searches the whole text because the ordered comparison skips lines it does not list,
        // such as the style rules, where a CR would go unnoticed.
        EXPECT_FALSE(contains(head, "\r")) << "page lines end in LF only";
    }

    const std::string foot = footer_text(nullptr);
    const auto foot_lines = lines_of(foot);
    // Fatal, because the fixed indexes below need all seven lines. The exact count also shows that
    // no source line was added when there is no page_info.
    ASSERT_EQ(foot_lines.size(), 7u);
    EXPECT_EQ(foot_lines[0], "  </main>");
    EXPECT_EQ(foot_lines[1], "</div>");
    EXPECT_EQ(foot_lines[2], "<footer>");
    // rfind with position 0 can match at the start only, so it works as a prefix test: 0 for a
    // match, npos otherwise.
    EXPECT_EQ(foot_lines[3].rfind("  <p><strong>Pagewell</strong> " + kDash + " ", 0), 0u);
    EXPECT_TRUE(contains(foot_lines[3], "a personal offline wiki"));
    EXPECT_FALSE(contains(foot_lines[3], "zero-dependency")) << "it links zstd, xz and md4c";
    EXPECT_EQ(foot_lines[4], "</footer>");
    EXPECT_EQ(foot_lines[5], "</body>");
    EXPECT_EQ(foot_lines[6], "</html>");
    EXPECT_FALSE(contains(foot, "Source:"));
}

// The fallback applies to the site name alone: the struct is given, so its count and source path
// must still appear. Empty title and query strings stand in here for the null ones of the previous
// test.
TEST(WikiSkin, EmptySiteNameFallsBackButOtherFieldsCount)
{
    page_info info = make_info("", "/srv/wiki.zim", 12, 1);
    const std::string head = header_text(&info, "", "");
    EXPECT_TRUE(contains(head, "  <title>Pagewell " + kDash + " Pagewell</title>\n"));
    EXPECT_TRUE(contains(head, "    <span>Pagewell</span>\n"));
    // The leading ">" pins the start of the number, so 112 articles would not pass for 12.
    EXPECT_TRUE(contains(head, ">12 articles</li>\n"));
    EXPECT_TRUE(contains(footer_text(&info), "Source: /srv/wiki.zim</p>\n"));
}

TEST(WikiSkin, SiteNameAndTitleSlots)
{
    page_info info = make_info("My Wiki", "", 0, 0);
    const std::string head = header_text(&info, "Paris", "eiffel tower");
    EXPECT_TRUE(contains(head, "  <title>Paris " + kDash + " My Wiki</title>\n"));
    EXPECT_TRUE(contains(head, "    <span>My Wiki</span>\n"));
    // The query is put back into the search field, so the reader sees what was asked for.
    EXPECT_TRUE(contains(head, "value=\"eiffel tower\" required>\n"));
    /* without a title the page title is the site name */
    EXPECT_TRUE(contains(header_text(&info, nullptr, nullptr),
                         "  <title>My Wiki " + kDash + " My Wiki</title>\n"));
    /* the footer names the server itself, whatever the site is called */
    const std::string foot = footer_text(&info);
    EXPECT_TRUE(contains(foot, "<strong>Pagewell</strong>"));
    EXPECT_FALSE(contains(foot, "My Wiki"));
}

TEST(WikiSkin, ArchiveBadge)
{
    // Ends exactly where the number begins. Adding the count and " articles" then checks both list
    // items as one unbroken piece of text.
    const std::string badge = "        <li><span class=\"wiki-badge\">ZIM Archive</span></li>\n"
                              "        <li style=\"margin-top:6px; color:var(--text-secondary);\">";
    struct Case {
        uint32_t total;
        const char *shown;
    };
    // Zero is shown and not left out, one keeps the plural wording, and 4294967295 is the largest
    // uint32_t, which would print as -1 if it were formatted as a signed 32-bit value.
    const Case cases[] = {{0, "0"}, {1, "1"}, {4294967295u, "4294967295"}};
    for (const auto &c : cases) {
        page_info info = make_info("", "", c.total, 1);
        const std::string head = header_text(&info, nullptr, nullptr);
        EXPECT_TRUE(contains(head, badge + c.shown + " articles</li>\n")) << c.total;
        EXPECT_FALSE(contains(head, "Markdown Notes"));
    }
    // A count of 99 with is_archive at 0: the flag, not a non-zero count, decides whether the
    // number is shown.
    page_info notes = make_info("", "", 99, 0);
    const std::string head = header_text(&notes, nullptr, nullptr);
    EXPECT_TRUE(contains(head, "Markdown Notes"));
    EXPECT_FALSE(contains(head, "articles</li>"));
}

TEST(WikiSkin, TextSlotsAreEscaped)
{
    // Together with the title and query below, these values put all five characters & < > " and '
    // into the slots.
    page_info info = make_info("A&B <Notes>", "/data/<x>&'y'", 0, 0);
    const std::string head = header_text(&info, "Tom's <b>&", "say \"hi\" & <go>");
    EXPECT_TRUE(contains(head, "  <title>Tom&#39;s &lt;b&gt;&amp; " + kDash +
                                   " A&amp;B &lt;Notes&gt;</title>\n"));
    // Also catches double escaping: "<" must become "&lt;", whereas escaping the result again
    // would give "&amp;lt;".
    EXPECT_TRUE(contains(head, "    <span>A&amp;B &lt;Notes&gt;</span>\n"));
    EXPECT_TRUE(contains(head, "value=\"say &quot;hi&quot; &amp; &lt;go&gt;\" required>\n"));
    EXPECT_FALSE(contains(head, "<b>"));
    EXPECT_FALSE(contains(head, "<Notes>"));

    const std::string foot = footer_text(&info);
    EXPECT_TRUE(contains(foot, "  <p style=\"margin-top:4px; font-size:0.8rem; "
                               "color:var(--text-secondary);\">Source: "
                               "/data/&lt;x&gt;&amp;&#39;y&#39;</p>\n"));
}

/* ---- Stylesheet and logo --------------------------------------------------------------------- */

std::string style_of(const std::string &head)
{
    // The returned piece starts with the opening tag's line and stops before the closing one. It
    // is empty when either is missing or they are in the wrong order. Offsets found in it count
    // from that opening line, not from the page start.
    const size_t a = head.find("  <style>\n");
    const size_t b = head.find("  </style>\n");
    if (a == std::string::npos || b == std::string::npos || b < a)
        return "";
    return head.substr(a, b - a);
}

TEST(WikiSkin, StylesheetShape)
{
    const std::string style = style_of(header_text(nullptr, nullptr, nullptr));
    ASSERT_FALSE(style.empty());
    /* light scheme, then the dark scheme, then the rules, then the narrow-screen block */
    const size_t light = style.find("--text-primary: #202122;");
    const size_t dark_block = style.find("@media (prefers-color-scheme: dark) {");
    const size_t dark = style.find("--text-primary: #f0f0f0;");
    const size_t first_rule = style.find("    * { box-sizing: border-box; margin: 0; padding: 0; }");
    const size_t narrow = style.find("@media (max-width: 768px) {");
    // These checks must come before the comparisons: npos is the largest size_t, so a missing last
    // part would otherwise pass as coming after everything else.
    ASSERT_NE(light, std::string::npos);
    ASSERT_NE(dark_block, std::string::npos);
    ASSERT_NE(dark, std::string::npos);
    ASSERT_NE(first_rule, std::string::npos);
    ASSERT_NE(narrow, std::string::npos);
    EXPECT_LT(light, dark_block);
    EXPECT_LT(dark_block, dark);
    EXPECT_LT(dark, first_rule);
    EXPECT_LT(first_rule, narrow);

    /* every custom property of both schemes */
    const char *props[][3] = {
        {"--bg-primary", "#ffffff", "#1a1a1a"},   {"--bg-secondary", "#f8f9fa", "#121212"},
        {"--bg-card", "#ffffff", "#242424"},      {"--border-color", "#a2a9b1", "#404040"},
        {"--border-light", "#eaecf0", "#2d2d2d"}, {"--text-primary", "#202122", "#f0f0f0"},
        {"--text-secondary", "#54595d", "#a0a0a0"}, {"--link-color", "#36c", "#69a9ff"},
        {"--link-hover", "#23527c", "#99c7ff"},   {"--header-bg", "#eaecf0", "#242424"},
    };
    for (const auto &p : props) {
        // Six spaces also match the tail of an eight-space indent, so the position before
        // dark_block, not the indent, is what proves that the value belongs to the light scheme.
        const size_t l = style.find(std::string("      ") + p[0] + ": " + p[1] + ";\n");
        // The dark value must lie between the start of the dark block and the first general rule.
        const size_t d = style.find(std::string("        ") + p[0] + ": " + p[2] + ";\n");
        EXPECT_TRUE(l != std::string::npos && l < dark_block) << p[0];
        EXPECT_TRUE(d != std::string::npos && d > dark_block && d < first_rule) << p[0];
    }

    /* selectors in the order of the rules, and every declaration list ends with ";" */
    const char *selectors[] = {
        "*", "body", "header", ".header-logo", ".header-logo svg", ".search-box",
        ".search-input", ".search-btn", ".nav-links", ".nav-links a", ".nav-links a:hover",
        ".main-layout", ".sidebar", ".sidebar-section", ".sidebar-section h3",
        ".sidebar-section ul", ".sidebar-section a", ".sidebar-section a:hover", ".content",
        ".content h1.firstHeading", ".content h2", ".content h3", ".content p",
        ".content ul, .content ol", ".content a", ".content a:hover",
        ".content a.search-btn", ".content img", ".content blockquote",
        ".content blockquote > :last-child",
        ".wiki-badge", ".wiki-code", "footer",
    };
    // first_rule is the offset of the four spaces before "*", one past the newline that the search
    // pattern begins with; hence the from - 1 below.
    size_t from = first_rule;
    for (const char *sel : selectors) {
        // The newline with four spaces and the closing " { " make this a match of the whole
        // selector: ".content" cannot match ".content h2", and the six-space rules of the narrow
        // block do not count.
        const size_t at = style.find(std::string("\n    ") + sel + " { ", from - 1);
        ASSERT_NE(at, std::string::npos) << sel;
        EXPECT_LT(at, narrow) << sel;
        // at is the matched newline, so the next search starts at at + 1 and must find a later
        // rule. With first_rule at 500, the search starts at 499, matches there, sets from to 501
        // and resumes at 500.
        from = at + 2;
    }
    /* innermost blocks only: a media block's own closing brace follows an inner one */
    size_t open_at = std::string::npos;
    for (size_t i = 0; i < style.size(); ++i) {
        if (style[i] == '{') {
            open_at = i;
        } else if (style[i] == '}' && open_at != std::string::npos) {
            std::string decls = style.substr(open_at + 1, i - open_at - 1);
            // The cast matters because isspace is undefined for negative char values.
            while (!decls.empty() && std::isspace(static_cast<unsigned char>(decls.back())))
                decls.pop_back();
            EXPECT_FALSE(decls.empty());
            // EXPECT_FALSE does not stop the test, and back() on an empty string is undefined, so
            // the check is repeated as a condition.
            if (!decls.empty()) {
                EXPECT_EQ(decls.back(), ';') << style.substr(open_at, i - open_at + 1);
            }
            open_at = std::string::npos;
        }
    }
    EXPECT_TRUE(contains(style, "    .header-logo svg { fill: var(--text-primary); }\n"));
    // Cut at the media query, so the general rules for the same selectors cannot satisfy this
    // check.
    EXPECT_TRUE(contains(style.substr(narrow),
                         "      .main-layout { flex-direction: column; padding: 10px; gap: 15px; }\n"
                         "      .sidebar { width: 100%; }\n"
                         "      .content { padding: 14px; }\n"
                         "    }\n"));
}

TEST(WikiSkin, LogoIsOneUncolouredGlobePath)
{
    const auto lines = lines_of(header_text(nullptr, nullptr, nullptr));
    // With no page_info the home link is empty, so this is the exact text of the logo's opening
    // line.
    const long at = find_line(lines, "  <a href=\"\" class=\"header-logo\">", 0);
    ASSERT_GE(at, 0);
    // The drawing is expected on the line directly after the link opens, all on that one line.
    const std::string logo = lines[static_cast<size_t>(at) + 1];
    const std::string prefix = "    <svg width=\"28\" height=\"28\" viewBox=\"0 0 24 24\">"
                               "<path fill-rule=\"evenodd\" d=\"";
    const std::string suffix = "\"/></svg>";
    ASSERT_EQ(logo.rfind(prefix, 0), 0u) << logo;
    // Strictly longer than both ends together, so the subtractions below cannot wrap and at least
    // one character of path data is left.
    ASSERT_GT(logo.size(), prefix.size() + suffix.size());
    ASSERT_EQ(logo.substr(logo.size() - suffix.size()), suffix) << logo;
    const std::string d = logo.substr(prefix.size(), logo.size() - prefix.size() - suffix.size());
    EXPECT_EQ(d.find('"'), std::string::npos) << "one path, one attribute value";
    /* the disc first (radius 10 about the centre), then closed land outlines cut out of it */
    EXPECT_EQ(d.rfind("M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20z", 0), 0u);
    // The disc and at least two outlines. Under the even-odd rule an area inside both the disc and
    // one outline is left unfilled, so the land shows as holes.
    EXPECT_GE(std::count(d.begin(), d.end(), 'M'), 3);
    EXPECT_EQ(std::count(d.begin(), d.end(), 'M'), std::count(d.begin(), d.end(), 'z'));
    // The prefix's "fill-rule=" does not match, since "fill=" needs the equals sign straight after
    // the word.
    EXPECT_FALSE(contains(logo, "fill=")) << "the stylesheet gives the colour";
    EXPECT_FALSE(contains(logo, "stroke"));
}

/* ---- Streams --------------------------------------------------------------------------------- */

TEST(WikiSkin, NullStreamIsStandardOutputAndFooterFlushes)
{
    page_info info = make_info("Site", "/p", 3, 1);
    // The expected page comes from memory streams, so the child's output is compared with what the
    // same calls write to an explicit stream.
    const std::string want = header_text(&info, "T", "q") + footer_text(&info);
    /* the child leaves without flushing: the footer's own flush must carry the whole page */
    auto run = run_in_child(
        [&] {
            // Output to a pipe is normally held in the stdio buffer, so the header may still be
            // waiting there when the footer is called. The child ends with _exit, which drops
            // unflushed bytes; a footer without a flush would lose them.
            wiki_skin_header(nullptr, &info, "T", "q");
            wiki_skin_footer(nullptr, &info);
        },
        false);
    EXPECT_EQ(run.out, want);
}

/* ---- Well-formed page ------------------------------------------------------------------------ */

/* Checks that every non-void element is closed in order; returns "" or the first problem. */
std::string nesting_problem(const std::string &html)
{
    // These elements have no closing tag in HTML, so pushing them would leave them open for ever.
    const char *void_elements[] = {"meta", "input", "br", "img", "hr", "link"};
    // A stack of open element names, innermost last; a closing tag must match the top.
    std::vector<std::string> open;
    for (size_t lt = html.find('<'); lt != std::string::npos; lt = html.find('<', lt + 1)) {
        // The first ">" ends the tag, so attribute values must not contain a raw one. The ">" in
        // the stylesheet's blockquote selector does no harm, because the scan looks for "<" first.
        const size_t gt = html.find('>', lt);
        if (gt == std::string::npos)
            return "unterminated tag";
        size_t p = lt + 1;
        const bool closing = html[p] == '/';
        if (closing)
            ++p;
        size_t end = p;
        // Letters and digits make the name, so "h1" stays whole and attributes are left out.
        while (end < gt && std::isalnum(static_cast<unsigned char>(html[end])))
            ++end;
        const std::string name = html.substr(p, end - p);
        if (name.empty())
            continue; /* <!DOCTYPE ...> */
        // Covers the logo's path element, which ends in "/>" and so never goes on the stack.
        const bool self_closed = html[gt - 1] == '/';
        if (self_closed || std::find(std::begin(void_elements), std::end(void_elements), name) !=
                               std::end(void_elements))
            continue;
        if (!closing) {
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            return "unexpected </" + name + "> with <" + (open.empty() ? "" : open.back()) +
                   "> open";
        } else {
            open.pop_back();
        }
    }
    // Names the innermost element still open, the last one that was pushed.
    return open.empty() ? "" : "<" + open.back() + "> never closed";
}

TEST(WikiSkin, PageNestsProperlyAroundContent)
{
    page_info archive = make_info("W", "/s", 5, 1);
    page_info notes = make_info("", "", 0, 0);
    // The casts give the list one element type; nullptr and the two addresses would otherwise not
    // agree on one.
    for (const page_info *info : {static_cast<const page_info *>(nullptr),
                                  static_cast<const page_info *>(&archive),
                                  static_cast<const page_info *>(&notes)}) {
        const std::string page =
            header_text(info, "<T>", "\"q\"") +
            "<h1 class=\"firstHeading\">T</h1>\n<div><p>body</p></div>\n" + footer_text(info);
        EXPECT_EQ(nesting_problem(page), "");
        // Equal counts mean that the last line ends in a newline too: "a\nb" has one newline but
        // two lines.
        EXPECT_EQ(std::count(page.begin(), page.end(), '\n'),
                  static_cast<long>(lines_of(page).size()));
    }
    /* the checker itself notices a stray closing tag */
    EXPECT_NE(nesting_problem("<main><div></main></div>"), "");
}

} // namespace

// The link needs both an address and a type: the last two cases leave out one of them and expect
// no link. The second case checks that a quote and an ampersand in the address are escaped inside
// the attribute.
TEST(WikiSkin, FeedIsAnnouncedInTheHeadOnlyWhenGiven)
{
    page_info info = {};
    const struct {
        const char *href;
        const char *type;
        const char *link; /* expected in the head, or null for none */
    } cases[] = {
        {"/lib/catalog", "application/atom+xml", "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"/lib/catalog\">"},
        {"/a\"b&c", "application/atom+xml", "href=\"/a&quot;b&amp;c\">"},
        {nullptr, "application/atom+xml", nullptr},
        {"/lib/catalog", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const std::string page = stream_text([&](FILE *f) {
            wiki_skin_header_with_feed(f, &info, "T", "", c.href, c.type);
        });
        const size_t head_end = page.find("</head>");
        // Fatal, because head_end is the limit for the link's position, and npos would let a link
        // anywhere in the page pass.
        ASSERT_NE(std::string::npos, head_end);
        const size_t link = page.find("rel=\"alternate\"");
        if (!c.link) {
            EXPECT_EQ(std::string::npos, link);
            // With no feed, the output must equal that of the plain header call byte for byte, not
            // merely lack the link.
            EXPECT_EQ(stream_text([&](FILE *f) { wiki_skin_header(f, &info, "T", ""); }), page);
            continue;
        }
        const size_t at = page.find(c.link);
        EXPECT_NE(std::string::npos, at) << page.substr(0, head_end);
        EXPECT_LT(at, head_end);
    }
}

/* In a library: its own pages name it (links, placeholder, badge and name, no source badge); a
** book's page adds the way back to the library's home and is otherwise the book's own frame. */
TEST(WikiSkin, LibraryPagesAndBooksOfALibrary)
{
    page_info plain = make_info("", "", 7, 1);
    plain.links = {"/lib/", "/lib/search", "/lib/random"};
    const std::string base = header_text(&plain, "T", "q");

    // A copy of the plain archive page, so that library_home is the one difference between the two
    // headers compared below.
    page_info book = plain;
    snprintf(book.library_home, sizeof book.library_home, "%s", "/<&>/");
    const std::string in_book = header_text(&book, "T", "q");
    /* Exactly the plain frame with the two pieces that lead back. */
    const std::string nav = "    <a href=\"/&lt;&amp;&gt;/\">Library</a>\n";
    // The "&larr;" is fixed markup and must stay an entity, while the address beside it is
    // escaped.
    const std::string side = "    <div class=\"sidebar-section\">\n      <h3>Library</h3>\n      <ul>\n"
                             "        <li><a href=\"/&lt;&amp;&gt;/\">&larr; All books</a></li>\n"
                             "      </ul>\n    </div>\n";
    // The expected page is the plain one with two insertions. Each position is looked up just
    // before use, since the first insertion shifts what follows it. Comparing whole strings then
    // shows that nothing else changed, such as the badge or the search placeholder.
    std::string expected = base;
    expected.insert(expected.find("    <a href=\"/lib/\">Home</a>"), nav);
    expected.insert(expected.find("    <div class=\"sidebar-section\">\n      <h3>Navigation"), side);
    EXPECT_EQ(expected, in_book);

    // is_archive is 0 here, as on a notes page, so library_name alone has to switch the wording
    // and the badge.
    page_info library = make_info("", "", 0, 0);
    library.links = plain.links;
    snprintf(library.library_name, sizeof library.library_name, "%s", "My <books>");
    const std::string own = header_text(&library, "Library", "");
    expect_lines_in_order(own, {
        "    <input type=\"text\" name=\"q\" class=\"search-input\" placeholder=\"Search the library...\" value=\"\" required>",
        "        <li><a href=\"/lib/\">All Books</a></li>",
        "        <li><a href=\"/lib/random\">Random Page</a></li>",
        "      <h3>Library</h3>",
        "        <li><span class=\"wiki-badge\" style=\"background:#7a4ab8;\">Library</span></li>",
        "        <li style=\"margin-top:6px; color:var(--text-secondary);\">My &lt;books&gt;</li>",
        "      </ul>",
        "  <main class=\"content\">",
    });
    // The library wording must replace the usual labels, not appear beside them; the ordered check
    // above ignores extra lines and would not notice.
    for (const char *unwanted : {"Markdown Notes", "ZIM Archive", "Main Page", "All Articles", "Offline Archive"})
        EXPECT_FALSE(contains(own, unwanted)) << unwanted;
}
