/*
** notes_pages.h — the pages of a packed vault of notes: where each page and file lies in the
** archive, the relative addresses a page writes so that it reads in any reader of the format
** (whatever prefix the reader serves the archive under), and the documents themselves: a note,
** a folder, a tag, the home page, the stylesheet. Not for packing (packwright_notes.h) nor for
** rendering notes (the notes unit's vault_pages.h, which both the server and these pages use).
**
** Paths in namespace 'C', relative to the vault:
**   a note             its path without extension, as the server's vault routes address it
**                      ("Projects/Plan.md" -> "Projects/Plan")
**   an attachment      its path ("assets/pic.png")
**   a folder's page    "Projects/index.html"; the top folder's is the home page, "index.html"
**   a tag's page       "_tags/" + the tag in lower case ("_tags/project/alpha")
**   the stylesheet     "_assets_/notes.css"
** A page at "A/B/Name" reaches the top of the vault as "../../", so every address it writes is
** that prefix followed by the path above, percent-encoded but for "/".
*/
#ifndef WIKI_NOTES_PAGES_H
#define WIKI_NOTES_PAGES_H

#include <string>
#include <string_view>

#include "notes/vault_index.h"
#include "notes/vault_render.h"

namespace pw {

constexpr std::string_view kNotesHome = "index.html";
constexpr std::string_view kNotesFolderPage = "index.html";
constexpr std::string_view kNotesTagFolder = "_tags/";
constexpr std::string_view kNotesStylesheet = "_assets_/notes.css";

/* "../" once for each "/" in a page's path: the way from that page to the top of the vault. */
std::string notes_way_up(std::string_view page_path);

/* The addresses a page at page_path writes: relative to it, folder pages and tag pages as above,
** links to nothing in the vault shown without an address (the archive cannot answer them). */
vault_routes notes_routes(std::string_view page_path);

/* The path of a folder's page ("" is the top folder: the home page). */
std::string notes_folder_path(std::string_view folder);

/* The path of a tag's page (tag as the index keeps it: lower case, without "#"). */
std::string notes_tag_path(std::string_view tag);

/* A whole HTML document for the page at page_path: title "title — site" (just site when they are
** the same), the stylesheet, a bar with the site's name leading home, title as the heading, body
** as given (HTML). */
std::string notes_document(std::string_view page_path, std::string_view site, std::string_view title,
                           std::string_view body);

/* The body of the home page: the top folder as the server's "/" lists it, then the vault's tags,
** each leading to its page. */
std::string notes_home_body(const vault_index &vi);

/* The body of a tag's page: the notes carrying it or a tag nested below it, with their folders. */
std::string notes_tag_body(const vault_index &vi, std::string_view tag);

/* The stylesheet every page links: light and dark schemes, the vault's callouts, embeds, tags and
** links to notes not written yet. */
std::string_view notes_stylesheet();

} // namespace pw

#endif /* WIKI_NOTES_PAGES_H */
