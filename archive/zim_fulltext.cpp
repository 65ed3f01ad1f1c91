/*
** zim_fulltext.cpp — finding the full-text index inside an archive and checking that it can be
** read in place: its cluster must be stored uncompressed and the blob must lie inside the
** cluster and the file.
**
** Not here: the database itself (app/fulltext_search.cpp opens it through the descriptor).
*/
#include "archive/zim_fulltext.h"

#include "archive/zim_internal.h"

/* Low four bits of a cluster's info byte: how its payload is stored; bit 0x10: 8-byte offsets. */
static constexpr unsigned k_info_compression_mask = 0x0F;
static constexpr unsigned k_info_extended_bit = 0x10;
static constexpr unsigned k_info_stored = 0;
static constexpr unsigned k_info_stored_alt = 1;
static constexpr unsigned k_narrow_offset = 4;
static constexpr unsigned k_wide_offset = 8;

static uint64_t load_le(const unsigned char *p, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; i++) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

int zim_stored_blob_span(zim_archive *archive, uint32_t cluster_number, uint32_t blob_number,
                         uint64_t *out_offset, uint64_t *out_size) {
    if (!archive || !out_offset || !out_size || cluster_number >= archive->header.cluster_count)
        return -1;
    uint64_t start = 0;
    uint64_t end = 0;
    if (zim_cluster_bounds(archive, cluster_number, &start, &end) != 0) return -1;
    unsigned char info = 0;
    if (zim_read_exact(archive, start, &info, 1) != 0) return -1;
    const unsigned code = info & k_info_compression_mask;
    if (code != k_info_stored && code != k_info_stored_alt) return -1;

    const unsigned width = (info & k_info_extended_bit) ? k_wide_offset : k_narrow_offset;
    const uint64_t payload = start + 1;
    const uint64_t payload_size = end - payload;
    /* The first offset also tells how many offsets there are: blob_number must be one of them. */
    unsigned char head[k_wide_offset];
    if (payload_size < width || zim_read_exact(archive, payload, head, width) != 0) return -1;
    const uint64_t first = load_le(head, width);
    if (first % width != 0 || first > payload_size || first / width < 2 ||
        blob_number >= first / width - 1)
        return -1;
    /* The offsets of blob n and of blob n + 1, relative to the payload. */
    unsigned char raw[2 * k_wide_offset];
    const uint64_t slot = static_cast<uint64_t>(blob_number) * width;
    if (zim_read_exact(archive, payload + slot, raw, 2 * width) != 0) return -1;
    const uint64_t blob_start = load_le(raw, width);
    const uint64_t blob_end = load_le(raw + width, width);
    if (blob_start < first || blob_end < blob_start || blob_end > payload_size) return -1;
    *out_offset = payload + blob_start;
    *out_size = blob_end - blob_start;
    return 0;
}

int zim_fulltext_span(zim_archive *archive, uint64_t *out_offset, uint64_t *out_size) {
    if (!archive || !out_offset || !out_size) return -1;
    zim_entry entry;
    if (zim_find_url_exact(archive, ZIM_FULLTEXT_NS, ZIM_FULLTEXT_URL, &entry) != 0) return -1;
    if (entry.mimetype == ZIM_REDIRECT_MIME) return -1;
    uint64_t offset = 0;
    uint64_t size = 0;
    if (zim_stored_blob_span(archive, entry.cluster_number, entry.blob_number, &offset, &size) != 0)
        return -1;
    if (size == 0) return -1;
    *out_offset = offset;
    *out_size = size;
    return 0;
}

int zim_fulltext_descriptor(zim_archive *archive) {
    uint64_t offset = 0;
    uint64_t size = 0;
    if (zim_fulltext_span(archive, &offset, &size) != 0) return -1;
    return plat_file_descriptor_at(archive->file, offset);
}
