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
        ASSERT_EQ(0, mkdir(dir->file("withnotes").c_str(), 0755));
        libt::write_library(dir->file("withnotes"), dir->path());
        libt::write_notes(dir->file("withnotes"));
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
                        const std::string &program = "", const std::string &folder = "lib") {
        Request req;
        req.program = program;
        req.path_info = "/search";
        req.query = query;
        req.cwd = dir->path();
        req.env["WIKI_PATH"] = folder;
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

/* Pages a search of their own found (a library's notes) rank with the indexed pages by the same
** weights; one the query's words do not match is still a hit, after every weighted one. */
TEST_F(LibrarySearch, ListedPagesRankWithTheIndexedPages) {
    rf::Archive ref = rf::open(book("ref")), physics = rf::open(book("physics"));
    zim_archive *const books[] = {ref.get(), physics.get()};
    fulltext_listed listed;
    listed.book = 2;
    listed.pages = {{"Vector field", "Vector field", "A vector field gives every point a vector."},
                    {"log/Harbour log", "Harbour log", "The wind drew vectors on the water."},
                    {"log/Sector map", "Sector map", "The bay in sectors."}};
    const struct {
        const char *query;
        std::vector<std::string> order; /* the hits expected, in this order (a prefix of them) */
        size_t total;
    } cases[] = {
        /* The page the word names first, then the note titled by it above the member pages. */
        {"vector", {"0:std/vector.html", "2:Vector field"}, 7},
        {"vector field", {"2:Vector field"}, 3},
        {"harbour", {"2:log/Harbour log"}, 3},
        /* Found by the notes' own rules only ("ector" inside words): after the weighted hits. */
        {"ector", {"2:Vector field", "2:log/Harbour log", "2:log/Sector map"}, 3},
        {"boats", {"1:boats.html"}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        fulltext_answer a;
        fulltext_search_many(books, 2, c.query, 0, &a, true, &listed);
        ASSERT_EQ(fulltext_status::answered, a.status);
        const std::vector<std::string> hits = hits_of(a);
        ASSERT_GE(hits.size(), c.order.size());
        EXPECT_EQ(c.order, std::vector<std::string>(hits.begin(), hits.begin() + c.order.size()));
        EXPECT_EQ(c.total, a.total);
        for (size_t i = 1; i < a.hits.size(); ++i) EXPECT_GE(a.hits[i - 1].score, a.hits[i].score);
    }
    /* A note's snippet is cut from its text, the words marked; one not matched weighs nothing. */
    fulltext_answer harbour;
    fulltext_search_many(books, 2, "wind", 0, &harbour, true, &listed);
    ASSERT_EQ(3u, harbour.hits.size());
    EXPECT_EQ("Harbour log", harbour.hits[0].title);
    EXPECT_NE(std::string::npos, harbour.hits[0].snippet.find("<b>wind</b>")) << harbour.hits[0].snippet;
    EXPECT_GT(harbour.hits[0].score, 0);
    EXPECT_EQ(0, harbour.hits[2].score);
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
          "name=\"book\" value=\"notebook\" checked>", "name=\"book\" value=\"physics\">",
          ".library-books { color-scheme: light dark; }"})
        EXPECT_TRUE(html.has(expected)) << expected << "\n" << html.body;
    EXPECT_FALSE(html.has("/offline/physics/wiki/")) << html.body;
    const Response paged = get("q=filler&book=notebook&book=ref", "/offline");
    EXPECT_TRUE(paged.has("href=\"/offline/search?q=filler&amp;book=notebook&amp;book=ref&amp;start=20\""))
        << paged.body;
}

