/*
** zim_writer.cpp — writes ZIM archives for packwright, the tests and the benchmarks.
**
** One path writes every archive (write_archive is write_entries over in-memory items): entries
** are sorted into directory order, redirects resolved to directory indices, content grouped
** into clusters, the clusters written first at their final place after the metadata (whose size
** is known in advance), then the metadata, then the checksum. The file order and the title order
** are described in zim_writer.h. Not for reading archives: the tests parse the output
** independently.
*/
#include "tools/zim_writer.h"

#include "platform/platform.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace zw {

namespace {

constexpr uint32_t kMagic = 0x044D495A;
constexpr uint16_t kMajorVersion = 6;
constexpr uint16_t kMinorVersion = 1;
constexpr size_t kHeaderSize = 80;
constexpr uint16_t kRedirectMime = 0xFFFF;
constexpr uint32_t kNoPage = 0xFFFFFFFF;
constexpr uint8_t kInfoStored = 0x01;
constexpr uint8_t kInfoZstd = 0x05;
constexpr uint8_t kInfoXz = 0x04;
constexpr uint8_t kInfoExtended = 0x10;
constexpr size_t kDigestSize = 16;
constexpr size_t kMaxMimeTypes = 0xFFFF; /* 0xFFFF itself marks a redirect */
constexpr size_t kIoChunk = 1 << 20;
/* A stored directory entry before its URL: 8 bytes of head, then a 4-byte redirect index or
** 8 bytes of cluster and blob numbers. */
constexpr size_t kRedirectEntryFixed = 12;
constexpr size_t kContentEntryFixed = 16;
/* The sort key packs the first bytes of a name into two words: 7 after the namespace byte in the
** high word, the next 8 in the low word. */
constexpr size_t kKeyHighBytes = 7;
constexpr size_t kKeyBytes = 15;
/* Zero runs of at least this many bytes are skipped, not written: the file gets a hole there. */
constexpr size_t kHoleBlock = 64 * 1024;

void put16(std::string *out, uint16_t v) {
    for (int i = 0; i < 2; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void put32(std::string *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string *out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

bool fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

std::string io_error(const std::string &path, int err) {
    return "cannot write '" + path + "': " + std::strerror(err ? err : EIO);
}

/* ---- Views of the compact entry records ------------------------------------------------- */

struct View {
    const EntryList &list;
    const EntryList::Record &rec(size_t r) const { return list.record(r); }
    std::string_view url(size_t r) const { return list.text(rec(r)).substr(0, rec(r).url_len); }
    std::string_view title(size_t r) const {
        return list.text(rec(r)).substr(rec(r).url_len, rec(r).title_len);
    }
    /* A redirect's target URL ("" for other entries) and namespace. */
    std::string_view target(size_t r) const {
        const auto &e = rec(r);
        if (!e.redirect() || e.link == 0) return std::string_view();
        return list.text(e).substr(e.url_len + e.title_len + 1);
    }
    char target_ns(size_t r) const {
        const auto &e = rec(r);
        return list.text(e)[e.url_len + e.title_len];
    }
    /* What the reader compares as the title: the URL stands in for an empty title. */
    std::string_view shown_title(size_t r) const { return rec(r).title_len ? title(r) : url(r); }
    unsigned char ns(size_t r) const { return static_cast<unsigned char>(rec(r).ns); }
    std::string name(size_t r) const {
        return std::string(1, rec(r).ns) + "/" + std::string(url(r));
    }
};

/* Namespace byte, then URL bytes, both unsigned: the directory order. string_view compares
** through char_traits<char>, which orders bytes as unsigned char. */
int compare_key(unsigned char ns_a, std::string_view url_a, unsigned char ns_b,
                std::string_view url_b) {
    if (ns_a != ns_b) return ns_a < ns_b ? -1 : 1;
    return url_a.compare(url_b);
}

/* ---- Planning: directory order, redirects, titles, clusters ------------------------------ */

struct Plan {
    std::vector<uint32_t> order;           /* directory index -> record */
    std::vector<uint32_t> title_order;     /* title position -> directory index */
    /* record -> cluster number; for a redirect, its target's directory index (one list: an
    ** entry has one or the other, and a million entries cost 4 MB less) */
    std::vector<uint32_t> cluster_of;
    std::vector<uint32_t> blob_of;         /* record -> blob number */
    std::vector<uint32_t> content_order;   /* content records in directory order */
    std::vector<size_t> cluster_first;     /* cluster -> first position in content_order; +1 end */
    std::vector<bool> cluster_stored;      /* cluster -> written uncompressed */
    std::vector<std::string> mime_list;    /* MIME types in list order */
    std::vector<uint16_t> mime_number;     /* EntryList mime -> list number */
    uint32_t main_page = kNoPage;
};

bool check_texts(const View &v, std::string *error) {
    if (v.list.size() >= kNoPage) return fail(error, "too many entries");
    for (size_t r = 0; r < v.list.size(); ++r) {
        if (v.url(r).find('\0') != std::string_view::npos ||
            v.title(r).find('\0') != std::string_view::npos ||
            v.target(r).find('\0') != std::string_view::npos)
            return fail(error, "entry '" + v.name(r) + "' has a NUL byte in its URL or title");
    }
    return true;
}

/* The first 16 bytes of a sort key packed big-endian into two integers, zero-padded: comparing
** packed prefixes orders entries like comparing their bytes, as the keys hold no NUL. Sorting
** (prefix, record) triples keeps most comparisons inside the array being sorted instead of
** chasing strings across the arena. */
struct Keyed {
    uint64_t high, low;
    uint32_t id;
};

Keyed keyed(uint32_t id, unsigned char first, std::string_view rest) {
    auto byte = [&](size_t i) -> uint64_t {
        return i < rest.size() ? static_cast<unsigned char>(rest[i]) : 0u;
    };
    Keyed k{first, 0, id};
    for (size_t i = 0; i < kKeyHighBytes; ++i) k.high = (k.high << 8) | byte(i);
    for (size_t i = kKeyHighBytes; i < kKeyBytes; ++i) k.low = (k.low << 8) | byte(i);
    return k;
}

template <typename Less>
std::vector<uint32_t> sorted_by(std::vector<Keyed> keys, Less full_less) {
    std::sort(keys.begin(), keys.end(), [&](const Keyed &a, const Keyed &b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return full_less(a.id, b.id);
    });
    std::vector<uint32_t> out(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) out[i] = keys[i].id;
    return out;
}

bool sort_directory(const View &v, Plan *plan, std::string *error) {
    const size_t n = v.list.size();
    std::vector<Keyed> keys(n);
    for (size_t r = 0; r < n; ++r) keys[r] = keyed(static_cast<uint32_t>(r), v.ns(r), v.url(r));
    plan->order = sorted_by(std::move(keys), [&](uint32_t a, uint32_t b) {
        int c = compare_key(v.ns(a), v.url(a), v.ns(b), v.url(b));
        return c != 0 ? c < 0 : a < b;
    });
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && compare_key(v.ns(plan->order[i - 1]), v.url(plan->order[i - 1]),
                                 v.ns(plan->order[i]), v.url(plan->order[i])) == 0)
            return fail(error, "duplicate entry '" + v.name(plan->order[i]) + "'");
    }
    return true;
}

/* Directory index of (ns, url), or kNoPage. */
uint32_t find_index(const View &v, const Plan &plan, unsigned char ns, std::string_view url) {
    auto it = std::lower_bound(plan.order.begin(), plan.order.end(), 0,
                               [&](uint32_t r, int) { return compare_key(v.ns(r), v.url(r), ns, url) < 0; });
    if (it == plan.order.end() || compare_key(v.ns(*it), v.url(*it), ns, url) != 0) return kNoPage;
    return static_cast<uint32_t>(it - plan.order.begin());
}

bool resolve_redirects(const View &v, Plan *plan, std::string *error) {
    plan->cluster_of.assign(v.list.size(), 0);
    for (size_t r = 0; r < v.list.size(); ++r) {
        if (!v.rec(r).redirect()) continue;
        uint32_t target = find_index(v, *plan, static_cast<unsigned char>(v.target_ns(r)),
                                     v.target(r));
        if (target == kNoPage)
            return fail(error, "redirect '" + v.name(r) + "' points at missing entry '" +
                                   std::string(1, v.target_ns(r)) + "/" +
                                   std::string(v.target(r)) + "'");
        plan->cluster_of[r] = target;
    }
    return true;
}

void sort_titles(const View &v, Plan *plan) {
    const size_t n = plan->order.size();
    std::vector<Keyed> keys(n);
    for (size_t i = 0; i < n; ++i) {
        std::string_view t = v.shown_title(plan->order[i]);
        unsigned char first = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
        keys[i] = keyed(static_cast<uint32_t>(i), first, t.empty() ? t : t.substr(1));
    }
    plan->title_order = sorted_by(std::move(keys), [&](uint32_t a, uint32_t b) {
        int c = v.shown_title(plan->order[a]).compare(v.shown_title(plan->order[b]));
        return c != 0 ? c < 0 : a < b; /* directory order breaks ties: namespace, then URL */
    });
}

bool find_main_page(const View &v, const Options &options, Plan *plan, std::string *error) {
    if (options.main_ns == 0) return true;
    plan->main_page =
        find_index(v, *plan, static_cast<unsigned char>(options.main_ns), options.main_url);
    if (plan->main_page == kNoPage)
        return fail(error, "main page '" + std::string(1, options.main_ns) + "/" +
                               options.main_url + "' is not in the archive");
    return true;
}

/* MIME types in byte order, so that the same entries always give the same list. */
bool number_mimes(const View &v, Plan *plan, std::string *error) {
    const auto &names = v.list.mimes();
    std::vector<bool> used(names.size(), false);
    for (size_t r = 0; r < v.list.size(); ++r) { /* a copy carries its original's type */
        const auto &rec = v.rec(r);
        if (!rec.redirect() && rec.copy_of() == EntryList::kNotACopy) used[rec.mime] = true;
    }
    std::vector<uint16_t> present;
    for (size_t i = 0; i < names.size(); ++i)
        if (used[i]) present.push_back(static_cast<uint16_t>(i));
    if (present.size() > kMaxMimeTypes) return fail(error, "too many MIME types");
    std::sort(present.begin(), present.end(),
              [&](uint16_t a, uint16_t b) { return names[a] < names[b]; });
    plan->mime_number.assign(names.size(), 0);
    for (size_t i = 0; i < present.size(); ++i) {
        if (names[present[i]].empty() || names[present[i]].find('\0') != std::string::npos)
            return fail(error, "empty or malformed MIME type");
        plan->mime_number[present[i]] = static_cast<uint16_t>(i);
        plan->mime_list.push_back(names[present[i]]);
    }
    return true;
}

/* Content entries fill clusters in directory order; a cluster is closed before it would grow
** past cluster_bytes, so one large blob gets a cluster of its own. Stored entries and compressed
** entries fill two separate open clusters; content_order then lists the entries cluster by
** cluster (a stable counting sort, so directory order holds inside each cluster). */
bool assign_clusters(const View &v, const Options &options, Plan *plan, std::string *error) {
    plan->cluster_of.resize(v.list.size()); /* redirects' targets are in place already */
    plan->blob_of.assign(v.list.size(), 0);
    struct Open {
        uint32_t cluster = kNoPage;
        uint32_t blobs = 0;
        uint64_t filled = 0;
    } open[2];
    std::vector<uint32_t> blobs_in; /* cluster -> entry count */
    for (uint32_t r : plan->order) {
        if (v.rec(r).redirect() || v.rec(r).copy_of() != EntryList::kNotACopy) continue;
        const bool stored = v.rec(r).stored() || !options.compress;
        Open &o = open[stored ? 1 : 0];
        const bool full = o.blobs > 0 && o.filled + v.rec(r).size > options.cluster_bytes;
        if (o.cluster == kNoPage || full) {
            if (blobs_in.size() >= kNoPage) return fail(error, "too many clusters");
            o = Open{static_cast<uint32_t>(blobs_in.size()), 0, 0};
            blobs_in.push_back(0);
            plan->cluster_stored.push_back(stored);
        }
        plan->cluster_of[r] = o.cluster;
        plan->blob_of[r] = o.blobs++;
        o.filled += v.rec(r).size;
        ++blobs_in[o.cluster];
    }
    for (size_t r = 0; r < v.list.size(); ++r) {
        const uint32_t original = v.rec(r).copy_of();
        if (original == EntryList::kNotACopy) continue;
        if (original >= v.list.size() || v.rec(original).redirect() ||
            v.rec(original).copy_of() != EntryList::kNotACopy)
            return fail(error, "entry '" + v.name(r) + "' copies an entry without content");
        plan->cluster_of[r] = plan->cluster_of[original];
        plan->blob_of[r] = plan->blob_of[original];
    }
    plan->cluster_first.assign(blobs_in.size() + 1, 0);
    for (size_t c = 0; c < blobs_in.size(); ++c)
        plan->cluster_first[c + 1] = plan->cluster_first[c] + blobs_in[c];
    plan->content_order.assign(plan->cluster_first.back(), 0);
    std::vector<size_t> next(plan->cluster_first.begin(), plan->cluster_first.end() - 1);
    for (uint32_t r : plan->order)
        if (!v.rec(r).redirect() && v.rec(r).copy_of() == EntryList::kNotACopy)
            plan->content_order[next[plan->cluster_of[r]]++] = r;
    return true;
}

size_t cluster_count(const Plan &plan) { return plan.cluster_first.size() - 1; }

bool make_plan(const View &v, const Options &options, Plan *plan, std::string *error) {
    if (!check_texts(v, error) || !sort_directory(v, plan, error)) return false;
    /* Titles are sorted before the per-record lists exist: the sort's keys (24 bytes an entry)
    ** are the largest thing the plan ever holds, and should not stack on the rest. */
    if (options.title_list) sort_titles(v, plan);
    return resolve_redirects(v, plan, error) && find_main_page(v, options, plan, error) &&
           number_mimes(v, plan, error) && assign_clusters(v, options, plan, error);
}

/* ---- The output file -------------------------------------------------------------------- */

std::string temp_name_for(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    unsigned char noise[8] = {};
    static unsigned counter = 0;
    if (RAND_bytes(noise, sizeof noise) != 1) std::memcpy(noise, &counter, sizeof counter);
    ++counter;
    std::string name = dir + "." + base + ".tmp-";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : noise) {
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 15]);
    }
    return name;
}

