/*
** fulltext_key.h — the exact-title key of the full-text index (see fulltext_layout.h), computed
** the same way by the indexer and by the search, so that a query equal to a page's title finds it.
*/
#ifndef WIKI_FULLTEXT_KEY_H
#define WIKI_FULLTEXT_KEY_H

#include <string>
#include <string_view>

/* The title key term of text: kTitleKeyPrefix followed by text case-folded (Unicode, as the
** search engine folds words), runs of white space as one space, trimmed, cut at a whole
** character to kFulltextTitleKeyBytes bytes. "" when nothing but white space is left. */
std::string fulltext_title_key(std::string_view text);

#endif /* WIKI_FULLTEXT_KEY_H */
