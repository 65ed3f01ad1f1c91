/*
** vault_cache.cpp — the facts of a vault's notes kept between requests (see vault_cache.h).
**
** Cache file layout (integers in host order: the file never leaves the machine): the magic line;
** the vault's path; the note count; then per note: its path, size (u64), modification time
** (i64), whether that time was settled when recorded (u8), and its facts: title, aliases, tags,
** headings, links (kind u8, target, context each), words. Strings are a u32 length and bytes;
** lists a u32 count and their items. A file that does not parse is ignored and written anew.
*/
#include "notes/vault_cache.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/platform.h"

namespace {

constexpr std::string_view kMagic = "pagewell vault facts 3\n";
constexpr size_t kPathSize = 4096;
/* A time is trusted only when it was this much older than the moment it was recorded. */
constexpr int64_t kSettledNs = 2'000'000'000;
constexpr uint32_t kMaxCount = 1u << 24;

struct recorded {
    uint64_t size;
    int64_t mtime_ns;
    bool settled;
    const vault_note *facts;
    vault_note *owned; /* facts read from the cache file, which may be moved from */
};

/* ---- Writing -------------------------------------------------------------------------------- */

void put_u32(std::string *out, uint32_t v) { out->append(reinterpret_cast<const char *>(&v), sizeof v); }
void put_u64(std::string *out, uint64_t v) { out->append(reinterpret_cast<const char *>(&v), sizeof v); }
void put_str(std::string *out, std::string_view s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out->append(s);
}
void put_list(std::string *out, const std::vector<std::string> &list) {
    put_u32(out, static_cast<uint32_t>(list.size()));
    for (const std::string &s : list) put_str(out, s);
}

void put_note(std::string *out, const vault_file &f, bool settled, const vault_note &n) {
    put_str(out, f.path);
    put_u64(out, f.size);
    put_u64(out, static_cast<uint64_t>(f.mtime_ns));
    out->push_back(settled ? 1 : 0);
    put_str(out, n.title);
    put_list(out, n.aliases);
    put_list(out, n.tags);
    put_list(out, n.headings);
    put_u32(out, static_cast<uint32_t>(n.links.size()));
    for (const vault_link &l : n.links) {
        out->push_back(static_cast<char>(l.kind));
        put_str(out, l.target);
        put_str(out, l.context);
    }
    put_str(out, n.words);
}

/* ---- Reading -------------------------------------------------------------------------------- */

struct reader {
    std::string_view bytes;
    size_t pos = 0;
    bool ok = true;

    bool take(void *dst, size_t n) {
        if (!ok || bytes.size() - pos < n) return ok = false;
        memcpy(dst, bytes.data() + pos, n);
        pos += n;
        return true;
    }
    uint32_t u32() {
        uint32_t v = 0;
        take(&v, sizeof v);
        return v;
    }
    uint64_t u64() {
        uint64_t v = 0;
        take(&v, sizeof v);
        return v;
    }
    std::string str() {
        uint32_t n = u32();
        if (!ok || bytes.size() - pos < n) {
            ok = false;
            return {};
        }
        std::string s(bytes.substr(pos, n));
        pos += n;
        return s;
    }
    std::vector<std::string> list() {
        uint32_t n = u32();
        std::vector<std::string> v;
        if (n > kMaxCount) ok = false;
        for (uint32_t i = 0; ok && i < n; i++) v.push_back(str());
        return v;
    }
};

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};

bool read_whole(const std::string &path, std::string *out) {
    std::unique_ptr<FILE, file_closer> f(fopen(path.c_str(), "rb"));
    if (!f) return false;
    plat_stamp stamp;
    if (plat_path_stamp(path.c_str(), &stamp) == 0 && stamp.size < (1ull << 32)) out->reserve(stamp.size);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) out->append(buf, n);
    return !ferror(f.get());
}

