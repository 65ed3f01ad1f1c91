/*
** vault_query.cpp — listings, tags, search and lookups over a vault's index (see vault_query.h).
*/
#include "notes/vault_query.h"

#include <algorithm>
#include <unordered_map>

#include "base/wk_bytes.h"
#include "notes/notes_folder.h"
#include "notes/vault_map.h"

namespace {

// Each function here reads a finished vault_index and leaves it unchanged, so they can be called
// in any order once the index is built. Notes and files travel as indexes into tree.files, which
// fit vi.notes too; walking the files upward, or sorting the indexes, gives results their path
// order. Only ASCII letters are lowered, so names that differ in the case of other letters stay
// different. Misses come back as an empty list, false or kVaultNone.
bool lowered_before(const std::string &a, const std::string &b) {
    std::string x = wk_ascii_lowered(a), y = wk_ascii_lowered(b);
    // Names equal but for case fall back to byte order, so "A" and "a" keep a fixed order.
    return x != y ? x < y : a < b;
}

// The loop runs one step past the end and reads a space there, which pushes a word that ends the
// query: "Foo-bar" gives "foo" and "bar". Bytes from 0x80 up count as word bytes, so UTF-8 letters
// are not cut apart.
std::vector<std::string> words_of(std::string_view query) {
    std::vector<std::string> words;
    std::string w;
    for (size_t i = 0; i <= query.size(); i++) {
        unsigned char u = i < query.size() ? static_cast<unsigned char>(query[i]) : ' ';
        bool word = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
        if (word) {
            w += wk_ascii_lower(static_cast<char>(u));
        } else if (!w.empty()) {
            words.push_back(w);
            w.clear();
        }
    }
    return words;
}

} // namespace

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && wk_ascii_equal_nocase(s.data(), prefix.data(), prefix.size());
}

/* The first folder from lo on whose path fails keep, where keep holds for a run of the folders'
** order from lo and then never again. */
template <class Keep> uint32_t folders_past(const vault_index &vi, size_t lo, Keep keep) {
    size_t hi = vault_folder_count(vi);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (keep(vault_folder_at(vi, static_cast<uint32_t>(mid))))
            lo = mid + 1;
        else
            hi = mid;
    }
    return static_cast<uint32_t>(lo);
}

/* The first folder that does not sort before key: the folders are in the tree's order
** (vault_path_before), so the folders whose path begins with a text, in any letter case, follow
** one another from there. */
uint32_t folders_from(const vault_index &vi, std::string_view key) {
    return folders_past(vi, 0, [key](std::string_view f) { return vault_path_before(f, key); });
}

/* The index of the folder named folder (letter case as listed), or kVaultNone. */
uint32_t folder_index(const vault_index &vi, std::string_view folder) {
    const size_t n = vault_folder_count(vi);
    for (uint32_t i = folders_from(vi, folder); i < n; i++) {
        std::string_view f = vault_folder_at(vi, i);
        if (f == folder) return i;
        if (f.size() != folder.size() || !wk_ascii_equal_nocase(f.data(), folder.data(), f.size())) break;
    }
    return kVaultNone;
}

/* Calls visit(i, path) for every folder directly below prefix ("" or a folder and "/"), in any
** letter case of prefix. The folders below each of those are passed over by bisection: "/" of a
** vault of 1,000 folders in 20 reads 20 folders and a few more, not all of them. */
template <class Visit> void each_subfolder(const vault_index &vi, std::string_view prefix, Visit visit) {
    const size_t n = vault_folder_count(vi);
    uint32_t i = folders_from(vi, prefix);
    while (i < n) {
        std::string_view f = vault_folder_at(vi, i);
        if (!starts_with_nocase(f, prefix)) break;
        const size_t slash = f.find('/', prefix.size());
        if (f.size() > prefix.size() && slash == std::string_view::npos) {
            visit(i, f);
            i++;
            continue;
        }
        /* Below a subfolder: past every folder that shares that subfolder's path. */
        const std::string within(f.substr(0, slash + 1));
        i = folders_past(vi, i + 1, [&within](std::string_view g) { return starts_with_nocase(g, within); });
    }
}

} // namespace

