/*
** fulltext_fixture.cpp — the known pages of the full-text tests and their archive.
*/
#include "tests/support/fulltext_fixture.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/fulltext_index.h"

namespace wt {

namespace {

// Builds the fixture site once and carries it through to a finished archive. The same page list
// feeds both the indexer and the HTML items, so paths and titles found in the index match entries
// in the archive. The index has to be finished before the items are put together, because its
// bytes become one of them. Changing a page's words can change which pages match and how they rank
// in tests that search this site.
std::vector<FixturePage> make_pages() {
    std::vector<FixturePage> pages = {
        /* A title that only contains the word, and many mentions: loses to the exact title. */
        {"tutorial/classes.html", "9. Classes",
         "Classes provide a means of bundling data and functionality together. Creating a new "
         "class creates a new type of object. Classes, classes and more classes."},
        {"glossary/classes.html", "Classes", "See the tutorial chapter about them."},
        {"library/vector.html", "std::vector",
         "A vector is a sequence container that encapsulates dynamic size arrays."},
        {"tutorial/index.html", "The Python Tutorial",
         "Python is an easy to learn, powerful programming language. This tutorial introduces "
         "the reader informally to the basic concepts of the language. Contents: Whetting Your "
         "Appetite, Using the Interpreter, An Informal Introduction, More Control Flow Tools, "
         "Data Structures, Modules, Input and Output, Errors and Exceptions, Classes, A Brief "
         "Tour of the Standard Library, Virtual Environments and Packages, What Now, Interactive "
         "Input Editing and History Substitution, Floating Point Arithmetic, Appendix."},
        /* Says the tutorial's name more often than the tutorial does, but not in its title. */
        {"tutorial/venv.html", "12. Virtual Environments",
         "Python » The Python Tutorial » 12. Virtual Environments. Part of the Python Tutorial: "
         "python tutorial readers learn python venv; the python tutorial explains it."},
        {"ru/glava.html", "Глава первая", "Глава о начале пути. Первая глава книги."},
        {"sport/marathon.html", "Marathon", "She was running every morning before work."},
        {"animals/fox.html", "Fox facts", "The quick brown fox jumps over the lazy dog."},
        {"animals/other-fox.html", "Another fox", "A fox that is brown and very quick indeed."},
        {"unsafe/markup.html", "Markup in text",
         "Shown as text: <script>alert(1)</script> & \"quotes\" in a zebra page."},
    };
    // One page with 300 distinct words, vocab0 to vocab299, each occurring once in its text.
    std::string vocabulary;
    for (int i = 0; i < 300; ++i) vocabulary += "vocab" + std::to_string(i) + " ";
    pages.push_back({"misc/vocabulary.html", "Vocabulary list", vocabulary});
    // The text is identical on each filler page; only the number in path and title differs. With
    // kFillerPages at 45 they run from page0 to page44, and the site has 10 + 1 + 45 = 56 pages.
    for (int i = 0; i < kFillerPages; ++i)
        pages.push_back({"filler/page" + std::to_string(i) + ".html",
                         "Filler page " + std::to_string(i), "Some filler words for paging."});
    return pages;
}

} // namespace

const std::vector<FixturePage> &fulltext_pages() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<FixturePage> pages = make_pages();
    return pages;
}

// The order is fixed: begin, add_page for each page, then finish, which hands over the bytes.
// EXPECT is used since a fatal ASSERT cannot return from a function with a result; after a failure
// the remaining steps still run and the caller gets whatever index then holds.
std::string build_index(const std::string &work_dir, const std::vector<FixturePage> &pages,
                        const std::string &language) {
    pw::FulltextIndexer indexer;
    std::string error;
    std::string index;
    EXPECT_TRUE(indexer.begin(work_dir, language, &error)) << error;
    for (const auto &p : pages) EXPECT_TRUE(indexer.add_page(p.path, p.title, p.heading, p.text, &error)) << error;
    EXPECT_TRUE(indexer.finish(&index, &error)) << error;
    return index;
}

std::vector<zw::Item> fulltext_items(const std::string &index) {
    std::vector<zw::Item> items;
    // The page title serves as both the entry's title and the HTML title. The heading is given to
    // the indexer but not written into the HTML.
    for (const auto &p : fulltext_pages())
        items.push_back(article('C', p.path, p.title,
                                "<html><head><title>" + p.title + "</title></head><body><p>" +
                                    p.text + "</p></body></html>"));
    // This page is not in fulltext_pages, so an index built from that list does not cover it.
    items.push_back(article('C', "index.html", "Welcome", "<p>Welcome</p>"));
    // An empty index gives the same site without full-text search: 57 items instead of 58.
    if (!index.empty()) items.push_back(pw::fulltext_item(index));
    return items;
}

void write_fulltext_archive(const std::string &path, const std::string &work_dir) {
    zw::Options options;
    // Namespace and URL must name the Welcome item added by fulltext_items, not
    // tutorial/index.html.
    options.main_ns = 'C';
    options.main_url = "index.html";
    // Uses build_index's default language, "eng", for the whole site, the Russian page included.
    build_archive(path, fulltext_items(build_index(work_dir, fulltext_pages())), options);
}

} // namespace wt
