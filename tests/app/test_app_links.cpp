/*
** test_app_links.cpp — how the application turns the names the reader and the notes library
** give into links and words: the article href (encoded), the raw URL of JSON bodies, and the
** snippet of an archive title-search hit cut to its field.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/app_common.h"
#include "tests/web/web_capture.h"

namespace {

using webtest::stream_text;

TEST(ArticleLinks, HrefEncodesTheNameJsonKeepsItRaw)
{
    struct Case {
        const char *name;
        const char *href;
        const char *json;
    } cases[] = {
        {"Main_Page", "/wiki/Main_Page", "/wiki/Main_Page"},
        {"C#_tips?", "/wiki/C%23_tips%3F", "/wiki/C#_tips?"},
        {"dir/page \"q\".html", "/wiki/dir/page%20%22q%22.html", "/wiki/dir/page \\\"q\\\".html"},
        {"", "/wiki/", "/wiki/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.href, stream_text([&](FILE *f) { wiki_write_article_href(f, c.name); }));
        EXPECT_EQ(c.json, stream_text([&](FILE *f) { wiki_write_article_url_json(f, c.name); }));
    }
    EXPECT_EQ("", stream_text([](FILE *f) { wiki_write_article_href(f, nullptr); }));
    /* A full-text hit's stored link reaches the same href as its name. */
    EXPECT_EQ("/wiki/C%23_tips%3F",
              stream_text([](FILE *f) { wiki_write_stored_link(f, "/wiki/C#_tips?"); }));
}

TEST(ArchiveHits, SnippetNamesTheTitleAndIsCutToItsField)
{
    search_result hits[2];
    std::memset(hits, 0, sizeof hits);
    std::strcpy(hits[0].title, "Albert Einstein");
    const std::string long_title(SEARCH_FIELD_SIZE - 1, 'T');
    std::strcpy(hits[1].title, long_title.c_str());
    wiki_describe_archive_hits(hits, 2);
    EXPECT_STREQ(hits[0].snippet, "Wikipedia article for Albert Einstein");
    const std::string words = "Wikipedia article for ";
    EXPECT_EQ(hits[1].snippet, words + long_title.substr(0, SEARCH_FIELD_SIZE - 1 - words.size()));
    wiki_describe_archive_hits(nullptr, 3); /* nothing to describe */
}

} // namespace