/* True when the n bytes at p are all zero. */
bool all_zero(const char *p, size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

/* A temporary file beside the target. Removed on destruction unless commit() renamed it into
** place, so a failed write never leaves anything behind. Long zero runs are skipped rather than
** written, so a mostly empty entry (a large media file) costs neither the time to write it nor
** its disk space; the file reads back the same, its size set at commit. */
class OutputFile {
public:
    explicit OutputFile(const std::string &path) : path_(path), temp_(temp_name_for(path)) {}
    ~OutputFile() {
        if (file_) std::fclose(file_);
        if (opened_ && !committed_) std::remove(temp_.c_str());
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool open(std::string *error) {
        errno = 0;
        file_ = std::fopen(temp_.c_str(), "w+bx");
        if (!file_) return fail(error, io_error(path_, errno));
        opened_ = true;
        return true;
    }
    bool seek(uint64_t pos, std::string *error) {
        if (pos > static_cast<uint64_t>(LONG_MAX) ||
            std::fseek(file_, static_cast<long>(pos), SEEK_SET) != 0)
            return fail(error, io_error(path_, errno));
        pos_ = pos;
        return true;
    }
    /* Writes n bytes at the current position; whole blocks of zeros are passed over. */
    bool write(const void *data, size_t n, std::string *error) {
        const char *p = static_cast<const char *>(data);
        size_t run = 0; /* bytes from p not yet written */
        for (size_t at = 0; at < n; at += kHoleBlock) {
            const size_t block = std::min(kHoleBlock, n - at);
            const bool past_end = pos_ + run >= end_; /* only never-written bytes read as zero */
            if (block < kHoleBlock || !past_end || !all_zero(p + at, block)) {
                run += block;
                continue;
            }
            if (!put(p + at - run, run, error) || !seek(pos_ + block, error)) return false;
            end_ = pos_;
            run = 0;
        }
        return put(p + n - run, run, error);
    }
    bool write(const std::string &bytes, std::string *error) {
        return write(bytes.data(), bytes.size(), error);
    }
    bool read(void *data, size_t n, std::string *error) {
        errno = 0;
        if (std::fread(data, 1, n, file_) != n) return fail(error, io_error(path_, errno));
        pos_ += n;
        return true;
    }
    bool flush(std::string *error) {
        errno = 0;
        if (std::fflush(file_) != 0) return fail(error, io_error(path_, errno));
        return true;
    }
    bool commit(std::string *error) {
        /* A hole at the end is not part of the file until its size says so. */
        if (int err = plat_stream_set_size(file_, end_)) return fail(error, io_error(path_, err));
        errno = 0;
        int rc = std::fclose(file_);
        file_ = nullptr;
        if (rc != 0) return fail(error, io_error(path_, errno));
        if (std::rename(temp_.c_str(), path_.c_str()) != 0)
            return fail(error, io_error(path_, errno));
        committed_ = true;
        return true;
    }

private:
    /* Writes n bytes as they are. */
    bool put(const char *p, size_t n, std::string *error) {
        errno = 0;
        if (n && std::fwrite(p, 1, n, file_) != n) return fail(error, io_error(path_, errno));
        pos_ += n;
        end_ = std::max(end_, pos_);
        return true;
    }

    std::string path_;
    std::string temp_;
    std::FILE *file_ = nullptr;
    uint64_t pos_ = 0; /* where the next write or read goes */
    uint64_t end_ = 0; /* the file's size: the end of what was written or passed over */
    bool opened_ = false;
    bool committed_ = false;
};

struct Md5 {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    ~Md5() { EVP_MD_CTX_free(ctx); }
    Md5() = default;
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    void update(const void *data, size_t n) {
        if (ok && n) ok = EVP_DigestUpdate(ctx, data, n) == 1;
    }
    bool finish(unsigned char out[kDigestSize]) {
        unsigned len = 0;
        return ok && EVP_DigestFinal_ex(ctx, out, &len) == 1 && len == kDigestSize;
    }
};

/* ---- Clusters --------------------------------------------------------------------------- */

struct ClusterWriter {
    const View &v;
    const Plan &plan;
    const ContentSource &content;
    const ContentRange *range;
    const Options &options;
    OutputFile &out;
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> cctx{ZSTD_createCCtx(), ZSTD_freeCCtx};
    std::string blobs, data, packed;
    Md5 content_digest; /* of every cluster as written: the content's share of the uuid */
    uint64_t written = 0; /* bytes of the last cluster written, info byte included */

    ClusterWriter(const View &view, const Plan &p, const ContentSource &source,
                  const ContentRange *ranges, const Options &o, OutputFile &file)
        : v(view), plan(p), content(source), range(ranges), options(o), out(file) {}

    /* Declared bytes of the blobs of cluster c. */
    uint64_t content_bytes(size_t c) const {
        uint64_t total = 0;
        for (size_t i = plan.cluster_first[c]; i < plan.cluster_first[c + 1]; ++i)
            total += v.rec(plan.content_order[i]).size;
        return total;
    }

    /* The decompressed form: the offset table (first offset = table size) into data, the blobs
    ** after it into blobs. */
    bool build(size_t c, std::string *error) {
        const size_t first = plan.cluster_first[c], end = plan.cluster_first[c + 1];
        const size_t width = options.extended ? 8 : 4;
        blobs.clear();
        data.clear();
        uint64_t offset = (end - first + 1) * width;
        auto put_offset = [&](uint64_t o) {
            if (width == 8) put64(&data, o); else put32(&data, static_cast<uint32_t>(o));
        };
        for (size_t i = first; i < end; ++i) {
            uint32_t r = plan.content_order[i];
            size_t before = blobs.size();
            if (!content(v.rec(r).content_id, &blobs))
                return fail(error, "cannot produce the content of '" + v.name(r) + "'");
            if (blobs.size() - before != v.rec(r).size)
                return fail(error, "content of '" + v.name(r) + "' differs from its declared size");
            put_offset(offset);
            offset += blobs.size() - before;
        }
        put_offset(offset);
        if (width == 4 && offset > UINT32_MAX)
            return fail(error, "cluster too large for 4-byte blob offsets; use extended clusters");
        return true;
    }

    bool write(size_t c, std::string *error) {
        const bool compress = !plan.cluster_stored[c];
        const bool xz = options.codec == Codec::xz;
        const uint8_t info = (!compress ? kInfoStored : xz ? kInfoXz : kInfoZstd) |
                             (options.extended ? kInfoExtended : 0);
        if (range && content_bytes(c) > kStreamedCluster) {
            if (!write_info(info, error)) return false;
            return write_streamed(c, !compress ? Stream::stored : xz ? Stream::xz : Stream::zstd,
                                  error);
        }
        if (!build(c, error) || !write_info(info, error)) return false;
        /* A stored cluster goes out as it is, without one more copy of its (maybe huge) blobs. */
        if (!compress) return emit(data, error) && emit(blobs, error);
        data += blobs;
        if (xz) return compress_xz(error) && emit(packed, error);
        packed.resize(ZSTD_compressBound(data.size()));
        size_t n = ZSTD_compressCCtx(cctx.get(), &packed[0], packed.size(), data.data(),
                                     data.size(), options.zstd_level);
        if (ZSTD_isError(n)) return fail(error, std::string("zstd: ") + ZSTD_getErrorName(n));
        packed.resize(n);
        return emit(packed, error);
    }

    bool write_info(uint8_t info, std::string *error) {
        if (!out.write(&info, 1, error)) return false;
        content_digest.update(&info, 1);
        written = 1;
        return true;
    }

    /* ---- Large clusters, read and compressed piece by piece ---- */

    enum class Stream { stored, zstd, xz };

    /* The offset table of cluster c, from the declared sizes, into data. */
    bool offset_table(size_t c, std::string *error) {
        const size_t first = plan.cluster_first[c], end = plan.cluster_first[c + 1];
        const size_t width = options.extended ? 8 : 4;
        data.clear();
        uint64_t offset = (end - first + 1) * width;
        for (size_t i = first; i <= end; ++i) {
            if (width == 8) put64(&data, offset); else put32(&data, static_cast<uint32_t>(offset));
            if (i < end) offset += v.rec(plan.content_order[i]).size;
        }
        if (width == 4 && offset > UINT32_MAX)
            return fail(error, "cluster too large for 4-byte blob offsets; use extended clusters");
        return true;
    }

    bool write_streamed(size_t c, Stream kind, std::string *error) {
        if (!offset_table(c, error)) return false;
        const uint64_t total = data.size() + content_bytes(c);
        lzma_stream xz_stream = LZMA_STREAM_INIT;
        /* Frees what the encoder allocated (nothing when it never started). */
        struct XzEnd {
            lzma_stream *s;
            ~XzEnd() { lzma_end(s); }
        } xz_end{&xz_stream};
        if (kind == Stream::zstd) {
            ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_and_parameters);
            if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel,
                                                    options.zstd_level)) ||
                ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), total)))
                return fail(error, "zstd: cannot set up a compression stream");
        } else if (kind == Stream::xz) {
            if (lzma_easy_encoder(&xz_stream, options.xz_preset, LZMA_CHECK_CRC32) != LZMA_OK)
                return fail(error, "xz: cannot set up a compression stream");
        }
        const auto feed = [&](const std::string &bytes, bool last) {
            if (kind == Stream::stored) return emit(bytes, error);
            if (kind == Stream::zstd) return feed_zstd(bytes, last, error);
            return feed_xz(&xz_stream, bytes, last, error);
        };
        if (!feed(data, false)) return false;
        std::string piece;
        for (size_t i = plan.cluster_first[c]; i < plan.cluster_first[c + 1]; ++i) {
            const uint32_t r = plan.content_order[i];
            const auto &rec = v.rec(r);
            for (uint64_t at = 0; at < rec.size;) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(kIoChunk, rec.size - at));
                piece.clear();
                if (!(*range)(rec.content_id, at, want, &piece))
                    return fail(error, "cannot produce the content of '" + v.name(r) + "'");
                if (piece.size() != want)
                    return fail(error, "content of '" + v.name(r) + "' differs from its declared size");
                if (!feed(piece, false)) return false;
                at += want;
            }
        }
        return feed(std::string(), true);
    }

    bool feed_zstd(const std::string &bytes, bool last, std::string *error) {
        ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
        packed.resize(ZSTD_CStreamOutSize());
        for (;;) {
            ZSTD_outBuffer o{&packed[0], packed.size(), 0};
            const size_t left = ZSTD_compressStream2(cctx.get(), &o, &in,
                                                     last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) return fail(error, std::string("zstd: ") + ZSTD_getErrorName(left));
            if (!emit(std::string_view(packed.data(), o.pos), error)) return false;
            if (last ? left == 0 : in.pos == in.size) return true;
        }
    }

    bool feed_xz(lzma_stream *s, const std::string &bytes, bool last, std::string *error) {
        packed.resize(kIoChunk);
        s->next_in = reinterpret_cast<const uint8_t *>(bytes.data());
        s->avail_in = bytes.size();
        for (;;) {
            s->next_out = reinterpret_cast<uint8_t *>(&packed[0]);
            s->avail_out = packed.size();
            const lzma_ret ret = lzma_code(s, last ? LZMA_FINISH : LZMA_RUN);
            if (ret != LZMA_OK && ret != LZMA_STREAM_END)
                return fail(error, "xz: compression failed (" + std::to_string(ret) + ")");
            if (!emit(std::string_view(packed.data(), packed.size() - s->avail_out), error))
                return false;
            if (last ? ret == LZMA_STREAM_END : s->avail_in == 0 && s->avail_out != 0) return true;
        }
    }

    /* Writes the bytes after the info byte, counting and digesting them. */
    bool emit(std::string_view bytes, std::string *error) {
        content_digest.update(bytes.data(), bytes.size());
        written += bytes.size();
        return out.write(bytes.data(), bytes.size(), error);
    }

    /* One xz stream of data into packed. */
    bool compress_xz(std::string *error) {
        packed.resize(lzma_stream_buffer_bound(data.size()));
        size_t n = 0;
        lzma_ret ret = lzma_easy_buffer_encode(
            options.xz_preset, LZMA_CHECK_CRC32, nullptr,
            reinterpret_cast<const uint8_t *>(data.data()), data.size(),
            reinterpret_cast<uint8_t *>(&packed[0]), &n, packed.size());
        if (ret != LZMA_OK) return fail(error, "xz: compression failed (" + std::to_string(ret) + ")");
        packed.resize(n);
        return true;
    }
};

