/*
** fulltext_layout.h — what the full-text index of an archive holds, shared by the indexer that
** writes it (tools/fulltext_index.cpp) and the search that reads it (app/fulltext_search.cpp).
** docs/fulltext.md describes the same layout for readers of the archives.
**
** One search document per HTML page:
**   data            the page's path: its URL in namespace 'C' (no namespace, no leading '/');
**   value 0         the page's title as shown (UTF-8);
**   value 1         an abstract: the start of the page's visible text, at most
**                   kFulltextAbstractBytes bytes, cut at a word boundary (UTF-8, plain text);
**   value 2         the weight of a match in the page's name: 1 / the number of its words, as
**                   Xapian::sortable_serialise writes it (absent when it has none), so that of
**                   two names holding the query the shorter ranks higher;
**   term "Q"+path   the page's unique term;
**   term "XT"+key   the exact-title keys of the title and of the page's name: case-folded,
**                   white space collapsed, cut to kFulltextTitleKeyBytes bytes (whole
**                   characters);
**   term "XQ"+key   when the page's name is a qualified name ("std::vector", "os.path",
**                   "a::b<T>::c"): the key of its last part alone ("vector"), so that the word
**                   finds the page it names (fulltext_scoped_name_key);
**   "S" terms       the words of the page's name alone, with prefix kTitlePrefix (stemmed:
**                   "ZS"). The name is the page's own heading (its first <h1>) when it has
**                   one, else its title: sites add their own name to every title;
**   other terms     the words of the title (weighted kFulltextTitleWeight) and of the visible
**                   text, stemmed ("Z" prefix) and unstemmed, as the term generator makes them.
** Database metadata "language" holds the stemmer's name ("none" when the archive's language
** has no stemmer); the spelling table holds the words of the titles.
*/
#ifndef WIKI_FULLTEXT_LAYOUT_H
#define WIKI_FULLTEXT_LAYOUT_H

#include <cstddef>

namespace fulltext_layout {

constexpr unsigned kSlotTitle = 0;
constexpr unsigned kSlotAbstract = 1;
constexpr unsigned kSlotTitleMatch = 2;
constexpr const char *kUniquePrefix = "Q";
constexpr const char *kTitleKeyPrefix = "XT";
constexpr const char *kScopedNamePrefix = "XQ";
constexpr const char *kTitlePrefix = "S";
constexpr const char *kLanguageKey = "language";
constexpr const char *kNoStemmer = "none";
constexpr unsigned kFulltextTitleWeight = 5;
constexpr size_t kFulltextAbstractBytes = 300;
/* Terms are limited to 245 bytes; prefix and key stay well inside that. */
constexpr size_t kFulltextTitleKeyBytes = 200;

} // namespace fulltext_layout

#endif /* WIKI_FULLTEXT_LAYOUT_H */
