/*
** vault_cache.h — the index of a vault as it is now, without reading every note for every
** request: the facts of each note (vault_index.h) are kept in a cache file in the user's private
** cache folder, outside the vault, and a note is read again only when its size or modification
** time changed; the file is pruned with the other cache files, and never written with
** WIKI_NOTES_CACHE=off (the index is then built in memory for each open; notes_cache_prune.h).
** A program that answers many requests may also keep the last index in memory.
** Internal to the notes unit.
**
** The cache file is the index itself, laid out to be read in place (vault_map.h): a request that
** needs only a few of its facts maps it and checks what its answer depends on, never the whole.
**
** Freshness: a note or folder added, removed or renamed changes the time of the folder that holds
** it, so the times of the vault's folders (about a tenth of its files) are checked at every open;
** the files a page shows are checked on top (vault_index_confirm): a note's page, the note itself
** and the notes linking to it; search and listings of every note, every note. A recorded time too
** close to the moment it was recorded is never trusted, since an edit within the same tick of the
** file system's clock would leave it unchanged. Whatever differs sends the open the slow way: the
** vault listed anew, the changed notes read again, the cache file written anew (also when no note
** changed but the file no longer describes the vault: an attachment, a folder's time). A program
** that watches the vault may vouch for the file instead of the look at its folders (vault_voucher).
*/
#ifndef WIKI_VAULT_CACHE_H
#define WIKI_VAULT_CACHE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "notes/vault_index.h"

/* The index of the vault at root as it is now; null when root cannot be listed. Notes that
** changed since the kept index or the cache file are read again (through notes_path.h), and the
** cache file is written anew when any did. */
std::shared_ptr<const vault_index> vault_index_open(const char *root);

/* What a program watching the vault says of an index file: nothing (no watcher, no answer, a watch
** that cannot tell: any doubt), that the vault is now the tree the file records, or that the vault
** is now another tree (its watch current, the fingerprints differ). */
enum class vault_word { none, fresh, changed };

/* A program watching the vault (the search server), asked about the vault at full_root (its full
** path) and the tree whose vault_index_fingerprint is fingerprint, for a question asked after the
** request began (vault_watch.h, vault_watch_vouch). vi is the index read in place it is asked
** about: a voucher may answer none without asking when looking costs less than the question. */
using vault_voucher =
    std::function<vault_word(const std::string &full_root, uint64_t fingerprint, const vault_index &vi)>;

/* From this many checks on (the vault's folders, and with every note its files too), the checks
** of vault_index_in_place run on two threads where two processors are usable. Measured: 2,200
** checks take 0.4 ms less so; 1,021 (the folders of a 10,000-note vault) 0.2-0.3 ms more, the
** second thread's start and end costing more than its half saves (bench/README.md, "A vault
** without the search server"). */
constexpr size_t kVaultSplitChecksFrom = 2048;

/* The checks (folders first, then files, in the index's order) a thread takes at a time when two
** share them: about a tenth of a millisecond of them. */
constexpr size_t kVaultChecksTakenAtOnce = 128;

/* The index of the vault at root, read in place from the cache file when the vault's folders
** (and with every_note, every note) are as recorded; else read anew as vault_index_open does.
** With a voucher, a cache file whose every time was settled when it was written (so that its
** facts are those of any file with the size and time it records) is taken without looking at the
** vault when the voucher says fresh, and the vault is read anew at once when it says changed;
** else it is checked as without one. A file whose times were not all settled when written but
** are now is read anew with a voucher, so that the word can be taken at the next request. When
** the index is kept in memory (vault_keep_index), the kept one checked the same way. Null when
** root cannot be listed. */
std::shared_ptr<const vault_index> vault_index_in_place(const char *root, bool every_note,
                                                        const vault_voucher &voucher = nullptr);

/* vi, when the files listed (indexes into it) still have the size and time it recorded; else
** the index as it is now (the slow way of vault_index_open; null when the vault cannot be
** listed any more). */
std::shared_ptr<const vault_index> vault_index_confirm(const std::shared_ptr<const vault_index> &vi,
                                                       const std::vector<uint32_t> &files);

/* For a program that answers many requests: keep 1, or stop keeping 0, the last index in memory
** (its facts then stand in for the cache file). Off by default. */
void vault_keep_index(int keep);

#endif /* WIKI_VAULT_CACHE_H */
