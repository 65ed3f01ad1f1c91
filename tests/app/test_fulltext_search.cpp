/*
** test_fulltext_search.cpp — full-text search over the fixture site: which page comes first for
** what people type (exact title, stemming, prefix, non-ASCII case, phrases, spelling), paging,
** snippets, hostile queries, the fallback on archives without a usable index, and the route
** /search through wiki.cgi handing the query to wiki-fulltext.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <xapian.h>

#include "app/fulltext_search.h"
#include "archive/zim_fulltext.h"
#include "tests/app/cgi_run.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/fulltext_fixture.h"
#include "tests/support/test_support.h"
#include "tools/fulltext_index.h"

namespace {

using appt::Request;
using appt::Response;

struct Archives {
    wt::TempDir dir;
    std::string indexed = dir.file("indexed.zim");
    std::string plain = dir.file("plain.zim");     /* the same pages, no index */
    std::string damaged = dir.file("damaged.zim"); /* an index entry of garbage bytes */
    std::string compressed = dir.file("compressed.zim");

    Archives() {
        wt::write_fulltext_archive(indexed, dir.path());
        wt::build_archive(plain, wt::fulltext_items(""));
        wt::build_archive(damaged, wt::fulltext_items(std::string(8192, '\x5a')));
        /* A real index, but in a compressed cluster: it cannot be read in place. */
        std::vector<zw::Item> items =
            wt::fulltext_items(wt::build_index(dir.path(), wt::fulltext_pages()));
        items.back().stored = false;
        wt::build_archive(compressed, items);
    }
};

class FulltextSearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ar = new Archives; }
    static void TearDownTestSuite() {
        delete ar;
        ar = nullptr;
    }
    static Archives *ar;

    static fulltext_answer search(const std::string &archive, const std::string &query,
                                  size_t start = 0) {
        zim_archive *zim = zim_open(archive.c_str());
        EXPECT_NE(nullptr, zim) << archive;
        fulltext_answer answer;
        fulltext_search(zim, query, start, &answer);
        zim_close(zim);
        return answer;
    }
    static Response route(const std::string &archive, const std::string &query) {
        Request req;
        req.path_info = "/search";
        req.query = query;
        req.cwd = ar->dir.path();
        req.env["WIKI_PATH"] = archive;
        Response r = appt::run_cgi(req);
        EXPECT_EQ(0, r.exit_status);
        return r;
    }
};
Archives *FulltextSearchTest::ar = nullptr;

TEST_F(FulltextSearchTest, BestHitForWhatPeopleType) {
    const struct {
        const char *query;
        const char *first_title;
    } cases[] = {
        {"Classes", "Classes"},                 /* exact title before the page that says it more */
        {"classes", "Classes"},                 /* exact title ignoring case */
        {"bundle", "9. Classes"},               /* stemming: bundle ~ bundling */
        {"vector", "std::vector"},              /* a word inside a title and path */
        {"python tutorial", "The Python Tutorial"}, /* the title above a text that repeats it */
        {"the python tutorial", "The Python Tutorial"},
        {"tutor", "The Python Tutorial"},       /* the last word as a prefix */
        {"python tuto", "The Python Tutorial"}, /* ... after a whole word */
        {"глава", "Глава первая"},              /* non-ASCII, lower case finds upper case */
        {"ГЛАВА ПЕРВАЯ", "Глава первая"},
        {"runs", "Marathon"},                   /* stemmed text word */
        {"\"quick brown fox\"", "Fox facts"},
        {"tutorail", "The Python Tutorial"},    /* spelling correction */
        {"zebra", "Markup in text"},
    };
    for (const auto &c : cases) {
        fulltext_answer a = search(ar->indexed, c.query);
        EXPECT_EQ(fulltext_status::answered, a.status) << c.query;
        ASSERT_FALSE(a.hits.empty()) << c.query;
        EXPECT_EQ(c.first_title, a.hits[0].title) << c.query;
        EXPECT_GE(a.total, a.hits.size()) << c.query;
    }
}

