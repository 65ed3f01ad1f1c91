/*
** notes_cache_prune.h — the files notes mode keeps in the user's private cache folder (platform.h:
** $TMPDIR/pagewell-cache-UID): whether it may keep any, and keeping them from growing without end.
**
** Notes mode keeps there the word cache of each flat folder searched (notes_folder.h, files
** "notes-*.words"), the memo of a folder seen without archives ("notes-*.noarchive") and the index
** of each vault opened (vault_cache.h, "vault-*.facts"). WIKI_NOTES_CACHE=off (or 0) in the
** environment turns all of them off: nothing is written or read there. After each write the
** cache folder is pruned, all three kinds together: the files of notes folders that are gone, the
** files not written for kCacheUnusedDays (a folder still used is then indexed afresh), and, while
** all of them together exceed kCacheMaxBytes, the least recently written. Internal to the notes
** unit.
*/
#ifndef WIKI_NOTES_CACHE_PRUNE_H
#define WIKI_NOTES_CACHE_PRUNE_H

#include <cstdint>
#include <string>

/* Days after its last write when a cache file is removed. */
constexpr int64_t kCacheUnusedDays = 30;
/* Bytes all cache files together may take. */
constexpr uint64_t kCacheMaxBytes = 256ull * 1024 * 1024;

/* Whether notes mode may keep files in the cache folder: not when WIKI_NOTES_CACHE says "off"
** or "0". */
bool notes_cache_wanted();

/* Prunes the cache folder dir as the head comment says, never removing keep (the file just
** written, a full path). Files of other names (other modes' caches) are left alone. */
void notes_cache_prune(const std::string &dir, const std::string &keep);

/* The notes folder a word cache or memo file at path was made for (its full path); empty when it
** cannot be read. Written by notes_folder.cpp, which owns both layouts. */
std::string notes_cache_recorded_folder(const std::string &path);

#endif /* WIKI_NOTES_CACHE_PRUNE_H */
