/*
** test_fulltext_snippet.cpp — the snippet of a full-text hit: which words are marked (forms of a
** stemmed word, several words, capitals, "C++", a wildcard's beginning), where the window
** stands (the best one, its sentence's start, the text's start when nothing matches), "..."
** where the text is cut, escaping, and cuts that never split a UTF-8 character or overrun the
** length on a very long word.
*/
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/fulltext_snippet.h"

namespace {

/* The terms of query as the search parses it: English stems, words as typed when capitalised. */
snippet_terms terms_of(const std::string &query, bool *own = nullptr) {
    Xapian::QueryParser parser;
    parser.set_stemmer(Xapian::Stem("en"));
    parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
    snippet_terms terms;
    const bool ok = fulltext_snippet_terms(
        parser.parse_query(query, Xapian::QueryParser::FLAG_DEFAULT |
                                      Xapian::QueryParser::FLAG_WILDCARD),
        &terms);
    if (own) *own = ok;
    return terms;
}

/* The snippet, cut both ways: from the text alone, and from the text's words as a server keeps
** them (fulltext_snippet_words); both must be the same. */
std::string snippet(const std::string &text, const std::string &query, size_t length) {
    const snippet_terms terms = terms_of(query);
    const std::string alone = fulltext_snippet(text, terms, Xapian::Stem("en"), length);
    EXPECT_EQ(alone, fulltext_snippet(text, fulltext_snippet_words(text), terms,
                                      Xapian::Stem("en"), length))
        << text << " / " << query;
    return alone;
}

/* The words as the index's term generator cuts them: runs of letters, digits and "_" in any
** script, a "+" or "#" or up to three after a word kept with it unless a word character follows. */
TEST(FulltextSnippet, CutsWordsAsTheIndexDoes) {
    struct cut_case {
        const char *text;
        std::vector<std::string> words;
    };
    const cut_case cases[] = {
        {"", {}},
        {" ... ", {}},
        {"C++ code", {"C++", "code"}},
        {"a+b C# x+++ y++++", {"a", "b", "C#", "x+++", "y+++"}},
        {"snake_case, 3.14!", {"snake_case", "3", "14"}},
        {"\xc3\xa9t\xc3\xa9 \xd0\xb3\xd0\xbb\xd0\xb0\xd0\xb2\xd0\xb0-2",
         {"\xc3\xa9t\xc3\xa9", "\xd0\xb3\xd0\xbb\xd0\xb0\xd0\xb2\xd0\xb0", "2"}},
    };
    for (const cut_case &c : cases) {
        const std::string text = c.text;
        std::vector<std::string> got;
        for (const snippet_word &w : fulltext_snippet_words(text))
            got.push_back(text.substr(w.begin, w.end - w.begin));
        EXPECT_EQ(c.words, got) << c.text;
    }
}

TEST(FulltextSnippet, MarksTheQuerysWordsInTheirWindow) {
    const std::string many_e = [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "\xc3\xa9"; /* é, two bytes */
        return s;
    }();
    const struct {
        const char *what;
        std::string text, query;
        size_t length;
        std::string expected;
    } cases[] = {
        {"a stemmed word marks its forms", "Run the tasks first: one task at a time.", "task",
         200, "Run the <b>tasks</b> first: one <b>task</b> at a time."},
        {"several words, in capitals too", "ALPHA beta Gamma delta", "alpha gamma", 200,
         "<b>ALPHA</b> beta <b>Gamma</b> delta"},
        {"a capitalised query word matches as typed", "Python runs pythons.", "Python", 200,
         "<b>Python</b> runs pythons."},
        {"no match: the text's start, cut at a word", "one two three four five six seven",
         "zzz", 20, "one two three four..."},
        {"the match's sentence from its start", "First sentence is here. Second has the target "
         "word. Third one follows it.", "target", 40, "...Second has the <b>target</b> word. Third one..."},
        {"a few words before the match when the sentence is long",
         "A very long sentence with many words before the word we look for is target and more.",
         "target", 40, "...the word we look for is <b>target</b> and more."},
        {"the window with the most different words wins",
         "apple one two three four five six seven eight nine ten apple banana end", "apple banana",
         30, "...nine ten <b>apple</b> <b>banana</b> end"},
        {"the text escaped, marked words too", "a < b & \"c\" 'd' <b>", "b", 200,
         "a &lt; <b>b</b> &amp; &quot;c&quot; &#39;d&#39; &lt;<b>b</b>&gt;"},
        {"a cut never splits a character", many_e, "zzz", 201,
         many_e.substr(0, 200) + "..."},
        {"a very long word before the match is left out", std::string(300, 'x') + " target",
         "target", 50, "...<b>target</b>"},
        {"a very long word alone is cut at the length", std::string(300, 'y'), "zzz", 50,
         std::string(50, 'y') + "..."},
        {"C++ is one word", "Use C++ here, not C.", "C++", 200, "Use <b>C++</b> here, not C."},
        {"a wildcard marks the words it begins", "Pythons and python3 but not py.", "pyth*", 200,
         "<b>Pythons</b> and <b>python3</b> but not py."},
        {"a word the page must not hold is not marked", "apple and banana", "apple -banana", 200,
         "<b>apple</b> and banana"},
        {"non-ASCII words match folded", "\xc3\x89t\xc3\xa9 en ville", "\xc3\xa9t\xc3\xa9", 200,
         "<b>\xc3\x89t\xc3\xa9</b> en ville"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, snippet(c.text, c.query, c.length)) << c.what;
}

TEST(FulltextSnippet, NeverLongerThanTheLengthOfText) {
    const std::string text = "Words and more words, then the key word, and words after it until "
                             "the text runs well past the length the window may show here.";
    for (size_t length = 1; length < text.size() + 5; ++length) {
        std::string s = snippet(text, "key", length);
        std::string plain;
        for (size_t at = 0; at < s.size();) {
            if (s.compare(at, 3, "<b>") == 0) at += 3;
            else if (s.compare(at, 4, "</b>") == 0) at += 4;
            else if (s.compare(at, 3, "...") == 0) at += 3;
            else plain += s[at++];
        }
        EXPECT_LE(plain.size(), length) << s;
        EXPECT_NE(std::string::npos, text.find(plain)) << s;
    }
}

TEST(FulltextSnippet, PhrasesAndNearAreLeftToTheLibrary) {
    const struct {
        const char *query;
        bool own;
    } cases[] = {{"apple banana", true}, {"apple OR banana", true}, {"\"apple banana\"", false},
                 {"apple NEAR banana", false}, {"pyth*", true}};
    for (const auto &c : cases) {
        bool own = false;
        terms_of(c.query, &own);
        EXPECT_EQ(c.own, own) << c.query;
    }
}

/* The snippets look up only words whose first letter begins a term, in the languages whose
** stemmers keep a word's first letter: words of the kinds that stemmers cut at the start
** (prefixes, mutations, short words) keep it in each of those languages. */
TEST(FulltextSnippet, StemmersSaidToKeepTheFirstLetterKeepIt) {
    const char *words[] = {"berkeley", "dtd", "gen_running", "ul", "s", "yes", "dying",
                           "menjalankan", "geleden", "bhean", "tasks", "running",
                           "y", "i", "a1", "9lives", "_private", "unhappily", "disabled",
                           "readers", "geschrieben", "opgelost", "ys", "ies"};
    std::istringstream languages(Xapian::Stem::get_available_languages());
    size_t checked = 0;
    for (std::string language; languages >> language;) {
        const Xapian::Stem stem(language);
        if (!fulltext_stem_keeps_first_letter(stem)) continue;
        ++checked;
        for (const char *w : words) {
            const std::string s = stem(w);
            EXPECT_TRUE(!s.empty() && s[0] == w[0]) << language << ": " << w << " -> " << s;
        }
    }
    EXPECT_GT(checked, 10u);
    EXPECT_FALSE(fulltext_stem_keeps_first_letter(Xapian::Stem("indonesian")));
    EXPECT_TRUE(fulltext_stem_keeps_first_letter(Xapian::Stem("en")));
}

/* The search asks once an answer whether its stemmer keeps the first letter and hands the answer
** to every snippet (stem_keeps_first_letter): the snippets mark what they mark when each asks,
** and the answer handed in is the one they go by (a stemmer that cuts a word's start, told it
** keeps it, leaves "berkeley", stemmed "keley", unmarked). */
TEST(FulltextSnippet, GoesByTheStemmersAnswerAskedOnce) {
    const std::string text = "The lab at Berkeley wrote it.";
    struct stem_case {
        const char *language;
        const char *term; /* the query's stemmed term */
    };
    const stem_case stems[] = {{"indonesian", "Zkeley"}, {"en", "Zberkeley"}};
    for (const stem_case &c : stems) {
        const Xapian::Stem stem(c.language);
        ASSERT_EQ(c.term, "Z" + stem("berkeley")) << c.language;
        snippet_terms terms;
        terms.terms.insert(c.term);
        const std::string asked_each = fulltext_snippet(text, terms, stem);
        EXPECT_EQ("The lab at <b>Berkeley</b> wrote it.", asked_each) << c.language;
        terms.stem_keeps_first_letter = fulltext_stem_keeps_first_letter(stem) ? 1 : 0;
        EXPECT_EQ(asked_each, fulltext_snippet(text, terms, stem)) << c.language;
    }
    snippet_terms told_wrong;
    told_wrong.terms.insert("Zkeley");
    told_wrong.stem_keeps_first_letter = 1;
    EXPECT_EQ(text, fulltext_snippet(text, told_wrong, Xapian::Stem("indonesian")));
}

} // namespace
