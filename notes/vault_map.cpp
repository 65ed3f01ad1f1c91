/*
** vault_map.cpp — the index file read in place (see vault_map.h).
**
** Layout (integers in host order, the file never leaves the machine; every table starts on an
** 8-byte boundary): a header (magic, version, length, the moment the tree was listed, the newest
** time recorded, the tree's fingerprint, the vault's path, the offset and size of each table, a checksum of the header);
** then the tables:
**   heap     the bytes of every string; the strings a page reads (paths, titles, words, aliases,
**            keys, backlink lines) first, the rest (link targets and lines, headings) after, so
**            that a request touches few pages;
**   files    one record per file in path order: path, folder length, flags (note, time
**            settled), size, time, title, words, and the runs of its aliases, tags, headings,
**            links and backlinks in the tables below;
**   strs     the strings of the alias, tag and heading runs;
**   links    each note's links as written (kind, target, line), for rebuilding after a change;
**   backs    each note's backlinks (the linking file, the line around its first link);
**   folders  every folder below the vault with its time, sorted as the tree's, and the run of the
**            files below it (letter case ignored, as the files' order has them side by side);
**   names, paths, aliases, tags: keys (lower-cased, sorted by their bytes) and runs of ids;
**   ids      the file indexes of those runs.
** A string is (offset, length) in the heap; a run (first, count) in its table.
*/
#include "notes/vault_map.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/wk_bytes.h"
#include "notes/vault_tree.h"
#include "platform/platform.h"

