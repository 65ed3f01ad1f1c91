/*
** vault_cache.cpp — the index of a vault kept between requests (see vault_cache.h): the cache
** file (vault_map.h) read in place and checked, or read anew where something changed.
**
** The cache file is written whenever an index is read anew with any note read again, replaced in
** one step, so a reader sees the old file or the whole new one. A file that fails its checks, or
** in which a read finds something out of bounds, is removed and written anew.
*/
#include "notes/vault_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/wk_bytes.h"
#include "notes/notes_cache_prune.h"
#include "notes/vault_map.h"
#include "notes/vault_query.h"
#include "notes/vault_tree.h"
#include "platform/platform.h"

namespace {

constexpr size_t kPathSize = 4096;
/* A time is trusted only when it was this much older than the moment it was recorded. */
constexpr int64_t kSettledNs = 2'000'000'000;

// Guards s_keep and s_kept. The index behind s_kept is const once stored there, so holders of the
// pointer read it without the lock.
std::mutex s_kept_lock;
bool s_keep = false;
std::shared_ptr<const vault_index> s_kept;

/* The vault's full path, the cache folder and the vault's file in it. */
struct places {
    std::string full, cache_dir, cache_file;
    bool have_cache_file = false;
};

bool places_of(const char *root, places *out) {
    if (!root || !*root) return false;
    char full[kPathSize];
    size_t n = plat_full_path(root, full, sizeof full);
    if (n == 0 || n >= sizeof full) return false;
    out->full.assign(full, n);
    char dir[kPathSize];
    /* Turned off (or no private folder): the index is built in memory for each request. */
    if (!notes_cache_wanted() || plat_cache_dir(dir, sizeof dir) != 0) return true;
    char name[64];
    snprintf(name, sizeof name, "/vault-%016llx.facts", static_cast<unsigned long long>(wk_hash64(out->full.data(), out->full.size())));
    out->cache_dir = dir;
    out->cache_file = out->cache_dir + name;
    out->have_cache_file = true;
    return true;
}

std::shared_ptr<const vault_index> kept_index() {
    std::lock_guard<std::mutex> hold(s_kept_lock);
    return s_keep ? s_kept : nullptr;
}

/* ---- Checking what was recorded -------------------------------------------------------------- */

int64_t read_ns_of(const vault_index &vi) { return vi.map ? vault_map_read_ns(*vi.map) : vi.tree.read_ns; }

bool settled(int64_t mtime_ns, int64_t read_ns) { return mtime_ns < read_ns - kSettledNs; }

struct dir_closer {
    void operator()(plat_dir *d) const { plat_dir_close(d); }
};
using dir_owner = std::unique_ptr<plat_dir, dir_closer>;

/* The vault's folder, to query its files by their paths below it (fewer lookups than a full
** path each). */
dir_owner vault_dir(const vault_index &vi) { return dir_owner(plat_dir_open(vi.root.c_str())); }

/* A path below the vault as a C string, in a buffer on the checking thread's stack: no check
** allocates. False when the path is too long to be looked at. */
struct rel_path {
    char text[kPathSize];
    bool set(std::string_view p) {
        if (p.empty() || p.size() >= sizeof text) return false;
        memcpy(text, p.data(), p.size());
        text[p.size()] = '\0';
        return true;
    }
};

/* Whether rel has its recorded time, was settled when recorded, and is still a folder. */
bool folder_as_recorded(plat_dir *top, const char *rel, int64_t mtime_ns, int64_t read_ns) {
    plat_stamp now;
    return settled(mtime_ns, read_ns) && plat_dir_stamp(top, rel, &now) == 0 &&
           now.attributes == PLAT_ATTR_DIRECTORY && now.mtime_ns == mtime_ns;
}

/* What one thread of the checks works with: a descriptor of the vault's folder, and a path
** buffer. */
struct check_place {
    plat_dir *top;
    rel_path rel;
};

/* Whether check(i, place) holds for every i below n, the paths looked up below top. The checks
** are system calls independent of each other: from split_at on, and where this process may run
** on two processors, a second thread shares them, each thread taking the next run of
** kVaultChecksTakenAtOnce in turn until none is left (halves given out in advance ended 2-3.5 ms
** apart: the second thread starts later and its half ran slower), below a descriptor of the
** vault's folder of its own (two threads looking up paths below one descriptor share its
** reference count: a tag page of 10,000 notes took about 1.5 ms more CPU so). That thread keeps
** off its starter's processor: left to itself, the scheduler kept both on one processor for the
** few milliseconds they run, one after the other, and the second thread saved nothing. */
template <class Check> bool all_hold(const vault_index &vi, plat_dir *top, size_t n, size_t split_at, Check check) {
    std::atomic<bool> ok{true};
    std::atomic<size_t> next{0};
    auto share = [&](plat_dir *dir) {
        check_place place{dir, {}};
        if (!dir) ok = false;
        while (ok.load(std::memory_order_relaxed)) {
            const size_t first = next.fetch_add(kVaultChecksTakenAtOnce, std::memory_order_relaxed);
            if (first >= n) break;
            const size_t end = std::min(n, first + kVaultChecksTakenAtOnce);
            for (size_t i = first; i < end && ok.load(std::memory_order_relaxed); i++)
                if (!check(static_cast<uint32_t>(i), &place)) ok = false;
        }
    };
    if (n < split_at || plat_processors_usable() < 2) {
        share(top);
        return ok;
    }
    const int here = plat_current_processor();
    dir_owner own = vault_dir(vi);
    auto beside = [&share, &own, here]() {
        plat_thread_avoid_processor(here);
        share(own.get());
    };
    std::thread helper;
    try {
        if (own) helper = std::thread(beside);
    } catch (const std::system_error &) {
        /* No thread to be had: this one takes every check. */
    }
    share(top);
    if (helper.joinable()) helper.join();
    return ok;
}

/* Folder i of the index and its recorded time. */
bool folder_at(const vault_index &vi, uint32_t i, std::string_view *path, int64_t *mtime) {
    if (vi.map) return vault_map_folder(*vi.map, i, path, mtime);
    if (i >= vi.tree.folders.size()) return false;
    *path = vi.tree.folders[i];
    *mtime = i < vi.tree.folder_mtime_ns.size() ? vi.tree.folder_mtime_ns[i] : 0;
    return true;
}

bool file_as_recorded(const vault_index &vi, plat_dir *top, uint32_t i, rel_path *rel) {
    if (i >= vault_file_count(vi)) return false;
    vault_file_ref f;
    bool was_settled = false;
    if (vi.map) {
        if (!vault_map_file(*vi.map, i, &f, &was_settled)) return false;
    } else {
        f = vi.tree.files[i];
        was_settled = settled(f.mtime_ns, vi.tree.read_ns);
    }
    plat_stamp now;
    return was_settled && rel->set(f.path) && plat_dir_stamp(top, rel->text, &now) == 0 && now.attributes == 0 &&
           now.size == f.size && now.mtime_ns == f.mtime_ns;
}

bool files_as_recorded(const vault_index &vi, const std::vector<uint32_t> &files) {
    dir_owner top = vault_dir(vi);
    if (!top) return false;
    rel_path rel;
    for (uint32_t i : files)
        if (!file_as_recorded(vi, top.get(), i, &rel)) return false;
    return !vi.map || !vault_map_damaged(*vi.map);
}

/* Whether every folder of the index (the vault's own too) has its recorded time, so that no note
** or folder was added, removed or renamed since; with every_note, whether every file has its
** recorded size and time too (an edit in place changes no folder's time). One pass over both,
** split as all_hold splits it. */
bool tree_as_recorded(const vault_index &vi, bool every_note) {
    dir_owner top = vault_dir(vi);
    int64_t read_ns = read_ns_of(vi);
    const int64_t top_mtime = vi.map ? vault_map_top_mtime(*vi.map) : vi.tree.top_mtime_ns;
    if (!top || !folder_as_recorded(top.get(), ".", top_mtime, read_ns)) return false;
    const size_t folders = vault_folder_count(vi);
    const size_t files = every_note ? vault_file_count(vi) : 0;
    auto check = [&vi, read_ns, folders](uint32_t i, check_place *at) {
        if (i >= folders) return file_as_recorded(vi, at->top, static_cast<uint32_t>(i - folders), &at->rel);
        std::string_view path;
        int64_t mtime = 0;
        return folder_at(vi, i, &path, &mtime) && at->rel.set(path) &&
               folder_as_recorded(at->top, at->rel.text, mtime, read_ns);
    };
    bool ok = all_hold(vi, top.get(), folders + files, kVaultSplitChecksFrom, check);
    return ok && (!vi.map || !vault_map_damaged(*vi.map));
}

/* ---- Reading anew ---------------------------------------------------------------------------- */

/* Facts recorded for a path: where to take them from, and the stamps they describe. */
struct recorded {
    uint64_t size;
    int64_t mtime_ns;
    uint32_t index;
};

/* What an earlier index knows of each note, by path; only notes whose time was settled. */
std::unordered_map<std::string_view, recorded> known_notes(const vault_index &old) {
    std::unordered_map<std::string_view, recorded> known;
    size_t n = vault_file_count(old);
    int64_t read_ns = read_ns_of(old);
    for (uint32_t i = 0; i < n; i++) {
        vault_file_ref f;
        bool was_settled = false;
        if (old.map) {
            if (!vault_map_file(*old.map, i, &f, &was_settled)) continue;
        } else {
            f = old.tree.files[i];
            was_settled = settled(f.mtime_ns, read_ns);
        }
        if (f.is_note && was_settled) known.emplace(f.path, recorded{f.size, f.mtime_ns, i});
    }
    return known;
}

bool facts_of(const vault_index &old, uint32_t i, vault_note *out) {
    if (old.map) return vault_map_note(*old.map, i, out);
    *out = old.notes[i];
    return true;
}

/* Whether the cache file old was read from describes vi as every check sees it: the same files
** with the same sizes and times, the same folders with the same times, and every time settled.
** Writing it again would change nothing; any other difference (an attachment added, a note added
** and removed again, a time that has settled since) would fail the next request's checks again,
** and every request after it would list the vault anew. */
bool file_describes(const vault_index &old, const vault_index &vi) {
    if (!old.map || !vault_map_all_settled(*old.map) || vault_map_damaged(*old.map)) return false;
    const vault_map &m = *old.map;
    if (vault_map_fingerprint(m) != vault_index_fingerprint(vi) || vault_map_top_mtime(m) != vi.tree.top_mtime_ns ||
        vault_map_folder_count(m) != vi.tree.folders.size() || vi.tree.folder_mtime_ns.size() != vi.tree.folders.size())
        return false;
    for (uint32_t i = 0; i < vi.tree.folders.size(); i++) {
        std::string_view path;
        int64_t mtime = 0;
        if (!vault_map_folder(m, i, &path, &mtime) || path != vi.tree.folders[i] || mtime != vi.tree.folder_mtime_ns[i])
            return false;
    }
    return true;
}

/* The vault listed anew, the notes that differ from old (or all, without old) read again, the
** cache file written unless it already describes the vault so listed. */
std::shared_ptr<const vault_index> read_anew(const char *root, const places &where, const vault_index *old) {
    auto vi = std::make_shared<vault_index>();
    vi->root = root;
    if (!vault_scan(root, &vi->tree)) return nullptr;
    vi->notes.resize(vi->tree.files.size());
    std::vector<uint32_t> stale;
    size_t reused = 0;
    {
        std::unordered_map<std::string_view, recorded> known;
        if (old) known = known_notes(*old);
        for (uint32_t i = 0; i < vi->tree.files.size(); i++) {
            const vault_file &f = vi->tree.files[i];
            if (!f.is_note) continue;
            auto it = known.find(f.path);
            if (it != known.end() && it->second.size == f.size && it->second.mtime_ns == f.mtime_ns &&
                facts_of(*old, it->second.index, &vi->notes[i]))
                reused++;
            else
                stale.push_back(i);
        }
    }
    vault_read_notes(vi.get(), stale);
    vault_index_finish(vi.get());
    size_t notes = reused + stale.size();
    bool old_has_all = old && vault_note_count(*old) == notes;
    if (where.have_cache_file && (!stale.empty() || !old_has_all || !file_describes(*old, *vi))) {
        std::string bytes = vault_map_bytes(*vi, where.full, vi->tree.read_ns);
        /* Failing only costs time; a file written makes room for itself among the others. */
        if (!bytes.empty() && plat_replace_file(where.cache_file.c_str(), bytes.data(), bytes.size()) == 0)
            notes_cache_prune(where.cache_dir, where.cache_file);
    }
    return vi;
}

/* The cache file read in place, when it passes its checks. */
std::shared_ptr<const vault_index> mapped(const char *root, const places &where) {
    if (!where.have_cache_file) return nullptr;
    auto m = vault_map_open(where.cache_file.c_str(), where.full);
    if (!m) return nullptr;
    auto vi = std::make_shared<vault_index>();
    vi->root = root;
    vi->map = std::move(m);
    return vi;
}

void remember(const std::shared_ptr<const vault_index> &vi) {
    std::lock_guard<std::mutex> hold(s_kept_lock);
    if (s_keep) s_kept = vi;
}

/* Whether the tree of a kept index is the one listed now: the same files with the same stamps. */
bool same_tree(const vault_tree &a, const vault_tree &b) {
    // Files are compared position by position, so the same files listed in another order count as
    // a change. That costs a rebuild, not a wrong answer.
    if (a.files.size() != b.files.size() || a.folders != b.folders) return false;
    for (size_t i = 0; i < a.files.size(); i++) {
        const vault_file &x = a.files[i], &y = b.files[i];
        if (x.path != y.path || x.size != y.size || x.mtime_ns != y.mtime_ns) return false;
    }
    return true;
}

} // namespace

