/*
** notes_cache_prune.cpp — pruning the notes word cache folder (see notes_cache_prune.h).
*/
#include "notes/notes_cache_prune.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

// Shrinks a cache folder in two passes. The first walks the listing, adds up file sizes and
// deletes files that are too old or whose recorded notes folder is missing; the second deletes
// survivors, oldest first, until the total fits the limit. A file that cannot be removed stays
// counted, so later ones may go in its place.
constexpr std::string_view kFilePrefix = "notes-";
constexpr std::string_view kSuffixes[] = {".words", ".noarchive"};
/* Longest folder path a cache file may record. */
constexpr size_t kMaxRecordedPath = 4096;
constexpr int64_t kNsPerDay = 86'400'000'000'000;

bool is_cache_file(std::string_view name) {
    if (name.substr(0, kFilePrefix.size()) != kFilePrefix) return false;
    for (std::string_view suffix : kSuffixes)
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            return true;
    return false;
}

/* The notes folder a cache file was made for; empty when it cannot be read. */
std::string recorded_folder(const std::string &path, std::string_view words_magic) {
    plat_file_owner f(plat_file_open(path.c_str()));
    if (!f.f) return {};
    std::string head(words_magic.size() + 4 + kMaxRecordedPath, '\0');
    head.resize(plat_file_read_at(f.f, 0, head.data(), head.size()));
    if (head.compare(0, words_magic.size(), words_magic) == 0) {
        uint32_t n = 0;
        if (head.size() < words_magic.size() + sizeof n) return {};
        memcpy(&n, head.data() + words_magic.size(), sizeof n);
        const size_t at = words_magic.size() + sizeof n;
        // The subtraction cannot wrap after the size check above. A path running past the bytes
        // read gives empty, which folder_is_gone does not count as gone.
        if (n == 0 || n > head.size() - at) return {};
        return head.substr(at, n);
    }
    const size_t line = head.find('\n');
    return line == std::string::npos ? std::string() : head.substr(0, line);
}

// Needs an absolute path and an explicit missing answer; a stamp that fails for another reason
// leaves the cache file in place.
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

void notes_cache_prune(const std::string &dir, const std::string &keep, std::string_view words_magic) {
    plat_dir_owner listing(plat_dir_open(dir.c_str()));
    if (!listing.d) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::vector<cache_file> kept;
    uint64_t total = 0;
    while (const char *name = plat_dir_next(listing.d)) {
        if (!is_cache_file(name)) continue;
        plat_stamp st;
        if (plat_dir_stamp(listing.d, name, &st) != 0 || st.attributes != 0) continue;
        const std::string path = dir + PLAT_SEP + name;
        // keep is counted here but never becomes a candidate, so when it alone exceeds the limit
        // the total stays above it.
        total += st.size;
        if (path == keep) continue;
        // The age test comes first and spares opening the file; a time in the future gives a
        // negative age and passes.
        if (now - st.mtime_ns > kCacheUnusedDays * kNsPerDay ||
            folder_is_gone(recorded_folder(path, words_magic))) {
            if (plat_remove_file(path.c_str()) == 0) total -= st.size;
            continue;
        }
        kept.push_back({path, st.size, st.mtime_ns});
    }
    std::sort(kept.begin(), kept.end(),
              [](const cache_file &a, const cache_file &b) { return a.mtime_ns < b.mtime_ns; });
    for (const cache_file &f : kept) {
        // With 300 MiB in total and the oldest files at 30 and 20 MiB, both go (270, then 250) and
        // the loop stops.
        if (total <= kCacheMaxBytes) break;
        if (plat_remove_file(f.path.c_str()) == 0) total -= f.size;
    }
}