/* Real sites add their name to every title and write long chapters: a query that names a page
** must still find it first, above short pages that mention the word in a longer title, and the
** site's name in every title must not make every page a title match. */
TEST_F(FulltextSearchTest, PagesNamedByTheQueryRankFirstOnADecoratedSite) {
    std::string chapter = "Classes provide a means of bundling data and functionality. ";
    for (int i = 0; i < 60; ++i)
        chapter += "A class statement defines instances, methods, scopes and namespaces " +
                   std::to_string(i) + ". Classes and class objects. ";
    const std::vector<wt::FixturePage> pages = {
        {"tutorial/classes.html", "9. Classes \xE2\x80\x94 Python 3 documentation", chapter,
         "9. Classes"},
        {"library/code.html", "code \xE2\x80\x94 Interpreter base classes \xE2\x80\x94 Python 3 documentation",
         "Two classes are included.", "code \xE2\x80\x94 Interpreter base classes"},
        {"library/abc.html", "abc \xE2\x80\x94 Abstract Base Classes \xE2\x80\x94 Python 3 documentation",
         "Abstract base classes.", "abc \xE2\x80\x94 Abstract Base Classes"},
        {"library/numbers.html", "numbers \xE2\x80\x94 Numeric abstract base classes \xE2\x80\x94 Python 3 documentation",
         "Numeric classes.", "numbers \xE2\x80\x94 Numeric abstract base classes"},
        {"library/errors.html", "email.errors: Exception and Defect classes \xE2\x80\x94 Python 3 documentation",
         "Exception classes.", "email.errors: Exception and Defect classes"},
        {"tutorial/index.html", "The Python Tutorial \xE2\x80\x94 Python 3 documentation",
         "Python is an easy to learn language. This tutorial introduces it. " + chapter,
         "The Python Tutorial"},
        {"howto/argparse.html", "Argparse Tutorial \xE2\x80\x94 Python 3 documentation",
         "This tutorial is a gentle introduction.", "Argparse Tutorial"},
    };
    const std::string archive = ar->dir.file("decorated.zim");
    wt::build_archive(archive, {pw::fulltext_item(wt::build_index(ar->dir.path(), pages))});
    const struct {
        const char *query;
        const char *first_path;
    } cases[] = {
        {"Classes", "tutorial/classes.html"},
        {"classes", "tutorial/classes.html"},
        {"python tutorial", "tutorial/index.html"},
        {"argparse tutorial", "howto/argparse.html"},
        {"abstract base classes", "library/abc.html"}, /* the page's own name, exactly */
    };
    for (const auto &c : cases) {
        fulltext_answer a = search(archive, c.query);
        ASSERT_FALSE(a.hits.empty()) << c.query;
        EXPECT_EQ(std::string(c.first_path), a.hits[0].name) << c.query;
    }
}

