/*
** archive_parse.h — an independent parser of written archives for the writer's tests.
**
** It reads the bytes the writer produced straight from the file layout (header, MIME list,
** pointer lists, directory entries, clusters), so that the tests check the format itself rather
** than agreeing with the engine's reader. It fails the current test on anything malformed. Not a
** reader for anything else.
*/
#ifndef WIKI_TESTS_TOOLS_ARCHIVE_PARSE_H
#define WIKI_TESTS_TOOLS_ARCHIVE_PARSE_H

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tp {

// Turns the bytes of an archive into plain structs that tests can inspect. parse copies the bytes,
// then reads the header, the entries and the clusters in that order, because the later steps
// depend on positions and counts from the header. Integers in the file go through le, which folds
// bytes from the highest address down and yields 0 with a test failure when a read passes the end.
// Reported failures are nonfatal, so a caller may receive a partly filled Archive. The census then
// combines entries, MIME types and blobs to check links.
inline uint64_t le(const std::string &b, uint64_t at, int width) {
    uint64_t v = 0;
    if (at + width > b.size()) {
        ADD_FAILURE() << "read past the end at " << at;
        return 0;
    }
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

/* Reads a NUL-terminated string at *at and moves *at past the NUL. */
inline std::string cstr(const std::string &b, uint64_t *at) {
    size_t end = b.find('\0', *at);
    if (end == std::string::npos) {
        ADD_FAILURE() << "unterminated string at " << *at;
        // The rest of the buffer becomes the string and *at ends up beyond b.size(), which stops
        // the MIME loop in parse_entries.
        end = b.size();
    }
    std::string s = b.substr(*at, end - *at);
    *at = end + 1;
    return s;
}

// A redirect fills redirect_index and leaves cluster and blob at 0; other entries do the reverse.
struct Entry {
    uint64_t pos = 0;
    uint16_t mime = 0;
    uint8_t parameter_len = 0;
    char ns = 0;
    uint32_t revision = 0;
    uint32_t cluster = 0, blob = 0, redirect_index = 0;
    std::string url, title;
    // 0xFFFF is a marker here, not an index into the MIME list, so test this before calling
    // mime_of or blob.
    bool is_redirect() const { return mime == 0xFFFF; }
    std::string shown_title() const { return title.empty() ? url : title; }
};

// Offsets count from the start of data, which begins with the offset table itself. One more offset
// than blobs is kept, the last marking the end of the final blob.
struct Cluster {
    uint64_t pos = 0;
    uint8_t info = 0;
    uint64_t stored_size = 0; /* info byte excluded, up to the next cluster or end of file */
    long long recorded_size = -1; /* zstd frame content size, -1 when not zstd */
    std::string data; /* decompressed: offset table then blobs */
    std::vector<uint64_t> offsets;
};

struct Archive {
    std::string bytes;
    uint32_t magic = 0;
    uint16_t major = 0, minor = 0;
    std::string uuid;
    uint32_t article_count = 0, cluster_count = 0;
    uint64_t url_ptr_pos = 0, title_ptr_pos = 0, cluster_ptr_pos = 0, mime_list_pos = 0;
    uint32_t main_page = 0, layout_page = 0;
    uint64_t checksum_pos = 0;
    std::vector<std::string> mimes;
    std::vector<Entry> entries;       /* in directory (URL pointer list) order */
    std::vector<uint32_t> title_list; /* directory indices; empty when absent */
    std::vector<Cluster> clusters;

    /* Directory index of (ns, url), or -1. */
    long find(char ns, const std::string &url) const {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].ns == ns && entries[i].url == url) return static_cast<long>(i);
        return -1;
    }
    std::string blob(const Entry &e) const {
        const Cluster &c = clusters.at(e.cluster);
        // A blob ends where the next offset begins, so three offsets allow blobs 0 and 1, and blob
        // 2 is refused.
        if (e.blob + 1 >= c.offsets.size()) {
            ADD_FAILURE() << "blob " << e.blob << " out of range in cluster " << e.cluster;
            return "";
        }
        return c.data.substr(c.offsets[e.blob], c.offsets[e.blob + 1] - c.offsets[e.blob]);
    }
    std::string mime_of(const Entry &e) const { return mimes.at(e.mime); }
};

// Hashes only the first n bytes, so a caller can stop before the stored checksum. The result is
// the 16 raw digest bytes, not hex text; n must not exceed the size of bytes.
inline std::string md5_of(const std::string &bytes, size_t n) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, bytes.data(), n);
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char *>(digest), len);
}