bool vault_has_folder(const vault_index &vi, std::string_view folder) {
    return folder.empty() || folder_index(vi, folder) != kVaultNone;
}

bool vault_list_folder(const vault_index &vi, std::string_view folder, std::vector<vault_entry> *out) {
    out->clear();
    if (!vault_has_folder(vi, folder)) return false;
    std::string prefix = folder.empty() ? "" : std::string(folder) + "/";
    each_subfolder(vi, prefix, [&](uint32_t, std::string_view f) {
        if (f.compare(0, prefix.size(), prefix) == 0) /* this letter case of the folder's */
            out->push_back({std::string(f.substr(prefix.size())), std::string(f), true, kVaultNone});
    });
    size_t folders = out->size();
    for (uint32_t i : vault_notes_in(vi, folder))
        out->push_back({std::string(vault_title_of(vi, i)), std::string(vault_file_at(vi, i).path), false, i});
    auto by_name = [](const vault_entry &a, const vault_entry &b) { return lowered_before(a.name, b.name); };
    std::sort(out->begin(), out->begin() + static_cast<long>(folders), by_name);
    std::sort(out->begin() + static_cast<long>(folders), out->end(), by_name);
    return true;
}

namespace {

/* The first index from lo on (below n) whose file fails keep, where keep holds for a run of the
** files' order and then never again. */
template <class Keep> size_t end_of_run(const vault_index &vi, size_t lo, size_t n, Keep keep) {
    size_t hi = n;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (keep(vault_file_at(vi, static_cast<uint32_t>(mid)).path))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

/* vault_notes_in over an index read in place, whose folders record the run of files below each:
** the folder's own files are those of its run outside its subfolders' runs, so a page reads the
** records of its own notes only (no bisection across the files' table, each step a page of its
** own). False when the map is damaged: the caller then looks at the files themselves. */
bool notes_in_runs(const vault_index &vi, std::string_view folder, const std::string &prefix,
                   std::vector<uint32_t> *notes) {
    uint32_t first = 0, end = static_cast<uint32_t>(vault_file_count(vi));
    if (!folder.empty()) {
        const uint32_t at = folder_index(vi, folder);
        if (at == kVaultNone) return true;
        if (!vault_map_folder_files(*vi.map, at, &first, &end)) return false;
    }
    /* The runs of its own subfolders, each letter case of them: the folders below it follow one
    ** another. */
    std::vector<std::pair<uint32_t, uint32_t>> below;
    bool sound = true;
    each_subfolder(vi, prefix, [&](uint32_t i, std::string_view) {
        uint32_t from = 0, to = 0;
        sound = sound && vault_map_folder_files(*vi.map, i, &from, &to);
        below.emplace_back(from, to);
    });
    if (!sound) return false;
    std::sort(below.begin(), below.end());
    below.emplace_back(end, end);
    uint32_t i = first;
    for (const auto &run : below) {
        for (; i < run.first && i < end; i++) {
            vault_file_ref f = vault_file_at(vi, i);
            if (f.is_note && vault_folder_of(f) == folder) notes->push_back(i);
        }
        i = std::max(i, run.second);
    }
    return true;
}

} // namespace

std::vector<uint32_t> vault_notes_in(const vault_index &vi, std::string_view folder) {
    std::vector<uint32_t> notes;
    size_t n = vault_file_count(vi);
    std::string prefix = folder.empty() ? "" : std::string(folder) + "/";
    if (vi.map && notes_in_runs(vi, folder, prefix, &notes)) return notes;
    notes.clear();
    /* The paths that begin with a prefix (case ignored) follow one another in the files' order
    ** (vault_path_before): the folder's run is found by bisection, and within it each subfolder's
    ** run is passed over by another, so a page reads the records of its own notes and a few more,
    ** not every file's. */
    size_t i = end_of_run(vi, 0, n, [&prefix](std::string_view p) { return vault_path_before(p, prefix); });
    while (i < n) {
        vault_file_ref f = vault_file_at(vi, static_cast<uint32_t>(i));
        if (!starts_with_nocase(f.path, prefix)) break;
        size_t slash = f.path.find('/', prefix.size());
        if (slash == std::string_view::npos) {
            if (f.is_note && vault_folder_of(f) == folder) notes.push_back(static_cast<uint32_t>(i));
            i++;
            continue;
        }
        std::string sub(f.path.substr(0, slash + 1));
        i = end_of_run(vi, i, n, [&sub](std::string_view p) { return starts_with_nocase(p, sub); });
    }
    return notes;
}

std::vector<uint32_t> vault_tagged(const vault_index &vi, std::string_view tag) {
    std::string key = wk_ascii_lowered(tag);
    while (!key.empty() && key[0] == '#') key.erase(0, 1);
    std::vector<uint32_t> notes;
    if (key.empty()) return notes;
    std::string_view t;
    vault_ids ids;
    for (size_t k = vault_tag_lower_bound(vi, key); vault_tag_at(vi, k, &t, &ids); k++) {
        if (t.compare(0, key.size(), key) != 0) break;
        if (t.size() != key.size() && t[key.size()] != '/') continue;
        notes.insert(notes.end(), ids.ids, ids.ids + ids.count);
    }
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    return notes;
}

void vault_words_build(const vault_index &vi, vault_words *out) {
    std::unordered_map<std::string_view, std::vector<uint32_t>> holders;
    size_t files = vault_file_count(vi);
    for (uint32_t i = 0; i < files; i++) {
        std::string_view text = vault_words_of(vi, i);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            if (end > at) holders[text.substr(at, end - at)].push_back(i);
            at = end + 1;
        }
    }
    std::vector<std::string_view> sorted;
    sorted.reserve(holders.size());
    for (const auto &h : holders) sorted.push_back(h.first);
    std::sort(sorted.begin(), sorted.end());
    out->all = "\n";
    out->starts.clear();
    out->notes.clear();
    for (std::string_view w : sorted) {
        out->starts.push_back(static_cast<uint32_t>(out->all.size()));
        out->all.append(w);
        out->all += '\n';
        out->notes.push_back(std::move(holders[w])); /* notes were visited in path order */
    }
}