/* ---- Metadata --------------------------------------------------------------------------- */

struct Layout {
    uint64_t mime_pos = kHeaderSize, url_ptr_pos = 0, title_ptr_pos = 0, dirent_pos = 0,
             cluster_ptr_pos = 0, meta_end = 0, clusters_pos = 0, checksum_pos = 0;
};

size_t dirent_size(const View &v, size_t r) {
    size_t fixed = v.rec(r).redirect() ? kRedirectEntryFixed : kContentEntryFixed;
    return fixed + v.url(r).size() + 1 + v.title(r).size() + 1;
}

Layout plan_layout(const View &v, const Plan &plan, const Options &options) {
    Layout l;
    uint64_t mime_bytes = 1;
    for (const auto &m : plan.mime_list) mime_bytes += m.size() + 1;
    const uint64_t n = plan.order.size();
    l.url_ptr_pos = l.mime_pos + mime_bytes;
    l.title_ptr_pos = l.url_ptr_pos + 8 * n;
    l.dirent_pos = l.title_ptr_pos + (options.title_list ? 4 * n : 0);
    uint64_t dirents = 0;
    for (uint32_t r : plan.order) dirents += dirent_size(v, r);
    l.cluster_ptr_pos = l.dirent_pos + dirents;
    l.meta_end = l.cluster_ptr_pos + 8 * cluster_count(plan);
    l.clusters_pos = l.meta_end + options.cluster_gap;
    return l;
}

