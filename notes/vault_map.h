/*
** vault_map.h — a vault's index laid out to be read in place: one file of sorted tables and a
** string heap, mapped into memory, so that a request resolving a name, listing a note's backlinks
** or its folder bisects a table or reads a run of records instead of loading the whole index.
** Internal to the notes unit; vault_index.h reads through it, vault_cache.h writes and checks it.
**
** Nothing in the file is trusted: the header is checked when it is opened (magic, version,
** length, the vault's path, a checksum of the header itself), and every record, string and list
** is bounds-checked when it is read. A read that finds one out of bounds answers nothing and
** marks the map damaged; its owner then throws the file away and builds the index anew.
**
** Our writers replace the file by a rename, never in place, so a mapping always sees one whole
** file. Cutting the file short in place while it is mapped (only its owner can: the cache folder
** is the user's alone) makes a read past the new end fault; that is left so on purpose
** (docs/notes.md, "The index between requests").
*/
#ifndef WIKI_VAULT_MAP_H
#define WIKI_VAULT_MAP_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notes/vault_index.h"

/* The bytes of the index file for vi (built in memory, its folders' times recorded by the
** scan; its fingerprint, vault_index_fingerprint, recorded too): full_root is the vault's full
** path, read_ns the moment its tree was listed (a time too close to it is recorded as not
** settled). Empty when the index's text exceeds what the file's offsets can hold (1 GiB). */
std::string vault_map_bytes(const vault_index &vi, std::string_view full_root, int64_t read_ns);

/* The index file at path mapped (or, where files cannot be mapped, read), its header checked;
** null when it is missing, of another version or vault, shorter than it says, or damaged (the
** file is then removed, to be written anew). The map keeps the file open while it lives. */
std::shared_ptr<const vault_map> vault_map_open(const char *path, std::string_view full_root);

/* The vault's full path recorded in the index file at path, read from its header alone (for
** pruning the cache folder: notes_cache_prune.h); empty when the file is missing, of another
** version, or its header does not check. */
std::string vault_map_recorded_root(const char *path);

/* The same over bytes in memory (tests and fuzzing). */
std::shared_ptr<const vault_map> vault_map_of_bytes(std::string bytes, std::string_view full_root);

/* The header's checksum made to match bytes changed after vault_map_bytes wrote them (tests and
** fuzzing: damage past the header then reaches the readers). Nothing when too short. */
void vault_map_seal(std::string *bytes);

/* Whether a read found something out of bounds. */
bool vault_map_damaged(const vault_map &m);

/* The moment the tree was listed, and vault_index_fingerprint of what was indexed. */
int64_t vault_map_read_ns(const vault_map &m);
uint64_t vault_map_fingerprint(const vault_map &m);

/* Whether every time the file records (its files', its folders', the vault's own) was settled
** when it was recorded: then each note's facts are those of any note with its size and time, and
** a tree with the same fingerprint and folder times is described by the file as it is. */
bool vault_map_all_settled(const vault_map &m);

/* The latest time of any file or folder the file records. */
int64_t vault_map_newest_ns(const vault_map &m);

size_t vault_map_file_count(const vault_map &m);

/* File i's record; false (*out empty) when i is out of range or the record is damaged. *settled:
** whether its time was settled when it was recorded. */
bool vault_map_file(const vault_map &m, uint32_t i, vault_file_ref *out, bool *settled);

/* A note's title and words; empty when out of range or damaged. */
std::string_view vault_map_title(const vault_map &m, uint32_t i);
std::string_view vault_map_words(const vault_map &m, uint32_t i);

/* File i's record, title, words and aliases (cleared first) from one read of the record, for a
** search: what vault_map_file, vault_map_title, vault_map_words and vault_map_alias give. False
** (*file empty) when i is out of range or the record is damaged. */
bool vault_map_searched(const vault_map &m, uint32_t i, vault_file_ref *file, std::string_view *title,
                        std::string_view *words, std::vector<std::string_view> *aliases);

/* The k-th alias of note i into *out; false past the last. */
bool vault_map_alias(const vault_map &m, uint32_t i, size_t k, std::string_view *out);

/* The k-th note linking to note i, and the line around its link; false past the last. */
bool vault_map_backlink(const vault_map &m, uint32_t i, size_t k, vault_backlink_ref *out);

/* Every fact of note i into *out (what vault_note_facts read from its text); false when
** damaged. */
bool vault_map_note(const vault_map &m, uint32_t i, vault_note *out);

/* The folders below the vault, sorted as vault_tree's, each with its modification time; and the
** vault's own folder's time. */
size_t vault_map_folder_count(const vault_map &m);
bool vault_map_folder(const vault_map &m, uint32_t i, std::string_view *path, int64_t *mtime_ns);
/* The files below folder i, at any depth and in any letter case of its path: indexes [*first,
** *end) of the files' order. False when damaged. */
bool vault_map_folder_files(const vault_map &m, uint32_t i, uint32_t *first, uint32_t *end);
int64_t vault_map_top_mtime(const vault_map &m);

/* Keyed tables: the number of keys, the first key not below key, the k-th key and its files. */
size_t vault_map_key_count(const vault_map &m, vault_key_table t);
size_t vault_map_lower_bound(const vault_map &m, vault_key_table t, std::string_view key);
std::string_view vault_map_key(const vault_map &m, vault_key_table t, size_t k);
vault_ids vault_map_ids(const vault_map &m, vault_key_table t, size_t k);

/* The files of key exactly (none when absent). */
vault_ids vault_map_find(const vault_map &m, vault_key_table t, std::string_view key);

#endif /* WIKI_VAULT_MAP_H */
