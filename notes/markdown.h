/*
** markdown.h — the Markdown renderer and the notes library built on it.
**
** The renderer turns one note (a small, fixed Markdown subset: fences, headings, bullet lists,
** paragraphs with strong text, inline code and links) into an HTML fragment in one pass; it never
** fails on content. The notes library serves a flat directory of notes as articles: find and
** render one by title, search and list note names, pick one at random. Every entry it offers has
** passed the containment check of notes_path.h; titles are only ever compared with listed names,
** never used to build a path.
*/
#ifndef WIKI_MARKDOWN_H
#define WIKI_MARKDOWN_H

#include <stddef.h>
#include <stdint.h>

#include "archive/zim_reader.h" /* search_result */

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when name ends in ".md", ".markdown" or ".txt" (any ASCII case) with at least one character
** before the extension; else 0. Private to the notes library; declared here for its tests. */
int is_markdown_file(const char *name);

/* Renders length bytes of text (need not be NUL-terminated) to a new malloc'ed, NUL-terminated
** HTML string; "<p></p>" for null text or length 0; null only when memory runs out. */
char *markdown_to_html(const char *text, uint64_t length);

/* Finds the note whose name without extension equals title (ASCII case ignored, "_" and space
** alike), renders it into *out_html (caller frees), stores its strlen in *out_len (optional) and
** the reported title in out_title (optional). 0, or -1 with nothing written. */
int notes_find_article(const char *root, const char *title, char **out_html, uint64_t *out_len,
                       char *out_title, size_t out_title_size);

/* The identity (platform file identity: inode, size, modification time) of the note that
** notes_find_article would render for title, into out (3 words). 0, or -1 when there is none. */
int notes_article_identity(const char *root, const char *title, uint64_t out[3]);

/* Fills up to max records with the notes whose name without extension contains query (ASCII case
** ignored), in listing order. Returns the count. */
int notes_search(const char *root, const char *query, search_result *results, int max);

/* Fills up to max records with the notes of root in listing order. Returns the count. */
int notes_list(const char *root, search_result *items, int max);

/* Picks one of the first 256 notes with rand() and copies its name without extension into both
** outputs (each optional). 0, or -1 when there is nothing to pick. */
int notes_get_random(const char *root, char *url_out, size_t url_size, char *title_out,
                     size_t title_size);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_MARKDOWN_H */
