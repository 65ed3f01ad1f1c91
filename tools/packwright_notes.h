/*
** packwright_notes.h — packs a folder of Markdown notes (flat, or a vault of folders with wiki
** links, embeds, front matter and tags) into a self-contained site archive that any reader of the
** format shows: every note rendered by the notes unit as the server shows it, with its links
** rewritten to relative addresses between the pages, its pictures and other attachments stored
** under their own types, a page for every folder and tag, a home page, a stylesheet, the
** full-text index of the notes' text and the metadata. Where each page lies: notes_pages.h.
** Not for folders of web pages (packwright_folder.h).
*/
#ifndef WIKI_PACKWRIGHT_NOTES_H
#define WIKI_PACKWRIGHT_NOTES_H

#include <cstdint>
#include <string>

#include "tools/packwright_folder.h"

namespace pw {

/* What a packed vault held. */
struct notes_counts {
    uint64_t notes = 0, folders = 0, attachments = 0, tags = 0, aliases = 0;
    uint64_t links = 0;          /* wiki links, embeds and relative Markdown links of the notes */
    uint64_t links_resolved = 0; /* of which lead to a note or file of the vault */
};

/* Whether dir reads as a folder of notes rather than a web site: it holds Markdown notes (.md,
** .markdown; plain .txt notes alone do not count) and no HTML page at all (no index.html or other
** .html/.htm file at any depth). Names starting with "." and symbolic links are passed over, as
** the vault does. */
bool is_notes_folder(const std::string &dir);

/* Packs the vault at dir into out. Every page is written as notes_pages.h says; the main page is
** the home page. Files are read as the server reads them: nothing outside dir, names starting
** with "." and symbolic links skipped, a file with a second name refused. Aliases become
** redirects in their note's folder ("Projects/Plan" with alias "Roadmap": "Projects/Roadmap"),
** where the page's relative links still resolve; an alias that would take another entry's path,
** and a file whose path another entry holds, are left out with a warning. With options.index,
** each note's own text (not the parts around it) goes into the full-text index; metadata as for a
** web site (folder_metadata.h), Title the folder name unless given, Description the counts of the
** vault, and a drawn illustration unless one is given. options.layout must be 'C' and
** options.main_path empty. Returns true with *counts and *notes filled (either may be null), or
** false with a one-line message in *error; nothing is left at out then. */
bool pack_notes(const std::string &out, const std::string &dir, const pack_options &options,
                const pack_progress &progress, pack_counts *counts, notes_counts *notes,
                std::string *error);

} // namespace pw

#endif /* WIKI_PACKWRIGHT_NOTES_H */