void append_dirent(const View &v, const Plan &plan, uint32_t r, std::string *out) {
    const auto &rec = v.rec(r);
    put16(out, rec.redirect() ? kRedirectMime : plan.mime_number[rec.mime]);
    out->push_back(0); /* parameter_len */
    out->push_back(rec.ns);
    put32(out, 0); /* revision */
    if (rec.redirect()) {
        put32(out, plan.cluster_of[r]); /* the target's index */
    } else {
        put32(out, plan.cluster_of[r]);
        put32(out, plan.blob_of[r]);
    }
    out->append(v.url(r));
    out->push_back('\0');
    out->append(v.title(r));
    out->push_back('\0');
}

/* Writes everything between the header and the gap, in file order, at the output's current
** position, gathering about `buffer` bytes before each write; *uuid_digest takes the bytes too
** (the header's uuid derives from them). Memory holds one buffer, never the whole directory:
** for a million entries the metadata alone is tens of megabytes. */
bool write_metadata(const View &v, const Plan &plan, const Options &options, const Layout &l,
                    const std::vector<uint64_t> &cluster_pos, OutputFile &out, Md5 *uuid_digest,
                    std::string *error) {
    const size_t buffer = std::max<size_t>(options.write_buffer, 1);
    std::string meta;
    meta.reserve(static_cast<size_t>(std::min<uint64_t>(buffer, l.meta_end - kHeaderSize)) + 64);
    const auto drain = [&](bool all) {
        if (meta.size() < buffer && !all) return true;
        uuid_digest->update(meta.data(), meta.size());
        const bool ok = out.write(meta, error);
        meta.clear();
        return ok;
    };
    for (const auto &m : plan.mime_list) {
        meta += m;
        meta.push_back('\0');
        if (!drain(false)) return false;
    }
    meta.push_back('\0');
    uint64_t pos = l.dirent_pos;
    for (uint32_t r : plan.order) {
        put64(&meta, pos);
        pos += dirent_size(v, r);
        if (!drain(false)) return false;
    }
    if (options.title_list)
        for (uint32_t index : plan.title_order) {
            put32(&meta, index);
            if (!drain(false)) return false;
        }
    for (uint32_t r : plan.order) {
        append_dirent(v, plan, r, &meta);
        if (!drain(false)) return false;
    }
    for (uint64_t p : cluster_pos) {
        put64(&meta, p);
        if (!drain(false)) return false;
    }
    return drain(true);
}