// Reads fixed offsets up to byte 79, which parse has already ensured are present.
inline void parse_header(Archive *a) {
    const std::string &b = a->bytes;
    a->magic = static_cast<uint32_t>(le(b, 0, 4));
    a->major = static_cast<uint16_t>(le(b, 4, 2));
    a->minor = static_cast<uint16_t>(le(b, 6, 2));
    a->uuid = b.substr(8, 16);
    a->article_count = static_cast<uint32_t>(le(b, 24, 4));
    a->cluster_count = static_cast<uint32_t>(le(b, 28, 4));
    a->url_ptr_pos = le(b, 32, 8);
    a->title_ptr_pos = le(b, 40, 8);
    a->cluster_ptr_pos = le(b, 48, 8);
    a->mime_list_pos = le(b, 56, 8);
    a->main_page = static_cast<uint32_t>(le(b, 64, 4));
    a->layout_page = static_cast<uint32_t>(le(b, 68, 4));
    a->checksum_pos = le(b, 72, 8);
}

inline void parse_entries(Archive *a) {
    const std::string &b = a->bytes;
    for (uint64_t at = a->mime_list_pos;;) {
        std::string m = cstr(b, &at);
        // An empty string ends the MIME list. The break comes before the push, so a string that
        // reaches the end of the file is not kept.
        if (m.empty() || at >= b.size()) break;
        a->mimes.push_back(m);
    }
    for (uint32_t i = 0; i < a->article_count; ++i) {
        Entry e;
        // Pointers are 8 bytes wide, so the one for entry 3 lies 24 bytes into the list; the 8ull
        // factor keeps the arithmetic in 64 bits.
        e.pos = le(b, a->url_ptr_pos + 8ull * i, 8);
        e.mime = static_cast<uint16_t>(le(b, e.pos, 2));
        e.parameter_len = static_cast<uint8_t>(le(b, e.pos + 2, 1));
        e.ns = static_cast<char>(le(b, e.pos + 3, 1));
        e.revision = static_cast<uint32_t>(le(b, e.pos + 4, 4));
        uint64_t at = e.pos + 8;
        // After the 8 common bytes a redirect has one 4-byte index and other entries have two
        // numbers, so the URL starts at byte 12 or byte 16.
        if (e.is_redirect()) {
            e.redirect_index = static_cast<uint32_t>(le(b, at, 4));
            at += 4;
        } else {
            e.cluster = static_cast<uint32_t>(le(b, at, 4));
            e.blob = static_cast<uint32_t>(le(b, at + 4, 4));
            at += 8;
        }
        e.url = cstr(b, &at);
        e.title = cstr(b, &at);
        a->entries.push_back(e);
    }
    // Both zero and all ones are taken to mean that there is no title list.
    if (a->title_ptr_pos != 0 && a->title_ptr_pos != ~0ull)
        for (uint32_t i = 0; i < a->article_count; ++i)
            a->title_list.push_back(static_cast<uint32_t>(le(b, a->title_ptr_pos + 4ull * i, 4)));
}

/* Decodes one whole xz stream; false when it is not one. */
inline bool xz_decode(const std::string &in, std::string *out) {
    lzma_stream s = LZMA_STREAM_INIT;
    // UINT64_MAX lifts the decoder's memory limit.
    if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return false;
    s.next_in = reinterpret_cast<const uint8_t *>(in.data());
    s.avail_in = in.size();
    out->clear();
    char buf[65536];
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        s.next_out = reinterpret_cast<uint8_t *>(buf);
        s.avail_out = sizeof buf;
        // All input is supplied up front, hence LZMA_FINISH on each call. Truncated input ends in
        // an error code rather than looping, and only LZMA_STREAM_END counts as success.
        ret = lzma_code(&s, LZMA_FINISH);
        out->append(buf, sizeof buf - s.avail_out);
    }
    lzma_end(&s);
    return ret == LZMA_STREAM_END;
}

