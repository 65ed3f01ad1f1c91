/*
** vault_pages.h — the parts of a vault's pages around its notes: a note with its breadcrumbs,
** its properties and its backlinks; a folder's listing (folders first); the records of search
** hits and tag lists, each showing its folder. The server's notes source hands them to its page
** frame, packwright writes them into the pages of a packed vault, so both show a vault alike;
** the addresses come from the vault_routes handed in. Finding, resolving and rendering are
** vault_index.h's, vault_render.h's and vault_query.h's.
*/
#ifndef WIKI_VAULT_PAGES_H
#define WIKI_VAULT_PAGES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/search_result.h"
#include "notes/vault_index.h"
#include "notes/vault_render.h"

/* The HTML of a note's page body: the folder path as breadcrumbs (each a link to its folder's
** page), the front matter's other properties as a small table, the note, and the notes that link
** to it with the line around each link. note_html (when not null) gets the note alone, as
** rendered, without the parts around it. False when the note cannot be read. */
bool vault_note_body(const vault_index &vi, uint32_t note, const vault_routes &routes, std::string *html,
                     std::string *note_html = nullptr);

/* The HTML of a folder's page body: breadcrumbs, then its subfolders and its notes as links
** (folders first). False when folder is not one of the vault's. */
bool vault_folder_body(const vault_index &vi, std::string_view folder, const vault_routes &routes,
                       std::string *html);

/* One search record per note of notes, from start, at most max: its title, its name (its path
** without extension; the stem alone when that does not fit) and as snippet the folder it is in
** ("Folder: A/B", or "Top folder"). Returns the count filled. */
int vault_records(const vault_index &vi, const std::vector<uint32_t> &notes, int start,
                  search_result *records, int max);

/* The page address of a folder ("A/B" -> routes.page + "A/B/" + routes.folder_page; the top
** folder's is routes.page + routes.folder_page). */
std::string vault_folder_address(std::string_view folder, const vault_routes &routes);

#endif /* WIKI_VAULT_PAGES_H */
