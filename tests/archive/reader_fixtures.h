/*
** reader_fixtures.h — small builders shared by the archive reader's tests: an owning handle,
** hand-made headers, clusters and directory entries for archives too damaged or too unusual for
** the writer, and byte access to a written archive's header.
*/
#ifndef WIKI_TEST_READER_FIXTURES_H
#define WIKI_TEST_READER_FIXTURES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/zim_internal.h"
#include "archive/zim_serving.h"
#include "tests/support/test_support.h"

namespace rf {

using Archive = std::unique_ptr<zim_archive, decltype(&zim_close)>;

inline Archive open(const std::string &path) { return Archive(zim_open(path.c_str()), &zim_close); }

/* The message of the last failure on archive, checked to be the calling thread's as well: a
** failure is kept in both, whichever step of the reader raised it. */
inline std::string failure_of(const zim_archive *archive) {
    EXPECT_STREQ(zim_archive_error(archive), zim_last_error()) << "the handle's and the thread's";
    return zim_archive_error(archive);
}

/* Header field offsets, for patching written archives. */
constexpr uint64_t k_article_count_at = 24;
constexpr uint64_t k_cluster_count_at = 28;
constexpr uint64_t k_url_ptr_pos_at = 32;
constexpr uint64_t k_title_ptr_pos_at = 40;
constexpr uint64_t k_cluster_ptr_pos_at = 48;
constexpr uint64_t k_mime_list_pos_at = 56;

struct RawHeader {
    uint32_t magic = ZIM_MAGIC;
    uint32_t article_count = 0;
    uint32_t cluster_count = 0;
    uint64_t url_ptr_pos = 0;
    uint64_t title_ptr_pos = 0;
    uint64_t cluster_ptr_pos = 0;
    uint64_t mime_list_pos = 0;
    uint32_t main_page = 0xFFFFFFFFu;

    std::string bytes() const {
        std::string h = wt::le32(magic) + std::string(2, '\x06') + std::string(2, '\0') +
                        std::string(16, 'u') + wt::le32(article_count) + wt::le32(cluster_count) +
                        wt::le64(url_ptr_pos) + wt::le64(title_ptr_pos) + wt::le64(cluster_ptr_pos) +
                        wt::le64(mime_list_pos) + wt::le32(main_page) + wt::le32(0xFFFFFFFFu) +
                        wt::le64(0);
        return h;
    }
};

inline uint64_t load_le(const std::string &bytes, uint64_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; i++)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

/* A decompressed cluster: the offset table (width 4 or 8) followed by the blobs. */
inline std::string cluster_body(unsigned width, const std::vector<std::string> &blobs) {
    uint64_t offset = width * (blobs.size() + 1);
    std::string table, data;
    for (size_t i = 0; i <= blobs.size(); i++) {
        table += width == 8 ? wt::le64(offset) : wt::le32(static_cast<uint32_t>(offset));
        if (i < blobs.size()) {
            data += blobs[i];
            offset += blobs[i].size();
        }
    }
    return table + data;
}

/* An archive holding only clusters (each given with its info byte), stored one after another
** behind the cluster pointer list, followed by trailing bytes. */
inline std::string cluster_archive_bytes(const std::vector<std::string> &clusters,
                                         const std::string &trailing = "") {
    RawHeader h;
    h.cluster_count = static_cast<uint32_t>(clusters.size());
    h.cluster_ptr_pos = ZIM_HEADER_SIZE;
    std::string list, body;
    uint64_t pos = ZIM_HEADER_SIZE + 8 * clusters.size();
    for (const std::string &c : clusters) {
        list += wt::le64(pos);
        body += c;
        pos += c.size();
    }
    return h.bytes() + list + body + trailing;
}

/* The stored bytes of a content entry ('A', MIME 0, cluster 0, blob 0) up to and including
** its fixed part; the caller appends URL, title and what follows. */
inline std::string content_entry_head(char ns = 'A') {
    /* MIME number 0, no parameter data, the namespace, revision, cluster 0, blob 0. */
    return std::string(3, '\0') + std::string(1, ns) + wt::le32(0) + wt::le32(0) + wt::le32(0);
}

/* An archive of one directory entry whose stored bytes after the fixed part are names_tail; the
** entry runs to the end of the file. */
inline std::string single_entry_archive_bytes(const std::string &names_tail) {
    RawHeader h;
    h.article_count = 1;
    h.url_ptr_pos = ZIM_HEADER_SIZE;
    return h.bytes() + wt::le64(ZIM_HEADER_SIZE + 8) + content_entry_head() + names_tail;
}

} // namespace rf

#endif
