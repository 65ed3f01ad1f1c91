/*
** test_library_pages.cpp — the library's home page and JSON list: which books the filter keeps
** (language, words of title, name or description; unreadable books never), every link under the
** base the library is mounted at, and texts escaped.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/library_pages.h"

namespace {

// Builds a readable book without an illustration unless told otherwise. Its texts are copied with
// strcpy into the fixed fields of info, so each must fit with its terminator. The 12 pages and
// 3456 bytes are the same for every book, and the JSON test looks for exactly these numbers.
// Neither path nor file name is set, so the links in the pages can come only from the name.
library_book book(const char *name, const char *title, const char *language,
                  const char *description, bool illustration = false, bool readable = true) {
    library_book b;
    b.name = name;
    std::strcpy(b.info.title, title);
    std::strcpy(b.info.language, language);
    std::strcpy(b.info.description, description);
    std::strcpy(b.info.uuid, "00000000-0000-0000-0000-000000000000");
    b.info.page_count = 12;
    b.info.file_size = 3456;
    b.info.has_illustration = illustration;
    b.readable = readable;
    return b;
}

// One shelf for the tests, built on the first call and handed out by const reference so that no
// test can change it for another. Its books differ on purpose: a title and description with
// characters HTML must escape, a book in two languages, books with and without an illustration,
// and one that is unreadable. The filter cases expect names in this order.
const std::vector<library_book> &shelf() {
    static const std::vector<library_book> books = {
        book("python", "Python <3.11> docs", "eng", "The language & its library", true),
        book("cmake", "CMake reference", "eng", "Build files"),
        book("wiki-fr", "Wikipédia", "fra,eng", "Encyclopédie"),
        book("broken", "", "", "", false, false),
    };
    return books;
}

// Runs a writer that wants a FILE * against a stream in memory and returns what it wrote.
std::string written(const std::function<void(FILE *)> &fn) {
    char *data = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&data, &len);
    fn(f);
    // open_memstream sets data and len only on a flush or close, so the stream is closed before
    // they are read.
    std::fclose(f);
    std::string out(data, len);
    // The buffer belongs to the caller once the stream is closed; out already holds its own copy.
    std::free(data);
    return out;
}

/* The names of the cards shown (not hidden), in page order. */
std::vector<std::string> shown_cards(const std::string &html, const std::string &base) {
    std::vector<std::string> names;
    // The base is looked for exactly as given, so a page that wrote it differently would yield no
    // names.
    const std::string open = "<a class=\"library-card\" href=\"" + base + "/";
    for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
        const size_t end = html.find('>', at);
        const std::string tag = html.substr(at, end - at);
        // The attribute is matched with the quote that ends the one before it, so "hidden" inside
        // a link or class name does not count.
        if (tag.find("\" hidden") != std::string::npos) continue;
        const size_t start = at + open.size();
        // The name runs to the next slash: with base "/offline", the link "/offline/python/" gives
        // "python".
        names.push_back(html.substr(start, html.find('/', start) - start));
    }
    return names;
}

TEST(LibraryPages, FilterKeepsBooksByLanguageAndWords) {
    // "FRA" finds the book listed as "fra,eng", so case is ignored and each language of the list
    // counts. "  REFERENCE   cmake " finds "CMake reference", so spare spaces and the order of the
    // words do not matter either.
    const struct {
        const char *language;
        const char *words;
        std::vector<std::string> shown;
    } cases[] = {
        {"", "", {"python", "cmake", "wiki-fr"}},
        {"eng", "", {"python", "cmake", "wiki-fr"}},
        {"FRA", "", {"wiki-fr"}},
        {"deu", "", {}},
        {"", "cmake", {"cmake"}},
        {"", "  REFERENCE   cmake ", {"cmake"}},
        {"", "library", {"python"}},         /* a word of the description */
        {"", "wiki", {"wiki-fr"}},           /* a word of the name */
        {"", "python cmake", {}},            /* every word must be found */
        {"fra", "python", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.language) + "|" + c.words);
        const library_filter filter{c.language, c.words};
        for (const std::string base : {"", "/off line"}) {
            const std::string html =
                written([&](FILE *f) { library_write_home_html(f, shelf(), filter, base); });
            // A card the filter leaves out may still be in the page, marked hidden; shown_cards
            // skips it.
            EXPECT_EQ(c.shown, shown_cards(html, base));
            /* Unreadable books are never offered. */
            EXPECT_EQ(std::string::npos, html.find("broken"));
        }
        // The same filter asked book by book must agree with the page. The case with neither
        // language nor words shows that an unreadable book is refused even then.
        std::vector<std::string> listed;
        for (const library_book &b : shelf())
            if (library_book_matches(b, filter)) listed.push_back(b.name);
        EXPECT_EQ(c.shown, listed);
    }
}

