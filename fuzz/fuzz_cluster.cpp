/*
** fuzz_cluster.cpp — fuzz target: the input is one cluster as it lies in an archive, its info
** byte and then its payload. The payload is decoded in memory by the reader's own decoders
** (stored, zstd, xz, with narrow or extended blob offsets), no file and no archive handle in
** between, and the first blobs are cut out of the result.
**
** This is the cluster stage of the archive target alone: it runs thousands of inputs a second
** where the whole-archive target runs tens, so damaged zstd frames and xz streams get mutated far
** more often.
*/
#include <cstdlib>
#include <cstring>

#include "archive/zim_internal.h"
#include "archive/zim_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr unsigned kCompressionMask = 0x0F;
constexpr unsigned kExtendedBit = 0x10;
constexpr unsigned kXz = 4;
constexpr unsigned kZstd = 5;
constexpr uint32_t kBlobsCut = 4;

/* Cuts the first blobs out of a decoded cluster: each fits in it and is NUL-terminated. */
void cut_blobs(const unsigned char *data, uint64_t size, bool extended) {
    for (uint32_t b = 0; b < kBlobsCut; b++) {
        unsigned char *blob = nullptr;
        size_t len = 0;
        if (extract_blob_from_cluster(data, size, extended, b, &blob, &len) != 0) continue;
        FUZZ_CHECK(blob != nullptr && len <= size && blob[len] == '\0');
        free(blob);
    }
    unsigned char *blob = nullptr;
    size_t len = 0;
    FUZZ_CHECK(extract_blob_from_cluster(data, size, extended, UINT32_MAX, &blob, &len) == -1);
}

} // namespace

int fuzz_cluster(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const unsigned char info = data[0];
    const unsigned char *payload = data + 1;
    const size_t payload_size = size - 1;
    const bool extended = (info & kExtendedBit) != 0;
    const unsigned code = info & kCompressionMask;
    if (code != kXz && code != kZstd) {
        cut_blobs(payload, payload_size, extended); /* stored: the payload is the cluster */
        return 0;
    }
    unsigned char *decoded = nullptr;
    uint64_t decoded_size = 0;
    if (zim_decompress_cluster(info, payload, payload_size, size, &decoded, &decoded_size) != 0) {
        FUZZ_CHECK(decoded == nullptr);
        FUZZ_CHECK(strncmp(zim_last_error(), "zim_read_blob: ", 15) == 0);
        return 0;
    }
    FUZZ_CHECK(decoded != nullptr && decoded_size <= ZIM_CLUSTER_HARD_CAP);
    cut_blobs(decoded, decoded_size, extended);
    free(decoded);
    return 0;
}
