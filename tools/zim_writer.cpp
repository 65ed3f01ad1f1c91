/*
** zim_writer.cpp — writes ZIM archives for packwright, the tests and the benchmarks.
**
** One path writes every archive (write_archive is write_entries over in-memory items): the plan
** (zim_plan.h: directory order, redirects resolved to directory indices, copies, content
** grouped into clusters, each list spilling past the memory budget) is made first, then the
** clusters are written at their final place after the metadata (whose size is known in
** advance), then the metadata in passes over the entries in directory order, then the checksum.
** The file order and the title order are described in zim_writer.h. Not for reading archives:
** the tests parse the output independently.
*/
#include "tools/zim_writer.h"
#include "tools/zim_plan.h"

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
constexpr uint8_t kInfoStored = 0x01;
constexpr uint8_t kInfoZstd = 0x05;
constexpr uint8_t kInfoXz = 0x04;
constexpr uint8_t kInfoExtended = 0x10;
constexpr size_t kDigestSize = 16;
constexpr size_t kMaxMimeTypes = 0xFFFF; /* 0xFFFF itself marks a redirect */
constexpr size_t kIoChunk = 1 << 20;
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
    const Plan &plan;
    const ContentSource &content;
    const ContentRange *range;
    const Options &options;
    OutputFile &out;
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> cctx{ZSTD_createCCtx(), ZSTD_freeCCtx};
    std::string blobs, data, packed;
    Md5 content_digest; /* of every cluster as written: the content's share of the uuid */
    uint64_t written = 0; /* bytes of the last cluster written, info byte included */
    /* the members of each kind of cluster, read in cluster order, one record ahead */
    std::unique_ptr<spill::List::Reader> kinds[2];
    std::string_view next_key[2], next_member[2];
    bool has_next[2] = {false, false};
    std::vector<Member> members; /* of the cluster being written */

    ClusterWriter(const Plan &p, const ContentSource &source, const ContentRange *ranges,
                  const Options &o, OutputFile &file)
        : plan(p), content(source), range(ranges), options(o), out(file) {
        for (int k = 0; k < 2; ++k) kinds[k] = std::make_unique<spill::List::Reader>(plan.members[k]);
    }

    /* The members of cluster c, in directory order, into members. */
    bool read_members(size_t c, std::string *error) {
        const int k = plan.cluster_stored[c] ? 1 : 0;
        members.clear();
        for (;;) {
            if (!has_next[k]) {
                has_next[k] = kinds[k]->next(&next_key[k], &next_member[k], error);
                if (kinds[k]->failed()) return false;
                if (!has_next[k]) return true;
            }
            uint32_t cluster = 0;
            Member m;
            if (!decode_member(next_member[k], &cluster, &m))
                return fail(error, "a scratch file is damaged");
            if (cluster != c) return true;
            members.push_back(std::move(m));
            has_next[k] = false;
        }
    }

    /* Declared bytes of the blobs of the cluster read. */
    uint64_t content_bytes() const {
        uint64_t total = 0;
        for (const Member &m : members) total += m.size;
        return total;
    }

    /* The offset table of the cluster read (first offset = table size), from the declared
    ** sizes, into data. */
    bool offset_table(std::string *error) {
        const size_t width = options.extended ? 8 : 4;
        data.clear();
        uint64_t offset = (members.size() + 1) * width;
        for (size_t i = 0; i <= members.size(); ++i) {
            if (width == 8) put64(&data, offset); else put32(&data, static_cast<uint32_t>(offset));
            if (i < members.size()) offset += members[i].size;
        }
        if (width == 4 && offset > UINT32_MAX)
            return fail(error, "cluster too large for 4-byte blob offsets; use extended clusters");
        return true;
    }

    /* The decompressed form: the blobs into blobs, the offset table before them into data
    ** (from the declared sizes, which each blob was checked to have). */
    bool build(std::string *error) {
        blobs.clear();
        for (const Member &m : members) {
            size_t before = blobs.size();
            if (!content(m.content_id, m.source, &blobs))
                return fail(error, "cannot produce the content of '" + m.name + "'");
            if (blobs.size() - before != m.size)
                return fail(error, "content of '" + m.name + "' differs from its declared size");
        }
        return offset_table(error);
    }

    bool write(size_t c, std::string *error) {
        const bool compress = !plan.cluster_stored[c];
        const bool xz = options.codec == Codec::xz;
        const uint8_t info = (!compress ? kInfoStored : xz ? kInfoXz : kInfoZstd) |
                             (options.extended ? kInfoExtended : 0);
        if (!read_members(c, error)) return false;
        if (range && content_bytes() > kStreamedCluster) {
            if (!write_info(info, error)) return false;
            return write_streamed(!compress ? Stream::stored : xz ? Stream::xz : Stream::zstd,
                                  error);
        }
        if (!build(error) || !write_info(info, error)) return false;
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

    bool write_streamed(Stream kind, std::string *error) {
        if (!offset_table(error)) return false;
        const uint64_t total = data.size() + content_bytes();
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
        for (const Member &m : members) {
            for (uint64_t at = 0; at < m.size;) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(kIoChunk, m.size - at));
                piece.clear();
                if (!(*range)(m.content_id, m.source, at, want, &piece))
                    return fail(error, "cannot produce the content of '" + m.name + "'");
                if (piece.size() != want)
                    return fail(error, "content of '" + m.name + "' differs from its declared size");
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

Layout plan_layout(const Plan &plan, const Options &options) {
    Layout l;
    uint64_t mime_bytes = 1;
    for (const auto &m : plan.mime_list) mime_bytes += m.size() + 1;
    const uint64_t n = plan.entries;
    l.url_ptr_pos = l.mime_pos + mime_bytes;
    l.title_ptr_pos = l.url_ptr_pos + 8 * n;
    l.dirent_pos = l.title_ptr_pos + (options.title_list ? 4 * n : 0);
    l.cluster_ptr_pos = l.dirent_pos + plan.dirent_bytes;
    l.meta_end = l.cluster_ptr_pos + 8 * plan.clusters();
    l.clusters_pos = l.meta_end + options.cluster_gap;
    return l;
}

/* The directory entries in directory order, each handed to `each` with its index; the places
** of copies and the targets of redirects met on the way (read from the plan's lists). */
struct DirentPass {
    const EntryList::Internals &in;
    const Plan &plan;

    template <typename Each>
    bool run(std::string *error, Each each) const {
        spill::List::Reader entries(in.entries), placed(plan.placed), copies(plan.copy_places),
            targets(plan.redirect_targets);
        std::string_view key, payload, copy_key, copy, target_key, target, place_key, place;
        bool has_copy = copies.next(&copy_key, &copy, error);
        if (copies.failed()) return false;
        for (uint32_t i = 0; entries.next(&key, &payload, error); ++i) {
            Entry e;
            if (!decode_entry(key, payload, &e)) return fail(error, "a scratch file is damaged");
            uint32_t first = 0, second = 0; /* cluster and blob, or the target's index */
            uint16_t mime = e.mime;
            if (e.redirect()) {
                if (!targets.next(&target_key, &target, error))
                    return fail(error, "a scratch file is damaged");
                first = spill::get_be32(target, 0);
            } else if (has_copy && spill::get_be32(copy_key, 0) == i) {
                first = spill::get_be32(copy, 0);
                second = spill::get_be32(copy, 4);
                mime = static_cast<uint16_t>(static_cast<unsigned char>(copy[8]) |
                                             static_cast<unsigned char>(copy[9]) << 8);
                has_copy = copies.next(&copy_key, &copy, error);
                if (copies.failed()) return false;
            } else {
                if (!placed.next(&place_key, &place, error))
                    return fail(error, "a scratch file is damaged");
                first = spill::get_be32(place, 0);
                second = spill::get_be32(place, 4);
            }
            if (!each(e, mime, first, second)) return false;
        }
        return !entries.failed();
    }
};

void append_dirent(const Plan &plan, const Entry &e, uint16_t mime, uint32_t first,
                   uint32_t second, std::string *out) {
    put16(out, e.redirect() ? kRedirectMime : plan.mime_number[mime]);
    out->push_back(0); /* parameter_len */
    out->push_back(e.ns);
    put32(out, 0); /* revision */
    put32(out, first); /* a redirect's target index, or the cluster */
    if (!e.redirect()) put32(out, second); /* the blob */
    out->append(e.url);
    out->push_back('\0');
    out->append(e.title);
    out->push_back('\0');
}

/* Writes everything between the header and the gap, in file order, at the output's current
** position, gathering about `buffer` bytes before each write; *uuid_digest takes the bytes too
** (the header's uuid derives from them). Memory holds one buffer, never the whole directory:
** for a million entries the metadata alone is tens of megabytes. */
bool write_metadata(const EntryList::Internals &in, const Plan &plan, const Options &options,
                    const Layout &l, const std::vector<uint64_t> &cluster_pos, OutputFile &out,
                    Md5 *uuid_digest, std::string *error) {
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
    {
        spill::List::Reader entries(in.entries);
        std::string_view key, payload;
        while (entries.next(&key, &payload, error)) {
            Entry e;
            if (!decode_entry(key, payload, &e)) return fail(error, "a scratch file is damaged");
            put64(&meta, pos);
            pos += dirent_size(e.redirect(), e.url.size(), e.title.size());
            if (!drain(false)) return false;
        }
        if (entries.failed()) return false;
    }
    if (options.title_list) {
        spill::List::Reader titles(plan.titles);
        std::string_view key, payload;
        while (titles.next(&key, &payload, error)) {
            put32(&meta, spill::get_be32(key, key.size() - 4));
            if (!drain(false)) return false;
        }
        if (titles.failed()) return false;
    }
    const DirentPass dirents{in, plan};
    if (!dirents.run(error, [&](const Entry &e, uint16_t mime, uint32_t first, uint32_t second) {
            append_dirent(plan, e, mime, first, second, &meta);
            return drain(false);
        }))
        return false;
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
    put32(&h, static_cast<uint32_t>(plan.entries));
    put32(&h, static_cast<uint32_t>(plan.clusters()));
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

bool write_file(const std::string &path, const EntryList::Internals &in, const Plan &plan,
                const ContentSource &content, const ContentRange *range, const Options &options,
                std::string *error) {
    Layout l = plan_layout(plan, options);
    OutputFile out(path);
    if (!out.open(error) || !out.seek(l.clusters_pos, error)) return false;

    ClusterWriter clusters(plan, content, range, options, out);
    if (!clusters.cctx) return fail(error, "zstd: cannot create a compression context");
    std::vector<uint64_t> cluster_pos;
    uint64_t pos = l.clusters_pos;
    const size_t count = plan.clusters();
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
        !write_metadata(in, plan, options, l, cluster_pos, out, &uuid_digest, error))
        return false;
    uuid_digest.update(content_sum, kDigestSize);
    if (!uuid_digest.finish(uuid)) return fail(error, "MD5 digest failed");
    if (!out.seek(0, error) || !out.write(build_header(plan, options, l, uuid), error) ||
        !append_checksum(out, l, error))
        return false;
    return out.commit(error);
}

} // namespace

/* ---- Public entry points ---------------------------------------------------------------- */

bool write_entries(const std::string &path, const EntryList &entries, const ContentSource &content,
                   const Options &options, std::string *error, const ContentRange *range,
                   WriteReport *report) {
    if (path.empty()) return fail(error, "no output file name");
    if (options.cluster_bytes == 0) return fail(error, "cluster size must not be 0");
    if (entries.mimes().size() > kMaxMimeTypes) return fail(error, "too many MIME types");
    Plan plan(entries.internals());
    if (!make_plan(entries, options, &plan, error)) return false;
    if (report) report->copies = plan.copies;
    return write_file(path, entries.internals(), plan, content, range, options, error);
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
    ContentSource source = [&items](uint64_t id, std::string_view, std::string *out) {
        out->append(items[id].content);
        return true;
    };
    return write_entries(path, list, source, options, error);
}

} // namespace zw