// Turning it on builds nothing; the next vault_index_open stores its index. Turning it off drops
// just this reference, and callers still holding the index keep it alive.
void vault_keep_index(int keep) {
    std::lock_guard<std::mutex> hold(s_kept_lock);
    s_keep = keep != 0;
    if (!s_keep) s_kept.reset();
}

std::shared_ptr<const vault_index> vault_index_open(const char *root) {
    places where;
    if (!places_of(root, &where)) return nullptr;
    std::shared_ptr<const vault_index> kept = kept_index();
    if (kept && kept->root != root) kept.reset();
    if (kept) {
        vault_tree now;
        if (!vault_scan(root, &now)) return nullptr;
        /* Trusted only when every time was settled when the kept index read it: a second change
        ** of the same size within one tick of the clock would otherwise never show. */
        int64_t read_ns = kept->tree.read_ns;
        bool settled_all = settled(kept->tree.newest_folder_ns, read_ns);
        for (const vault_file &f : kept->tree.files) settled_all = settled_all && settled(f.mtime_ns, read_ns);
        if (settled_all && same_tree(kept->tree, now)) return kept;
    }
    std::shared_ptr<const vault_index> old = kept ? kept : mapped(root, where);
    std::shared_ptr<const vault_index> vi = read_anew(root, where, old.get());
    if (vi) remember(vi);
    return vi;
}

