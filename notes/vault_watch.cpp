/*
** vault_watch.cpp — a vault's index kept under a watch of its folders (see vault_watch.h).
*/
#include "notes/vault_watch.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "notes/vault_cache.h"
#include "platform/platform.h"

namespace {

/* A kept index is checked against the disk itself at least this often. */
constexpr int64_t kRecheckNs = 2'000'000'000;

struct kept_vault {
    bool enabled = false;
    std::string root;
    plat_watch *watch = nullptr;
    std::shared_ptr<const vault_index> index;
    std::shared_ptr<const vault_words> words; /* of index, once a search asked for them */
    int64_t checked_ns = 0;
    uint64_t fingerprint = 0; /* vault_index_fingerprint of index */
    /* Every folder of index was watched from before the look that listed it: nothing the watch
    ** could miss happened in one while it was listed (see vault_watch_vouch). */
    bool watched_whole = false;
    /* The watch reported a change that vault_watch_vouch took off it: the next look refreshes. */
    bool changed = false;
    /* Every folder of index is on a file system whose changes a watch all sees, and the watch
    ** could be set on all of them (not over the user's limit of watches): looking again helps. */
    bool can_tell = false;
    /* The root a vault_watch_vouch could not vouch for: vault_watch_catch_up looks at it. */
    std::string behind;
    /* The clock asks a look of the kept index, whose watch holds (see vault_watch_look_owed). */
    bool clock_owed = false;
};

std::mutex s_lock;
kept_vault s_kept;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void forget(kept_vault *k) {
    plat_watch_close(k->watch);
    k->watch = nullptr;
    k->index.reset();
    k->words.reset();
    k->root.clear();
    k->watched_whole = false;
    k->changed = false;
    k->can_tell = false;
    k->clock_owed = false;
}

/* Whether a watch sees every change in the vault as it is made: every folder on a file system of
** this machine (a folder may be another file system's mount point). A statfs each, at a look. */
bool sees_all(const std::string &root, const vault_tree &tree) {
    if (!plat_watch_sees_all(root.c_str())) return false;
    for (const std::string &folder : tree.folders)
        if (!plat_watch_sees_all((root + "/" + folder).c_str())) return false;
    return true;
}

/* Whether every folder of now was among those watched (both sorted as vault_tree's). */
bool folders_among(const vault_tree &now, const std::vector<std::string> &watched) {
    return std::includes(watched.begin(), watched.end(), now.folders.begin(), now.folders.end(),
                         [](const std::string &a, const std::string &b) { return vault_path_before(a, b); });
}

/* Adds the folders of tree below root that are still there to watch (which already watches root),
** and answers them: a folder removed since is no reason for the watch to stop telling (it would,
** plat_watch_add failing), and if it comes back during the look it is not among them. */
std::vector<std::string> watch_folders_there(plat_watch *watch, const std::string &root, const vault_tree &tree) {
    std::vector<std::string> there;
    plat_stamp stamp;
    for (const std::string &folder : tree.folders) {
        const std::string path = root + "/" + folder;
        if (plat_path_stamp(path.c_str(), &stamp) != 0) continue;
        plat_watch_add(watch, path.c_str());
        there.push_back(folder);
    }
    return there;
}

/* Adds every folder of tree below root to watch (which already watches root). */
void watch_folders(plat_watch *watch, const std::string &root, const vault_tree &tree) {
    for (const std::string &folder : tree.folders) plat_watch_add(watch, (root + "/" + folder).c_str());
}

/* The look at the disk: the vault's index as vault_index_open gives it, kept under a new watch of
** every folder. Watching from before the look, every folder known so far: a change made meanwhile
** shows at the next request. A folder first seen by this look is watched from after it was listed;
** what changed in it in between shows at the next look, which the clock brings. */
std::shared_ptr<const vault_index> look_anew(kept_vault &k, const char *root, int64_t now) {
    const bool same_vault = k.index && k.root == root;
    plat_watch *watch = plat_watch_open(root);
    std::vector<std::string> watched; /* the folders watched from before the look */
    if (watch && same_vault) watched = watch_folders_there(watch, root, k.index->tree);
    forget(&k);
    std::shared_ptr<const vault_index> index = vault_index_open(root);
    if (!index || !watch) {
        plat_watch_close(watch);
        return index;
    }
    watch_folders(watch, root, index->tree);
    k.root = root;
    k.watch = watch;
    k.index = index;
    k.checked_ns = now;
    k.fingerprint = vault_index_fingerprint(*index);
    k.can_tell = sees_all(root, index->tree) && plat_watch_can_tell(watch);
    k.watched_whole = same_vault && folders_among(index->tree, watched) && k.can_tell;
    return index;
}

/* Whether the kept index is root's and its watch, which has every folder from before the look that
** listed it, reports nothing: the vault is then as the index says, however long ago that look was. */
bool watch_holds(kept_vault &k, const char *root) {
    if (!k.index || k.root != root || k.changed || !k.watched_whole) return false;
    if (plat_watch_changed(k.watch) == 0) return true;
    k.changed = true;
    return false;
}

/* The look the clock asks of an index whose watch holds: the vault listed again under the same
** watch, which keeps telling whatever changes meanwhile. The same tree (as it nearly always is)
** leaves everything kept, its table of words too; another one (a change no watch sees, such as a
** file written through a mapping) is taken as a look anew takes it. */
void look_again_under_watch(kept_vault &k, const char *root) {
    const int64_t now = now_ns();
    std::shared_ptr<const vault_index> index = vault_index_open(root);
    if (index && vault_index_fingerprint(*index) == k.fingerprint) {
        k.checked_ns = now;
        return;
    }
    look_anew(k, root, now);
}

} // namespace