uint64_t path_hash(std::string_view s) {
    uint64_t h = 14695981039346656037ull; /* FNV-1a */
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

bool cache_file_of(const std::string &full_root, std::string *out) {
    char dir[kPathSize];
    if (plat_cache_dir(dir, sizeof dir) != 0) return false;
    char name[64];
    snprintf(name, sizeof name, "/vault-%016llx.facts", static_cast<unsigned long long>(path_hash(full_root)));
    *out = std::string(dir) + name;
    return true;
}

/* The notes the cache file records, with their facts in *store. */
void load_cache(const std::string &file, const std::string &full_root, std::vector<vault_note> *store,
                std::unordered_map<std::string, recorded> *out) {
    std::string bytes;
    if (!read_whole(file, &bytes)) return;
    reader r{bytes};
    if (bytes.compare(0, kMagic.size(), kMagic) != 0) return;
    r.pos = kMagic.size();
    if (r.str() != full_root) return;
    uint32_t count = r.u32();
    if (!r.ok || count > kMaxCount) return;
    store->reserve(count);
    std::vector<std::pair<std::string, recorded>> found;
    for (uint32_t i = 0; i < count && r.ok; i++) {
        std::string path = r.str();
        recorded rec{};
        rec.size = r.u64();
        rec.mtime_ns = static_cast<int64_t>(r.u64());
        char settled = 0;
        r.take(&settled, 1);
        rec.settled = settled == 1;
        vault_note n;
        n.title = r.str();
        n.aliases = r.list();
        n.tags = r.list();
        n.headings = r.list();
        uint32_t links = r.u32();
        if (links > kMaxCount) r.ok = false;
        for (uint32_t k = 0; k < links && r.ok; k++) {
            char kind = 0;
            r.take(&kind, 1);
            if (kind > static_cast<char>(vault_link_kind::markdown)) r.ok = false;
            vault_link l{static_cast<vault_link_kind>(kind), r.str(), r.str()};
            n.links.push_back(std::move(l));
        }
        n.words = r.str();
        if (!r.ok) return;
        store->push_back(std::move(n));
        found.emplace_back(std::move(path), rec);
    }
    if (!r.ok) return;
    for (size_t i = 0; i < found.size(); i++) {
        found[i].second.facts = &(*store)[i];
        found[i].second.owned = &(*store)[i];
        out->emplace(std::move(found[i].first), found[i].second);
    }
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::mutex s_kept_lock;
bool s_keep = false;
std::shared_ptr<const vault_index> s_kept;
/* When the look at the disk that made s_kept began: what s_kept read of a note whose time was
** less than kSettledNs older than this may have been followed by a second change within the
** same tick of the clock, so it is not trusted. */
int64_t s_kept_started = 0;

/* Whether the kept index still describes the tree: the same files with the same stamps. */
bool same_tree(const vault_tree &a, const vault_tree &b) {
    if (a.files.size() != b.files.size() || a.folders != b.folders) return false;
    for (size_t i = 0; i < a.files.size(); i++) {
        const vault_file &x = a.files[i], &y = b.files[i];
        if (x.path != y.path || x.size != y.size || x.mtime_ns != y.mtime_ns) return false;
    }
    return true;
}

} // namespace

void vault_keep_index(int keep) {
    std::lock_guard<std::mutex> hold(s_kept_lock);
    s_keep = keep != 0;
    if (!s_keep) s_kept.reset();
}

std::shared_ptr<const vault_index> vault_index_open(const char *root) {
    if (!root || !*root) return nullptr;
    char full[kPathSize];
    size_t n = plat_full_path(root, full, sizeof full);
    if (n == 0 || n >= sizeof full) return nullptr;
    auto vi = std::make_shared<vault_index>();
    vi->root = root;
    int64_t started = now_ns();
    if (!vault_scan(root, &vi->tree)) return nullptr;

    std::shared_ptr<const vault_index> kept;
    int64_t kept_started = 0;
    {
        std::lock_guard<std::mutex> hold(s_kept_lock);
        kept = s_keep ? s_kept : nullptr;
        kept_started = s_kept_started;
    }
    if (kept && kept->root == vi->root && same_tree(kept->tree, vi->tree) &&
        kept->tree.newest_folder_ns < kept_started - kSettledNs) {
        bool settled = true;
        for (const vault_file &f : kept->tree.files) settled = settled && f.mtime_ns < kept_started - kSettledNs;
        if (settled) return kept;
    }

    /* What is known of each note: from the kept index, else from the cache file. */
    std::vector<vault_note> store;
    std::unordered_map<std::string, recorded> known;
    if (kept && kept->root == vi->root) {
        for (size_t i = 0; i < kept->tree.files.size(); i++) {
            const vault_file &f = kept->tree.files[i];
            if (f.is_note)
                known.emplace(f.path, recorded{f.size, f.mtime_ns, f.mtime_ns < kept_started - kSettledNs,
                                               &kept->notes[i], nullptr});
        }
    }
    std::string cache_file;
    bool have_cache_file = cache_file_of(std::string(full, n), &cache_file);
    if (known.empty() && have_cache_file) load_cache(cache_file, std::string(full, n), &store, &known);

    vi->notes.resize(vi->tree.files.size());
    std::vector<uint32_t> stale;
    for (uint32_t i = 0; i < vi->tree.files.size(); i++) {
        const vault_file &f = vi->tree.files[i];
        if (!f.is_note) continue;
        auto it = known.find(f.path);
        if (it != known.end() && it->second.settled && it->second.size == f.size && it->second.mtime_ns == f.mtime_ns)
            vi->notes[i] = it->second.owned ? std::move(*it->second.owned) : *it->second.facts;
        else
            stale.push_back(i);
    }
    vault_read_notes(vi.get(), stale);
    vault_index_finish(vi.get());

    uint32_t notes = 0;
    for (const vault_file &f : vi->tree.files) notes += f.is_note ? 1 : 0;
    if (have_cache_file && (!stale.empty() || known.size() != notes)) {
        std::string bytes(kMagic);
        put_str(&bytes, std::string_view(full, n));
        put_u32(&bytes, notes);
        for (uint32_t i = 0; i < vi->tree.files.size(); i++) {
            const vault_file &f = vi->tree.files[i];
            if (f.is_note) put_note(&bytes, f, f.mtime_ns < started - kSettledNs, vi->notes[i]);
        }
        plat_replace_file(cache_file.c_str(), bytes.data(), bytes.size()); /* failing only costs time */
    }
    std::lock_guard<std::mutex> hold(s_kept_lock);
    if (s_keep) {
        s_kept = vi;
        s_kept_started = started;
    }
    return vi;
}
