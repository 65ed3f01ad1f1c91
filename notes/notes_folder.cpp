/*
** notes_folder.cpp — sorted scans of a notes folder, the word cache behind full-text search, and
** search snippets (see notes_folder.h).
**
** Cache file layout: the magic line, the folder's full path (u32 length, bytes), a u32 count,
** then per note: name (u32 length, bytes), size (u64), modification time (i64), words (u32
** length, bytes: "\n" + each distinct lower-cased word + "\n"). Integers in host order: the file
** never leaves the machine. A file that does not parse is ignored and written anew.
*/
#include "notes/notes_folder.h"

#include <algorithm>
#include <cstring>

#include "notes/markdown.h"
#include "notes/markdown_text.h"
#include "notes/notes_path.h"
#include "platform/platform.h"
#include "base/wk_bytes.h"

namespace {

constexpr std::string_view kCacheMagic = "pagewell notes words 1\n";
constexpr size_t kPathSize = 4096;
constexpr uint32_t kMaxCachedNotes = 1u << 24;
constexpr std::string_view kEllipsis = "...";
/* How much of the text before the first match a snippet shows. */
constexpr size_t kSnippetLead = 60;
constexpr size_t kScanReserve = 1024;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/* Letters, digits, "_" and every byte of a non-ASCII character make words. */
bool is_word_byte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '_' || u >= 0x80;
}

template <typename F> void for_each_word(std::string_view text, F &&take) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !is_word_byte(text[i])) i++;
        size_t start = i;
        while (i < text.size() && is_word_byte(text[i])) i++;
        if (i > start) {
            std::string word;
            for (size_t k = start; k < i; k++) word += lower(text[k]);
            take(std::move(word));
        }
    }
}

std::string stem_of(const char *name) {
    std::string stem(name);
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.resize(dot);
    return stem;
}

std::string key_of(std::string_view stem) {
    std::string key(stem);
    for (char &c : key) c = lower(c);
    return key;
}

/* The order of notes: by title without regard to case, then by file name. */
bool title_before(const note_entry &a, const note_entry &b) {
    int c = a.key.compare(b.key);
    return c != 0 ? c < 0 : a.name < b.name;
}

/* The whole note, or false when it is not a contained regular file or cannot be read. */
bool read_note(const char *root, const std::string &name, std::string *out) {
    if (!notes_is_safe_entry(root, name.c_str())) return false;
    char path[kPathSize];
    wk_path_join(path, sizeof path, root, name.c_str());
    plat_file_owner file(plat_file_open(path));
    if (!file.f) return false;
    uint64_t size = plat_file_size(file.f);
    if (size > UINT32_MAX) return false;
    out->resize(static_cast<size_t>(size));
    return plat_file_read_at(file.f, 0, out->data(), out->size()) == out->size();
}

/* The note's plain text (empty when the note cannot be read); false only when it was read but
** could not be parsed (no memory, or the parser library could not be loaded). */
bool plain_text_of(const char *root, const std::string &name, std::string *text) {
    std::string note;
    return !read_note(root, name, &note) || markdown_plain_text(note, text);
}

std::string words_blob(std::string_view text) {
    std::vector<std::string> words;
    for_each_word(text, [&](std::string w) { words.push_back(std::move(w)); });
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::string blob = "\n";
    for (const std::string &w : words) blob += w + "\n";
    return blob;
}

/* ---- The cache file ------------------------------------------------------------------------- */

/* One note as the cache file records it; the views point into the loaded file. */
struct cached_note {
    std::string_view name;
    uint64_t size;
    int64_t mtime_ns;
    std::string_view words;
};

/* title_before for a cached name against a scanned note, without building either key. */
bool cached_before(std::string_view cached, const note_entry &note) {
    size_t dot = cached.rfind('.');
    std::string_view stem = cached.substr(0, dot == std::string_view::npos ? cached.size() : dot);
    size_t n = std::min(stem.size(), note.key.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = static_cast<unsigned char>(lower(stem[i]));
        unsigned char y = static_cast<unsigned char>(note.key[i]);
        if (x != y) return x < y;
    }
    if (stem.size() != note.key.size()) return stem.size() < note.key.size();
    return cached < std::string_view(note.name);
}