std::shared_ptr<const vault_index> vault_index_in_place(const char *root, bool every_note,
                                                        const vault_voucher &voucher) {
    places where;
    if (!places_of(root, &where)) return nullptr;
    std::shared_ptr<const vault_index> vi = kept_index();
    if (vi && vi->root != root) vi.reset();
    if (!vi) vi = mapped(root, where);
    vault_word word = vault_word::none;
    if (vi && vi->map && voucher) {
        if (vault_map_all_settled(*vi->map))
            word = voucher(where.full, vault_map_fingerprint(*vi->map), *vi);
        else if (settled(vault_map_newest_ns(*vi->map), vault_clock_ns()))
            word = vault_word::changed; /* written again with its times settled, for the word */
    }
    if (word == vault_word::fresh && !vault_map_damaged(*vi->map)) return vi;
    if (vi && word != vault_word::changed && tree_as_recorded(*vi, every_note))
        return vi;
    if (vi && vi->map && vault_map_damaged(*vi->map)) vi.reset(); /* nothing of it is reused */
    std::shared_ptr<const vault_index> fresh = read_anew(root, where, vi.get());
    if (fresh) remember(fresh);
    return fresh;
}

std::shared_ptr<const vault_index> vault_index_confirm(const std::shared_ptr<const vault_index> &vi,
                                                       const std::vector<uint32_t> &files) {
    if (!vi || files_as_recorded(*vi, files)) return vi;
    places where;
    if (!places_of(vi->root.c_str(), &where)) return nullptr;
    bool damaged = vi->map && vault_map_damaged(*vi->map);
    std::shared_ptr<const vault_index> fresh = read_anew(vi->root.c_str(), where, damaged ? nullptr : vi.get());
    if (fresh) remember(fresh);
    return fresh;
}
