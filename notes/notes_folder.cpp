/*
** notes_folder.cpp — sorted scans of a notes folder, the word index behind full-text search, and
** search snippets (see notes_folder.h).
**
** Cache file layout (integers in host order: the file never leaves the machine):
**   the magic line; the folder's full path (u32 length, bytes);
**   the folder's modification time (i64) and flags (u32); the note count (u32);
**   the sizes of the name, word and text sections (u64 each);
**   one fixed record per note, in title order: size (u64), modification time (i64), flags (u32),
**   name offset and length (u32 each), words offset and length (u32 each), text length (u32),
**   text offset (u64);
**   the name section (each name followed by a NUL, so that it can be queried in place), the word
**   section ("\n" + each distinct lower-cased word + "\n" per note), the text section.
** The records come first and the sections apart so that checking every note touches only the
** records and the names. A file that does not parse is ignored and written anew.
*/
#include "notes/notes_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "notes/markdown.h"
#include "notes/markdown_text.h"
#include "notes/notes_cache_prune.h"
#include "notes/notes_path.h"
#include "platform/platform.h"
#include "base/wk_bytes.h"

void notes_cache_closer::operator()(plat_file *f) const { plat_file_close(f); }

namespace {

constexpr std::string_view kCacheMagic = "pagewell notes words 2\n";
/* Longest folder path a cache file may record. */
constexpr size_t kMaxRecordedPath = 4096;
constexpr size_t kPathSize = 4096;
constexpr uint32_t kMaxCachedNotes = 1u << 24;
constexpr std::string_view kEllipsis = "...";
/* How much of the text before the first match a snippet shows. */
constexpr size_t kSnippetLead = 60;
constexpr size_t kScanReserve = 1024;
/* A recorded time is trusted only when it is older than this at the moment it is recorded: a
** change within the same tick of the file system's clock (coarse on some systems, two seconds on
** FAT) would leave the time as it was. */
constexpr int64_t kSettledNs = 2'000'000'000;
/* Flag of a recorded time that was old enough to be trusted. */
constexpr uint32_t kSettled = 1;
/* One note's fixed record: size, time, flags, name, words and text places (see the layout). */
constexpr uint32_t kRecordSize = 8 + 8 + 4 + 4 * 5 + 8;
/* The folder itself, as the listing names it. */
constexpr char kSelf[] = ".";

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
            for (size_t k = start; k < i; k++) word += wk_ascii_lower(text[k]);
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
    for (char &c : key) c = wk_ascii_lower(c);
    return key;
}

/* The order of notes: by title without regard to case, then by file name. */
bool title_before(const note_entry &a, const note_entry &b) {
    int c = a.key.compare(b.key);
    return c != 0 ? c < 0 : a.name < b.name;
}

