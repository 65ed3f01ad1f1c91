/*
** markdown.h — the Markdown renderer and the notes library built on it.
**
** The renderer turns one note (CommonMark with the GitHub tables, strikethrough, task lists and
** autolinks, parsed by md4c) into a safe HTML fragment; it never fails on content. The notes
** library serves a flat directory of notes as articles: find and render one by title, search
** names and texts, list the notes sorted by title, pick one at random. Every entry it offers has
** passed the containment check of notes_path.h; titles are only ever compared with listed names,
** never used to build a path.
*/
#ifndef WIKI_MARKDOWN_H
#define WIKI_MARKDOWN_H

#include <stddef.h>
#include <stdint.h>

#include "base/search_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when name ends in ".md", ".markdown" or ".txt" (any ASCII case) with at least one character
** before the extension; else 0. Private to the notes library; declared here for its tests. */
int is_markdown_file(const char *name);

/* Where the relative links of a rendered note lead. The notes code spells no route: the server
** hands in its own. A note links to another as page + folder + the other's path without its
** extension, to any other file of the folder as file + folder + its path. */
typedef struct notes_link_targets {
    const char *page;   /* the route of notes, e.g. a site's article route */
    const char *file;   /* the route of the folder's other files */
    const char *folder; /* the rendered note's folder inside the notes folder: "" or "dir/" */
} notes_link_targets;

/* Renders length bytes of text (need not be NUL-terminated) to a new malloc'ed, NUL-terminated
** HTML string with its relative links pointed as to says; "<p></p>" for null text or length 0;
** null when memory runs out or to is null. */
char *markdown_render(const char *text, uint64_t length, const notes_link_targets *to);

/* markdown_render for a site at the root of its server (its routes are made in app/, which
** defines this function). */
char *markdown_to_html(const char *text, uint64_t length);

/* Finds the note whose name without extension equals title (ASCII case ignored, "_" and space
** alike): its path inside root (its file name in a flat folder) into path, the title its page
** shows into out_title (optional). 0, or -1 with nothing written. */
int notes_find_note(const char *root, const char *title, char *path, size_t path_size,
                    char *out_title, size_t out_title_size);

/* Reads the note at path inside root and renders it (markdown_render, the note's own folder
** given to it) into *out_html (caller frees), its strlen in *out_len (optional). The path is
** checked for containment. 0, or -1 with nothing written. */
int notes_render_note(const char *root, const char *path, const notes_link_targets *to,
                      char **out_html, uint64_t *out_len);

/* The identity (platform file identity: inode, size, modification time) of the note at path
** inside root, into out (3 words). 0, or -1 when there is none. */
int notes_note_identity(const char *root, const char *path, uint64_t out[3]);

/* notes_find_note and notes_render_note with the links of a site at the root (defined in app/,
** with the routes): renders the note answering to title into *out_html (caller frees), its
** strlen in *out_len (optional), the reported title in out_title (optional). 0, or -1. */
int notes_find_article(const char *root, const char *title, char **out_html, uint64_t *out_len,
                       char *out_title, size_t out_title_size);

/* The identity of the note that notes_find_article would render for title, into out (3 words).
** 0, or -1 when there is none. */
int notes_article_identity(const char *root, const char *title, uint64_t out[3]);

/* One page of the notes matching query: first those whose name without extension contains it
** (ASCII case ignored), then those whose text holds every word of it (inside its words, case
** ignored), each group sorted by title. Fills up to max records from the start-th match (0-based);
** a text hit's snippet is plain text around the first match (the caller escapes it), a name hit's
** "Personal Markdown note: " and the name. *total (optional) receives the number of matches.
** Returns the count filled, 0 on bad arguments or an unreadable folder. The words of every note
** are kept in a cache file in the user's private cache folder, outside the notes folder, and a
** note is read again whenever its size or modification time changed. */
int notes_search_page(const char *root, const char *query, int start, search_result *results,
                      int max, int *total);

/* notes_search_page from the first match. */
int notes_search(const char *root, const char *query, search_result *results, int max);

/* For a program that answers many requests (a FastCGI worker, the search server): keep 1, or
** stop keeping 0, the word index of the last folder searched in memory, with a watch on the
** folder. While the watch reports no change, the next search of that folder takes the kept index
** without querying each note; it is checked against the disk anyway at least every two seconds
** (changes a watch cannot see). Off by default: a process that answers once gains nothing. */
void notes_keep_index(int keep);

/* A memo, in the private cache folder, that the folder at root held no entry named "*.zim" when
** its modification time was folder_mtime_ns: a program that looks in a folder for an archive
** before serving it as notes can skip listing ten thousand notes again. 1 when the memo holds for
** that time, else 0. */
int notes_folder_known_without_archive(const char *root, int64_t folder_mtime_ns);

/* Records that memo for root, whose listing (begun when the folder's time was folder_mtime_ns)
** held no "*.zim" entry. A time too close to now is not recorded: an entry added within the same
** tick of the file system's clock would leave it unchanged. Failing only costs time. */
void notes_folder_note_without_archive(const char *root, int64_t folder_mtime_ns);

/* One page of all notes sorted by title (ASCII case ignored): up to max records from the
** start-th (0-based), each with the snippet "Personal Note". *total (optional) receives the
** number of notes. Returns the count filled, 0 on bad arguments or an unreadable folder. */
int notes_list_page(const char *root, int start, search_result *items, int max, int *total);

/* notes_list_page from the first note. */
int notes_list(const char *root, search_result *items, int max);

/* Picks one of the first 256 notes with rand() and copies its name without extension into both
** outputs (each optional). 0, or -1 when there is nothing to pick. */
int notes_get_random(const char *root, char *url_out, size_t url_size, char *title_out,
                     size_t title_size);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_MARKDOWN_H */