void vault_watch_index(int keep) {
    std::lock_guard<std::mutex> hold(s_lock);
    s_kept.enabled = keep != 0;
    if (!s_kept.enabled) forget(&s_kept);
}

bool vault_watching() {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_kept.enabled;
}

std::shared_ptr<const vault_index> vault_watched_index(const char *root) {
    if (!root || !*root) return nullptr;
    std::lock_guard<std::mutex> hold(s_lock);
    kept_vault &k = s_kept;
    if (!k.enabled) return vault_index_open(root);
    const int64_t now = now_ns();
    if (watch_holds(k, root)) {
        /* The clock's look is made after the request (vault_watch_catch_up), not before it. */
        if (now - k.checked_ns >= kRecheckNs) k.clock_owed = true;
        return k.index;
    }
    /* A watch not yet whole: trusted between looks, for no longer than the clock allows. */
    if (k.index && k.root == root && !k.changed && plat_watch_changed(k.watch) == 0 &&
        now - k.checked_ns < kRecheckNs)
        return k.index;
    return look_anew(k, root, now);
}

vault_word vault_watch_vouch(const char *root, uint64_t fingerprint) {
    if (!root || !*root) return vault_word::none;
    std::lock_guard<std::mutex> hold(s_lock);
    kept_vault &k = s_kept;
    if (!k.enabled) return vault_word::none;
    const bool kept = k.index && k.root == root;
    const bool recent = kept && now_ns() - k.checked_ns < kRecheckNs;
    if (!watch_holds(k, root)) {
        /* Looked at again after the answer, unless no look can help before the clock's next one:
        ** a vault no watch sees whole (a network file system, more folders than the user's limit
        ** of watches). A watch that stopped telling since (a folder of it removed) is renewed. */
        if (!recent || k.can_tell) k.behind = root;
        return vault_word::none;
    }
    /* The clock's look, owed after a pause, is made after this answer. */
    if (!recent) k.clock_owed = true;
    return k.fingerprint == fingerprint ? vault_word::fresh : vault_word::changed;
}

void vault_watch_catch_up(int clock_too) {
    std::lock_guard<std::mutex> hold(s_lock);
    kept_vault &k = s_kept;
    std::string root;
    root.swap(k.behind);
    if (!k.enabled) return;
    if (root.empty()) {
        if (!clock_too || !k.clock_owed || !k.index) return;
        root = k.root;
    }
    k.clock_owed = false;
    if (watch_holds(k, root.c_str())) {
        look_again_under_watch(k, root.c_str());
        return;
    }
    /* Kept but listed before all its folders were watched: looked at again, watched whole. */
    look_anew(k, root.c_str(), now_ns());
}

bool vault_watch_look_owed() {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_kept.enabled && s_kept.clock_owed;
}

std::shared_ptr<const vault_words> vault_watched_words(const vault_index *index) {
    std::lock_guard<std::mutex> hold(s_lock);
    kept_vault &k = s_kept;
    if (!index || k.index.get() != index) return nullptr;
    if (!k.words) {
        auto words = std::make_shared<vault_words>();
        vault_words_build(*index, words.get());
        k.words = words;
    }
    return k.words;
}