TEST(LibraryPages, HomeLinksStayUnderTheBaseAndTextsAreEscaped) {
    const std::string html = written(
        [&](FILE *f) { library_write_home_html(f, shelf(), library_filter{}, "/offline"); });
    EXPECT_NE(std::string::npos, html.find("action=\"/offline/\""));
    EXPECT_NE(std::string::npos, html.find("href=\"/offline/catalog\""));
    EXPECT_NE(std::string::npos, html.find("<img src=\"/offline/catalog/python.png\""));
    EXPECT_NE(std::string::npos, html.find("Python &lt;3.11&gt; docs"));
    EXPECT_NE(std::string::npos, html.find("The language &amp; its library"));
    // The escaped title found above does not rule out a raw copy elsewhere in the page, such as in
    // an attribute.
    EXPECT_EQ(std::string::npos, html.find("<3.11>"));
    /* Every href and src leads under the base. */
    for (const char *attr : {"href=\"", "src=\"", "action=\""}) {
        for (size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1)) {
            // Nine characters are the length of "/offline/", so a link to "/catalog" or to another
            // host fails the comparison.
            const std::string value = html.substr(at + std::strlen(attr), 9);
            EXPECT_EQ("/offline/", value) << html.substr(at, 60);
        }
    }
    /* The language picker offers each language once. */
    EXPECT_EQ(std::string::npos, html.find("<option value=\"eng\">eng</option>",
                                           html.find("<option value=\"eng\">eng</option>") + 1));
}

TEST(LibraryPages, JsonListsTheFilteredBooksWithTheirLinks) {
    const std::string json = written([&](FILE *f) {
        library_write_home_json(f, shelf(), library_filter{"eng", "python"}, "/offline");
    });
    EXPECT_NE(std::string::npos, json.find("\"count\": 1,"));
    EXPECT_NE(std::string::npos, json.find("\"name\": \"python\""));
    EXPECT_EQ(std::string::npos, json.find("\"name\": \"cmake\""));
    EXPECT_NE(std::string::npos, json.find("\"home\": \"/offline/python/\""));
    EXPECT_NE(std::string::npos, json.find("\"illustration\": \"/offline/catalog/python.png\""));
    EXPECT_NE(std::string::npos, json.find("\"download\": \"/offline/download/python.zim\""));
    EXPECT_NE(std::string::npos, json.find("\"pages\": 12,"));
    EXPECT_NE(std::string::npos, json.find("\"size\": 3456,"));
    const std::string all =
        written([&](FILE *f) { library_write_home_json(f, shelf(), library_filter{}, ""); });
    // Three of the four books on the shelf: the unreadable one is left out of the count without
    // any filter.
    EXPECT_NE(std::string::npos, all.find("\"count\": 3,"));
    EXPECT_NE(std::string::npos, all.find("\"illustration\": null"));
    // Unlike in the page, "<" and ">" stand unescaped in the JSON.
    EXPECT_NE(std::string::npos, all.find("\"title\": \"Python <3.11> docs\""));
}

/* What a reader of real archives met: packwright writes the title as the description when a site
** has none, and cards repeated it; a book of one page read "1 pages"; the JSON's last member was
** indented as a book's; the form fields were drawn light on the dark scheme's page. */
TEST(LibraryPages, CardsJsonAndFormReadAsMeant) {
    std::vector<library_book> books = {
        book("cpp", "cppreference.com", "eng", "cppreference.com"),
        book("py", "Python", "eng", "The language"),
        book("note", "Notes", "", "One note"),
    };
    // Replaces the 12 pages every built book starts with, to reach the singular.
    books[2].info.page_count = 1;
    const std::string html =
        written([&](FILE *f) { library_write_home_html(f, books, library_filter{}, ""); });
    // Texts that must be in the page and texts that must not. "\xC2\xB7" is the middle dot in
    // UTF-8, between language and page count. The book of one page has no language, so its count
    // must follow the tag's ">" directly, with no dot before it.
    const struct {
        const char *text;
        bool shown;
    } cases[] = {
        {"<span class=\"library-description\">cppreference.com</span>", false},
        {"<span class=\"library-description\">The language</span>", true},
        {"<strong class=\"library-title\">cppreference.com</strong>", true},
        {".library-filter, .library-books { color-scheme: light dark; }", true},
        {"eng \xC2\xB7 12 pages</span>", true},
        {">1 page</span>", true},
        {">1 pages</span>", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.shown, html.find(c.text) != std::string::npos) << c.text << "\n" << html;

    const std::string json =
        written([&](FILE *f) { library_write_home_json(f, books, library_filter{}, "/offline"); });
    const std::string tail = "\n  \"count\": 3,\n  \"catalog\": \"/offline/catalog\"\n}\n";
    // Without this, a shorter output would wrap the unsigned subtraction below and make substr
    // throw.
    ASSERT_GE(json.size(), tail.size());
    EXPECT_EQ(tail, json.substr(json.size() - tail.size())) << json;
}

} // namespace