/* The last cluster runs up to the checksum, as the engine's reader takes it. */
inline void parse_clusters(Archive *a) {
    const std::string &b = a->bytes;
    for (uint32_t c = 0; c < a->cluster_count; ++c) {
        Cluster cl;
        cl.pos = le(b, a->cluster_ptr_pos + 8ull * c, 8);
        // A cluster's length is not stored, so it is derived from the next pointer, which must
        // therefore be higher. Clusters at 100 and 250 give the first a stored_size of 149, its
        // info byte left out.
        uint64_t end = c + 1 < a->cluster_count ? le(b, a->cluster_ptr_pos + 8ull * (c + 1), 8)
                                                : a->checksum_pos;
        if (cl.pos >= end || end > b.size()) {
            ADD_FAILURE() << "cluster " << c << " has bounds " << cl.pos << ".." << end;
            // Stopping here leaves fewer clusters than cluster_count, so entries that point past
            // them make blob throw from at().
            return;
        }
        cl.info = static_cast<uint8_t>(b[cl.pos]);
        cl.stored_size = end - cl.pos - 1;
        const std::string payload = b.substr(cl.pos + 1, cl.stored_size);
        // The low four bits select the compression: 5 is zstd, 4 is xz, and other values are taken
        // as stored plain.
        if ((cl.info & 0x0F) == 5) {
            unsigned long long size = ZSTD_getFrameContentSize(payload.data(), payload.size());
            // The output buffer is sized from the frame's recorded size, so a frame without one
            // cannot be decoded here.
            if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
                ADD_FAILURE() << "cluster " << c << " records no content size";
                return;
            }
            cl.recorded_size = static_cast<long long>(size);
            cl.data.resize(size);
            size_t n = ZSTD_decompress(&cl.data[0], cl.data.size(), payload.data(), payload.size());
            if (ZSTD_isError(n) || n != size) {
                ADD_FAILURE() << "cluster " << c << " does not decompress: "
                              << (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short");
                return;
            }
        } else if ((cl.info & 0x0F) == 4) {
            if (!xz_decode(payload, &cl.data)) {
                ADD_FAILURE() << "cluster " << c << " is not a sound xz stream";
                return;
            }
        } else {
            cl.data = payload;
        }
        // Bit 0x10 selects 8-byte offsets instead of 4-byte ones.
        const int width = (cl.info & 0x10) ? 8 : 4;
        const uint64_t first = le(cl.data, 0, width);
        // Blobs follow the table directly, so the first offset is also the table's length. With
        // 4-byte offsets, a first value of 12 means three offsets and so two blobs.
        for (uint64_t i = 0; i < first / width; ++i) cl.offsets.push_back(le(cl.data, i * width, width));
        a->clusters.push_back(cl);
    }
}

inline Archive parse(const std::string &bytes) {
    Archive a;
    a.bytes = bytes;
    // Returns with zero counts and no entries, and spares parse_header from slicing a buffer that
    // is too short.
    if (bytes.size() < 96) {
        ADD_FAILURE() << "archive of " << bytes.size() << " bytes";
        return a;
    }
    parse_header(&a);
    parse_entries(&a);
    parse_clusters(&a);
    return a;
}

/* Counts of an archive's entries by kind, and of the internal links and image sources its pages
** hold; every href="../X/..." and src="../X/..." must name an entry of the archive. */
struct Census {
    size_t pages = 0, redirects = 0, images = 0, links = 0, embeds = 0;
};

inline Census census_checking_links(const Archive &a) {
    Census c;
    std::vector<std::string> names;
    for (const auto &e : a.entries) {
        names.push_back(std::string(1, e.ns) + "/" + e.url);
        if (e.is_redirect()) ++c.redirects;
        else if (a.mime_of(e).rfind("image/", 0) == 0) ++c.images;
        else ++c.pages;
    }
    // binary_search below needs sorted names.
    std::sort(names.begin(), names.end());
    for (const auto &e : a.entries) {
        if (e.is_redirect() || a.mime_of(e) != "text/html") continue;
        const std::string html = a.blob(e);
        // Each prefix ends after "../", so what follows has the same "X/url" form as the names.
        for (const char *prefix : {"href=\"../", "src=\"../"}) {
            for (size_t at = html.find(prefix); at != std::string::npos;
                 at = html.find(prefix, at + 1)) {
                const size_t start = at + std::strlen(prefix), end = html.find('"', start);
                const std::string target = html.substr(start, end - start);
                // The target is compared byte for byte, with no fragment removed and no escapes
                // decoded.
                EXPECT_TRUE(std::binary_search(names.begin(), names.end(), target))
                    << e.url << " -> " << target;
                // The first letter tells href from src.
                ++(prefix[0] == 'h' ? c.links : c.embeds);
            }
        }
    }
    return c;
}

} // namespace tp

#endif
