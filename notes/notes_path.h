/*
** notes_path.h — containment of every file access below a notes directory.
**
** Given a notes root and a relative name (from a request or a directory listing), either produce
** the canonical absolute path of an existing regular file inside the root, or refuse. Traversal
** ("..", absolute names, drive prefixes), hidden names (any component but "." that begins with
** "."), directories, links, names that pass through a link below the root, and files with more
** than one name (hard links) are all refused; the root itself may be a link. The file is opened
** from a descriptor of the root one component at a time, so a name swapped for a link while it is
** being judged is refused, never followed: read through the opening functions, never by the path.
** No state, no heap.
*/
#ifndef WIKI_NOTES_PATH_H
#define WIKI_NOTES_PATH_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when rel names an existing regular file inside root, with its absolute path in out (size
** out_size); -1 otherwise (out then holds nothing meaningful). */
int notes_contain_path(const char *root, const char *rel, char *out, size_t out_size);

/* Opens the contained file for binary reading; null when refused or when it cannot be opened.
** What is read is the very file that was judged. */
FILE *notes_open_contained(const char *root, const char *rel);

/* The same as a platform file handle (platform.h; close with plat_file_close). */
struct plat_file *notes_open_contained_file(const char *root, const char *rel);

/* 1 when notes_contain_path accepts name, else 0. */
int notes_is_safe_entry(const char *root, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_NOTES_PATH_H */
