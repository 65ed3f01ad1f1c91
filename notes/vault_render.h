/*
** vault_render.h — one note of a vault as its page shows it: the front matter read (title,
** aliases, tags, other properties) and never shown as text, "%%comments%%" left out, wiki links,
** embeds and relative links resolved through the vault's index, other notes embedded one level
** deep. Internal to the notes unit; the page around it (breadcrumbs, backlinks, wording) is the
** app's.
*/
#ifndef WIKI_VAULT_RENDER_H
#define WIKI_VAULT_RENDER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notes/front_matter.h"
#include "notes/vault_index.h"

/* Where the addresses a page writes lead: the server hands in its own routes (the defaults are a
** site's at the root of its server), packwright relative ones for each page of a packed vault. A
** note's address is page + its path without extension, an attachment's file + its path, a tag's
** tag + the tag in lower case, a folder's page + its path + "/" + folder_page (all
** percent-encoded but for "/"). With link_missing, a link to nothing in the vault still leads
** somewhere (the server answers it "not found", a note not written yet); without it, as in an
** archive that cannot answer it, such a wiki link is shown as one without an address and a
** Markdown link or image to nothing keeps only its text. */
struct vault_routes {
    std::string page = "/wiki/";
    std::string file = "/I/";
    std::string tag = "/search?q=%23";
    std::string folder_page;
    bool link_missing = true;
};

struct vault_page {
    std::string html;        /* the rendered body */
    std::string title;       /* front matter "title", else the file's stem */
    front_matter properties; /* what the front matter said (valid false when it did not parse) */
};

/* Renders the note at index note of vi into *out. False when it is not a note of vi, cannot be
** read (through notes_path.h) or cannot be parsed. Throws std::bad_alloc. */
bool vault_render_page(const vault_index &vi, uint32_t note, const vault_routes &routes, vault_page *out);

/* The address of a file of vi: a note's under the note route (path without extension), another
** file's under the file route, percent-encoded but for "/". */
std::string vault_address(const vault_index &vi, uint32_t file, const vault_routes &routes);

/* s percent-encoded for an address, "/" kept. */
std::string vault_url_encoded(std::string_view s);

/* The body handed to the renderer: every "%%...%%" comment outside fenced code and code spans
** removed (an
** unclosed one runs to the end; its line ends stay), each "![[" marked as an embed (kEmbedMark of
** markdown_vault.h). */
std::string vault_prepare_body(std::string_view text);

/* The same, and the footnote definitions ("[^id]: text", with the indented lines that follow)
** taken out of the text into *footnotes (id, text), each reference "[^id]" marked (kFootnoteMark). */
std::string vault_prepare_body(std::string_view text, std::vector<std::pair<std::string, std::string>> *footnotes);

#endif /* WIKI_VAULT_RENDER_H */
