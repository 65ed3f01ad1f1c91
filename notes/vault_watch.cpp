/*
** vault_watch.cpp — a vault's index kept under a watch of its folders (see vault_watch.h).
*/
#include "notes/vault_watch.h"

#include <chrono>
#include <mutex>
#include <string>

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
}

/* Adds every folder of tree below root to watch (which already watches root). */
void watch_folders(plat_watch *watch, const std::string &root, const vault_tree &tree) {
    for (const std::string &folder : tree.folders) plat_watch_add(watch, (root + "/" + folder).c_str());
}

} // namespace

void vault_watch_index(int keep) {
    std::lock_guard<std::mutex> hold(s_lock);
    s_kept.enabled = keep != 0;
    if (!s_kept.enabled) forget(&s_kept);
}

std::shared_ptr<const vault_index> vault_watched_index(const char *root) {
    if (!root || !*root) return nullptr;
    std::lock_guard<std::mutex> hold(s_lock);
    kept_vault &k = s_kept;
    if (!k.enabled) return vault_index_open(root);
    const int64_t now = now_ns();
    const bool same_vault = k.index && k.root == root;
    if (same_vault && plat_watch_changed(k.watch) == 0 && now - k.checked_ns < kRecheckNs) return k.index;

    /* Watching from before the look at the disk, every folder known so far: a change made
    ** meanwhile shows at the next request. A folder first seen by this look is watched from after
    ** it was listed; what changed in it in between shows at the next check by the clock. */
    plat_watch *watch = plat_watch_open(root);
    if (watch && same_vault) watch_folders(watch, root, k.index->tree);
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
    return index;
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
