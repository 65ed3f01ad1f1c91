/*
** notes_cache_prune.cpp — the files notes mode keeps in the cache folder, and their pruning (see
** notes_cache_prune.h).
*/
#include "notes/notes_cache_prune.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "notes/vault_map.h"
#include "platform/platform.h"

namespace {

/* The kinds of file notes mode keeps, and how each says which folder it was made for. */
struct cache_kind {
    std::string_view prefix, suffix;
    // Reads the folder back out of the cache file itself, since the file name carries no readable
    // path.
    std::string (*folder_of)(const std::string &path);
};
std::string vault_root_of(const std::string &path) { return vault_map_recorded_root(path.c_str()); }
constexpr cache_kind kKinds[] = {
    {"notes-", ".words", notes_cache_recorded_folder},
    {"notes-", ".noarchive", notes_cache_recorded_folder},
    {"vault-", ".facts", vault_root_of},
};
constexpr int64_t kNsPerDay = 86'400'000'000'000;
constexpr const char *kCacheSwitch = "WIKI_NOTES_CACHE";

// The comparison is strict, so something must stand between prefix and suffix: "notes-.words" (12
// bytes, 6 + 6) matches no kind.
const cache_kind *kind_of(std::string_view name) {
    for (const cache_kind &k : kKinds)
        if (name.size() > k.prefix.size() + k.suffix.size() && name.substr(0, k.prefix.size()) == k.prefix &&
            name.substr(name.size() - k.suffix.size()) == k.suffix)
            return &k;
    return nullptr;
}

// Only an absolute path reported as missing counts as gone; an empty record or another stamp
// failure keeps the file.
bool folder_is_gone(const std::string &folder) {
    plat_stamp st;
    return !folder.empty() && folder[0] == PLAT_SEP && plat_path_stamp(folder.c_str(), &st) != 0 &&
           st.attributes == PLAT_ATTR_MISSING;
}

struct cache_file {
    std::string path;
    uint64_t size;
    int64_t mtime_ns;
};

} // namespace

// Unset means yes, and the match is exact: "OFF" leaves the cache on.
bool notes_cache_wanted() {
    const char *v = getenv(kCacheSwitch);
    return !v || (strcmp(v, "off") != 0 && strcmp(v, "0") != 0);
}

void notes_cache_prune(const std::string &dir, const std::string &keep) {
    plat_dir_owner listing(plat_dir_open(dir.c_str()));
    if (!listing.d) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::vector<cache_file> kept;
    uint64_t total = 0;
    while (const char *name = plat_dir_next(listing.d)) {
        const cache_kind *kind = kind_of(name);
        if (!kind) continue;
        plat_stamp st;
        if (plat_dir_stamp(listing.d, name, &st) != 0 || st.attributes != 0) continue;
        const std::string path = dir + PLAT_SEP + name;
        // Counted before the test for keep, so the file just written uses up part of the limit
        // though it is never removed.
        total += st.size;
        if (path == keep) continue;
        // Age is tested first, which spares opening a file that goes anyway.
        if (now - st.mtime_ns > kCacheUnusedDays * kNsPerDay ||
            folder_is_gone(kind->folder_of(path))) {
            // A file that could not be removed still takes space, so its size stays in total.
            if (plat_remove_file(path.c_str()) == 0) total -= st.size;
            continue;
        }
        kept.push_back({path, st.size, st.mtime_ns});
    }
    std::sort(kept.begin(), kept.end(),
              [](const cache_file &a, const cache_file &b) { return a.mtime_ns < b.mtime_ns; });
    // Oldest first, until the rest fits: at 300 MiB, removing files of 30 and 20 MiB leaves 250,
    // under the 256 allowed, and the loop stops.
    for (const cache_file &f : kept) {
        if (total <= kCacheMaxBytes) break;
        if (plat_remove_file(f.path.c_str()) == 0) total -= f.size;
    }
}