/* A reference set names its pages by qualified names ("std::vector", "os.path"), and its member
** pages repeat the class's name in short texts, which the text's weights favour. A page whose own
** name is the query word, alone or after a namespace or scope qualifier, must still come first,
** however the last word is expanded (by the search itself or by the parser, depending on how
** many pages hold it), and a page named exactly by the query stays above a qualified one. */
TEST_F(FulltextSearchTest, PageAWordNamesComesFirstInAReferenceSet) {
    std::string overview = "Sequence container that encapsulates dynamic size arrays. ";
    for (int i = 0; i < 40; ++i)
        overview += "The elements are stored contiguously, which means that elements can be "
                    "accessed through offsets. Storage " + std::to_string(i) + " grows. ";
    overview += "A vector is a sequence container.";
    const std::string suffix = " - cppreference.com";
    /* In the order of the index, as a site is packed: first more pages that hold the word than
    ** the matcher checks at least (100), then more member pages than fit on a page of hits, each
    ** with the word in its three-word name, and last the pages the words name. Once the hits of a
    ** page all have a name match, the matcher stops looking for pages whose only advantage over
    ** them is a weight read from a value: the page's name must weigh as a term. */
    std::vector<wt::FixturePage> pages;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "std::ranges::view" + std::to_string(i) + "::member";
        pages.push_back({"cpp/ranges/" + std::to_string(i) + ".html", name + suffix,
                         "Works on a vector: vector vector vector, and on a mutex and a path.", name});
    }
    const char *members[] = {"front", "back", "data", "begin", "end", "empty", "size", "reserve",
                             "capacity", "clear", "insert", "emplace", "erase", "push_back",
                             "pop_back", "resize", "swap", "at", "operator[]", "assign",
                             "max_size", "rbegin", "rend", "shrink_to_fit", "get_allocator",
                             "cbegin", "cend", "crbegin", "crend", "emplace_back"};
    for (const char *m : members) {
        const std::string name = std::string("std::vector::") + m;
        pages.push_back({std::string("cpp/container/vector/") + m + ".html", name + suffix,
                         "Member of the vector. Calling it on a vector: vector vector. "
                         "See vector, mutex and path.",
                         name});
    }
    const std::vector<wt::FixturePage> named = {
        /* The constructor is also named "vector", after a longer qualifier. */
        {"cpp/container/vector/vector.html", "std::vector<T,Allocator>::vector" + suffix,
         "Constructs a new vector. vector vector vector.", "std::vector<T,Allocator>::vector"},
        {"cpp/container/vector.html", "std::vector" + suffix, overview, "std::vector"},
        {"cpp/thread/mutex.html", "std::mutex" + suffix, overview + " mutex", "std::mutex"},
        {"py/os.path.html", "os.path \xE2\x80\x94 Common pathname manipulations",
         "This module implements some useful functions on pathnames.", "os.path"},
        {"glossary/path.html", "path - Glossary", "What a path is.", "path"},
    };
    pages.insert(pages.end(), named.begin(), named.end());
    /* Many pages of "vectorise" make the search expand "vector" itself, none make the parser. */
    const std::string few = ar->dir.file("reference-few.zim");
    wt::build_archive(few, {pw::fulltext_item(wt::build_index(ar->dir.path(), pages))});
    for (int i = 0; i < 120; ++i)
        pages.push_back({"lap/" + std::to_string(i) + ".html", "Lap " + std::to_string(i),
                         "We vectorise loops; the vector unit and the mutex lock the path."});
    const std::string many = ar->dir.file("reference-many.zim");
    wt::build_archive(many, {pw::fulltext_item(wt::build_index(ar->dir.path(), pages))});
    const struct {
        const char *query;
        const char *first_path;
    } cases[] = {
        {"vector", "cpp/container/vector.html"},
        {"Vector", "cpp/container/vector.html"},
        {"vector ", "cpp/container/vector.html"},
        {"std::vector", "cpp/container/vector.html"},
        {"mutex", "cpp/thread/mutex.html"},
        {"push_back", "cpp/container/vector/push_back.html"},
        {"path", "glossary/path.html"}, /* named exactly: above "os.path" */
    };
    for (const std::string &archive : {few, many}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(archive + " '" + c.query + "'");
            fulltext_answer a = search(archive, c.query);
            ASSERT_FALSE(a.hits.empty());
            EXPECT_EQ(c.first_path, a.hits[0].name);
            if (std::string(c.query) == "path") {
                ASSERT_GE(a.hits.size(), 2u);
                EXPECT_EQ("py/os.path.html", a.hits[1].name);
            }
        }
    }
}