std::string build_header(const Plan &plan, const Options &options, const Layout &l,
                         const unsigned char uuid[kDigestSize]) {
    std::string h;
    put32(&h, kMagic);
    put16(&h, kMajorVersion);
    put16(&h, kMinorVersion);
    h.append(reinterpret_cast<const char *>(uuid), kDigestSize);
    put32(&h, static_cast<uint32_t>(plan.order.size()));
    put32(&h, static_cast<uint32_t>(cluster_count(plan)));
    put64(&h, l.url_ptr_pos);
    put64(&h, options.title_list ? l.title_ptr_pos : 0);
    put64(&h, l.cluster_ptr_pos);
    put64(&h, l.mime_pos);
    put32(&h, plan.main_page);
    put32(&h, kNoPage); /* layout page */
    put64(&h, l.checksum_pos);
    return h;
}

/* MD5 of the file as written (header, metadata and clusters, read back), the gap hashed as the
** zeros it reads as without reading it. */
bool append_checksum(OutputFile &out, const Layout &l, std::string *error) {
    Md5 md5;
    std::vector<char> buf(kIoChunk, 0);
    const auto hash_file = [&](uint64_t from, uint64_t to) {
        if (!out.flush(error) || !out.seek(from, error)) return false;
        for (uint64_t left = to - from; left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
            if (!out.read(buf.data(), n, error)) return false;
            md5.update(buf.data(), n);
            left -= n;
        }
        return true;
    };
    if (!hash_file(0, l.meta_end)) return false;
    std::fill(buf.begin(), buf.end(), 0);
    for (uint64_t left = l.clusters_pos - l.meta_end; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        md5.update(buf.data(), n);
        left -= n;
    }
    if (!hash_file(l.clusters_pos, l.checksum_pos)) return false;
    unsigned char digest[kDigestSize];
    if (!md5.finish(digest)) return fail(error, "MD5 digest failed");
    return out.seek(l.checksum_pos, error) && out.write(digest, sizeof digest, error);
}

