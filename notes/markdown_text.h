/*
** markdown_text.h — the words of a note as a reader sees them, without Markdown or HTML markup,
** for the snippets of note search. Internal to the notes unit.
*/
#ifndef WIKI_MARKDOWN_TEXT_H
#define WIKI_MARKDOWN_TEXT_H

#include <string>
#include <string_view>

/* Appends to *out the visible text of the note: text, code, link and image texts, character
** references decoded; raw HTML and comments left out; blocks and line breaks become one space,
** runs of white space one space, no space at either end. False (out unspecified) when memory
** runs out or the note is longer than the parser takes. */
bool markdown_plain_text(std::string_view note, std::string *out);

#endif /* WIKI_MARKDOWN_TEXT_H */
