/*
** vault_cache.h — the index of a vault as it is now, without reading every note for every
** request: the facts of each note (vault_index.h) are kept in a cache file in the user's private
** cache folder, outside the vault, and a note is read again only when its size or modification
** time changed. A program that answers many requests may also keep the last index in memory.
** Internal to the notes unit.
**
** Freshness: every request lists the vault anew (an added, removed or renamed note or folder is
** seen at once) and compares each note's size and time with those recorded; a recorded time too
** close to the moment it was recorded is never trusted, since an edit within the same tick of the
** file system's clock would leave it unchanged.
*/
#ifndef WIKI_VAULT_CACHE_H
#define WIKI_VAULT_CACHE_H

#include <memory>

#include "notes/vault_index.h"

/* The index of the vault at root as it is now; null when root cannot be listed. Notes that
** changed since the kept index or the cache file are read again (through notes_path.h), and the
** cache file is written anew when any did. */
std::shared_ptr<const vault_index> vault_index_open(const char *root);

/* For a program that answers many requests: keep 1, or stop keeping 0, the last index in memory
** (its facts then stand in for the cache file). Off by default. */
void vault_keep_index(int keep);

#endif /* WIKI_VAULT_CACHE_H */