bool write_file(const std::string &path, const View &v, const Plan &plan,
                const ContentSource &content, const ContentRange *range, const Options &options,
                std::string *error) {
    Layout l = plan_layout(v, plan, options);
    OutputFile out(path);
    if (!out.open(error) || !out.seek(l.clusters_pos, error)) return false;

    ClusterWriter clusters(v, plan, content, range, options, out);
    if (!clusters.cctx) return fail(error, "zstd: cannot create a compression context");
    std::vector<uint64_t> cluster_pos;
    uint64_t pos = l.clusters_pos;
    const size_t count = cluster_count(plan);
    for (size_t c = 0; c < count; ++c) {
        cluster_pos.push_back(pos);
        if (!clusters.write(c, error)) return false;
        pos = cluster_pos.back() + clusters.written;
    }
    l.checksum_pos = pos;

    unsigned char content_sum[kDigestSize] = {};
    if (!clusters.content_digest.finish(content_sum)) return fail(error, "MD5 digest failed");
    /* The uuid is derived from the archive's own metadata and content, so equal input gives an
    ** equal file and any change of content another uuid (servers key their validators on it). */
    Md5 uuid_digest;
    unsigned char uuid[kDigestSize] = {};
    if (!out.seek(kHeaderSize, error) ||
        !write_metadata(v, plan, options, l, cluster_pos, out, &uuid_digest, error))
        return false;
    uuid_digest.update(content_sum, kDigestSize);
    if (!uuid_digest.finish(uuid)) return fail(error, "MD5 digest failed");
    if (!out.seek(0, error) || !out.write(build_header(plan, options, l, uuid), error) ||
        !append_checksum(out, l, error))
        return false;
    return out.commit(error);
}

} // namespace