struct reader {
    std::string_view data;
    size_t pos = 0;
    bool ok = true;
    template <typename T> T number() {
        T v{};
        if (!ok || data.size() - pos < sizeof v) {
            ok = false;
            return v;
        }
        memcpy(&v, data.data() + pos, sizeof v);
        pos += sizeof v;
        return v;
    }
    std::string_view bytes() {
        uint32_t n = number<uint32_t>();
        if (!ok || data.size() - pos < n) {
            ok = false;
            return {};
        }
        std::string_view s = data.substr(pos, n);
        pos += n;
        return s;
    }
};

template <typename T> void put_number(std::string *out, T v) {
    out->append(reinterpret_cast<const char *>(&v), sizeof v);
}
void put_bytes(std::string *out, std::string_view s) {
    put_number(out, static_cast<uint32_t>(s.size()));
    out->append(s);
}

/* FNV-1a: names one cache file per folder; the file also records the folder's path. */
uint64_t path_hash(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

bool cache_file_of(const std::string &folder, std::string *out) {
    char dir[kPathSize];
    if (plat_cache_dir(dir, sizeof dir) != 0) return false;
    char name[64];
    snprintf(name, sizeof name, "/notes-%016llx.words",
             static_cast<unsigned long long>(path_hash(folder)));
    *out = std::string(dir) + name;
    return true;
}

/* The cache file's notes, in the order they were saved (the scan's order); empty when the file
** is missing, damaged or made for another folder. The views point into the open file's mapping,
** or into data when it could not be mapped. */
std::vector<cached_note> load_cache(const plat_file_owner &f, const std::string &folder,
                                    std::string *data) {
    std::vector<cached_note> notes;
    if (!f.f) return notes;
    /* Read in place when the file is mapped; copied otherwise. */
    size_t size = static_cast<size_t>(plat_file_size(f.f));
    std::string_view bytes;
    if (const unsigned char *view = plat_file_view(f.f, 0, size)) {
        bytes = std::string_view(reinterpret_cast<const char *>(view), size);
    } else {
        data->resize(size);
        if (plat_file_read_at(f.f, 0, data->data(), size) != size) return notes;
        bytes = *data;
    }
    if (bytes.substr(0, kCacheMagic.size()) != kCacheMagic) return notes;
    reader r{bytes, kCacheMagic.size()};
    if (r.bytes() != folder) return notes;
    uint32_t count = r.number<uint32_t>();
    if (!r.ok || count > kMaxCachedNotes) return notes;
    notes.reserve(count);
    for (uint32_t i = 0; i < count && r.ok; i++) {
        cached_note note;
        note.name = r.bytes();
        note.size = r.number<uint64_t>();
        note.mtime_ns = r.number<int64_t>();
        note.words = r.bytes();
        notes.push_back(note);
    }
    if (!r.ok) notes.clear();
    return notes;
}

void save_cache(const std::string &file, const std::string &folder,
                const std::vector<note_entry> &notes, const std::vector<std::string_view> &words) {
    std::string data(kCacheMagic);
    put_bytes(&data, folder);
    put_number(&data, static_cast<uint32_t>(notes.size()));
    for (size_t i = 0; i < notes.size(); i++) {
        put_bytes(&data, notes[i].name);
        put_number(&data, notes[i].size);
        put_number(&data, notes[i].mtime_ns);
        put_bytes(&data, words[i]);
    }
    plat_replace_file(file.c_str(), data.data(), data.size()); /* a cache: failing only costs time */
}

/* Cuts s to at most n bytes without splitting a UTF-8 character. */
size_t utf8_cut(std::string_view s, size_t n) {
    if (n >= s.size()) return s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return n;
}

size_t find_nocase(std::string_view text, std::string_view word) {
    if (word.empty() || word.size() > text.size()) return std::string_view::npos;
    for (size_t i = 0; i + word.size() <= text.size(); i++) {
        size_t k = 0;
        while (k < word.size() && lower(text[i + k]) == word[k]) k++;
        if (k == word.size()) return i;
    }
    return std::string_view::npos;
}

} // namespace

