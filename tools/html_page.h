/*
** html_page.h — reads what packwright and the full-text index need from an HTML document: its
** title and its own visible text (without the site's navigation around it), through a real HTML5 parser (gumbo), so that character references,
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
    std::string text;  /* the page's own visible text (see html_page_read), white space collapsed */
    std::string heading; /* the first <h1>'s text within text; "" when there is none */
    std::string lang;        /* the <html> element's lang attribute, trimmed; "" when absent */
    std::string description; /* content of the first <meta name="description">, collapsed */
    std::string author;      /* content of the first <meta name="author">, collapsed */
};

/* Parses an HTML document with the HTML5 parser. title: the first <title>'s text with
** character references decoded and white space collapsed to single spaces, trimmed; "" when
** there is none. text: the page's own visible text: no markup, nothing inside script,
** style, noscript, template or head; block boundaries become one space; white space
** collapsed, trimmed. "Own" means: inside the first <main> (or role="main") element when
** there is one, else inside the <article> elements when there are any, else the whole body;
** and in each case without the site's navigation around the page (<nav>, a <header> or
** <footer> that is not inside main, article, section or aside, and the roles navigation,
** banner, contentinfo and search). When that leaves no text, all of the visible text.
** heading: the text of the first <h1> met in that text (the page's own heading, without the
** decoration sites add to titles), "" when there is none. lang, description and author as described in the record (meta names
** compared without regard to ASCII case). Returns false only when the document cannot be
** parsed. */
bool html_page_read(std::string_view html, html_page *out);

/* Like html_page_read for title, lang, description and author, with text left empty, and much
** faster on long pages: only the part before the first "<body" is parsed when it holds a title
** (the whole document otherwise, for pages that put their title elsewhere). */
bool html_page_read_head(std::string_view html, html_page *out);

} // namespace pw

#endif /* WIKI_HTML_PAGE_H */