/* ---- EntryList -------------------------------------------------------------------------- */

static_assert(sizeof(EntryList::Record) == 40, "an entry's record stays small");

uint64_t EntryList::add_text(const std::string &url, const std::string &title,
                             const std::string &target) {
    const size_t need = url.size() + title.size() + target.size();
    /* a block is made at its full size and never grows past it, so the views handed out stay
    ** valid; a text longer than a block gets a block of its own length */
    if (text_blocks_.empty() ||
        text_blocks_.back().size() + need > text_blocks_.back().capacity()) {
        text_blocks_.emplace_back();
        text_blocks_.back().reserve(std::max(text_block_, need));
    }
    std::string &block = text_blocks_.back();
    const uint64_t at = (uint64_t{text_blocks_.size() - 1} << kTextOffsetBits) | block.size();
    block += url;
    block += title;
    block += target;
    return at;
}

uint16_t EntryList::mime_number(const std::string &mime) {
    for (size_t i = mimes_.size(); i-- > 0;) /* recent types repeat most */
        if (mimes_[i] == mime) return static_cast<uint16_t>(i);
    mimes_.push_back(mime);
    return static_cast<uint16_t>(mimes_.size() - 1);
}

size_t EntryList::add_content(char ns, const std::string &url, const std::string &title,
                              const std::string &mime, uint64_t size, uint64_t content_id,
                              bool stored) {
    Record rec;
    if (stored) rec.flags |= Record::kStored;
    rec.text = add_text(url, title, "");
    rec.url_len = static_cast<uint32_t>(url.size());
    rec.title_len = static_cast<uint32_t>(title.size());
    rec.mime = mime_number(mime);
    rec.ns = ns;
    rec.size = size;
    rec.content_id = content_id;
    records_.push_back(rec);
    return records_.size() - 1;
}

