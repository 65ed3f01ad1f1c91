/*
** vault_access.cpp — reading an index of either kind, built in memory or read in place (see
** vault_index.h): each function answers from the fields, or from the map when one is set.
*/
#include "notes/vault_index.h"

#include <iterator>

#include "base/wk_bytes.h"
#include "notes/vault_map.h"

namespace {

// The result points into the vector stored in the map, so it holds only while the index is alive
// and that entry unchanged; a key that is absent gives an empty run.
template <class Map> vault_ids ids_in(const Map &m, const std::string &key) {
    auto it = m.find(key);
    if (it == m.end()) return {};
    return {it->second.data(), it->second.size()};
}

} // namespace

size_t vault_file_count(const vault_index &vi) {
    return vi.map ? vault_map_file_count(*vi.map) : vi.tree.files.size();
}

// In memory, an i past the last file gives a default reference instead of reading beyond the
// vector.
vault_file_ref vault_file_at(const vault_index &vi, uint32_t i) {
    if (!vi.map) return i < vi.tree.files.size() ? vault_file_ref(vi.tree.files[i]) : vault_file_ref();
    vault_file_ref f;
    vault_map_file(*vi.map, i, &f, nullptr);
    return f;
}

// The same i counts files and notes: read_anew sizes notes to the file list, so a file that is not
// a note has a slot too, left unfilled.
std::string_view vault_title_of(const vault_index &vi, uint32_t i) {
    if (vi.map) return vault_map_title(*vi.map, i);
    return i < vi.notes.size() ? std::string_view(vi.notes[i].title) : std::string_view();
}

// Only the vector is new; its elements are views of text the index owns, so vi must outlive them.
std::vector<std::string_view> vault_aliases_of(const vault_index &vi, uint32_t i) {
    std::vector<std::string_view> out;
    if (vi.map) {
        std::string_view a;
        // The map is not asked for a count: k rises until vault_map_alias refuses it.
        for (size_t k = 0; vault_map_alias(*vi.map, i, k, &a); k++) out.push_back(a);
    } else if (i < vi.notes.size()) {
        out.assign(vi.notes[i].aliases.begin(), vi.notes[i].aliases.end());
    }
    return out;
}

// Gives one alias without building a vector; a caller counts k up from 0 until false. In memory,
// *alias is left untouched on false.
bool vault_alias_at(const vault_index &vi, uint32_t i, size_t k, std::string_view *alias) {
    if (vi.map) return vault_map_alias(*vi.map, i, k, alias);
    if (i >= vi.notes.size() || k >= vi.notes[i].aliases.size()) return false;
    *alias = vi.notes[i].aliases[k];
    return true;
}

void vault_searched_at(const vault_index &vi, uint32_t i, vault_searched *out) {
    if (vi.map) {
        vault_map_searched(*vi.map, i, &out->file, &out->title, &out->words, &out->aliases);
        return;
    }
    out->file = vault_file_at(vi, i);
    // Emptied before the range check, so an out reused from note to note never keeps the previous
    // one's text.
    out->aliases.clear();
    out->title = out->words = std::string_view();
    if (i >= vi.notes.size()) return;
    const vault_note &n = vi.notes[i];
    out->title = n.title;
    out->words = n.words;
    out->aliases.assign(n.aliases.begin(), n.aliases.end());
}

std::string_view vault_words_of(const vault_index &vi, uint32_t i) {
    if (vi.map) return vault_map_words(*vi.map, i);
    return i < vi.notes.size() ? std::string_view(vi.notes[i].words) : std::string_view();
}

std::vector<vault_backlink_ref> vault_backlinks_of(const vault_index &vi, uint32_t i) {
    std::vector<vault_backlink_ref> out;
    if (vi.map) {
        vault_backlink_ref b;
        for (size_t k = 0; vault_map_backlink(*vi.map, i, k, &b); k++) out.push_back(b);
    } else if (i < vi.backlinks.size()) {
        for (const vault_backlink &b : vi.backlinks[i]) out.push_back({b.from, b.context});
    }
    return out;
}

size_t vault_folder_count(const vault_index &vi) {
    return vi.map ? vault_map_folder_count(*vi.map) : vi.tree.folders.size();
}

std::string_view vault_folder_at(const vault_index &vi, uint32_t i) {
    if (!vi.map) return i < vi.tree.folders.size() ? std::string_view(vi.tree.folders[i]) : std::string_view();
    std::string_view path;
    // Needed only for the call; the folder's time is dropped here.
    int64_t mtime;
    return vault_map_folder(*vi.map, i, &path, &mtime) ? path : std::string_view();
}

vault_ids vault_ids_of(const vault_index &vi, vault_key_table t, std::string_view key) {
    if (vi.map) return vault_map_find(*vi.map, t, key);
    // The in-memory maps are searched with a std::string, hence the copy; the mapped index above
    // takes the view as it is.
    std::string k(key);
    switch (t) {
    case vault_key_table::names: return ids_in(vi.by_name, k);
    case vault_key_table::aliases: return ids_in(vi.by_alias, k);
    case vault_key_table::tags: return ids_in(vi.tags, k);
    // A path has a single id, stored directly as the map's value, so its address serves as a run
    // of length 1.
    case vault_key_table::paths: {
        auto it = vi.by_path.find(k);
        return it == vi.by_path.end() ? vault_ids{} : vault_ids{&it->second, 1};
    }
    }
    return {};
}

// The position of the first tag not below key, for vault_tag_at to continue from. With tags a, c,
// e, key "b" gives 1 and key "f" gives 3, which vault_tag_at refuses.
size_t vault_tag_lower_bound(const vault_index &vi, std::string_view key) {
    if (vi.map) return vault_map_lower_bound(*vi.map, vault_key_table::tags, key);
    return static_cast<size_t>(std::distance(vi.tags.begin(), vi.tags.lower_bound(std::string(key))));
}

bool vault_tag_at(const vault_index &vi, size_t k, std::string_view *tag, vault_ids *notes) {
    if (vi.map) {
        if (k >= vault_map_key_count(*vi.map, vault_key_table::tags)) return false;
        *tag = vault_map_key(*vi.map, vault_key_table::tags, k);
        *notes = vault_map_ids(*vi.map, vault_key_table::tags, k);
        return true;
    }
    if (k >= vi.tags.size()) return false;
    // Steps from the first tag, so the cost can grow with k.
    auto it = std::next(vi.tags.begin(), static_cast<long>(k));
    *tag = it->first;
    *notes = {it->second.data(), it->second.size()};
    return true;
}

// file_describes compares this value with the one the cache file holds, so both must cover the
// same fields in the same order. Folder times are not part of it; they are compared separately
// there.
uint64_t vault_index_fingerprint(const vault_index &vi) {
    if (vi.map) return vault_map_fingerprint(*vi.map);
    uint64_t h = wk_hash64("", 0);
    for (const vault_file &f : vi.tree.files) {
        // The + 1 takes in the terminating zero, which keeps neighbouring fields apart: folders
        // "ab", "c" and "a", "bc" would otherwise feed the same bytes.
        h = wk_hash64_more(h, f.path.data(), f.path.size() + 1);
        h = wk_hash64_more(h, &f.size, sizeof f.size);
        h = wk_hash64_more(h, &f.mtime_ns, sizeof f.mtime_ns);
    }
    for (const std::string &f : vi.tree.folders) h = wk_hash64_more(h, f.data(), f.size() + 1);
    return h;
}