/* The notes beside the archives are one more book of the search: ranked with the pages through
** the full-text program, narrowed to by "book=notes", paged; their links under "/notes/". */
TEST_F(LibrarySearch, RouteSearchesTheNotesToo) {
    const auto books_of = "','.join(sorted(set(h['book'] for h in d['results'])))";
    const auto counts_of = "'%d/%d/%d' % (d['count'], d['total'], d['start'])";
    const Response all = get("q=vector&format=json", "", "", "withnotes");
    EXPECT_EQ("notebook,notes,physics,ref", appt::json_eval(all.body, books_of)) << all.body;
    EXPECT_EQ("notebook,physics,ref,notes", appt::json_eval(all.body, "','.join(d['books'])"));
    EXPECT_EQ("ref std::vector - reference", appt::json_eval(all.body, "d['results'][0]['book'] + ' ' + d['results'][0]['title']"));
    EXPECT_EQ("notes /notes/wiki/Vector field",
              appt::json_eval(all.body, "[h['book'] + ' ' + h['url'] for h in d['results'] if h['title'] == 'Vector field'][0]"));
    const struct {
        const char *query;
        const char *books, *counts;
    } cases[] = {
        {"q=vector&book=notes&format=json", "notes", "2/2/0"},
        {"q=vector&book=notes&book=physics&format=json", "notes,physics", "3/3/0"},
        {"q=ector&book=notes&format=json", "notes", "3/3/0"},
        {"q=ector&book=notes&format=json&start=2", "notes", "1/3/2"},
        {"q=filler&format=json&start=20", "notebook,ref", "15/35/20"},
        {"q=&book=notes&format=json", "", "0/0/0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        const Response r = get(c.query, "", "", "withnotes");
        EXPECT_EQ(c.books, appt::json_eval(r.body, books_of)) << r.body;
        EXPECT_EQ(c.counts, appt::json_eval(r.body, counts_of));
    }
    /* Ranked with the pages: the notes' hits weigh as the pages do. */
    const Response ranked = get("q=vector&book=notes&book=ref&format=json", "", "", "withnotes");
    EXPECT_EQ("ref notes", appt::json_eval(ranked.body, "d['results'][0]['book'] + ' ' + d['results'][1]['book']"))
        << ranked.body;
    EXPECT_NE("0.0", appt::json_eval(ranked.body, "str([h['score'] for h in d['results'] if h['book'] == 'notes'][0])"));

    const Response html = get("q=vector", "/offline", "", "withnotes");
    for (const char *expected : {"href=\"/offline/notes/wiki/Vector%20field\"",
                                 "href=\"/offline/notes/wiki/log/Harbour%20log\"",
                                 "name=\"book\" value=\"notes\">", "href=\"/offline/notes/\">"})
        EXPECT_TRUE(html.has(expected)) << expected << "\n" << html.body;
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

    /* The notes' hits come last (the notes are the last book), in their own search's order; the
    ** notes alone page as one list. */
    const Response notes = get("q=vector&format=json", "", dir->file("alone/wiki.cgi"), "withnotes");
    EXPECT_EQ("notebook:Vector graphics,physics:Vectors in physics,notes:Vector field,notes:Harbour log",
              appt::json_eval(notes.body, "','.join(h['book'] + ':' + h['title'] for h in d['results'])"))
        << notes.body;
    const Response paged = get("q=ector&book=notes&format=json&start=1", "", dir->file("alone/wiki.cgi"), "withnotes");
    EXPECT_EQ("2/3/1", appt::json_eval(paged.body, "'%d/%d/%d' % (d['count'], d['total'], d['start'])"))
        << paged.body;

    /* A flat folder of notes: its search's snippets, the words marked as the indexes mark them. */
    ASSERT_EQ(0, mkdir(dir->file("flat").c_str(), 0755));
    libt::write_library(dir->file("flat"), dir->path());
    wt::write_file(dir->file("flat/Arrows.md"), "# Arrows\n\nSome <arrows> are vectors too.\n");
    /* Ranked with physics' pages by the program, or listed after its title matches by wiki.cgi. */
    for (const std::string &program : {std::string(), dir->file("alone/wiki.cgi")}) {
        SCOPED_TRACE(program);
        const Response flat = get("q=vectors&book=notes&book=physics&format=json", "", program, "flat");
        const std::string snippet =
            appt::json_eval(flat.body, "[h['snippet'] for h in d['results'] if h['book'] == 'notes'][0]");
        EXPECT_NE(std::string::npos, snippet.find("<b>vectors</b>")) << flat.body;
        EXPECT_EQ(std::string::npos, snippet.find("<arrows>")) << snippet;
    }
}

} // namespace