/* The notes of an open listing, sorted (notes_scan). */
void scan_listing(plat_dir *dir, bool with_stamps, std::vector<note_entry> *out) {
    out->clear();
    out->reserve(kScanReserve);
    int attributes = 0;
    while (const char *name = plat_dir_next_entry(dir, &attributes)) {
        if (!is_markdown_file(name)) continue;
        note_entry e;
        if (with_stamps || attributes == PLAT_ATTR_UNKNOWN) {
            plat_stamp stamp;
            plat_dir_stamp(dir, name, &stamp);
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
}

/* The whole note, or false when it is not a contained regular file or cannot be read. The file
** judged contained is the one read (never opened again by name). */
bool read_note(const char *root, const std::string &name, std::string *out) {
    plat_file_owner file(notes_open_contained_file(root, name.c_str()));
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

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/* ---- The cache file ------------------------------------------------------------------------- */

/* One note as the cache file records it; the views point into the loaded file. */
struct cached_note {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint32_t flags = 0;
    indexed_note note;
};

/* The cache file's content: the folder's recorded time and the notes in title order. */
struct cache_content {
    int64_t folder_mtime_ns = 0;
    uint32_t folder_flags = 0;
    std::vector<cached_note> notes;
};

/* title_before for a cached name against a scanned note, without building either key. */
bool cached_before(std::string_view cached, const note_entry &note) {
    size_t dot = cached.rfind('.');
    std::string_view stem = cached.substr(0, dot == std::string_view::npos ? cached.size() : dot);
    size_t n = std::min(stem.size(), note.key.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = static_cast<unsigned char>(wk_ascii_lower(stem[i]));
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
    std::string_view bytes(uint64_t n) {
        if (!ok || data.size() - pos < n) {
            ok = false;
            return {};
        }
        std::string_view s = data.substr(pos, static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
        return s;
    }
    std::string_view counted() { return bytes(number<uint32_t>()); }
};

/* section[off, off + n), or false when it does not lie inside. */
bool slice(std::string_view section, uint64_t off, uint64_t n, std::string_view *out) {
    if (off > section.size() || n > section.size() - off) return false;
    *out = section.substr(static_cast<size_t>(off), static_cast<size_t>(n));
    return true;
}

/* A recorded name is used to query the folder in place: it must be a note's name, one component,
** followed by its NUL. */
bool name_at(std::string_view names, uint64_t off, uint64_t n, std::string_view *out) {
    if (n == 0 || !slice(names, off, n + 1, out) || out->back() != '\0') return false;
    *out = out->substr(0, static_cast<size_t>(n));
    if (out->find('\0') != std::string_view::npos || out->find('/') != std::string_view::npos)
        return false;
    return is_markdown_file(out->data()) != 0;
}

/* The notes of cache file bytes made for folder; false when they are damaged or made for another
** folder. The views point into bytes. */
bool parse_cache(std::string_view bytes, std::string_view folder, cache_content *out) {
    out->notes.clear();
    if (bytes.substr(0, kCacheMagic.size()) != kCacheMagic) return false;
    reader r{bytes, kCacheMagic.size()};
    if (r.counted() != folder) return false;
    out->folder_mtime_ns = r.number<int64_t>();
    out->folder_flags = r.number<uint32_t>();
    uint32_t count = r.number<uint32_t>();
    uint64_t sizes[3];
    for (uint64_t &s : sizes) s = r.number<uint64_t>();
    if (!r.ok || count > kMaxCachedNotes) return false;
    /* The records end where the sections begin; the sections end the file. */
    reader records{r.bytes(uint64_t{kRecordSize} * count)};
    std::string_view names = r.bytes(sizes[0]), words = r.bytes(sizes[1]), text = r.bytes(sizes[2]);
    if (!r.ok || r.pos != bytes.size()) return false;
    out->notes.resize(count);
    for (cached_note &c : out->notes) {
        c.size = records.number<uint64_t>();
        c.mtime_ns = records.number<int64_t>();
        c.flags = records.number<uint32_t>();
        uint32_t name_off = records.number<uint32_t>(), name_len = records.number<uint32_t>();
        uint32_t words_off = records.number<uint32_t>(), words_len = records.number<uint32_t>();
        uint32_t text_len = records.number<uint32_t>();
        uint64_t text_off = records.number<uint64_t>();
        if (!records.ok || !name_at(names, name_off, name_len, &c.note.name) ||
            !slice(words, words_off, words_len, &c.note.words) ||
            !slice(text, text_off, text_len, &c.note.text))
            return false;
    }
    return true;
}

template <typename T> void put_number(std::string *out, T v) {
    out->append(reinterpret_cast<const char *>(&v), sizeof v);
}

/* The cache file for folder and its notes. Sections larger than the offsets can express are not
** written (false): the search then works without a cache. */
bool cache_bytes(std::string_view folder, const cache_content &content, std::string *out) {
    std::string names, words, text;
    std::string records;
    for (const cached_note &c : content.notes) {
        const indexed_note &n = c.note;
        if (names.size() + n.name.size() + 1 > UINT32_MAX || words.size() + n.words.size() > UINT32_MAX ||
            n.text.size() > UINT32_MAX)
            return false;
        put_number(&records, c.size);
        put_number(&records, c.mtime_ns);
        put_number(&records, c.flags);
        put_number(&records, static_cast<uint32_t>(names.size()));
        put_number(&records, static_cast<uint32_t>(n.name.size()));
        put_number(&records, static_cast<uint32_t>(words.size()));
        put_number(&records, static_cast<uint32_t>(n.words.size()));
        put_number(&records, static_cast<uint32_t>(n.text.size()));
        put_number(&records, static_cast<uint64_t>(text.size()));
        names.append(n.name).push_back('\0');
        words.append(n.words);
        text.append(n.text);
    }
    out->assign(kCacheMagic);
    put_number(out, static_cast<uint32_t>(folder.size()));
    out->append(folder);
    put_number(out, content.folder_mtime_ns);
    put_number(out, content.folder_flags);
    put_number(out, static_cast<uint32_t>(content.notes.size()));
    for (const std::string *s : {&names, &words, &text}) put_number(out, static_cast<uint64_t>(s->size()));
    out->append(records).append(names).append(words).append(text);
    return true;
}

/* Names one cache file per folder; the file also records the folder's path. */
uint64_t path_hash(std::string_view s) { return wk_hash64(s.data(), s.size()); }

bool cache_file_of(const std::string &folder, std::string *out) {
    char dir[kPathSize];
    if (!notes_cache_wanted() || plat_cache_dir(dir, sizeof dir) != 0) return false;
    char name[64];
    snprintf(name, sizeof name, "/notes-%016llx.words",
             static_cast<unsigned long long>(path_hash(folder)));
    *out = std::string(dir) + name;
    return true;
}

/* The memo file of notes_folder_known_without_archive and the record it must hold. */
bool archive_memo_of(const char *root, int64_t folder_mtime_ns, std::string *file,
                     std::string *record) {
    char full[kPathSize];
    const size_t n = plat_full_path(root, full, sizeof full);
    if (n == 0 || n >= sizeof full) return false;
    char dir[kPathSize];
    if (!notes_cache_wanted() || plat_cache_dir(dir, sizeof dir) != 0) return false;
    char name[64];
    snprintf(name, sizeof name, "/notes-%016llx.noarchive",
             static_cast<unsigned long long>(path_hash(std::string_view(full, n))));
    *file = std::string(dir) + name;
    *record = std::string(full, n) + "\n" + std::to_string(folder_mtime_ns) + "\n";
    return true;
}

/* Points out->bytes at the cache file's content: in place when it can be mapped, else a copy. */
std::string_view load_cache_file(const std::string &path, notes_index *out) {
    out->file.reset(plat_file_open(path.c_str()));
    if (!out->file) return {};
    uint64_t size = plat_file_size(out->file.get());
    if (size > SIZE_MAX) return {};
    size_t n = static_cast<size_t>(size);
    if (const unsigned char *view = plat_file_view(out->file.get(), 0, n))
        return std::string_view(reinterpret_cast<const char *>(view), n);
    out->bytes.resize(n);
    if (plat_file_read_at(out->file.get(), 0, out->bytes.data(), n) != n) return {};
    return out->bytes;
}

/* Whether the cache still describes the folder: its list of notes (the folder's time) and every
** note (its size and time), each recorded as settled. One attribute query per note, no listing. */
bool cache_is_current(plat_dir *dir, const cache_content &cache) {
    plat_stamp stamp;
    if (!(cache.folder_flags & kSettled) || plat_dir_stamp(dir, kSelf, &stamp) != 0 ||
        stamp.mtime_ns != cache.folder_mtime_ns)
        return false;
    for (const cached_note &c : cache.notes) {
        /* The name is followed by its NUL in the mapped file. */
        if (!(c.flags & kSettled) || plat_dir_stamp(dir, c.note.name.data(), &stamp) != 0 ||
            stamp.attributes != 0 || stamp.size != c.size || stamp.mtime_ns != c.mtime_ns)
            return false;
    }
    return true;
}

/* The folder listed afresh: every note with the cached words and text where its recorded size
** and time still hold, else read again. The new texts are kept in fresh. False when a note was
** read but could not be parsed (its words are then missing and must not be recorded). The views
** of out point into old's views and fresh. */
bool rebuild(const char *root, plat_dir *dir, const cache_content &old, cache_content *out,
             std::deque<std::string> *fresh) {
    int64_t settled_before = now_ns() - kSettledNs;
    plat_stamp self;
    plat_dir_stamp(dir, kSelf, &self); /* before the listing: a later change moves the time on */
    out->folder_mtime_ns = self.mtime_ns;
    out->folder_flags = self.mtime_ns < settled_before ? kSettled : 0;

    std::vector<note_entry> notes;
    scan_listing(dir, true, &notes);
    out->notes.assign(notes.size(), cached_note{});
    bool complete = true;
    size_t c = 0;
    for (size_t i = 0; i < notes.size(); i++) {
        const note_entry &n = notes[i];
        cached_note &rec = out->notes[i];
        rec.size = n.size;
        rec.mtime_ns = n.mtime_ns;
        rec.flags = n.mtime_ns < settled_before ? kSettled : 0;
        fresh->push_back(n.name);
        rec.note.name = fresh->back();
        while (c < old.notes.size() && cached_before(old.notes[c].note.name, n)) c++;
        const cached_note *o = c < old.notes.size() ? &old.notes[c] : nullptr;
        if (o && o->note.name == n.name && (o->flags & kSettled) && o->size == n.size &&
            o->mtime_ns == n.mtime_ns) {
            rec.note.words = o->note.words;
            rec.note.text = o->note.text;
            c++;
            continue;
        }
        std::string text;
        /* Words that could not be taken now are not recorded, so the note is tried again. */
        complete = plain_text_of(root, n.name, &text) && complete;
        fresh->push_back(words_blob(text));
        rec.note.words = fresh->back();
        fresh->push_back(std::move(text));
        rec.note.text = fresh->back();
    }
    return complete;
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
        while (k < word.size() && wk_ascii_lower(text[i + k]) == word[k]) k++;
        if (k == word.size()) return i;
    }
    return std::string_view::npos;
}

} // namespace

bool notes_scan(const char *root, bool with_stamps, std::vector<note_entry> *out) {
    out->clear();
    plat_dir_owner dir(plat_dir_open(root));
    if (!dir.d) return false;
    scan_listing(dir.d, with_stamps, out);
    return true;
}

std::vector<std::string> notes_query_words(std::string_view query) {
    std::vector<std::string> words;
    for_each_word(query, [&](std::string w) { words.push_back(std::move(w)); });
    return words;
}

namespace {

/* A kept index is checked against the disk itself at least this often. */
constexpr int64_t kKeptRecheckNs = 2000000000;

/* The word index kept between requests of a persistent program (notes_keep_index). */
struct kept_index {
    bool enabled = false;
    std::string folder;
    plat_watch *watch = nullptr;
    std::shared_ptr<const notes_index> index;
    int64_t checked_ns = 0;
};

kept_index &kept() {
    static kept_index k;
    return k;
}

void forget(kept_index &k) {
    plat_watch_close(k.watch);
    k.watch = nullptr;
    k.index.reset();
    k.folder.clear();
}

/* notes_index_load from the cache file and the disk: what a request without a kept index does. */
bool load_checked(const char *root, plat_dir *dir, const std::string &folder, notes_index *out) {
    std::string file;
    bool cached = cache_file_of(folder, &file);

    cache_content cache;
    std::string_view old = cached ? load_cache_file(file, out) : std::string_view();
    if (parse_cache(old, folder, &cache) && cache_is_current(dir, cache)) {
        out->notes.reserve(cache.notes.size());
        for (const cached_note &c : cache.notes) out->notes.push_back(c.note);
        return true;
    }

    cache_content now;
    bool complete = rebuild(root, dir, cache, &now, &out->fresh);
    /* The views of now point into out->fresh and the old cache file, both kept in out. */
    std::string bytes;
    if (cached && complete && cache_bytes(folder, now, &bytes) && bytes != old &&
        plat_replace_file(file.c_str(), bytes.data(), bytes.size()) == 0) { /* failing only costs time */
        const size_t slash = file.rfind(PLAT_SEP);
        notes_cache_prune(file.substr(0, slash), file);
    }
    out->notes.reserve(now.notes.size());
    for (const cached_note &c : now.notes) out->notes.push_back(c.note);
    return true;
}

} // namespace

std::string notes_cache_recorded_folder(const std::string &path) {
    plat_file_owner f(plat_file_open(path.c_str()));
    if (!f.f) return {};
    std::string head(kCacheMagic.size() + 4 + kMaxRecordedPath, '\0');
    head.resize(plat_file_read_at(f.f, 0, head.data(), head.size()));
    if (head.compare(0, kCacheMagic.size(), kCacheMagic) == 0) { /* a word cache */
        uint32_t n = 0;
        if (head.size() < kCacheMagic.size() + sizeof n) return {};
        memcpy(&n, head.data() + kCacheMagic.size(), sizeof n);
        const size_t at = kCacheMagic.size() + sizeof n;
        if (n == 0 || n > head.size() - at) return {};
        return head.substr(at, n);
    }
    const size_t line = head.find('\n'); /* a memo: the folder, then its time */
    return line == std::string::npos ? std::string() : head.substr(0, line);
}

int notes_folder_known_without_archive(const char *root, int64_t folder_mtime_ns) {
    std::string file;
    std::string record;
    if (!root || !archive_memo_of(root, folder_mtime_ns, &file, &record)) return 0;
    plat_file_owner memo(plat_file_open(file.c_str()));
    if (!memo.f || plat_file_size(memo.f) != record.size()) return 0;
    std::string held(record.size(), '\0');
    if (plat_file_read_at(memo.f, 0, held.data(), held.size()) != held.size()) return 0;
    return held == record ? 1 : 0;
}

void notes_folder_note_without_archive(const char *root, int64_t folder_mtime_ns) {
    std::string file;
    std::string record;
    if (!root || folder_mtime_ns >= now_ns() - kSettledNs ||
        !archive_memo_of(root, folder_mtime_ns, &file, &record))
        return;
    plat_replace_file(file.c_str(), record.data(), record.size());
}

void notes_keep_index(int keep) {
    kept_index &k = kept();
    k.enabled = keep != 0;
    if (!k.enabled) forget(k);
}

bool notes_index_load(const char *root, notes_index *out) {
    out->notes.clear();
    out->kept.reset();
    plat_dir_owner dir(plat_dir_open(root));
    if (!dir.d) return false;
    char full[kPathSize];
    size_t n = plat_full_path(root, full, sizeof full);
    std::string folder = (n > 0 && n < sizeof full) ? std::string(full, n) : std::string(root);
    kept_index &k = kept();
    if (!k.enabled) return load_checked(root, dir.d, folder, out);

    const int64_t now = now_ns();
    if (k.index && k.folder == folder && plat_watch_changed(k.watch) == 0 &&
        now - k.checked_ns < kKeptRecheckNs) {
        out->notes = k.index->notes;
        out->kept = k.index;
        return true;
    }
    forget(k);
    /* Watching from before the look at the disk: a change made meanwhile shows next time. */
    plat_watch *watch = plat_watch_open(root);
    auto loaded = std::make_shared<notes_index>();
    if (!load_checked(root, dir.d, folder, loaded.get())) {
        plat_watch_close(watch);
        return false;
    }
    out->notes = loaded->notes;
    out->kept = loaded;
    if (watch) {
        k.folder = folder;
        k.watch = watch;
        k.index = loaded;
        k.checked_ns = now;
    }
    return true;
}

bool notes_index_matches(const indexed_note &note, const std::vector<std::string> &words) {
    for (const std::string &w : words)
        if (note.words.find(w) == std::string_view::npos) return false;
    return !words.empty();
}

std::string notes_lowered(std::string_view s) { return key_of(s); }

bool notes_contains_lowered(std::string_view text, std::string_view lowered) {
    return lowered.empty() || find_nocase(text, lowered) != std::string_view::npos;
}

std::string notes_snippet(std::string_view text, const std::vector<std::string> &words, size_t size) {
    if (size < 2 * kEllipsis.size() + 2) return "";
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
    std::string_view rest = text.substr(start);
    size_t len = utf8_cut(rest, room);

    std::string snippet;
    if (start > 0) snippet += kEllipsis;
    snippet += rest.substr(0, len);
    if (len < rest.size()) snippet += kEllipsis;
    return snippet;
}
