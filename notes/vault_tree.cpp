/*
** vault_tree.cpp — the recursive listing of a notes vault (see vault_tree.h).
*/
#include "notes/vault_tree.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "base/wk_bytes.h"
#include "notes/markdown.h"
#include "platform/platform.h"

namespace {

// Walks a vault's folders depth first, either gathering the files into a tree that is then sorted
// or handing them one by one to a callback. Both public scans first check that the root opens,
// then share one recursive walk, which reads a folder to its end before entering its subfolders.
// Folder paths and their times sit in two parallel vectors that must stay in step through the walk
// and the sort. The small helpers at the end cut a stored path into views without copying it.
struct dir_closer {
    void operator()(plat_dir *d) const { plat_dir_close(d); }
};

} // namespace

bool vault_path_before(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        char x = wk_ascii_lower(a[i]), y = wk_ascii_lower(b[i]);
        // Compared as unsigned, so bytes of 0x80 and above sort after ASCII even where char is
        // signed.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    // Reached when one path is a prefix of the other, case aside: the shorter goes first. At equal
    // lengths the raw bytes decide, so "A.md" precedes "a.md" and only identical paths tie.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

namespace {

bool path_before(std::string_view a, std::string_view b) { return vault_path_before(a, b); }

std::string joined(std::string_view folder, std::string_view name) {
    std::string s(folder);
    if (!s.empty()) s += '/';
    s += name;
    return s;
}

/* slot: the folder's place in out->folders, or npos for the vault's own folder. Its time is
** taken before it is listed, so that an entry added meanwhile leaves a time that differs.
** visit, when set, is handed each file instead of out->files keeping it; once it answers false the
** scan stops (the answer stays in *stopped). */
void scan_folder(const std::string &root, const std::string &folder, size_t slot, int depth, vault_tree *out,
                 const std::function<bool(const vault_file &)> *visit = nullptr, bool *stopped = nullptr) {
    std::string full = folder.empty() ? root : root + "/" + folder;
    std::unique_ptr<plat_dir, dir_closer> dir(plat_dir_open(full.c_str()));
    if (!dir) return;
    plat_stamp self;
    // When this query fails the folder's time stays 0, but its entries are still listed.
    if (plat_path_stamp(full.c_str(), &self) == 0) {
        out->newest_folder_ns = std::max(out->newest_folder_ns, self.mtime_ns);
        (slot == std::string::npos ? out->top_mtime_ns : out->folder_mtime_ns[slot]) = self.mtime_ns;
    }
    std::vector<std::string> subfolders;
    int attributes = 0;
    while (const char *name = plat_dir_next_entry(dir.get(), &attributes)) {
        if (vault_hidden_name(name)) continue; /* ".", "..", settings folders, hidden files */
        plat_stamp stamp;
        if (plat_dir_stamp(dir.get(), name, &stamp) != 0) continue;
        if (stamp.attributes == PLAT_ATTR_DIRECTORY) {
            subfolders.push_back(joined(folder, name));
            continue;
        }
        if (stamp.attributes != 0) continue; /* links, special files */
        if (stamp.names > 1) continue;        /* a second name of a file perhaps outside: refused */
        vault_file f;
        f.path = joined(folder, name);
        // For "A/B/Note.md" this is 3, the length of "A/B"; the name then starts at 4, past the
        // slash.
        f.folder_len = folder.size();
        f.is_note = is_markdown_file(name) != 0;
        f.size = stamp.size;
        f.mtime_ns = stamp.mtime_ns;
        if (!visit) {
            out->files.push_back(std::move(f));
        } else if (!(*visit)(f)) {
            *stopped = true;
            return;
        }
    }
    // Closed before the recursion, so a deep tree holds one listing open at a time rather than one
    // per level.
    dir.reset();
    // The root is depth 0, so a folder at depth 31 still has its files listed, but its subfolders
    // are neither entered nor recorded.
    if (depth + 1 >= kVaultMaxDepth) return;
    for (const std::string &sub : subfolders) {
        out->folders.push_back(sub);
        // Holds the place that the call below fills through its slot; it stays 0 if the folder
        // cannot be opened. An index is passed because deeper calls grow the vector and may move
        // its elements.
        out->folder_mtime_ns.push_back(0);
        scan_folder(root, sub, out->folders.size() - 1, depth + 1, out, visit, stopped);
        if (stopped && *stopped) return;
    }
}

/* root without its trailing slashes into *base, when it can be listed. */
bool listable_root(const char *root, std::string *base) {
    if (!root || !*root) return false;
    base->assign(root);
    while (base->size() > 1 && base->back() == '/') base->pop_back();
    std::unique_ptr<plat_dir, dir_closer> probe(plat_dir_open(base->c_str()));
    return probe != nullptr;
}

} // namespace

bool vault_scan_each(const char *root, const std::function<bool(const vault_file &)> &visit) {
    std::string base;
    if (!listable_root(root, &base)) return false;
    vault_tree folders; /* only the folders are kept, for their times */
    bool stopped = false;
    scan_folder(base, "", std::string::npos, 0, &folders, &visit, &stopped);
    // True even when visit ended the scan early: the result tells only whether root could be
    // listed.
    return true;
}

int64_t vault_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool vault_hidden_name(std::string_view name) { return name.empty() || name[0] == '.'; }

bool vault_scan(const char *root, vault_tree *out) {
    // Cleared before root is checked, so a failed scan leaves no entries from an earlier one.
    out->files.clear();
    out->folders.clear();
    out->newest_folder_ns = 0;
    out->folder_mtime_ns.clear();
    out->top_mtime_ns = 0;
    out->read_ns = vault_clock_ns();
    std::string base;
    if (!listable_root(root, &base)) return false;
    scan_folder(base, "", std::string::npos, 0, out);
    std::sort(out->files.begin(), out->files.end(),
              [](const vault_file &a, const vault_file &b) { return path_before(a.path, b.path); });
    // Sorts indices instead of the folders, so each time moves with its path: folders "b", "A"
    // with times 5, 7 give order 1, 0, hence "A", "b" with 7, 5.
    std::vector<size_t> order(out->folders.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [out](size_t a, size_t b) { return path_before(out->folders[a], out->folders[b]); });
    std::vector<std::string> folders;
    std::vector<int64_t> times;
    for (size_t i : order) {
        folders.push_back(std::move(out->folders[i]));
        times.push_back(out->folder_mtime_ns[i]);
    }
    out->folders = std::move(folders);
    out->folder_mtime_ns = std::move(times);
    return true;
}

std::string_view vault_folder_of(vault_file_ref f) { return f.path.substr(0, f.folder_len); }

std::string_view vault_name_of(vault_file_ref f) {
    return f.path.substr(f.folder_len == 0 ? 0 : f.folder_len + 1);
}

std::string_view vault_stem_of(vault_file_ref f) {
    std::string_view name = vault_name_of(f);
    size_t dot = name.rfind('.');
    // A leading dot does not count as an extension, and only the last one is cut: "a.tar.md" gives
    // "a.tar".
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string_view vault_note_address(vault_file_ref f) {
    std::string_view stem = vault_stem_of(f);
    // The stem is a view into f.path, so the pointer difference is its offset: in "A/B/Note.md" 4
    // + 4 keeps "A/B/Note".
    return f.path.substr(0, static_cast<size_t>(stem.data() - f.path.data()) + stem.size());
}