/* The last word finds every page holding it in any form: as typed, capitalised, another form of
** the same stem, or a longer word it begins; a word starting with a digit has no stem and is
** found as typed or as a prefix. Each named page holds its word once and nothing else alike; the
** laps are many pages of "run", so that the word is expanded both ways (by the parser when its
** pages are few against its completions, by the search itself when they are many). */
TEST_F(FulltextSearchTest, LastWordFindsEveryFormAndCompletion) {
    std::vector<wt::FixturePage> pages = {
        {"a.html", "Alpha", "We run at dawn."},
        {"b.html", "Bravo", "Running is a sport."},
        {"c.html", "Charlie", "Runs were scored."},
        {"d.html", "Delta", "The runner won."},
        {"e.html", "Echo", "Run fast."},
        {"f.html", "Foxtrot", "In 2024 it rained."},
        {"g.html", "Golf", "Model 2024b shipped."},
        {"h.html", "Hotel", "Nothing alike here, a step of a ladder."},
    };
    constexpr int kLaps = 160;
    for (int i = 0; i < kLaps; ++i)
        pages.push_back({"lap" + std::to_string(i) + ".html", "Lap", "We run laps."});
    const std::string archive = ar->dir.file("forms.zim");
    wt::build_archive(archive, {pw::fulltext_item(wt::build_index(ar->dir.path(), pages))});
    const struct {
        const char *query;
        const char *titles; /* the named pages found, in title order */
        int laps;           /* how many laps are found */
    } cases[] = {
        {"run", "Alpha Bravo Charlie Delta Echo", kLaps},
        {"Run", "Alpha Bravo Charlie Delta Echo", kLaps}, /* capitalised: not stemmed */
        {"runs", "Alpha Bravo Charlie Echo", kLaps},      /* the stem, not "runner" */
        {"runn", "Bravo Delta", 0},                       /* only completions */
        {"dawn run", "Alpha", 0},                         /* the last word after another */
        {"2024", "Foxtrot Golf", 0},
        {"run ", "Alpha Bravo Charlie Echo", kLaps},      /* a space ends the word: no prefix */
    };
    for (const auto &c : cases) {
        std::vector<std::string> titles;
        int laps = 0;
        for (size_t start = 0; start < pages.size(); start += kFulltextPageSize) {
            fulltext_answer a = search(archive, c.query, start);
            ASSERT_EQ(fulltext_status::answered, a.status) << c.query;
            for (const auto &h : a.hits) {
                if (h.title == "Lap")
                    ++laps;
                else
                    titles.push_back(h.title);
            }
        }
        std::sort(titles.begin(), titles.end());
        std::string found;
        for (const auto &t : titles) found += (found.empty() ? "" : " ") + t;
        EXPECT_EQ(c.titles, found) << "'" << c.query << "'";
        EXPECT_EQ(c.laps, laps) << "'" << c.query << "'";
    }
}

/* A plain query whose last word's completions do not pay is read here from its pieces (the
** head, the last word alone) instead of parsing the text again: the query must be the one the
** parser makes of the whole text, term for term and position for position, whether words are
** joined by AND or OR, the word stemmed or capitalised or not ASCII. */
TEST(FulltextTextQuery, LastWordReadAsTheParserReadsTheWholeText) {
    Xapian::WritableDatabase db(std::string(), Xapian::DB_BACKEND_INMEMORY);
    Xapian::Document doc;
    for (const char *term : {"format", "formats", "formatted", "Zformat", "string", "Zstring",
                             "list", "Zlist", "dict", "dictionary", "Zdict", "caf\u00e9",
                             "caf\u00e9s", "Zcaf\u00e9", "42", "420", "str\u00eeng"})
        doc.add_term(term);
    db.add_document(doc);
    Xapian::QueryParser parser;
    parser.set_database(db);
    parser.set_stemmer(Xapian::Stem("english"));
    parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
    parser.set_max_expansion(200, Xapian::Query::WILDCARD_LIMIT_ERROR,
                             Xapian::QueryParser::FLAG_WILDCARD);
    parser.set_max_expansion(100, Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT,
                             Xapian::QueryParser::FLAG_PARTIAL);
    constexpr unsigned kFlags = Xapian::QueryParser::FLAG_DEFAULT |
                                Xapian::QueryParser::FLAG_PARTIAL |
                                Xapian::QueryParser::FLAG_WILDCARD;
    const char *cases[] = {
        "format",           "string format",         "string Format",
        "string formats",   "String format",         "string list dict",
        "string  list\tdict", "string string format", "str\u00eeng caf\u00e9",
        "string 42",        "dict FORMAT",
    };
    for (bool any_word : {false, true}) {
        parser.set_default_op(any_word ? Xapian::Query::OP_OR : Xapian::Query::OP_AND);
        for (const char *query : cases)
            EXPECT_EQ(parser.parse_query(query, kFlags).get_description(),
                      fulltext_text_query(db, "english", query, any_word).get_description())
                << "'" << query << "'" << (any_word ? " any word" : "");
    }
}

