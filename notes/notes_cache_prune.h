/*
** notes_cache_prune.h — keeping the notes word cache (notes_folder.h) from growing without end.
**
** The cache holds a plain-text copy of the notes of every folder searched, in the user's private
** cache folder. After each write the cache folder is pruned: the files of notes folders that are
** gone, the files not written for kCacheUnusedDays (a folder still searched is then indexed
** afresh), and, while all of them together exceed kCacheMaxBytes, the least recently written.
** Internal to the notes unit.
*/
#ifndef WIKI_NOTES_CACHE_PRUNE_H
#define WIKI_NOTES_CACHE_PRUNE_H

#include <cstdint>
#include <string>
#include <string_view>

/* Days after its last write when a cache file is removed. */
constexpr int64_t kCacheUnusedDays = 30;
/* Bytes all cache files together may take. */
constexpr uint64_t kCacheMaxBytes = 256ull * 1024 * 1024;

/* Prunes the cache folder dir as the head comment says, never removing keep (the file just
** written, a full path). words_magic is the first line of a word cache file, after which the
** file records its folder's path (a 32-bit count in host order, then the bytes); a memo file
** records it as its first line. Files of other names are left alone. */
void notes_cache_prune(const std::string &dir, const std::string &keep, std::string_view words_magic);

#endif /* WIKI_NOTES_CACHE_PRUNE_H */
