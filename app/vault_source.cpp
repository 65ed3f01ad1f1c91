/*
** vault_source.cpp — the notes folder served as a vault (see vault_source.h).
*/
#include "app/vault_source.h"

#include <cstdlib>
#include <cstring>

#include "notes/vault_pages.h"
#include "base/wk_bytes.h"
#include "notes/vault_cache.h"
#include "notes/vault_query.h"
#include "notes/vault_watch.h"
#include "notes/wiki_link.h"

namespace {

constexpr char kTopTitle[] = "Notes";
constexpr char kTagMark = '#';

/* A folder named by a page path: "A/B/" or "A/B" when it is one ("" for the top). */
bool folder_of_path(const vault_index &vi, std::string path, std::string *folder) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (!vault_has_folder(vi, path)) return false;
    *folder = path;
    return true;
}

uint64_t fnv(uint64_t h, const void *data, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

/* Changes with any file of the tree: its path, size or time. */
uint64_t tree_fingerprint(const vault_index &vi) {
    uint64_t h = 14695981039346656037ull;
    for (const vault_file &f : vi.tree.files) {
        h = fnv(h, f.path.data(), f.path.size() + 1);
        h = fnv(h, &f.size, sizeof f.size);
        h = fnv(h, &f.mtime_ns, sizeof f.mtime_ns);
    }
    for (const std::string &f : vi.tree.folders) h = fnv(h, f.data(), f.size() + 1);
    return h;
}

/* The note's title; a note found by reading "_" as a space reads with spaces too. */
std::string shown_title(const vault_index &vi, uint32_t note, const std::string &asked_path) {
    std::string title = vi.notes[note].title;
    std::string stem(vault_stem_of(vi.tree.files[note]));
    size_t slash_at = asked_path.rfind('/');
    std::string asked = asked_path.substr(slash_at == std::string::npos ? 0 : slash_at + 1);
    if (title == stem && wk_ascii_lowered(asked) != wk_ascii_lowered(stem))
        for (char &c : title)
            if (c == '_') c = ' ';
    return title;
}

/* A vault without a folder below its top (or none at all) keeps a flat folder's pages. */
bool is_flat(const vault_index *vi) { return !vi || vi->tree.folders.empty(); }

} // namespace

std::shared_ptr<const vault_index> vault_source_index(const char *root) {
    if (!root || !*root) return nullptr;
    return vault_watched_index(root);
}

int vault_source_resolve(const char *root, const char *path, std::string *title, std::string *canonical) {
    auto vi = vault_source_index(root);
    if (!vi || !path) return 0;
    std::string p(path);
    bool slash = !p.empty() && p.back() == '/';
    uint32_t note = slash ? kVaultNone : vault_find_note(*vi, p);
    if (note != kVaultNone) {
        *title = shown_title(*vi, note, p);
        return 1;
    }
    std::string folder;
    if (!folder_of_path(*vi, p, &folder)) return 0;
    size_t slash_at = folder.rfind('/');
    *title = folder.empty() ? kTopTitle : folder.substr(slash_at == std::string::npos ? 0 : slash_at + 1);
    *canonical = folder + "/";
    return slash || folder.empty() ? 2 : 3;
}

bool vault_source_page(const char *root, const char *path, const vault_routes &routes, std::string *title,
                       std::string *html) {
    auto vi = vault_source_index(root);
    if (!vi || !path) return false;
    std::string p(path);
    bool slash = !p.empty() && p.back() == '/';
    uint32_t note = slash ? kVaultNone : vault_find_note(*vi, p);
    if (note != kVaultNone) {
        *title = shown_title(*vi, note, p);
        return vault_note_body(*vi, note, routes, html);
    }
    std::string folder;
    if (!folder_of_path(*vi, p, &folder)) return false;
    size_t slash_at = folder.rfind('/');
    *title = folder.empty() ? kTopTitle : folder.substr(slash_at == std::string::npos ? 0 : slash_at + 1);
    return vault_folder_body(*vi, folder, routes, html);
}

bool vault_source_page_identity(const char *root, const char *path, uint64_t out[3]) {
    auto vi = vault_source_index(root);
    if (!vi || !path) return false;
    std::string p(path), folder;
    uint32_t note = !p.empty() && p.back() == '/' ? kVaultNone : vault_find_note(*vi, p);
    if (note == kVaultNone && !folder_of_path(*vi, p, &folder)) return false;
    /* A note's page shows its backlinks and resolved links: any change in the vault may change it. */
    out[0] = tree_fingerprint(*vi);
    out[1] = note;
    out[2] = fnv(14695981039346656037ull, p.data(), p.size());
    return true;
}

int vault_source_records(const char *root, const char *query, int start, search_result *records,
                         int max, int *total, bool unless_flat) {
    *total = 0;
    auto vi = vault_source_index(root);
    if (unless_flat && is_flat(vi.get())) return -1;
    if (!vi) return 0;
    std::vector<uint32_t> notes;
    if (!query || !*query) {
        for (uint32_t i = 0; i < vi->tree.files.size(); i++)
            if (vi->tree.files[i].is_note) notes.push_back(i);
    } else if (query[0] == kTagMark && vault_is_tag(query + 1)) {
        notes = vault_tagged(*vi, query + 1);
    } else {
        notes = vault_search(*vi, query, vault_watched_words(vi.get()).get());
    }
    *total = static_cast<int>(notes.size());
    return vault_records(*vi, notes, start, records, max);
}

std::string vault_source_home(const char *root, const vault_routes &routes) {
    std::string html;
    auto vi = vault_source_index(root);
    if (vi) vault_folder_body(*vi, "", routes, &html);
    return html;
}

bool vault_source_is_flat(const char *root) {
    return is_flat(vault_source_index(root).get());
}

int vault_source_note_count(const char *root) {
    auto vi = vault_source_index(root);
    return vi ? static_cast<int>(vault_note_count(*vi)) : 0;
}

bool vault_source_random(const char *root, std::string *name) {
    auto vi = vault_source_index(root);
    if (!vi) return false;
    uint32_t note = vault_nth_note(*vi, static_cast<uint64_t>(rand()));
    if (note == kVaultNone) return false;
    *name = std::string(vault_note_address(vi->tree.files[note]));
    return true;
}

bool vault_source_file(const char *root, const char *name, std::string *path, const char **mime) {
    auto vi = vault_source_index(root);
    if (!vi || !name) return false;
    uint32_t file = vault_find_file(*vi, name);
    if (file == kVaultNone) return false;
    *path = vi->tree.files[file].path;
    *mime = vault_mime_of(*path);
    return true;
}
