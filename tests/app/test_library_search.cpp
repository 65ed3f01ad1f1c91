/*
** test_library_search.cpp — the search across a library: the chosen books' indexes and the
** title matches of a book without one ranked as one list (the page a word names first), paged as
** one; the books a request chooses and how the search server's question carries them; and the
** route "/search" of a library through wiki.cgi and the full-text program it hands over to, or
** alone (title matches only).
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/stat.h>

#include "app/fulltext_search.h"
#include "app/library_search.h"
#include "tests/app/cgi_run.h"
#include "tests/app/library_fixture.h"
#include "tests/archive/reader_fixtures.h"

namespace {

using appt::Request;
using appt::Response;

class LibrarySearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new wt::TempDir;
        ASSERT_EQ(0, mkdir(dir->file("lib").c_str(), 0755));
        libt::write_library(dir->file("lib"), dir->path());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string book(const std::string &name) { return dir->file("lib/" + name + ".zim"); }

    /* "book:path" of every hit, best first. */
    static std::vector<std::string> hits_of(const fulltext_answer &a) {
        std::vector<std::string> out;
        for (const fulltext_hit &h : a.hits) out.push_back(std::to_string(h.book) + ":" + h.name);
        return out;
    }
    static Response get(const std::string &query, const std::string &mount = "",
                        const std::string &program = "") {
        Request req;
        req.program = program;
        req.path_info = "/search";
        req.query = query;
        req.cwd = dir->path();
        req.env["WIKI_PATH"] = "lib";
        if (!mount.empty()) {
            req.env["SCRIPT_NAME"] = mount;
            req.env["REQUEST_URI"] = mount + "/search?" + query;
        }
        Response r = appt::run_cgi(req);
        EXPECT_EQ(0, r.exit_status);
        EXPECT_EQ(200, r.status) << query;
        return r;
    }
    static wt::TempDir *dir;
};
wt::TempDir *LibrarySearch::dir = nullptr;

