/*
** vault_query.cpp — listings, tags, search and lookups over a vault's index (see vault_query.h).
*/
#include "notes/vault_query.h"

#include <algorithm>
#include <unordered_map>

#include "base/wk_bytes.h"
#include "notes/notes_folder.h"

namespace {

bool lowered_before(const std::string &a, const std::string &b) {
    std::string x = wk_ascii_lowered(a), y = wk_ascii_lowered(b);
    return x != y ? x < y : a < b;
}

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

bool vault_has_folder(const vault_index &vi, std::string_view folder) {
    if (folder.empty()) return true;
    return std::find(vi.tree.folders.begin(), vi.tree.folders.end(), folder) != vi.tree.folders.end();
}

bool vault_list_folder(const vault_index &vi, std::string_view folder, std::vector<vault_entry> *out) {
    out->clear();
    if (!vault_has_folder(vi, folder)) return false;
    std::string prefix = folder.empty() ? "" : std::string(folder) + "/";
    for (const std::string &f : vi.tree.folders) {
        if (f.size() <= prefix.size() || f.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view rest = std::string_view(f).substr(prefix.size());
        if (rest.find('/') != std::string_view::npos) continue;
        out->push_back({std::string(rest), f, true, kVaultNone});
    }
    size_t folders = out->size();
    for (uint32_t i = 0; i < vi.tree.files.size(); i++) {
        const vault_file &f = vi.tree.files[i];
        if (f.is_note && vault_folder_of(f) == folder) out->push_back({vi.notes[i].title, f.path, false, i});
    }
    auto by_name = [](const vault_entry &a, const vault_entry &b) { return lowered_before(a.name, b.name); };
    std::sort(out->begin(), out->begin() + static_cast<long>(folders), by_name);
    std::sort(out->begin() + static_cast<long>(folders), out->end(), by_name);
    return true;
}

std::vector<uint32_t> vault_tagged(const vault_index &vi, std::string_view tag) {
    std::string key = wk_ascii_lowered(tag);
    while (!key.empty() && key[0] == '#') key.erase(0, 1);
    std::vector<uint32_t> notes;
    if (key.empty()) return notes;
    for (auto it = vi.tags.lower_bound(key); it != vi.tags.end(); ++it) {
        const std::string &t = it->first;
        if (t.compare(0, key.size(), key) != 0) break;
        if (t.size() != key.size() && t[key.size()] != '/') continue;
        notes.insert(notes.end(), it->second.begin(), it->second.end());
    }
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    return notes;
}

void vault_words_build(const vault_index &vi, vault_words *out) {
    std::unordered_map<std::string_view, std::vector<uint32_t>> holders;
    for (uint32_t i = 0; i < vi.notes.size(); i++) {
        std::string_view text = vi.notes[i].words;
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

/* The same from every note's own words. */
void mark_from_notes(const vault_index &vi, const std::vector<std::string> &words, std::vector<char> *has) {
    for (uint32_t i = 0; i < vi.notes.size(); i++) {
        bool all = true;
        for (size_t k = 0; all && k < words.size(); k++) all = vi.notes[i].words.find(words[k]) != std::string::npos;
        (*has)[i] = all;
    }
}

} // namespace

std::vector<uint32_t> vault_search(const vault_index &vi, std::string_view query, const vault_words *table) {
    std::vector<uint32_t> hits;
    std::string lowered = wk_ascii_lowered(query);
    while (!lowered.empty() && lowered.front() == ' ') lowered.erase(0, 1);
    while (!lowered.empty() && lowered.back() == ' ') lowered.pop_back();
    if (lowered.empty()) return hits;
    std::vector<char> taken(vi.tree.files.size(), 0);
    auto take = [&](uint32_t i) {
        if (!taken[i]) hits.push_back(i);
        taken[i] = 1;
    };
    for (uint32_t i = 0; i < vi.tree.files.size(); i++) {
        const vault_file &f = vi.tree.files[i];
        if (f.is_note && (notes_contains_lowered(vi.notes[i].title, lowered) || notes_contains_lowered(vault_stem_of(f), lowered)))
            take(i);
    }
    for (uint32_t i = 0; i < vi.tree.files.size(); i++)
        for (const std::string &a : vi.notes[i].aliases)
            if (notes_contains_lowered(a, lowered)) take(i);
    std::vector<std::string> words = words_of(query);
    if (words.empty()) return hits;
    std::vector<char> has(vi.notes.size(), 0);
    if (table)
        mark_from_words(*table, words, &has);
    else
        mark_from_notes(vi, words, &has);
    for (uint32_t i = 0; i < vi.tree.files.size(); i++)
        if (vi.tree.files[i].is_note && has[i]) take(i);
    return hits;
}

uint32_t vault_find_file(const vault_index &vi, std::string_view address) {
    while (!address.empty() && address.front() == '/') address.remove_prefix(1);
    if (address.empty()) return kVaultNone;
    for (uint32_t i = 0; i < vi.tree.files.size(); i++)
        if (vi.tree.files[i].path == address) return i;
    if (address.find('/') != std::string_view::npos) return kVaultNone;
    auto it = vi.by_name.find(wk_ascii_lowered(address));
    if (it == vi.by_name.end()) return kVaultNone;
    for (uint32_t i : it->second)
        if (vault_name_of(vi.tree.files[i]).size() == address.size()) return i;
    return kVaultNone;
}

size_t vault_note_count(const vault_index &vi) {
    size_t n = 0;
    for (const vault_file &f : vi.tree.files) n += f.is_note ? 1 : 0;
    return n;
}

uint32_t vault_nth_note(const vault_index &vi, uint64_t n) {
    size_t count = vault_note_count(vi);
    if (count == 0) return kVaultNone;
    uint64_t want = n % count;
    for (uint32_t i = 0; i < vi.tree.files.size(); i++)
        if (vi.tree.files[i].is_note && want-- == 0) return i;
    return kVaultNone;
}