namespace {

constexpr char kMagic[16] = "pagewell vault\n";
constexpr uint32_t kVersion = 8; /* 5: the lines around links as plain text; 6: folders' runs;
                                     7: the newest time recorded, in the header; 8: indented code
                                     read as code (no tags, no links), a link's line read whole
                                     when its text began on the line before */
constexpr uint32_t kFlagNote = 1, kFlagSettled = 2;
/* Longest vault path vault_map_recorded_root reads. */
constexpr uint32_t kMaxRecordedRoot = 4096;
/* A time is settled when it was this much older than the moment the tree was listed: an edit
** within the same tick of the file system's clock would leave it unchanged. */
constexpr int64_t kSettledNs = 2'000'000'000;

enum table : uint32_t { t_heap, t_files, t_strs, t_links, t_backs, t_folders, t_names, t_paths, t_aliases, t_tags, t_ids, t_count };

struct str_ref {
    uint32_t off, len;
};
struct run_ref {
    uint32_t first, count;
};
struct file_rec {
    str_ref path;
    uint32_t folder_len, flags;
    uint64_t size;
    int64_t mtime_ns;
    str_ref title, words;
    run_ref aliases, tags, headings, links, backs;
};
struct link_rec {
    uint32_t kind, pad;
    str_ref target, context;
};
struct back_rec {
    uint32_t from;
    str_ref context;
};
struct folder_rec {
    str_ref path;
    int64_t mtime_ns;
    run_ref files; /* the files whose path begins with path + "/" in any letter case */
};
struct key_rec {
    str_ref key;
    run_ref ids;
};
struct section {
    uint64_t offset, size;
};
struct header {
    char magic[16];
    uint32_t version, tables;
    uint64_t length;
    int64_t read_ns, top_mtime_ns;
    int64_t newest_ns; /* the latest time of any file or folder recorded */
    uint64_t fingerprint;
    str_ref root;
    section at[t_count];
    uint64_t check; /* of every byte above */
};

/* The size of one record of each table (the heap's are bytes). */
constexpr size_t kRecordSize[t_count] = {1, sizeof(file_rec), sizeof(str_ref), sizeof(link_rec), sizeof(back_rec),
                                         sizeof(folder_rec), sizeof(key_rec), sizeof(key_rec), sizeof(key_rec),
                                         sizeof(key_rec), sizeof(uint32_t)};

uint64_t checksum(const void *data, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

table table_of(vault_key_table t) {
    switch (t) {
    case vault_key_table::names: return t_names;
    case vault_key_table::paths: return t_paths;
    case vault_key_table::aliases: return t_aliases;
    case vault_key_table::tags: return t_tags;
    }
    return t_names;
}

/* ---- Writing -------------------------------------------------------------------------------- */

/* The heap is written in three parts, in this order; a reference into a later part carries its
** part in its top bits until the sizes of the parts before it are known. */
enum heap_part : uint32_t { hot, lines, cold, kParts };
constexpr uint32_t kPartShift = 30, kPartMask = (1u << kPartShift) - 1;

struct writer {
    std::string heap[kParts];
    std::unordered_map<std::string_view, str_ref> line_refs; /* a backlink's line is its link's */
    std::vector<std::string> tables{t_count};

    str_ref put(std::string_view s, heap_part part = hot) {
        std::string &h = heap[part];
        str_ref r{static_cast<uint32_t>(h.size()) | (part << kPartShift), static_cast<uint32_t>(s.size())};
        h.append(s);
        return r;
    }
    str_ref put_line(std::string_view s) {
        auto it = line_refs.find(s);
        if (it != line_refs.end()) return it->second;
        return line_refs[s] = put(s, lines);
    }
    template <class T> uint32_t add(table t, const T &rec) {
        std::string &out = tables[t];
        uint32_t index = static_cast<uint32_t>(out.size() / sizeof(T));
        out.append(reinterpret_cast<const char *>(&rec), sizeof rec);
        return index;
    }
    run_ref put_strings(table t, const std::vector<std::string> &list, heap_part part) {
        run_ref r{static_cast<uint32_t>(tables[t].size() / sizeof(str_ref)), static_cast<uint32_t>(list.size())};
        for (const std::string &s : list) add(t, put(s, part));
        return r;
    }
    run_ref put_ids(const std::vector<uint32_t> &ids) {
        run_ref r{static_cast<uint32_t>(tables[t_ids].size() / sizeof(uint32_t)), static_cast<uint32_t>(ids.size())};
        for (uint32_t id : ids) add(t_ids, id);
        return r;
    }
    template <class Map> void put_keys(table t, const Map &m) {
        std::vector<std::pair<std::string_view, std::vector<uint32_t>>> keys;
        for (const auto &kv : m) keys.emplace_back(kv.first, ids_of(kv.second));
        std::sort(keys.begin(), keys.end());
        for (const auto &k : keys) add(t, key_rec{put(k.first), put_ids(k.second)});
    }
    static std::vector<uint32_t> ids_of(const std::vector<uint32_t> &v) { return v; }
    static std::vector<uint32_t> ids_of(uint32_t v) { return {v}; }

    /* Every reference of the records of table t (each a T, its references those refs lists)
    ** moved to its place in the heap as written. */
    template <class T, class Refs> void settle(table t, Refs refs) {
        const uint32_t start[kParts] = {0, static_cast<uint32_t>(heap[hot].size()),
                                        static_cast<uint32_t>(heap[hot].size() + heap[lines].size())};
        std::string &bytes = tables[t];
        for (size_t off = 0; off + sizeof(T) <= bytes.size(); off += sizeof(T)) {
            T rec;
            memcpy(&rec, &bytes[off], sizeof rec);
            for (str_ref *r : refs(&rec)) r->off = (r->off & kPartMask) + start[r->off >> kPartShift];
            memcpy(&bytes[off], &rec, sizeof rec);
        }
    }
    bool fits() const { return heap[hot].size() + heap[lines].size() + heap[cold].size() <= kPartMask; }
};

/* The run of tree's files (in the files' order, vault_path_before) whose path begins with
** folder + "/", ASCII case ignored: such paths follow one another in that order. */
run_ref files_below(const vault_tree &tree, const std::string &folder) {
    const std::string prefix = folder + "/";
    auto below = [&prefix](const vault_file &f) {
        return f.path.size() >= prefix.size() && wk_ascii_equal_nocase(f.path.data(), prefix.data(), prefix.size());
    };
    auto first = std::partition_point(tree.files.begin(), tree.files.end(),
                                      [&prefix](const vault_file &f) { return vault_path_before(f.path, prefix); });
    auto end = std::partition_point(first, tree.files.end(), below);
    return {static_cast<uint32_t>(first - tree.files.begin()), static_cast<uint32_t>(end - first)};
}

} // namespace

struct vault_map {
    std::string owned;        /* the bytes, when they were read rather than mapped */
    std::string path;         /* the file, removed when a read finds it damaged */
    plat_file *file = nullptr;
    const unsigned char *base = nullptr;
    size_t length = 0;
    header head{};
    mutable std::atomic<bool> damaged{false};