/* One ranking over the indexed books and the title matches of the book without an index: the
** page the word names first whichever book holds it, a title match placed by the same weights,
** and, without the title matches, that book passed over. */
TEST_F(LibrarySearch, TitleMatchesOfABookWithoutIndexRankWithTheIndexedPages) {
    rf::Archive ref = rf::open(book("ref")), notebook = rf::open(book("notebook")),
                physics = rf::open(book("physics"));
    zim_archive *const books[] = {ref.get(), notebook.get(), physics.get()};
    const struct {
        const char *query;
        std::string first;
        std::vector<std::string> among; /* further hits that must be there */
        size_t total;
    } cases[] = {
        {"vector", "0:std/vector.html", {"1:graphics.html", "2:vectors.html"}, 5},
        {"graphics", "1:graphics.html", {}, 1},
        {"boats", "2:boats.html", {}, 1}, /* "Harbour" holds the word in its text, not its title */
        {"harbour", "1:harbour.html", {}, 1},
        {"std::vector", "0:std/vector.html", {}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        fulltext_answer a;
        fulltext_search_many(books, 3, c.query, 0, &a, true);
        ASSERT_EQ(fulltext_status::answered, a.status);
        EXPECT_EQ(std::vector<size_t>{1}, a.unindexed);
        const std::vector<std::string> hits = hits_of(a);
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(c.first, hits[0]);
        for (const std::string &hit : c.among)
            EXPECT_NE(hits.end(), std::find(hits.begin(), hits.end(), hit)) << hit;
        EXPECT_EQ(c.total, a.total);
        for (size_t i = 1; i < a.hits.size(); ++i) EXPECT_GE(a.hits[i - 1].score, a.hits[i].score);
    }
    /* A title match's snippet is cut from its page. */
    fulltext_answer graphics;
    fulltext_search_many(books, 3, "vector graphics", 0, &graphics, true);
    ASSERT_EQ(1u, graphics.hits.size());
    EXPECT_EQ("Vector graphics", graphics.hits[0].title);
    EXPECT_NE(std::string::npos, graphics.hits[0].snippet.find("curves")) << graphics.hits[0].snippet;

    /* Without the title matches the book without an index adds nothing. */
    fulltext_answer alone;
    fulltext_search_many(books, 3, "graphics", 0, &alone);
    EXPECT_EQ(0u, alone.total);
}

/* The merged list pages as one: pages of twenty, nothing twice, nothing left out. */
TEST_F(LibrarySearch, RankedAndTitleHitsPageAsOneList) {
    rf::Archive ref = rf::open(book("ref")), notebook = rf::open(book("notebook"));
    zim_archive *const books[] = {ref.get(), notebook.get()};
    const struct {
        size_t start, count;
    } pages[] = {{0, 20}, {20, 15}, {35, 0}};
    std::set<std::string> seen;
    for (const auto &p : pages) {
        SCOPED_TRACE(p.start);
        fulltext_answer a;
        fulltext_search_many(books, 2, "filler", p.start, &a, true);
        EXPECT_EQ(35u, a.total);
        ASSERT_EQ(p.count, a.hits.size());
        for (const std::string &hit : hits_of(a)) EXPECT_TRUE(seen.insert(hit).second) << hit;
    }
    EXPECT_EQ(10, std::count_if(seen.begin(), seen.end(),
                                [](const std::string &h) { return h[0] == '0'; }));
}

/* The books a request chooses, and the same choice read back from the server's question. */
TEST(LibraryChoice, RequestNamesBooksAndTheQuestionCarriesThem) {
    std::vector<library_book> books(3);
    books[0].name = "alpha";
    books[1].name = "beta";
    books[2].name = "gamma"; /* unreadable */
    books[0].readable = books[1].readable = true;
    const struct {
        const char *query;
        std::vector<size_t> chosen;
        std::vector<std::string> unknown;
        bool narrowed;
    } cases[] = {
        {"q=x", {0, 1}, {}, false},
        {"q=x&book=beta", {1}, {}, true},
        {"book=beta&q=x&book=alpha", {0, 1}, {}, true},
        {"q=x&books=alpha,beta", {0, 1}, {}, true},
        {"q=x&book=al%70ha", {0}, {}, true},
        {"q=x&book=gamma", {}, {"gamma"}, true},
        {"q=x&book=nope&book=alpha&book=nope", {0}, {"nope"}, true},
        {"q=x&book=a%2Fb", {}, {"a/b"}, true},
        {"q=x&notbook=alpha&xbook=beta", {0, 1}, {}, false},
        {"q=x&book=&books=", {0, 1}, {}, false},
        {"q=x&book=&book=beta", {1}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        const std::string query = std::string("QUERY_STRING=") + c.query;
        char *env[] = {const_cast<char *>(query.c_str()), nullptr};
        const cgi_request req = {env, stdout};
        const library_choice choice = library_choice_from_request(&req, books);
        EXPECT_EQ(c.chosen, choice.books);
        EXPECT_EQ(c.unknown, choice.unknown);
        EXPECT_EQ(c.narrowed, choice.narrowed);
        const library_choice back =
            library_choice_from_field(library_choice_field(choice, books).c_str(), books);
        EXPECT_EQ(c.chosen, back.books);
        EXPECT_EQ(c.narrowed, back.narrowed);
        EXPECT_EQ(c.unknown.size(), back.unknown.size());
    }
}

/* The route through wiki.cgi and the full-text program beside it: ranked across the books, each
** hit naming its book and linking under its prefix (and the mount), narrowed by "book", paged,
** the empty query and unknown books answered plainly. */
TEST_F(LibrarySearch, RouteRanksAcrossTheBooksNarrowsAndPages) {
    const Response all = get("q=vector&format=json");
    EXPECT_EQ("ref std::vector - reference /ref/wiki/std/vector.html",
              appt::json_eval(all.body, "' '.join([d['results'][0][k] for k in ('book', 'title', 'url')])"))
        << all.body;
    EXPECT_EQ("notebook,physics,ref",
              appt::json_eval(all.body, "','.join(sorted(set(h['book'] for h in d['results'])))"));
    EXPECT_EQ("notebook,physics,ref", appt::json_eval(all.body, "','.join(d['books'])"));

    const struct {
        const char *query;
        const char *books;  /* the books of the hits */
        const char *counts; /* count/total/start */
    } cases[] = {
        {"q=vector&book=physics&book=notebook&format=json", "notebook,physics", "2/2/0"},
        {"q=vector&book=notebook&format=json", "notebook", "1/1/0"},  /* titles alone */
        {"q=filler&format=json&start=20", "notebook,ref", "15/35/20"},
        {"q=filler&book=notebook&format=json&start=20", "notebook", "5/25/20"},
        {"q=&format=json", "", "0/0/0"},
        {"q=vector&book=nothing&format=json", "", "0/0/0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        const Response r = get(c.query);
        EXPECT_EQ(c.books, appt::json_eval(r.body, "','.join(sorted(set(h['book'] for h in d['results'])))"))
            << r.body;
        EXPECT_EQ(c.counts, appt::json_eval(r.body, "'%d/%d/%d' % (d['count'], d['total'], d['start'])"));
    }
    EXPECT_TRUE(get("q=vector&book=nothing&format=json").has("\"error\": \"This library has no book called 'nothing'.\""));

    /* The HTML page under a mount: links inside each book's prefix, the narrowing form, the
    ** pager keeping the chosen books. */
    const Response html = get("q=vector&book=notebook&book=ref", "/offline");
    for (const char *expected :
         {"href=\"/offline/ref/wiki/std/vector.html\"", "href=\"/offline/notebook/wiki/graphics.html\"",
          "<form class=\"library-books\" action=\"/offline/search\" method=\"get\"",
          "name=\"book\" value=\"notebook\" checked>", "name=\"book\" value=\"physics\">"})
        EXPECT_TRUE(html.has(expected)) << expected << "\n" << html.body;
    EXPECT_FALSE(html.has("/offline/physics/wiki/")) << html.body;
    const Response paged = get("q=filler&book=notebook&book=ref", "/offline");
    EXPECT_TRUE(paged.has("href=\"/offline/search?q=filler&amp;book=notebook&amp;book=ref&amp;start=20\""))
        << paged.body;
}

/* wiki.cgi with nothing to hand over to (no full-text program beside it, no server) answers the
** title matches of every chosen book itself. */
TEST_F(LibrarySearch, AloneTheTitleMatchesAnswer) {
    ASSERT_EQ(0, mkdir(dir->file("alone").c_str(), 0755));
    wt::write_file(dir->file("alone/wiki.cgi"), wt::read_file(appt::cgi_path()));
    ASSERT_EQ(0, chmod(dir->file("alone/wiki.cgi").c_str(), 0755));
    /* Titles beginning with the word: ref's "std::vector" pages do not. */
    const Response r = get("q=vector&format=json", "", dir->file("alone/wiki.cgi"));
    EXPECT_EQ("notebook,physics",
              appt::json_eval(r.body, "','.join(sorted(set(h['book'] for h in d['results'])))"))
        << r.body;
    EXPECT_EQ("0.0", appt::json_eval(r.body, "max(h['score'] for h in d['results'])"));
}

} // namespace