namespace {

/* Marks in *has (one entry per file) the notes whose words hold every word of the query, from the
** vault's table of words: each occurrence of a query word inside a vault word stands for that
** word's notes. */
void mark_from_words(const vault_words &table, const std::vector<std::string> &words,
                     std::vector<char> *has) {
    std::vector<uint32_t> hits(has->size(), 0); /* query words found, per note */
    for (const std::string &w : words) {
        std::vector<char> word_taken(table.starts.size(), 0);
        for (size_t at = table.all.find(w); at != std::string::npos; at = table.all.find(w, at + 1)) {
            size_t k = static_cast<size_t>(std::upper_bound(table.starts.begin(), table.starts.end(), at) -
                                           table.starts.begin());
            if (k == 0 || word_taken[k - 1]) continue;
            word_taken[k - 1] = 1;
            for (uint32_t note : table.notes[k - 1])
                if (hits[note] == static_cast<uint32_t>(&w - words.data())) hits[note]++;
        }
    }
    for (size_t i = 0; i < has->size(); i++) (*has)[i] = hits[i] == words.size();
}

/* Each byte of a name as search compares it: letters in lower case, "-" and "_" as spaces. A
** table, since a search folds every byte of every note's title, file name and aliases. */
struct name_fold {
    char of[256];
    constexpr name_fold() : of() {
        for (int c = 0; c < 256; c++) of[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        of[static_cast<unsigned char>('-')] = of[static_cast<unsigned char>('_')] = ' ';
    }
};
constexpr name_fold kNameFold;

char name_byte(char c) { return kNameFold.of[static_cast<unsigned char>(c)]; }

/* Whether name holds query (folded by name_byte), ASCII case ignored and "-" and "_" taken as
** spaces, as file names stand for them: "daily-notes" holds "daily note". */
bool name_holds(std::string_view name, std::string_view query) {
    if (query.empty()) return true;
    if (query.size() > name.size()) return false;
    const char first = query[0];
    for (size_t at = 0, last = name.size() - query.size(); at <= last; at++) {
        if (name_byte(name[at]) != first) continue;
        size_t k = 1;
        while (k < query.size() && name_byte(name[at + k]) == query[k]) k++;
        if (k == query.size()) return true;
    }
    return false;
}

} // namespace

std::vector<uint32_t> vault_search(const vault_index &vi, std::string_view query, const vault_words *table) {
    std::vector<uint32_t> hits;
    std::string lowered = wk_ascii_lowered(query);
    while (!lowered.empty() && lowered.front() == ' ') lowered.erase(0, 1);
    while (!lowered.empty() && lowered.back() == ' ') lowered.pop_back();
    if (lowered.empty()) return hits;
    std::string as_name = lowered;
    for (char &c : as_name) c = name_byte(c);
    std::vector<std::string> words = words_of(query);
    size_t files = vault_file_count(vi);
    /* With the vault's table of words, the notes holding the query's words are marked at once;
    ** without, each note's own words are looked at in the pass below. */
    std::vector<char> has;
    if (table && !words.empty()) {
        has.assign(files, 0);
        mark_from_words(*table, words, &has);
    }
    /* One pass over the notes, each looked at once (its record read once): by name, else by
    ** alias, else by text. */
    std::vector<uint32_t> by_alias, by_text;
    vault_searched note;
    for (uint32_t i = 0; i < files; i++) {
        vault_searched_at(vi, i, &note);
        if (!note.file.is_note) continue;
        if (name_holds(note.title, as_name) || name_holds(vault_stem_of(note.file), as_name)) {
            hits.push_back(i);
            continue;
        }
        bool aliased = false;
        for (size_t k = 0; !aliased && k < note.aliases.size(); k++) aliased = name_holds(note.aliases[k], as_name);
        if (aliased) {
            by_alias.push_back(i);
            continue;
        }
        if (words.empty()) continue;
        bool all = true;
        if (!has.empty()) {
            all = has[i] != 0;
        } else {
            for (size_t k = 0; all && k < words.size(); k++) all = note.words.find(words[k]) != std::string_view::npos;
        }
        if (all) by_text.push_back(i);
    }
    hits.insert(hits.end(), by_alias.begin(), by_alias.end());
    hits.insert(hits.end(), by_text.begin(), by_text.end());
    return hits;
}

uint32_t vault_find_file(const vault_index &vi, std::string_view address) {
    while (!address.empty() && address.front() == '/') address.remove_prefix(1);
    if (address.empty()) return kVaultNone;
    vault_ids at = vault_ids_of(vi, vault_key_table::paths, wk_ascii_lowered(address));
    if (at.count && vault_file_at(vi, at.ids[0]).path == address) return at.ids[0];
    size_t files = at.count ? vault_file_count(vi) : 0;
    for (uint32_t i = 0; i < files; i++) /* two paths alike but for letter case share one key */
        if (vault_file_at(vi, i).path == address) return i;
    if (address.find('/') != std::string_view::npos) return kVaultNone;
    vault_ids named = vault_ids_of(vi, vault_key_table::names, wk_ascii_lowered(address));
    for (size_t k = 0; k < named.count; k++)
        if (vault_name_of(vault_file_at(vi, named.ids[k])).size() == address.size()) return named.ids[k];
    return kVaultNone;
}

size_t vault_note_count(const vault_index &vi) {
    size_t n = 0, files = vault_file_count(vi);
    for (uint32_t i = 0; i < files; i++) n += vault_file_at(vi, i).is_note ? 1 : 0;
    return n;
}

uint32_t vault_nth_note(const vault_index &vi, uint64_t n) {
    size_t count = vault_note_count(vi);
    if (count == 0) return kVaultNone;
    uint64_t want = n % count;
    size_t files = vault_file_count(vi);
    for (uint32_t i = 0; i < files; i++)
        if (vault_file_at(vi, i).is_note && want-- == 0) return i;
    return kVaultNone;
}