/* An index written by another writer: one document per page with the page's path as its data
** (bare, or after the namespace as older archives name entries), perhaps the title in value 0,
** and nothing else this project's indexer writes (no abstract, no title keys, no language). */
std::string foreign_index(const std::string &work_dir, bool namespaced, bool with_title,
                          const std::vector<wt::FixturePage> &pages) {
    const std::string db_dir = work_dir + "/foreign-db";
    const std::string single = work_dir + "/foreign.glass";
    {
        Xapian::WritableDatabase db(db_dir, Xapian::DB_CREATE_OR_OVERWRITE);
        Xapian::TermGenerator terms;
        terms.set_stemmer(Xapian::Stem("english"));
        for (const auto &p : pages) {
            Xapian::Document doc;
            terms.set_document(doc);
            terms.index_text(p.title);
            terms.index_text(p.text);
            doc.set_data(namespaced ? "C/" + p.path : p.path);
            if (with_title) doc.add_value(0, p.title);
            db.add_document(doc);
        }
        db.commit();
        db.compact(single, Xapian::DBCOMPACT_SINGLE_FILE);
    }
    return wt::read_file(single);
}

TEST_F(FulltextSearchTest, IndexesOfOtherWritersAnswerWithTitlesAndSnippetsFromThePages) {
    const std::vector<wt::FixturePage> pages = {
        {"guide/boats.html", "Boats and harbours",
         "Fishing boats leave the harbour at dawn. The lighthouse keeper counts them."},
        {"guide/trains.html", "Trains", "Night trains cross the valley over a stone viaduct."},
    };
    const struct {
        bool namespaced;
        bool with_title;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.namespaced ? "C/path" : "path") +
                     (c.with_title ? ", title value" : ", no values"));
        std::vector<zw::Item> items;
        for (const auto &p : pages)
            items.push_back(wt::article('C', p.path, p.title,
                                        "<html><head><title>" + p.title +
                                            "</title></head><body><nav>Menu lighthouse</nav><p>" +
                                            p.text + "</p></body></html>"));
        items.push_back(
            pw::fulltext_item(foreign_index(ar->dir.path(), c.namespaced, c.with_title, pages)));
        const std::string archive = ar->dir.file("foreign.zim");
        wt::build_archive(archive, items);

        fulltext_answer a = search(archive, "lighthouse");
        ASSERT_EQ(fulltext_status::answered, a.status);
        ASSERT_EQ(1u, a.hits.size());
        EXPECT_EQ("guide/boats.html", a.hits[0].name);
        EXPECT_EQ("Boats and harbours", a.hits[0].title);
        EXPECT_NE(std::string::npos, a.hits[0].snippet.find("The <b>lighthouse</b> keeper"))
            << a.hits[0].snippet;

        a = search(archive, "viaduct");
        ASSERT_EQ(1u, a.hits.size());
        EXPECT_EQ("Trains", a.hits[0].title);
        EXPECT_NE(std::string::npos, a.hits[0].snippet.find("stone <b>viaduct</b>"));
    }
}