bool notes_scan(const char *root, bool with_stamps, std::vector<note_entry> *out) {
    out->clear();
    out->reserve(kScanReserve);
    plat_dir_owner dir(plat_dir_open(root));
    if (!dir.d) return false;
    int attributes = 0;
    while (const char *name = plat_dir_next_entry(dir.d, &attributes)) {
        if (!is_markdown_file(name)) continue;
        note_entry e;
        if (with_stamps || attributes == PLAT_ATTR_UNKNOWN) {
            plat_stamp stamp;
            plat_dir_stamp(dir.d, name, &stamp);
            attributes = stamp.attributes;
            e.size = stamp.size;
            e.mtime_ns = stamp.mtime_ns;
        }
        if (attributes != 0) continue; /* links, folders and the rest are never notes */
        e.name = name;
        e.stem = stem_of(name);
        e.key = key_of(e.stem);
        out->push_back(std::move(e));
    }
    std::sort(out->begin(), out->end(), title_before);
    return true;
}

std::vector<std::string> notes_query_words(std::string_view query) {
    std::vector<std::string> words;
    for_each_word(query, [&](std::string w) { words.push_back(std::move(w)); });
    return words;
}

std::vector<bool> notes_text_matches(const char *root, const std::vector<note_entry> &notes,
                                     const std::vector<std::string> &words) {
    char full[kPathSize];
    size_t n = plat_full_path(root, full, sizeof full);
    std::string folder = (n > 0 && n < sizeof full) ? std::string(full, n) : std::string(root);
    std::string file, data;
    bool cached = cache_file_of(folder, &file);
    plat_file_owner cache_file(cached ? plat_file_open(file.c_str()) : nullptr);
    std::vector<cached_note> cache = load_cache(cache_file, folder, &data);

    /* Both lists are in the scan's order: one walk pairs each note with its cached record. */
    std::vector<std::string> fresh(notes.size());
    std::vector<std::string_view> blobs(notes.size());
    bool changed = cache.size() != notes.size();
    bool complete = true;
    size_t c = 0;
    for (size_t i = 0; i < notes.size(); i++) {
        while (c < cache.size() && cached_before(cache[c].name, notes[i])) c++;
        if (c < cache.size() && cache[c].name == notes[i].name && cache[c].size == notes[i].size &&
            cache[c].mtime_ns == notes[i].mtime_ns) {
            blobs[i] = cache[c++].words;
            continue;
        }
        std::string text;
        /* Words that could not be taken now are not recorded, so the note is tried again. */
        complete = plain_text_of(root, notes[i].name, &text) && complete;
        fresh[i] = words_blob(text);
        blobs[i] = fresh[i];
        changed = true;
    }
    if (cached && changed && complete) save_cache(file, folder, notes, blobs);

    std::vector<bool> matches(notes.size(), false);
    for (size_t i = 0; i < notes.size(); i++) {
        bool all = !words.empty();
        for (const std::string &w : words) all = all && blobs[i].find(w) != std::string_view::npos;
        matches[i] = all;
    }
    return matches;
}

std::string notes_snippet(const char *root, const note_entry &note,
                          const std::vector<std::string> &words, size_t size) {
    if (size < 2 * kEllipsis.size() + 2) return "";
    std::string text;
    plain_text_of(root, note.name, &text);
    size_t at = std::string::npos;
    for (const std::string &w : words) at = std::min(at, find_nocase(text, w));
    if (at == std::string::npos) at = 0;

    size_t room = size - 1 - 2 * kEllipsis.size();
    size_t start = at > kSnippetLead ? at - kSnippetLead : 0;
    /* Begin at a word: after the first space past the cut, when there is one before the match. */
    if (start > 0) {
        size_t space = text.find(' ', start);
        if (space != std::string::npos && space < at) start = space + 1;
    }
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) start--;
    std::string_view rest = std::string_view(text).substr(start);
    size_t len = utf8_cut(rest, room);

    std::string snippet;
    if (start > 0) snippet += kEllipsis;
    snippet += rest.substr(0, len);
    if (len < rest.size()) snippet += kEllipsis;
    return snippet;
}
