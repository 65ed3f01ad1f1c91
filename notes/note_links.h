/*
** note_links.h — where a link or image written in a note may lead, and the address the rendered
** page carries for it.
**
** A target is first decoded (character references) and judged by its scheme: http, https and
** mailto pass, any other scheme is refused, and a target without one is relative to the notes
** folder: another note ("other.md", "./other.md#part", "other") leads to the note route, any
** other file of the folder ("deps.png", "img/a.svg") to the file route, a bare "#part" stays on
** the page. Both routes, and the folder of the note that links, are given (notes_link_targets):
** a relative target resolves inside that folder. Internal to the notes renderer; not for escaping (the caller writes the result as an
** attribute value) nor for containment (the routes check every name they are given).
*/
#ifndef WIKI_NOTE_LINKS_H
#define WIKI_NOTE_LINKS_H

#include <string>
#include <string_view>

#include "notes/markdown.h" /* notes_link_targets */

/* link: a note or a file of the folder; image: a file; external: as written (autolinks). */
enum class note_link_kind { link, image, external };

/* Decodes the character references a Markdown parser leaves in a target ("&amp;", "&#106;",
** "&#x3A;" and the named ones HTML requires for "&<>\"'"); any other "&name;" stays as written.
** Appends the result to out. */
void note_link_decode_reference(std::string_view reference, std::string *out);

/* Turns a decoded target into the address to write, percent-encoding what a URL may not hold
** (spaces, controls, quotes, angle brackets, bytes above 127). False when the target must not be
** followed at all (a scheme other than http, https or mailto, once the tabs, line ends and
** leading blanks a browser ignores are set aside); *out is then unspecified. */
bool note_link_address(std::string_view target, note_link_kind kind,
                       const notes_link_targets &to, std::string *out);

#endif /* WIKI_NOTE_LINKS_H */