/* Several archives searched at once: one ranking over all their pages, each hit naming the
** archive that holds it (its link and snippet read from that archive), archives without an index
** listed for the title search, and a page named by the query first whichever archive holds it. */
TEST_F(FulltextSearchTest, SeveralArchivesAreSearchedAsOne) {
    const std::vector<wt::FixturePage> harbour = {
        {"boats.html", "Boats", "Boats leave the harbour. Boats return at night."},
        {"keeper.html", "Lighthouse keeper", "The keeper watches the boats and the sea."},
    };
    const std::vector<wt::FixturePage> railway = {
        {"trains.html", "Trains", "Trains cross the valley; a ferry takes boats across."},
        {"std/vector.html", "std::vector - reference", "A container; see the boats.", "std::vector"},
        {"boats.html", "Boat trains", "Boat trains met the boats at the pier."},
    };
    const std::string a = ar->dir.file("harbour.zim");
    const std::string b = ar->dir.file("railway.zim");
    wt::build_archive(a, {pw::fulltext_item(wt::build_index(ar->dir.path(), harbour))});
    wt::build_archive(b, {pw::fulltext_item(wt::build_index(ar->dir.path(), railway))});
    rf::Archive ha = rf::open(a), hb = rf::open(b), plain = rf::open(ar->plain),
                damaged = rf::open(ar->damaged);
    zim_archive *const books[] = {ha.get(), plain.get(), hb.get(), damaged.get()};

    const struct {
        const char *query;
        std::vector<std::string> hits; /* book:path, best first (only the first few checked) */
        size_t total;
    } cases[] = {
        {"boats", {"0:boats.html"}, 5},
        {"vector", {"2:std/vector.html"}, 1},
        {"keeper", {"0:keeper.html"}, 1},
        {"valley", {"2:trains.html"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        fulltext_answer answer;
        fulltext_search_many(books, 4, c.query, 0, &answer);
        ASSERT_EQ(fulltext_status::answered, answer.status);
        EXPECT_EQ((std::vector<size_t>{1, 3}), answer.unindexed);
        ASSERT_EQ(c.total, answer.hits.size());
        for (size_t i = 0; i < c.hits.size(); ++i)
            EXPECT_EQ(c.hits[i], std::to_string(answer.hits[i].book) + ":" + answer.hits[i].name);
        for (const fulltext_hit &hit : answer.hits) {
            EXPECT_TRUE(hit.book == 0 || hit.book == 2) << hit.book;
            const auto &pages = hit.book == 0 ? harbour : railway;
            const bool known = std::any_of(pages.begin(), pages.end(), [&](const wt::FixturePage &p) {
                return p.path == hit.name && p.title == hit.title;
            });
            EXPECT_TRUE(known) << hit.book << " " << hit.name << " " << hit.title;
        }
    }

    /* Nothing indexed at all: the title search answers. */
    fulltext_answer none;
    zim_archive *const unindexed[] = {plain.get(), damaged.get()};
    fulltext_search_many(unindexed, 2, "boats", 0, &none);
    EXPECT_EQ(fulltext_status::unavailable, none.status);
    EXPECT_EQ((std::vector<size_t>{0, 1}), none.unindexed);
}

TEST_F(FulltextSearchTest, PhraseNeedsTheWordsInOrder) {
    fulltext_answer phrase = search(ar->indexed, "\"quick brown fox\"");
    ASSERT_EQ(1u, phrase.hits.size());
    fulltext_answer words = search(ar->indexed, "quick brown fox");
    EXPECT_EQ(2u, words.hits.size());
}

TEST_F(FulltextSearchTest, SpellingCorrectionIsReported) {
    fulltext_answer a = search(ar->indexed, "tutorail");
    EXPECT_EQ("tutorial", a.corrected);
    EXPECT_EQ("", search(ar->indexed, "tutorial").corrected);
}

TEST_F(FulltextSearchTest, HitsCarryLinkSnippetAndDescendingScore) {
    fulltext_answer a = search(ar->indexed, "fox");
    ASSERT_GE(a.hits.size(), 2u);
    EXPECT_EQ("animals/fox.html", a.hits[0].name);
    EXPECT_NE(std::string::npos, a.hits[0].snippet.find("<b>fox</b>")) << a.hits[0].snippet;
    for (size_t i = 1; i < a.hits.size(); ++i) EXPECT_GE(a.hits[i - 1].score, a.hits[i].score);
    EXPECT_GT(a.hits[0].score, 0);
}

TEST_F(FulltextSearchTest, SnippetEscapesTheText) {
    fulltext_answer a = search(ar->indexed, "zebra");
    ASSERT_EQ(1u, a.hits.size());
    const std::string &s = a.hits[0].snippet;
    EXPECT_EQ(std::string::npos, s.find("<script")) << s;
    EXPECT_NE(std::string::npos, s.find("&lt;script&gt;")) << s;
    EXPECT_NE(std::string::npos, s.find("&amp;")) << s;
    EXPECT_NE(std::string::npos, s.find("<b>zebra</b>")) << s;
}

TEST_F(FulltextSearchTest, PagesOfTwenty) {
    const struct {
        size_t start;
        size_t hits;
    } cases[] = {{0, 20}, {20, 20}, {40, 5}, {45, 0}, {1000, 0}};
    std::vector<std::string> seen;
    for (const auto &c : cases) {
        fulltext_answer a = search(ar->indexed, "filler", c.start);
        EXPECT_EQ(fulltext_status::answered, a.status);
        EXPECT_EQ(c.hits, a.hits.size()) << c.start;
        EXPECT_EQ(static_cast<size_t>(wt::kFillerPages), a.total) << c.start;
        for (const auto &h : a.hits) seen.push_back(h.name);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end())) << "a hit on two pages";
    EXPECT_EQ(static_cast<size_t>(wt::kFillerPages), seen.size());
}

TEST_F(FulltextSearchTest, NoHitIsAnAnswerWithoutHits) {
    fulltext_answer a = search(ar->indexed, "xylophone");
    EXPECT_EQ(fulltext_status::answered, a.status);
    EXPECT_TRUE(a.hits.empty());
    EXPECT_EQ(0u, a.total);
}

TEST_F(FulltextSearchTest, HostileQueriesAreRefusedWithAMessage) {
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "w" + std::to_string(i) + " ";
    const std::string deep = std::string(40, '(') + "fox" + std::string(40, ')');
    const char *cases[] = {many.c_str(), deep.c_str(), "vocab*", "vocab* OR vocab1*"};
    for (const char *query : cases) {
        fulltext_answer a = search(ar->indexed, query);
        EXPECT_EQ(fulltext_status::refused, a.status) << std::string(query).substr(0, 40);
        EXPECT_FALSE(a.message.empty());
        EXPECT_TRUE(a.hits.empty());
    }
    /* Words are counted as the parser cuts them, and wildcards at their widest: each of these
    ** wildcards is narrow enough alone. */
    std::string joined;
    for (int i = 0; i < 255; ++i) joined += (i ? "," : "") + std::string(i % 2 ? "vocab1*" : "vocab2*");
    const char *bounded[] = {joined.c_str(),
                             "vocab1*,vocab2*,vocab3*,vocab4*,vocab5*,vocab6*",
                             "vocab1* vocab2* vocab3* vocab4* vocab5* vocab6*",
                             "(vocab1* OR vocab2* OR vocab3*) AND (vocab4* OR vocab5* OR vocab6*)"};
    for (const char *query : bounded) {
        fulltext_answer a = search(ar->indexed, query);
        EXPECT_EQ(fulltext_status::refused, a.status) << std::string(query).substr(0, 40);
        EXPECT_FALSE(a.message.empty());
        EXPECT_NE(nullptr, fulltext_query_refusal(query)) << std::string(query).substr(0, 40);
    }
    EXPECT_EQ(fulltext_status::answered, search(ar->indexed, "vocab1* vocab2*").status);
    EXPECT_EQ(nullptr, fulltext_query_refusal("vocab1* vocab2*"));
    EXPECT_EQ(nullptr, fulltext_query_refusal("quick, brown fox"));
    /* A narrow wildcard and a few brackets are fine. */
    EXPECT_EQ(fulltext_status::answered, search(ar->indexed, "vocab29*").status);
    EXPECT_EQ(fulltext_status::answered, search(ar->indexed, "((fox OR vector) AND brown)").status);
}

TEST_F(FulltextSearchTest, ArchivesWithoutAUsableIndexAreUnavailable) {
    for (const std::string *archive : {&ar->plain, &ar->damaged, &ar->compressed}) {
        fulltext_answer a = search(*archive, "vector");
        EXPECT_EQ(fulltext_status::unavailable, a.status) << *archive;
        EXPECT_TRUE(a.hits.empty());
    }
    fulltext_answer none;
    fulltext_search(nullptr, "vector", 0, &none);
    EXPECT_EQ(fulltext_status::unavailable, none.status);
}

// ---- the route, through wiki.cgi ----------------------------------------------------------

TEST_F(FulltextSearchTest, RouteAnswersFromTheIndexWithPagerAndHighlights) {
    Response r = route(ar->indexed, "q=filler&start=20");
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(r.has("<p>Found <strong>45</strong> matches for <code>filler</code>:</p>")) << r.body;
    EXPECT_TRUE(r.has("<a href=\"/search?q=filler&amp;start=0\">&larr; Previous</a>"));
    EXPECT_TRUE(r.has("Results 21&ndash;40 of about 45"));
    EXPECT_TRUE(r.has("<a href=\"/search?q=filler&amp;start=40\">Next &rarr;</a>"));
    EXPECT_TRUE(r.has("<b>filler</b>"));

    Response fox = route(ar->indexed, "q=vector");
    EXPECT_TRUE(fox.has("<a href=\"/wiki/library/vector.html\" style=\"font-size:1.1rem; "
                        "font-weight:600;\">std::vector</a>"))
        << fox.body;
    EXPECT_FALSE(fox.has("Previous"));
    EXPECT_FALSE(fox.has("Next"));
}

TEST_F(FulltextSearchTest, RouteJsonGivesHitsWithScoreAndTotal) {
    Response r = route(ar->indexed, "q=python+tutorial&format=json");
    EXPECT_EQ("application/json; charset=utf-8", r.header("Content-Type"));
    EXPECT_EQ("The Python Tutorial|/wiki/tutorial/index.html|2|True|True",
              appt::json_eval(r.body, "'|'.join([d['results'][0]['title'], d['results'][0]['url'], "
                                      "str(d['total']), str(d['results'][0]['score'] > 0), "
                                      "str('<b>' in d['results'][0]['snippet'])])"))
        << r.body;
}

TEST_F(FulltextSearchTest, RouteShowsTheRefusalAndCorrection) {
    Response refused = route(ar->indexed, "q=vocab*");
    EXPECT_TRUE(refused.has("class=\"search-refused\"")) << refused.body;
    EXPECT_FALSE(refused.has("<ul style=\"margin-top:14px;\">"));
    Response corrected = route(ar->indexed, "q=tutorail");
    EXPECT_TRUE(corrected.has("Showing results for <em>tutorial</em>")) << corrected.body;
}

TEST_F(FulltextSearchTest, RouteFallsBackToTitleSearchWithoutError) {
    for (const std::string *archive : {&ar->plain, &ar->damaged, &ar->compressed}) {
        Response r = route(*archive, "q=Marathon&format=json");
        EXPECT_EQ(200, r.status) << *archive;
        /* The title search's own snippet shows which search answered. */
        EXPECT_EQ("1|Wikipedia article for Marathon",
                  appt::json_eval(r.body, "str(d['count']) + '|' + d['results'][0]['snippet']"))
            << *archive << r.body;
    }
    /* An empty query is the alphabetical listing of the pages, never a full-text query. */
    Response empty = route(ar->indexed, "q=&format=json");
    EXPECT_EQ("0|True", appt::json_eval(empty.body, "str(d['start']) + '|' + str(d['count'] > 0)"))
        << empty.body;
}

} // namespace
