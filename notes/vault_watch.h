/*
** vault_watch.h — the index of a vault kept in memory by a program that stays running (the search
** server, FastCGI workers), under a watch of every folder of the vault: while the watch reports
** nothing, a request takes the kept index as it is, without listing the vault and asking every
** note's size and time (a thousand folders and ten thousand notes cost tens of milliseconds).
** Internal to the notes unit; the index itself is vault_cache.h's.
**
** Freshness: a note edited, added, renamed or removed in any folder, a folder added, removed or
** renamed, is reported by the watch and sends the next request to vault_index_open. While the
** watch reports nothing, a kept index is current however long ago it was listed; it is still
** listed again at least every two seconds while asked, after the answer of the request that finds
** it older (vault_watch_catch_up), for what no watch sees: a note given a second name in a folder
** not watched, or written through it or through a mapping (a file with two names is never listed
** and never opened as a note: vault_tree.h, notes_path.h). A watch that cannot tell (a network file
** system, too many folders for the user's limit of watches, events lost), or whose folders were
** not all watched from before the look, is trusted for two seconds at most and looked at again
** before the answer.
** The search server also answers for its watch to wiki.cgi, which then needs no look at the
** vault's folders of its own (vault_watch_vouch; app/vault_vouch.h).
*/
#ifndef WIKI_VAULT_WATCH_H
#define WIKI_VAULT_WATCH_H

#include <memory>

#include "notes/vault_cache.h"
#include "notes/vault_index.h"
#include "notes/vault_query.h"

/* Keep 1, or stop keeping 0, the last vault's index under a watch. Off by default. */
void vault_watch_index(int keep);

/* Whether indexes are kept under a watch (vault_watch_index(1)): vault_watched_index then answers
** as the vault is now without a look at the disk, and a request needs no check of its own. */
bool vault_watching();

/* The index of the vault at root as it is now, as vault_index_open gives it; null when root cannot
** be listed. While keeping, the last vault's index answers without a look at the disk as long as
** its watch holds (see Freshness above); a look the clock asks for is left to
** vault_watch_catch_up. */
std::shared_ptr<const vault_index> vault_watched_index(const char *root);

/* The watcher's word, for a program that reads the vault's index in place for one request and
** asks this one instead of looking at every folder (notes/vault_cache.h, vault_voucher): whether
** the vault at root is now, as far as the watch tells, the tree whose vault_index_fingerprint is
** fingerprint. The kept index is current when it is root's, its watch can tell and reports
** nothing (read now: every change completed before this call is counted, inotify queueing an
** event before the call that made it returns), and each of its folders was watched from before
** the look that listed it (a folder first seen by a look is watched only after it was listed) and
** is on a file system whose changes a watch all sees (plat_watch_sees_all: not a network one,
** whose other machines' changes only a look finds). Then fresh when its fingerprint is
** fingerprint, changed when it is not; none when it is not current. Never looks at the disk:
** whatever it cannot answer for, or a look the clock asks for, the next vault_watch_catch_up
** brings up to date. */
vault_word vault_watch_vouch(const char *root, uint64_t fingerprint);

/* After each answer: the kept index looked at again when a vault_watch_vouch could not vouch for
** it, so that the next question finds it current; with clock_too, also when the clock asks for a
** look while its watch holds (the vault listed again under the same watch: tens of milliseconds
** on 10,000 notes, which a program that can wait for a pause between questions makes then).
** Nothing otherwise. */
void vault_watch_catch_up(int clock_too);

/* Whether the clock asks a look of the kept index while its watch holds (vault_watch_catch_up
** with clock_too makes it): the answers stay current meanwhile, so it can wait for a pause. */
bool vault_watch_look_owed();

/* The table of words of index (vault_words_build) when index is the kept one: built at its first
** search and kept beside it until the index is refreshed. Null for any other index: a program that
** reads an index for one request searches the notes' own words instead. */
std::shared_ptr<const vault_words> vault_watched_words(const vault_index *index);

#endif /* WIKI_VAULT_WATCH_H */
