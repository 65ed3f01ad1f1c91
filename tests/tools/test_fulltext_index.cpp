/*
** test_fulltext_index.cpp — packwright's full-text indexer: the stemmer chosen for a language,
** the documents it writes (data, values, title key, language), replacing a page, the single-file
** result and the scratch folder left behind.
*/
#include <gtest/gtest.h>

#include <algorithm>

#include <xapian.h>

#include "archive/fulltext_key.h"
#include "archive/fulltext_layout.h"
#include "platform/platform.h"
#include "tests/support/fulltext_fixture.h"
#include "tests/support/test_support.h"
#include "tools/fulltext_index.h"

namespace {

namespace fl = fulltext_layout;

TEST(FulltextStemmer, NameForArchiveLanguage) {
    const struct {
        const char *language;
        const char *stemmer;
    } cases[] = {
        {"eng", "english"}, {"eng,fra", "english"}, {"fra", "french"}, {"RUS", "russian"},
        {"en", "en"},       {"german", "german"},   {"xyz", "none"},   {"", "none"},
        {"zho", "none"},    {",eng", "none"},       {"en-GB", "en"},   {"pt_BR", "pt"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.stemmer, pw::fulltext_stemmer_name(c.language)) << c.language;
}

TEST(FulltextTitleKey, FoldsCaseAndWhiteSpace) {
    EXPECT_EQ(fulltext_title_key("The  Python\tTutorial "), fulltext_title_key("the python tutorial"));
    EXPECT_EQ(fulltext_title_key("Глава"), fulltext_title_key("глава"));
    EXPECT_NE(fulltext_title_key("Classes"), fulltext_title_key("9. Classes"));
    EXPECT_EQ("", fulltext_title_key(" \t "));
    /* A long title is cut at a whole character within the bound: 151 bytes of "x" and a space
    ** leave room for 24 two-byte characters, not 24 and a half. */
    std::string zhe;
    for (int i = 0; i < 31; ++i) zhe += "Ж";
    std::string expected = std::string(fl::kTitleKeyPrefix) + std::string(150, 'x') + " ";
    for (int i = 0; i < 24; ++i) expected += "ж";
    EXPECT_EQ(expected, fulltext_title_key(std::string(150, 'x') + "   " + zhe));
}

TEST(FulltextScopedNameKey, LastPartOfAQualifiedNameOnly) {
    const struct {
        const char *name;
        const char *last; /* the part keyed, or "" for no key */
    } cases[] = {
        {"std::vector", "vector"},
        {"  std::Vector ", "vector"},
        {"std::vector<T,Allocator>::push_back", "push_back"},
        {"std::vector<T,Allocator>::vector", "vector"},
        {"std::swap(std::vector)", "swap"},
        {"std::pmr::vector", "vector"},
        {"os.path", "path"},
        {"Foo->bar", "bar"},
        {"a/b/Глава", "глава"},
        {"Widget#resize", "resize"},
        {"vector", ""},               /* no qualifier: the exact title key covers it */
        {"::vector", ""},             /* an empty qualifier */
        {"std::", ""},                /* nothing after it */
        {"9. Classes", ""},           /* words, not one name */
        {"email.errors: Exception and Defect classes", ""},
        {"3.14", ""},                 /* a number */
        {"std::vector<bool", ""},     /* an unbalanced bracket */
        {"operator>>(std::istream)", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected =
            *c.last ? std::string(fl::kScopedNamePrefix) + c.last : std::string();
        EXPECT_EQ(expected, fulltext_scoped_name_key(c.name));
    }
    /* A query finds the key of the name it ends: the same folding on both sides. */
    EXPECT_EQ(fulltext_scoped_name_key("std::Vector"), fulltext_scoped_query_key("VECTOR"));
    EXPECT_EQ("", fulltext_scoped_query_key("  "));
}

class FulltextIndexTest : public ::testing::Test {
protected:
    wt::TempDir dir;

    Xapian::Database open_built(const std::vector<wt::FixturePage> &pages,
                                const std::string &language = "eng") {
        const std::string bytes = wt::build_index(dir.path(), pages, language);
        wt::write_file(dir.file("index.glass"), bytes);
        return Xapian::Database(dir.file("index.glass"));
    }
};

TEST_F(FulltextIndexTest, DocumentsCarryPathTitleAbstractAndTitleKey) {
    const size_t head = fl::kFulltextAbstractBytes * 3 / 4;
    const std::string long_text = std::string(head, 'a') + " " + std::string(fl::kFulltextAbstractBytes, 'b');
    std::string cyrillic = "x"; /* one byte, so that the budget ends inside a character */
    for (size_t i = 0; i < fl::kFulltextAbstractBytes; ++i) cyrillic += "ж";
    Xapian::Database db = open_built({{"a/page.html", "Some Page", "Hello world."},
                                      {"b/long.html", "Long", long_text},
                                      {"c/word.html", "One long word", cyrillic}});
    ASSERT_EQ(3u, db.get_doccount());
    EXPECT_EQ("english", db.get_metadata(fl::kLanguageKey));

    Xapian::PostingIterator p = db.postlist_begin(fulltext_title_key("some page"));
    ASSERT_NE(db.postlist_end(fulltext_title_key("some page")), p);
    Xapian::Document doc = db.get_document(*p);
    EXPECT_EQ("a/page.html", doc.get_data());
    EXPECT_EQ("Some Page", doc.get_value(fl::kSlotTitle));
    EXPECT_EQ("Hello world.", doc.get_value(fl::kSlotAbstract));
    EXPECT_TRUE(db.term_exists(std::string(fl::kUniquePrefix) + "a/page.html"));
    /* Stemmed and plain forms of the words of title and text. */
    EXPECT_TRUE(db.term_exists("hello"));
    EXPECT_TRUE(db.term_exists("Zhello"));
    EXPECT_TRUE(db.term_exists("page"));

    /* The abstract of a long text ends at a word boundary within its budget. */
    Xapian::Document long_doc = db.get_document(*db.postlist_begin("Qb/long.html"));
    EXPECT_EQ(std::string(head, 'a'), long_doc.get_value(fl::kSlotAbstract));
    /* Without a space it is cut between two characters, never inside one. */
    const std::string word = db.get_document(*db.postlist_begin("Qc/word.html")).get_value(fl::kSlotAbstract);
    EXPECT_EQ(cyrillic.substr(0, fl::kFulltextAbstractBytes - 1), word);
}

TEST_F(FulltextIndexTest, TitleWordsWeighMoreThanTextWords) {
    Xapian::Database db = open_built({{"t.html", "Zebra", "other words"},
                                      {"b.html", "Other", "zebra words"}});
    Xapian::Enquire enquire(db);
    enquire.set_query(Xapian::Query("zebra"));
    Xapian::MSet mset = enquire.get_mset(0, 10);
    ASSERT_EQ(2u, mset.size());
    EXPECT_EQ("t.html", mset.begin().get_document().get_data());
}

/* The page's name field holds its heading when it has one (not the site's decoration of the
** title), with 1 / its word count as the title-match weight; both titles are exact keys. */
TEST_F(FulltextIndexTest, NameFieldIsTheHeadingElseTheTitle) {
    Xapian::Database db = open_built({{"h.html", "Classes - Site docs", "text", "9. Classes"},
                                      {"t.html", "Plain title here", "text"}});
    const auto doc_of = [&](const char *unique) { return db.get_document(*db.postlist_begin(unique)); };
    EXPECT_EQ(0.5, Xapian::sortable_unserialise(doc_of("Qh.html").get_value(fl::kSlotTitleMatch)));
    EXPECT_EQ(1.0 / 3, Xapian::sortable_unserialise(doc_of("Qt.html").get_value(fl::kSlotTitleMatch)));
    EXPECT_EQ("Classes - Site docs", doc_of("Qh.html").get_value(fl::kSlotTitle));
    EXPECT_EQ(1u, db.get_termfreq(std::string(fl::kTitlePrefix) + "9"));
    EXPECT_FALSE(db.term_exists(std::string(fl::kTitlePrefix) + "site"));
    EXPECT_TRUE(db.term_exists("site")); /* the title's words still count as words */
    EXPECT_TRUE(db.term_exists(fulltext_title_key("9. classes")));
    EXPECT_TRUE(db.term_exists(fulltext_title_key("classes - site docs")));
}

TEST_F(FulltextIndexTest, UnknownLanguageIndexesUnstemmed) {
    Xapian::Database db = open_built({{"p.html", "Runner", "running"}}, "xyz");
    EXPECT_EQ("none", db.get_metadata(fl::kLanguageKey));
    EXPECT_TRUE(db.term_exists("running"));
    EXPECT_FALSE(db.term_exists("Zrun"));
}

TEST_F(FulltextIndexTest, SamePathAddedTwiceKeepsTheFirst) {
    Xapian::Database db = open_built({{"p.html", "First", "one"}, {"p.html", "Second", "two"}});
    EXPECT_EQ(1u, db.get_doccount());
    EXPECT_EQ("First", db.get_document(*db.postlist_begin("Qp.html")).get_value(fl::kSlotTitle));
    EXPECT_FALSE(db.term_exists("two"));
}

TEST_F(FulltextIndexTest, ScratchFolderIsRemovedAfterFinishAndAbandon) {
    const std::string work = dir.file("work");
    ASSERT_EQ(0, plat_mkdir(work.c_str()));
    auto entries = [&] {
        int n = 0;
        plat_dir_owner d(plat_dir_open(work.c_str()));
        while (const char *name = plat_dir_next(d.d))
            if (name[0] != '.') ++n;
        return n;
    };
    std::string error;
    std::string bytes;
    {
        pw::FulltextIndexer indexer;
        ASSERT_TRUE(indexer.begin(work, "eng", &error)) << error;
        ASSERT_TRUE(indexer.add_page("p.html", "P", "", "text", &error)) << error;
        EXPECT_EQ(1, entries());
        ASSERT_TRUE(indexer.finish(&bytes, &error)) << error;
        EXPECT_EQ(0, entries());
        EXPECT_FALSE(indexer.add_page("q.html", "Q", "", "late", &error));
    }
    EXPECT_FALSE(bytes.empty());
    {
        pw::FulltextIndexer abandoned;
        ASSERT_TRUE(abandoned.begin(work, "eng", &error)) << error;
        ASSERT_TRUE(abandoned.add_page("p.html", "P", "", "text", &error)) << error;
    }
    EXPECT_EQ(0, entries());
}

/* The index is gathered in parts by the size of the text added, not by a count of pages, and
** the parts are written by several threads and compacted in their order: many small parts make
** the same index as one, and the searches answer the same (the same pages in the same order, of
** the same weight, with the same spelling suggestions). */
TEST_F(FulltextIndexTest, PartsBySizeAndThreadsSearchLikeOne) {
    const std::vector<wt::FixturePage> &pages = wt::fulltext_pages();
    uint64_t text_bytes = 0;
    for (const auto &p : pages)
        text_bytes += p.title.size() + p.heading.size() + p.text.size() + pw::FulltextIndexer::kPageWeight;
    const struct {
        const char *name;
        uint64_t flush_bytes;
        unsigned threads;
        bool flushed;
    } builds[] = {
        {"one part", uint64_t{1} << 40, 1, false},
        {"parts of a few pages", text_bytes / 8, 1, true},
        {"parts of a few pages on three threads", text_bytes / 8 * 3, 3, true},
        /* More parts than one compaction takes: merged in groups first. */
        {"a part per page", 1, 1, true},
        {"a part per page on four threads", 1, 4, true},
    };
    const char *queries[] = {"filler", "classes", "\"every morning\"", "run*", "title OR text",
                             "page -filler"};
    const char *misspelt[] = {"filer", "marathn", "vocabulery"};
    std::vector<std::string> first;
    for (const auto &b : builds) {
        SCOPED_TRACE(b.name);
        const std::string work = dir.file(std::to_string(b.flush_bytes) + "-" +
                                          std::to_string(b.threads));
        ASSERT_EQ(0, plat_mkdir(work.c_str()));
        pw::FulltextIndexer indexer;
        std::string error, bytes;
        ASSERT_TRUE(indexer.begin(work, "eng", &error, b.flush_bytes, b.threads)) << error;
        for (const auto &p : pages)
            ASSERT_TRUE(indexer.add_page(p.path, p.title, p.heading, p.text, &error)) << error;
        EXPECT_EQ(b.flushed, indexer.flushes() > 0) << indexer.flushes();
        if (b.flush_bytes == 1) {
            EXPECT_EQ(pages.size(), indexer.flushes());
        }
        ASSERT_TRUE(indexer.finish(&bytes, &error)) << error;
        const std::string file = work + "/index.glass";
        wt::write_file(file, bytes);
        Xapian::Database db(file);
        ASSERT_EQ(pages.size(), db.get_doccount());
        EXPECT_EQ("english", db.get_metadata(fl::kLanguageKey));
        std::vector<std::string> results;
        for (const char *q : queries) {
            Xapian::QueryParser parser;
            parser.set_database(db);
            parser.set_stemmer(Xapian::Stem("english"));
            parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
            Xapian::Enquire enquire(db);
            enquire.set_query(parser.parse_query(q, Xapian::QueryParser::FLAG_DEFAULT |
                                                        Xapian::QueryParser::FLAG_WILDCARD));
            Xapian::MSet mset = enquire.get_mset(0, 1000);
            for (auto it = mset.begin(); it != mset.end(); ++it)
                results.push_back(std::string(q) + " " + it.get_document().get_data() + "|" +
                                  it.get_document().get_value(fl::kSlotAbstract) + "|" +
                                  std::to_string(it.get_weight()));
        }
        for (const char *word : misspelt)
            results.push_back(std::string(word) + " -> " + db.get_spelling_suggestion(word));
        EXPECT_NE(results.end(), std::find(results.begin(), results.end(), "filer -> filler"));
        if (first.empty())
            first = results;
        else
            EXPECT_EQ(first, results);
    }
}

/* Titles of a couple of hundred thousand pages, numbered, added in many small parts: the
** spelling table's entries for the fragments of the numbers grow into large compressed tags. The
** library, made to rewrite such a tag at every commit, corrupted it ("Too few chunks of
** compressed data") once 170,000 titles or so were in; each part is written once instead. */
TEST_F(FulltextIndexTest, ManyNumberedTitlesInManyPartsStayReadable) {
    constexpr int kPages = 180000;
    /* About 1,000 titles a part. */
    constexpr uint64_t kPartBytes = 1000 * (pw::FulltextIndexer::kPageWeight + 12);
    pw::FulltextIndexer indexer;
    std::string error, bytes;
    ASSERT_TRUE(indexer.begin(dir.path(), "eng", &error, kPartBytes)) << error;
    for (int i = 0; i < kPages; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(indexer.add_page("n" + n, "Note " + n, "", "", &error)) << error;
    }
    ASSERT_TRUE(indexer.finish(&bytes, &error)) << error;
    const std::string file = dir.file("index.glass");
    wt::write_file(file, bytes);
    Xapian::Database db(file);
    EXPECT_EQ(static_cast<unsigned>(kPages), db.get_doccount());
    Xapian::TermIterator it = db.spellings_begin();
    ASSERT_NE(db.spellings_end(), it);
    EXPECT_EQ("note", *it); /* the numbers, which sort first, are not there */
    EXPECT_EQ(static_cast<unsigned>(kPages), it.get_termfreq());
    EXPECT_EQ(db.spellings_end(), ++it);
    EXPECT_EQ("note", db.get_spelling_suggestion("notte"));
    EXPECT_EQ("", db.get_spelling_suggestion("1799x9"));
}

/* Words that hold a digit stay out of the spelling table, so no number or versioned name is
** offered as a correction; every other title word is offered as before. The numbered titles
** are those of a part whose spelling fragment "14" the library wrote unreadable ("Too few chunks
** of compressed data" on reading it) when the numbers fed the table. */
TEST_F(FulltextIndexTest, WordsWithDigitsAreNotSuggested) {
    pw::FulltextIndexer indexer;
    std::string error, bytes;
    ASSERT_TRUE(indexer.begin(dir.path(), "eng", &error, uint64_t{1} << 40)) << error;
    ASSERT_TRUE(indexer.add_page("a", "Release notes for Python3", "", "python3 python", &error));
    ASSERT_TRUE(indexer.add_page("b", "Chapter ٣ Lighthouse", "", "", &error)); /* an Arabic-Indic 3 */
    for (int n = 147363; n <= 149999; ++n)
        ASSERT_TRUE(indexer.add_page("n" + std::to_string(n), "Note " + std::to_string(n), "", "",
                                     &error)) << error;
    ASSERT_TRUE(indexer.finish(&bytes, &error)) << error;
    const std::string file = dir.file("index.glass");
    wt::write_file(file, bytes);
    Xapian::Database db(file);
    const struct {
        const char *typed;
        const char *suggested;
    } cases[] = {
        {"relase", "release"}, {"notte", "note"},      {"lighthose", "lighthouse"},
        {"chaptr", "chapter"}, {"python4", ""},        {"pythn3", ""},
        {"14qq", ""},          {"147364x", ""},        {"١٤٧", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(c.suggested, db.get_spelling_suggestion(c.typed)) << c.typed;
    std::vector<std::string> words;
    for (Xapian::TermIterator w = db.spellings_begin(); w != db.spellings_end(); ++w)
        words.push_back(*w);
    EXPECT_EQ((std::vector<std::string>{"chapter", "for", "lighthouse", "note", "notes", "release"}),
              words);
    /* The numbers are still searchable words of the titles. */
    Xapian::Enquire enquire(db);
    enquire.set_query(Xapian::Query("148000"));
    EXPECT_EQ(1u, enquire.get_mset(0, 10).size());
}

TEST_F(FulltextIndexTest, BeginFailsWithMessageInMissingFolder) {
    pw::FulltextIndexer indexer;
    std::string error;
    EXPECT_FALSE(indexer.begin(dir.file("no/such/folder"), "eng", &error));
    EXPECT_NE(std::string::npos, error.find("scratch folder")) << error;
    std::string bytes;
    EXPECT_FALSE(indexer.finish(&bytes, &error));
}

} // namespace
