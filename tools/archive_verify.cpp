/*
** archive_verify.cpp — packwright's read-back of an archive: the MD5 checksum recomputed over the
** file, then every entry read and every blob located through the engine's archive reader (which
** decodes each compressed cluster, and checks each stored blob against its cluster's offsets),
** then the full-text index opened at its offset as the search does.
**
** Xapian reports failures by throwing; they are caught here and become the one-line error.
*/
#include "tools/archive_verify.h"

#include <openssl/evp.h>
#include <xapian.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/zim_fulltext.h"
#include "archive/zim_reader.h"
#include "archive/zim_serving.h"
#include "base/wk_bytes.h"
#include "platform/platform.h"

namespace pw {

namespace {

constexpr size_t kHeaderSize = 80;
constexpr size_t kChecksumPosAt = 72;
constexpr size_t kDigestSize = 16;
constexpr size_t kReadChunk = 1 << 20;

bool fail(std::string *error, const std::string &message) {
    *error = message;
    return false;
}

/* The MD5 of the file's bytes before checksum_pos against the 16 bytes stored there. */
bool check_checksum(const std::string &path, std::string *error) {
    plat_file_owner file(plat_file_open(path.c_str()));
    if (!file.f) return fail(error, "cannot read '" + path + "'");
    const uint64_t size = plat_file_size(file.f);
    unsigned char header[kHeaderSize];
    if (size < kHeaderSize || plat_file_read_at(file.f, 0, header, kHeaderSize) != kHeaderSize)
        return fail(error, "'" + path + "' is too short to be an archive");
    const uint64_t checksum_pos = wk_load_le64(header + kChecksumPosAt);
    if (checksum_pos < kHeaderSize || checksum_pos > size - kDigestSize)
        return fail(error, "the checksum position lies outside the file");
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = md5 && EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) == 1;
    std::vector<unsigned char> chunk(kReadChunk);
    for (uint64_t at = 0; ok && at < checksum_pos;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, checksum_pos - at));
        if (plat_file_read_at(file.f, at, chunk.data(), want) != want)
            return fail(error, "cannot read '" + path + "'");
        ok = EVP_DigestUpdate(md5.get(), chunk.data(), want) == 1;
        at += want;
    }
    unsigned char computed[EVP_MAX_MD_SIZE], stored[kDigestSize];
    unsigned len = 0;
    if (!ok || EVP_DigestFinal_ex(md5.get(), computed, &len) != 1 || len != kDigestSize)
        return fail(error, "MD5 digest failed");
    if (plat_file_read_at(file.f, checksum_pos, stored, kDigestSize) != kDigestSize)
        return fail(error, "cannot read the checksum");
    if (std::memcmp(computed, stored, kDigestSize) != 0)
        return fail(error, "checksum mismatch: the file differs from what was written");
    return true;
}

std::string entry_name(uint32_t index, const zim_entry &e) {
    return "entry " + std::to_string(index) + " ('" + std::string(1, e.namespace_) + "/" + e.url +
           "')";
}

/* Every entry read, every redirect inside the directory, every blob located (decoded). */
bool check_entries(zim_archive *archive, verify_counts *counts, std::string *error) {
    const uint32_t entries = zim_article_count(archive);
    const uint32_t clusters = zim_cluster_count(archive);
    std::vector<bool> seen(clusters, false);
    for (uint32_t i = 0; i < entries; ++i) {
        zim_entry e;
        if (zim_read_entry_by_index(archive, i, &e) != 0)
            return fail(error, "entry " + std::to_string(i) + " cannot be read: " +
                                   zim_archive_error(archive));
        ++counts->entries;
        if (e.mimetype == ZIM_REDIRECT_MIME) {
            if (e.redirect_index >= entries)
                return fail(error, entry_name(i, e) + " redirects outside the directory");
            ++counts->redirects;
            continue;
        }
        if (e.cluster_number >= clusters)
            return fail(error, entry_name(i, e) + " names a missing cluster");
        zim_blob_span span{};
        if (zim_locate_blob(archive, &e, &span) != 0)
            return fail(error, entry_name(i, e) + ": cluster " + std::to_string(e.cluster_number) +
                                   " does not decode: " + zim_archive_error(archive));
        std::free(span.data);
        seen[e.cluster_number] = true;
    }
    for (bool s : seen) counts->clusters += s;
    return true;
}

/* The index, when the archive has one, opens as the search opens it. */
bool check_index(zim_archive *archive, verify_counts *counts, std::string *error) {
    zim_entry e;
    if (zim_find_exact_url(archive, ZIM_FULLTEXT_NS, ZIM_FULLTEXT_URL, &e) != 0) return true;
    counts->has_index = true;
    const int fd = zim_fulltext_descriptor(archive);
    if (fd < 0) return fail(error, "the full-text index entry cannot be used");
    try {
        Xapian::Database db(fd); /* owns the descriptor from here on */
        counts->indexed_pages = db.get_doccount();
        if (counts->indexed_pages > 0) {
            Xapian::Document first = db.get_document(*db.postlist_begin(""));
            (void)first.get_data();
        }
    } catch (const Xapian::Error &x) {
        return fail(error, "the full-text index does not open: " + x.get_description());
    }
    return true;
}

} // namespace

bool verify_archive(const std::string &path, verify_counts *counts, std::string *error) {
    *counts = verify_counts();
    if (!check_checksum(path, error)) return false;
    std::unique_ptr<zim_archive, void (*)(zim_archive *)> archive(zim_open(path.c_str()),
                                                                  zim_close);
    if (!archive) return fail(error, std::string("the archive does not open: ") + zim_last_error());
    return check_entries(archive.get(), counts, error) && check_index(archive.get(), counts, error);
}

} // namespace pw