void EntryList::add_copy(char ns, const std::string &url, const std::string &title,
                         size_t original) {
    Record rec;
    rec.text = add_text(url, title, "");
    rec.url_len = static_cast<uint32_t>(url.size());
    rec.title_len = static_cast<uint32_t>(title.size());
    rec.ns = ns;
    rec.link = original < records_.size() ? static_cast<uint32_t>(original) : kNotACopy - 1;
    if (original < records_.size()) {
        rec.mime = record(original).mime;
        rec.size = record(original).size;
    }
    records_.push_back(rec);
}

void EntryList::add_redirect(char ns, const std::string &url, const std::string &title,
                             char target_ns, const std::string &target_url) {
    Record rec;
    const std::string target = std::string(1, target_ns) + target_url;
    rec.text = add_text(url, title, target);
    rec.url_len = static_cast<uint32_t>(url.size());
    rec.title_len = static_cast<uint32_t>(title.size());
    rec.link = static_cast<uint32_t>(target.size());
    rec.ns = ns;
    rec.flags = Record::kRedirect;
    records_.push_back(rec);
}

/* ---- Public entry points ---------------------------------------------------------------- */

bool write_entries(const std::string &path, const EntryList &entries, const ContentSource &content,
                   const Options &options, std::string *error, const ContentRange *range) {
    if (path.empty()) return fail(error, "no output file name");
    if (options.cluster_bytes == 0) return fail(error, "cluster size must not be 0");
    if (entries.mimes().size() > kMaxMimeTypes) return fail(error, "too many MIME types");
    View v{entries};
    Plan plan;
    if (!make_plan(v, options, &plan, error)) return false;
    return write_file(path, v, plan, content, range, options, error);
}

bool write_archive(const std::string &path, std::vector<Item> items, const Options &options,
                   std::string *error) {
    EntryList list;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item &it = items[i];
        if (it.redirect)
            list.add_redirect(it.ns, it.url, it.title, it.target_ns, it.target_url);
        else
            list.add_content(it.ns, it.url, it.title, it.mime, it.content.size(), i, it.stored);
    }
    ContentSource source = [&items](uint64_t id, std::string *out) {
        out->append(items[id].content);
        return true;
    };
    return write_entries(path, list, source, options, error);
}

} // namespace zw
