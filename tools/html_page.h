/*
** html_page.h — reads what packwright and the full-text index need from an HTML document: its
** title and its visible text, through a real HTML5 parser (gumbo), so that character references,
** unclosed tags and stray markup are handled the way browsers handle them.
** Not for rewriting documents: nothing here produces HTML.
*/
#ifndef WIKI_HTML_PAGE_H
#define WIKI_HTML_PAGE_H

#include <string>
#include <string_view>

namespace pw {

struct html_page {
    std::string title; /* first <title>'s text, references decoded, white space collapsed */
    std::string text;  /* visible text of the document, white space collapsed */
    std::string lang;        /* the <html> element's lang attribute, trimmed; "" when absent */
    std::string description; /* content of the first <meta name="description">, collapsed */
    std::string author;      /* content of the first <meta name="author">, collapsed */
};

/* Parses an HTML document with the HTML5 parser. title: the first <title>'s text with
** character references decoded and white space collapsed to single spaces, trimmed; "" when
** there is none. text: the document's visible text: no markup, nothing inside script,
** style, noscript, template or head; block boundaries become one space; white space
** collapsed, trimmed. lang, description and author as described in the record (meta names
** compared without regard to ASCII case). Returns false only when the document cannot be
** parsed. */
bool html_page_read(std::string_view html, html_page *out);

} // namespace pw

#endif /* WIKI_HTML_PAGE_H */
