/*
** fulltext_document.h — the search document of one page as archive/fulltext_layout.h lays it
** out, made the same way by the indexer that packs an archive's index and by the search, which
** indexes the title matches of a library's books without an index for the query in hand.
*/
#ifndef WIKI_FULLTEXT_DOCUMENT_H
#define WIKI_FULLTEXT_DOCUMENT_H

#include <xapian.h>

#include <string>

/* The document of the page at path (its URL in namespace 'C') with its title, its own heading
** ("" for none: the title names the page then) and its visible text, its terms made by terms
** (whose stemmer and flags the caller sets; the title's words feed the spelling table when the
** caller's flags ask for it). Throws what the search library throws. */
Xapian::Document fulltext_page_document(Xapian::TermGenerator &terms, const std::string &path,
                                        const std::string &title, const std::string &heading,
                                        const std::string &text, unsigned title_flags);

#endif /* WIKI_FULLTEXT_DOCUMENT_H */
