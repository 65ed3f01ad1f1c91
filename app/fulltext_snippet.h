/*
** fulltext_snippet.h — the snippet of a full-text hit: a window of the page's abstract (or text)
** around the query's words, the words marked. Cut here rather than by the search library's own
** highlighter, which weighs every word of every abstract against the database's statistics and
** was most of a fresh query's instructions.
**
** Internal to the full-text search (fulltext_search.cpp) and its tests.
*/
#ifndef WIKI_FULLTEXT_SNIPPET_H
#define WIKI_FULLTEXT_SNIPPET_H

#include <xapian.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

/* Bytes of text a snippet shows at most (the marks and "..." not counted). */
constexpr size_t kFulltextSnippetLength = 200;

/* What a snippet marks: the query's terms as the index holds them (a word as typed, or "Z" and
** its stem) and the beginnings its wildcards stand for. */
struct snippet_terms {
    std::unordered_set<std::string> terms;
    std::vector<std::string> prefixes;
    /* fulltext_stem_keeps_first_letter of the stemmer the snippets are cut with, when the caller
    ** asked it once for all of them (1 or 0); -1: each snippet asks (it costs more than a short
    ** snippet's words). */
    int stem_keeps_first_letter = -1;
};

/* A stemmer that remembers the words it has stemmed (the last 50,000): a snippet stems every
** word of its text, and the abstracts of one page of hits, and in a persistent program those of
** one query and the next, share most of their words. */
Xapian::Stem fulltext_remembering_stem(const Xapian::Stem &stem);

/* Whether stem's stem of a word that begins with an ASCII letter or digit begins with the same
** byte (lowered), as in every language the snippets skip words by their first letter in. */
bool fulltext_stem_keeps_first_letter(const Xapian::Stem &stem);

/* Collects into out the terms of query a snippet marks. False when the query holds what only
** the library's highlighter marks as the query means it (a phrase, words near each other): the
** caller then asks the library. */
bool fulltext_snippet_terms(const Xapian::Query &query, snippet_terms *out);

/* A word of a text (of less than 4 GiB): its bytes [begin, end). */
struct snippet_word {
    uint32_t begin, end;
};

/* The words of text as the snippets cut it (runs of word characters, a "+" or "#" or two after a
** word kept with it, as the index's term generator cuts them), for fulltext_snippet: a program
** that cuts snippets of the same text for query after query keeps them. */
std::vector<snippet_word> fulltext_snippet_words(std::string_view text);

/* The snippet of text (plain UTF-8) for terms, words stemmed by stem as the index stems them:
** HTML, the text escaped, at most length bytes of it, every word that matches a term in
** <b></b>. The window is the one of length bytes holding the most different terms (the first
** such), begun at its sentence's start when that fits, or a few words before its first word;
** "..." stands where the text is cut. No word matching: the text's start. Never cuts a UTF-8
** character; a word longer than the window is cut at a character. */
std::string fulltext_snippet(std::string_view text, const snippet_terms &terms,
                             const Xapian::Stem &stem, size_t length = kFulltextSnippetLength);

/* fulltext_snippet with text's words as fulltext_snippet_words cut them. */
std::string fulltext_snippet(std::string_view text, const std::vector<snippet_word> &words,
                             const snippet_terms &terms, const Xapian::Stem &stem,
                             size_t length = kFulltextSnippetLength);

#endif