    ~vault_map() { plat_file_close(file); }

    /* Record k of table t, or false (the map marked damaged) when it lies outside. */
    template <class T> bool record(table t, size_t k, T *out) const {
        if (k >= head.at[t].size / sizeof(T)) return fail();
        memcpy(out, base + head.at[t].offset + k * sizeof(T), sizeof(T));
        return true;
    }
    size_t count(table t) const { return head.at[t].size / kRecordSize[t]; }
    bool str(str_ref r, std::string_view *out) const {
        if (r.off > head.at[t_heap].size || r.len > head.at[t_heap].size - r.off) return fail();
        *out = std::string_view(reinterpret_cast<const char *>(base + head.at[t_heap].offset + r.off), r.len);
        return true;
    }
    std::string_view str_or_empty(str_ref r) const {
        std::string_view s;
        return str(r, &s) ? s : std::string_view();
    }
    bool run(table t, run_ref r) const { return (r.first <= count(t) && r.count <= count(t) - r.first) || fail(); }
    bool fail() const {
        /* The next request builds the index anew rather than meeting the same damage. */
        if (!damaged.exchange(true) && !path.empty()) std::remove(path.c_str());
        return false;
    }
    /* File i's record (i below the count: asking past it is no damage), its path checked. */
    bool file_rec_at(uint32_t i, file_rec *f) const {
        if (i >= count(t_files) || !record(t_files, i, f)) return false;
        std::string_view path;
        if (!str(f->path, &path) || f->folder_len > path.size() ||
            (f->folder_len > 0 && (f->folder_len == path.size() || path[f->folder_len] != '/')))
            return fail();
        return true;
    }
    /* What a file's record says of the file, as vault_file_ref. */
    void file_ref_of(const file_rec &f, vault_file_ref *out) const {
        str(f.path, &out->path);
        out->folder_len = f.folder_len;
        out->is_note = (f.flags & kFlagNote) != 0;
        out->size = f.size;
        out->mtime_ns = f.mtime_ns;
    }
};

std::string vault_map_bytes(const vault_index &vi, std::string_view full_root, int64_t read_ns) {
    writer w;
    header head{};
    memcpy(head.magic, kMagic, sizeof kMagic);
    head.version = kVersion;
    head.tables = t_count;
    head.read_ns = read_ns;
    head.top_mtime_ns = vi.tree.top_mtime_ns;
    head.newest_ns = vi.tree.top_mtime_ns;
    for (const vault_file &f : vi.tree.files) head.newest_ns = std::max(head.newest_ns, f.mtime_ns);
    for (int64_t t : vi.tree.folder_mtime_ns) head.newest_ns = std::max(head.newest_ns, t);
    head.fingerprint = vault_index_fingerprint(vi);
    head.root = w.put(full_root);

    /* The strings a page reads first (paths, titles, words, aliases, keys), then the lines around
    ** links, then what only rebuilding reads. */
    for (uint32_t i = 0; i < vi.tree.files.size(); i++) {
        const vault_file &f = vi.tree.files[i];
        file_rec r{};
        r.path = w.put(f.path);
        r.folder_len = static_cast<uint32_t>(f.folder_len);
        r.flags = (f.is_note ? kFlagNote : 0) | (f.mtime_ns < read_ns - kSettledNs ? kFlagSettled : 0);
        r.size = f.size;
        r.mtime_ns = f.mtime_ns;
        if (i < vi.notes.size()) {
            const vault_note &n = vi.notes[i];
            r.title = w.put(n.title);
            r.words = w.put(n.words);
            r.aliases = w.put_strings(t_strs, n.aliases, hot);
        }
        w.add(t_files, r);
    }
    for (size_t k = 0; k < vi.tree.folders.size(); k++) {
        int64_t t = k < vi.tree.folder_mtime_ns.size() ? vi.tree.folder_mtime_ns[k] : 0;
        w.add(t_folders, folder_rec{w.put(vi.tree.folders[k]), t, files_below(vi.tree, vi.tree.folders[k])});
    }
    w.put_keys(t_names, vi.by_name);
    w.put_keys(t_paths, vi.by_path);
    w.put_keys(t_aliases, vi.by_alias);
    w.put_keys(t_tags, vi.tags);
    for (uint32_t i = 0; i < vi.tree.files.size() && i < vi.notes.size(); i++) {
        const vault_note &n = vi.notes[i];
        file_rec r;
        memcpy(&r, &w.tables[t_files][i * sizeof r], sizeof r);
        r.tags = w.put_strings(t_strs, n.tags, cold);
        r.headings = w.put_strings(t_strs, n.headings, cold);
        r.links = {static_cast<uint32_t>(w.tables[t_links].size() / sizeof(link_rec)), static_cast<uint32_t>(n.links.size())};
        for (const vault_link &l : n.links)
            w.add(t_links, link_rec{static_cast<uint32_t>(l.kind), 0, w.put(l.target, cold), w.put_line(l.context)});
        r.backs = {static_cast<uint32_t>(w.tables[t_backs].size() / sizeof(back_rec)), 0};
        if (i < vi.backlinks.size()) {
            for (const vault_backlink &b : vi.backlinks[i]) w.add(t_backs, back_rec{b.from, w.put_line(b.context)});
            r.backs.count = static_cast<uint32_t>(vi.backlinks[i].size());
        }
        memcpy(&w.tables[t_files][i * sizeof r], &r, sizeof r);
    }
    if (!w.fits()) return std::string(); /* over a gigabyte of text: not kept */
    w.settle<file_rec>(t_files, [](file_rec *r) { return std::array<str_ref *, 3>{&r->path, &r->title, &r->words}; });
    w.settle<str_ref>(t_strs, [](str_ref *r) { return std::array<str_ref *, 1>{r}; });
    w.settle<link_rec>(t_links, [](link_rec *r) { return std::array<str_ref *, 2>{&r->target, &r->context}; });
    w.settle<back_rec>(t_backs, [](back_rec *r) { return std::array<str_ref *, 1>{&r->context}; });
    w.settle<folder_rec>(t_folders, [](folder_rec *r) { return std::array<str_ref *, 1>{&r->path}; });
    for (table t : {t_names, t_paths, t_aliases, t_tags})
        w.settle<key_rec>(t, [](key_rec *r) { return std::array<str_ref *, 1>{&r->key}; });
    w.tables[t_heap] = w.heap[hot] + w.heap[lines] + w.heap[cold];

    std::string out(sizeof(header), '\0');
    for (uint32_t t = 0; t < t_count; t++) {
        out.resize((out.size() + 7) / 8 * 8, '\0');
        head.at[t] = {out.size(), w.tables[t].size()};
        out += w.tables[t];
    }
    head.length = out.size();
    head.check = checksum(&head, offsetof(header, check));
    memcpy(&out[0], &head, sizeof head);
    return out;
}

namespace {

/* Whether the header describes bytes of this length for this vault. */
bool header_fits(vault_map *m, std::string_view full_root) {
    if (m->length < sizeof(header)) return false;
    memcpy(&m->head, m->base, sizeof(header));
    const header &h = m->head;
    if (memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion || h.tables != t_count) return false;
    if (h.check != checksum(&h, offsetof(header, check)) || h.length != m->length) return false;
    for (uint32_t t = 0; t < t_count; t++) {
        const section &s = h.at[t];
        if (s.offset < sizeof(header) || s.offset > m->length || s.size > m->length - s.offset || s.offset % 8 != 0 ||
            s.size % kRecordSize[t] != 0)
            return false;
    }
    if (h.at[t_heap].size > UINT32_MAX) return false;
    std::string_view root;
    return m->str(h.root, &root) && root == full_root;
}

} // namespace

std::shared_ptr<const vault_map> vault_map_open(const char *path, std::string_view full_root) {
    auto m = std::make_shared<vault_map>();
    m->file = plat_file_open(path);
    if (!m->file) return nullptr;
    m->path = path;
    m->length = static_cast<size_t>(plat_file_size(m->file));
    m->base = m->length ? plat_file_view(m->file, 0, m->length) : nullptr;
    if (!m->base) { /* a file system that cannot map: read it whole */
        m->owned.resize(m->length);
        if (plat_file_read_at(m->file, 0, &m->owned[0], m->length) != m->length) return nullptr;
        m->base = reinterpret_cast<const unsigned char *>(m->owned.data());
    }
    if (!header_fits(m.get(), full_root)) {
        std::remove(path); /* written by another version, cut short or damaged: written anew */
        return nullptr;
    }
    return m;
}

std::string vault_map_recorded_root(const char *path) {
    plat_file_owner f(plat_file_open(path));
    header h;
    if (!f.f || plat_file_read_at(f.f, 0, &h, sizeof h) != sizeof h) return {};
    if (memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion || h.tables != t_count ||
        h.check != checksum(&h, offsetof(header, check)) || h.root.len == 0 || h.root.len > kMaxRecordedRoot ||
        h.root.off > h.at[t_heap].size || h.root.len > h.at[t_heap].size - h.root.off)
        return {};
    std::string root(h.root.len, '\0');
    if (plat_file_read_at(f.f, h.at[t_heap].offset + h.root.off, root.data(), root.size()) != root.size()) return {};
    return root;
}

std::shared_ptr<const vault_map> vault_map_of_bytes(std::string bytes, std::string_view full_root) {
    auto m = std::make_shared<vault_map>();
    m->owned = std::move(bytes);
    m->length = m->owned.size();
    m->base = reinterpret_cast<const unsigned char *>(m->owned.data());
    if (!header_fits(m.get(), full_root)) return nullptr;
    return m;
}

void vault_map_seal(std::string *bytes) {
    if (bytes->size() < sizeof(header)) return;
    header h;
    memcpy(&h, bytes->data(), sizeof h);
    h.check = checksum(&h, offsetof(header, check));
    memcpy(&(*bytes)[0], &h, sizeof h);
}

bool vault_map_damaged(const vault_map &m) { return m.damaged; }
int64_t vault_map_read_ns(const vault_map &m) { return m.head.read_ns; }
uint64_t vault_map_fingerprint(const vault_map &m) { return m.head.fingerprint; }
int64_t vault_map_top_mtime(const vault_map &m) { return m.head.top_mtime_ns; }
int64_t vault_map_newest_ns(const vault_map &m) { return m.head.newest_ns; }
bool vault_map_all_settled(const vault_map &m) { return m.head.newest_ns < m.head.read_ns - kSettledNs; }
size_t vault_map_file_count(const vault_map &m) { return m.count(t_files); }
size_t vault_map_folder_count(const vault_map &m) { return m.count(t_folders); }

bool vault_map_file(const vault_map &m, uint32_t i, vault_file_ref *out, bool *settled) {
    *out = vault_file_ref();
    file_rec f;
    if (!m.file_rec_at(i, &f)) return false;
    m.file_ref_of(f, out);
    if (settled) *settled = (f.flags & kFlagSettled) != 0;
    return true;
}

std::string_view vault_map_title(const vault_map &m, uint32_t i) {
    file_rec f;
    return m.file_rec_at(i, &f) ? m.str_or_empty(f.title) : std::string_view();
}

std::string_view vault_map_words(const vault_map &m, uint32_t i) {
    file_rec f;
    return m.file_rec_at(i, &f) ? m.str_or_empty(f.words) : std::string_view();
}

bool vault_map_searched(const vault_map &m, uint32_t i, vault_file_ref *file, std::string_view *title,
                        std::string_view *words, std::vector<std::string_view> *aliases) {
    *file = vault_file_ref();
    *title = *words = std::string_view();
    aliases->clear();
    file_rec f;
    if (!m.file_rec_at(i, &f)) return false;
    m.file_ref_of(f, file);
    *title = m.str_or_empty(f.title);
    *words = m.str_or_empty(f.words);
    if (f.aliases.count == 0 || !m.run(t_strs, f.aliases)) return true;
    for (uint32_t k = 0; k < f.aliases.count; k++) {
        str_ref r;
        std::string_view a;
        if (!m.record(t_strs, f.aliases.first + k, &r) || !m.str(r, &a)) break;
        aliases->push_back(a);
    }
    return true;
}

bool vault_map_alias(const vault_map &m, uint32_t i, size_t k, std::string_view *out) {
    file_rec f;
    str_ref r;
    if (!m.file_rec_at(i, &f) || k >= f.aliases.count || !m.run(t_strs, f.aliases)) return false;
    return m.record(t_strs, f.aliases.first + k, &r) && m.str(r, out);
}

bool vault_map_backlink(const vault_map &m, uint32_t i, size_t k, vault_backlink_ref *out) {
    file_rec f;
    back_rec b;
    if (!m.file_rec_at(i, &f) || k >= f.backs.count || !m.run(t_backs, f.backs)) return false;
    if (!m.record(t_backs, f.backs.first + k, &b) || b.from >= m.count(t_files)) return m.fail();
    out->from = b.from;
    return m.str(b.context, &out->context);
}

bool vault_map_note(const vault_map &m, uint32_t i, vault_note *out) {
    *out = vault_note{};
    file_rec f;
    if (!m.file_rec_at(i, &f) || !m.run(t_strs, f.aliases) || !m.run(t_strs, f.tags) || !m.run(t_strs, f.headings) ||
        !m.run(t_links, f.links))
        return false;
    std::string_view s;
    if (!m.str(f.title, &s)) return false;
    out->title = s;
    if (!m.str(f.words, &s)) return false;
    out->words = s;
    auto strings = [&m](run_ref r, std::vector<std::string> *v) {
        for (uint32_t k = 0; k < r.count; k++) {
            str_ref ref;
            std::string_view t;
            if (!m.record(t_strs, r.first + k, &ref) || !m.str(ref, &t)) return false;
            v->emplace_back(t);
        }
        return true;
    };
    if (!strings(f.aliases, &out->aliases) || !strings(f.tags, &out->tags) || !strings(f.headings, &out->headings))
        return false;
    out->links.reserve(f.links.count);
    for (uint32_t k = 0; k < f.links.count; k++) {
        link_rec l;
        std::string_view target, context;
        if (!m.record(t_links, f.links.first + k, &l) || l.kind > static_cast<uint32_t>(vault_link_kind::markdown) ||
            !m.str(l.target, &target) || !m.str(l.context, &context))
            return m.fail();
        out->links.push_back({static_cast<vault_link_kind>(l.kind), std::string(target), std::string(context)});
    }
    return true;
}

bool vault_map_folder(const vault_map &m, uint32_t i, std::string_view *path, int64_t *mtime_ns) {
    folder_rec f;
    if (i >= m.count(t_folders) || !m.record(t_folders, i, &f) || !m.str(f.path, path)) return false;
    *mtime_ns = f.mtime_ns;
    return true;
}

bool vault_map_folder_files(const vault_map &m, uint32_t i, uint32_t *first, uint32_t *end) {
    folder_rec f;
    if (i >= m.count(t_folders) || !m.record(t_folders, i, &f) || !m.run(t_files, f.files)) return false;
    *first = f.files.first;
    *end = f.files.first + f.files.count;
    return true;
}

size_t vault_map_key_count(const vault_map &m, vault_key_table t) { return m.count(table_of(t)); }

std::string_view vault_map_key(const vault_map &m, vault_key_table t, size_t k) {
    key_rec r;
    return k < m.count(table_of(t)) && m.record(table_of(t), k, &r) ? m.str_or_empty(r.key) : std::string_view();
}

vault_ids vault_map_ids(const vault_map &m, vault_key_table t, size_t k) {
    key_rec r;
    if (k >= m.count(table_of(t)) || !m.record(table_of(t), k, &r) || !m.run(t_ids, r.ids)) return {};
    vault_ids out;
    out.ids = reinterpret_cast<const uint32_t *>(m.base + m.head.at[t_ids].offset) + r.ids.first;
    out.count = r.ids.count;
    for (size_t j = 0; j < out.count; j++)
        if (out.ids[j] >= m.count(t_files)) {
            m.fail();
            return {};
        }
    return out;
}

size_t vault_map_lower_bound(const vault_map &m, vault_key_table t, std::string_view key) {
    size_t lo = 0, hi = vault_map_key_count(m, t);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (vault_map_key(m, t, mid) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

vault_ids vault_map_find(const vault_map &m, vault_key_table t, std::string_view key) {
    size_t k = vault_map_lower_bound(m, t, key);
    if (k >= vault_map_key_count(m, t) || vault_map_key(m, t, k) != key) return {};
    return vault_map_ids(m, t, k);
}
