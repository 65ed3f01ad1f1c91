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

/* The scoped-name key term of a page's name: kScopedNamePrefix followed by the last part of a
** qualified name, folded as fulltext_title_key folds it. A qualified name is one word of parts
** joined by "::", ".", "->", "/" or "#", whose template arguments ("<T,A>") and parameter lists
** ("(int)") are left out, with a qualifier before its last part and a last part that does not
** start with a digit ("3.1" is a number, not a name). "" for any other name. */
std::string fulltext_scoped_name_key(std::string_view name);

/* The scoped-name key term a query stands for: the same folding as its title key; "" when that
** is empty. Matches the pages whose fulltext_scoped_name_key the query is. */
std::string fulltext_scoped_query_key(std::string_view query);

#endif /* WIKI_FULLTEXT_KEY_H */
