/*
** vault_source.h — the notes folder served as a vault: what the routes ask of it (a page by its
** path, a folder's page, the listing and search records, a random note, an attachment) answered
** from the vault's index (notes/vault_cache.h). The handlers call these in notes mode; the page
** bodies are vault_pages.h's.
*/
#ifndef WIKI_VAULT_SOURCE_H
#define WIKI_VAULT_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "base/search_result.h"
#include "notes/vault_index.h"
#include "notes/vault_render.h"

/* The index of the vault at root as it is now; null when root cannot be listed. */
std::shared_ptr<const vault_index> vault_source_index(const char *root);

/* The page a path after "/wiki/" names (percent-decoded): a note ("Folder/Name", or a bare name
** or alias anywhere in the vault) or a folder ("Folder/" or "Folder"; "" is the top). Its title
** and body HTML into *title and *html. False when the path names neither. */
bool vault_source_page(const char *root, const char *path, const vault_routes &routes, std::string *title,
                       std::string *html);

/* What a page path names, without rendering: 1 a note, 2 a folder named with its closing "/"
** (or the top), 3 a folder named without it (*canonical: the path to go to), 0 nothing. The
** note's or folder's title into *title. */
int vault_source_resolve(const char *root, const char *path, std::string *title, std::string *canonical);

/* Words that change whenever the page at path would change (its note, any note linking to it,
** the vault's tree), into out; false when path names no page. Reads attributes only. */
bool vault_source_page_identity(const char *root, const char *path, uint64_t out[3]);

/* One page of records from start: every note (query "" or null), the notes of a tag (query
** "#tag"), or the hits of a search over names, aliases and text. *total receives the number of
** all. Returns the count filled; -1, with nothing filled, when unless_flat is set and the vault
** is a flat folder (whose own search then answers: one look at the vault decides both). */
int vault_source_records(const char *root, const char *query, int start, search_result *records,
                         int max, int *total, bool unless_flat = false);

/* The home page's list: the top folder's page body (folders first, every note reachable). */
std::string vault_source_home(const char *root, const vault_routes &routes);

/* Whether the vault is a flat folder (no folder below it): its listing and search keep the flat
** folder's pages. */
bool vault_source_is_flat(const char *root);

/* The number of notes in the vault. */
int vault_source_note_count(const char *root);

/* A random note's page name into *name; false when the vault holds none. rand() only. */
bool vault_source_random(const char *root, std::string *name);

/* The vault's path of the file name names (its path, or its file name found anywhere, as embeds
** find attachments) and its MIME type. False when none. */
bool vault_source_file(const char *root, const char *name, std::string *path, const char **mime);

#endif /* WIKI_VAULT_SOURCE_H */
