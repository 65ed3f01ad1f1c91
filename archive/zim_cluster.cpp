/*
** zim_cluster.cpp — blobs: locating a cluster, reading it whole, decompressing zstd and xz
** clusters, keeping decompressed clusters in the handle's eight-slot cache, cutting one blob out,
** and locating a blob of a stored cluster in the file without reading it.
**
** Also where a blob of an uncompressed cluster lies in the file, for data read in place (the
** full-text index) rather than through the cache.
**
** Every cluster held in memory is capped at 64 MiB; a blob left in the file has no cap, since
** nothing of it is held. Each kind of damage has its own message, kept in the handle read and in
** the thread's last error; the decoders and blob extraction work on buffers alone, so they write
** the thread's and the reading of a handle's blob hands it on to the handle. Not here: finding
** which cluster holds an entry (zim_entry.cpp).
*/
#include "archive/zim_internal.h"
#include "archive/zim_serving.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include <lzma.h>
#include <zstd.h>

/* Width of a cluster pointer list slot. */
static constexpr uint32_t k_cluster_slot_width = 8;

/* Low four bits of the info byte: how the payload is stored. Bit 0x10: 8-byte blob offsets. */
static constexpr unsigned k_compression_mask = 0x0F;
static constexpr unsigned k_extended_bit = 0x10;
static constexpr unsigned k_stored = 0;
static constexpr unsigned k_stored_alt = 1;
static constexpr unsigned k_xz = 4;
static constexpr unsigned k_zstd = 5;

/* Memory the xz decoder may use: room for the largest dictionary of the standard presets (64 MiB)
** and its state; a stream asking for more is refused, not decoded. */
static constexpr uint64_t k_xz_memory_limit = 96ull << 20;

/* Cache slot kinds. */
static constexpr int32_t k_slot_empty = 0;
static constexpr int32_t k_slot_narrow = 1;
static constexpr int32_t k_slot_extended = 2;

/* First output capacity when a frame does not record its size: sixteen times the stored cluster
** plus a page, kept within these bounds. */
static constexpr uint64_t k_zstd_first_capacity_floor = 262144;
static constexpr uint64_t k_zstd_guess_slack = 4095;
static constexpr uint64_t k_zstd_guess_factor = 16;

/* A decompressed (or stored) cluster on its way into the cache. */
struct cluster_data {
    unsigned char *data;
    uint64_t size;
};

/* ---- Extraction -------------------------------------------------------------------------- */

/* Where blob blob_number lies in a cluster's data of size bytes whose offset table is read through
** offset_at(i) (offset i, or false when it cannot be read). Sets *out_start and *out_end. 0, or -1
** (with the message of each checked fault, kept in archive too unless null) as
** extract_blob_from_cluster fails. */
template <typename OffsetAt>
static int blob_span(zim_archive *archive, uint64_t size, unsigned width, uint32_t blob_number,
                     OffsetAt offset_at, uint64_t *out_start, uint64_t *out_end) {
    uint64_t first = 0;
    if (size <= 3 || size < width || !offset_at(0, &first)) return -1;
    if (first % width != 0 || first > size) return -1;

    const uint64_t offsets = first / width;
    if (offsets <= 1 || blob_number >= offsets - 1) {
        set_error(archive, "zim_read_blob: blob index %u exceeds cluster blob count", blob_number);
        return -1;
    }
    if (size < (static_cast<uint64_t>(blob_number) + 2) * width) return -1;

    uint64_t start = 0;
    uint64_t end = 0;
    if (!offset_at(blob_number, &start) || !offset_at(static_cast<uint64_t>(blob_number) + 1, &end))
        return -1;
    if (end < start || end > size) {
        set_error(archive, "zim_read_blob: corrupt blob offset span %llu..%llu (cluster len %zu)",
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                  static_cast<size_t>(size));
        return -1;
    }
    *out_start = start;
    *out_end = end;
    return 0;
}

/* extract_blob_from_cluster; prefault says whether the copy's fresh pages are backed in one call
** first (worth it in a short-lived process, where every page of the heap is new; a long-lived one
** reuses its freed memory, and the call would be one more system call a request). */
static int cut_blob(const unsigned char *data, uint64_t size, int extended, uint32_t blob_number,
                    bool prefault, unsigned char **out_data, size_t *out_len) {
    if (!data || !out_data || !out_len) return -1;
    const unsigned width = extended ? 8 : 4;
    auto offset_at = [&](uint64_t i, uint64_t *value) {
        *value = wk_load_le(data + i * width, width);
        return true;
    };
    uint64_t start = 0;
    uint64_t end = 0;
    if (blob_span(nullptr, size, width, blob_number, offset_at, &start, &end) != 0) return -1;
    const size_t length = static_cast<size_t>(end - start);
    unsigned char *blob = static_cast<unsigned char *>(malloc(length + 1));
    if (!blob) return -1;
    if (prefault) plat_prefault(blob, length + 1);
    memcpy(blob, data + start, length);
    blob[length] = '\0';
    *out_data = blob;
    *out_len = length;
    return 0;
}

int extract_blob_from_cluster(const unsigned char *data, uint64_t size, int extended,
                              uint32_t blob_number, unsigned char **out_data, size_t *out_len) {
    return cut_blob(data, size, extended, blob_number, true, out_data, out_len);
}

/* ---- Cache ------------------------------------------------------------------------------- */

static cluster_cache_slot *cache_find(zim_archive *archive, uint32_t cluster_number) {
    for (cluster_cache_slot &slot : archive->cache)
        if (slot.kind != k_slot_empty && slot.cluster_number == cluster_number) return &slot;
    return nullptr;
}

static void cache_touch(zim_archive *archive, cluster_cache_slot *slot) {
    archive->cache_clock++;
    slot->last_used = archive->cache_clock;
}

/* The first empty slot, or else the least recently used one, emptied. */
static cluster_cache_slot *cache_victim(zim_archive *archive) {
    cluster_cache_slot *oldest = nullptr;
    for (cluster_cache_slot &slot : archive->cache) {
        if (slot.kind == k_slot_empty) return &slot;
        if (!oldest || slot.last_used < oldest->last_used) oldest = &slot;
    }
    free(oldest->data);
    oldest->data = nullptr;
    oldest->size = 0;
    oldest->kind = k_slot_empty;
    return oldest;
}

/* Takes ownership of the cluster's data and returns the slot now holding it. */
static cluster_cache_slot *cache_insert(zim_archive *archive, uint32_t cluster_number,
                                        cluster_data cluster, bool extended) {
    cluster_cache_slot *slot = cache_victim(archive);
    slot->cluster_number = cluster_number;
    slot->data = cluster.data;
    slot->size = cluster.size;
    slot->kind = extended ? k_slot_extended : k_slot_narrow;
    cache_touch(archive, slot);
    return slot;
}

/* ---- Reading a cluster ------------------------------------------------------------------- */

/* Where cluster cluster_number starts and ends in the file (end: the next cluster's start, or,
** for the last cluster or when the next pointer cannot be read, the archive's checksum when it
** follows the cluster, else the end of the file). 0 or -1 with the message set. */
static int cluster_bounds(zim_archive *archive, uint32_t cluster_number, uint64_t *out_start,
                          uint64_t *out_end) {
    const uint64_t slot =
        zim_list_slot(archive->header.cluster_ptr_pos, cluster_number, k_cluster_slot_width);
    unsigned char raw[k_cluster_slot_width];
    if (zim_read_exact(archive, slot, raw, sizeof raw) != 0) {
        set_error(archive, "zim_read_blob: failed to read cluster %u offset", cluster_number);
        return -1;
    }
    const uint64_t start = wk_load_le(raw, sizeof raw);

    const bool has_next = static_cast<uint64_t>(cluster_number) + 1 < archive->header.cluster_count;
    if (has_next && zim_read_exact(archive, zim_list_slot(slot, 1, k_cluster_slot_width), raw,
                                   sizeof raw) == 0) {
        const uint64_t next = wk_load_le(raw, sizeof raw);
        if (start >= next || next > archive->file_size) {
            set_error(archive, "zim_read_blob: corrupt cluster bounds");
            return -1;
        }
        *out_start = start;
        *out_end = next;
        return 0;
    }
    if (start >= archive->file_size) {
        set_error(archive, "zim_read_blob: corrupt cluster bounds");
        return -1;
    }
    *out_start = start;
    *out_end = archive->file_size;
    /* Archives end with their checksum, right after the last cluster. Its 16 bytes are no part of
    ** the cluster: counted in, they would make a compressed last cluster undecodable. */
    const uint64_t checksum_pos = archive->header.checksum_pos;
    if (checksum_pos > start && checksum_pos < archive->file_size) *out_end = checksum_pos;
    return 0;
}

/* Reads size bytes at pos into a new buffer (never a null one for size 0); null on failure. */
static unsigned char *read_payload(zim_archive *archive, uint64_t pos, uint64_t size) {
    if (size > SIZE_MAX - 1) return nullptr;
    unsigned char *buf = static_cast<unsigned char *>(malloc(size ? static_cast<size_t>(size) : 1));
    if (!buf) return nullptr;
    plat_prefault(buf, static_cast<size_t>(size));
    if (zim_read_exact(archive, pos, buf, static_cast<size_t>(size)) != 0) {
        free(buf);
        return nullptr;
    }
    return buf;
}

/* A compressed payload: in place in the mapped archive (decompressed straight from its pages),
** else a copy that goes with the view. */
struct payload_view {
    const unsigned char *data = nullptr;
    size_t size = 0;
    unsigned char *copy = nullptr;
    payload_view() = default;
    payload_view(const payload_view &) = delete;
    payload_view &operator=(const payload_view &) = delete;
    ~payload_view() { free(copy); }
};

static bool view_payload(zim_archive *archive, uint64_t pos, uint64_t size, payload_view *out) {
    out->size = static_cast<size_t>(size);
    out->data = zim_in_place(archive, pos, out->size);
    if (out->data) return true;
    out->copy = read_payload(archive, pos, size);
    out->data = out->copy;
    return out->data != nullptr;
}

static int read_stored_cluster(zim_archive *archive, uint64_t pos, uint64_t size,
                               cluster_data *out) {
    if (size > ZIM_CLUSTER_HARD_CAP) {
        set_error(archive, "zim_read_blob: uncompressed cluster exceeds hard cap");
        return -1;
    }
    unsigned char *data = read_payload(archive, pos, size);
    if (!data) return -1;
    out->data = data;
    out->size = size;
    return 0;
}

/* The first output capacity for a frame whose size is not recorded; stored_span counts the
** info byte too. */
static uint64_t guess_zstd_capacity(uint64_t stored_span) {
    /* Beyond the cap the product would only be clamped (and could overflow). */
    if (stored_span >= ZIM_CLUSTER_HARD_CAP) return ZIM_CLUSTER_HARD_CAP;
    uint64_t guess = (stored_span + k_zstd_guess_slack) * k_zstd_guess_factor;
    if (guess < k_zstd_first_capacity_floor) guess = k_zstd_first_capacity_floor;
    if (guess > ZIM_CLUSTER_HARD_CAP) guess = ZIM_CLUSTER_HARD_CAP;
    return guess;
}

/* The output capacity to start with, from the frame header; 0 with the message set when the
** frame is unusable. *out_recorded tells whether it is the size the frame records. */
static uint64_t first_zstd_capacity(const unsigned char *input, size_t input_size,
                                    uint64_t stored_span, bool *out_recorded) {
    *out_recorded = false;
    const unsigned long long recorded = ZSTD_getFrameContentSize(input, input_size);
    if (recorded == ZSTD_CONTENTSIZE_ERROR) {
        set_error(nullptr, "zim_read_blob: zstd frame content size error");
        return 0;
    }
    if (recorded == 0 || recorded == ZSTD_CONTENTSIZE_UNKNOWN) return guess_zstd_capacity(stored_span);
    if (recorded > ZIM_CLUSTER_HARD_CAP) {
        set_error(nullptr, "zim_read_blob: zstd content size %llu exceeds hard cap %u", recorded,
                  ZIM_CLUSTER_HARD_CAP);
        return 0;
    }
    *out_recorded = true;
    return recorded;
}

/* Decompresses input into a buffer that starts at capacity and doubles, whatever the cause of a
** failure, until the cap; damaged data is therefore only reported once the cap is reached.
** recorded: capacity is the size the frame records, so the buffer will be filled whole and is
** backed with memory at once (a guess may be far larger than the content). */
static int decompress_growing(const unsigned char *input, size_t input_size, uint64_t capacity,
                              bool recorded, cluster_data *out) {
    /* One decoder context per thread, kept from one cluster to the next: a plain ZSTD_decompress
    ** call allocates and frees its own (over 100 KiB) every time. */
    thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx *)> dctx(ZSTD_createDCtx(),
                                                                          ZSTD_freeDCtx);
    if (!dctx) {
        set_error(nullptr, "zim_read_blob: zstd decompress error");
        return -1;
    }
    for (;;) {
        unsigned char *output = static_cast<unsigned char *>(malloc(static_cast<size_t>(capacity)));
        if (!output) {
            set_error(nullptr, "zim_read_blob: out of memory allocating %zu for zstd",
                      static_cast<size_t>(capacity));
            return -1;
        }
        if (recorded) plat_prefault(output, static_cast<size_t>(capacity));
        const size_t produced = ZSTD_decompressDCtx(dctx.get(), output, static_cast<size_t>(capacity),
                                                    input, input_size);
        if (!ZSTD_isError(produced)) {
            out->data = output;
            out->size = produced;
            return 0;
        }
        free(output);
        if (capacity == ZIM_CLUSTER_HARD_CAP) {
            set_error(nullptr, "zim_read_blob: zstd decompress failed (cap %u reached)",
                      ZIM_CLUSTER_HARD_CAP);
            return -1;
        }
        uint64_t grown = capacity * 2;
        if (grown > ZIM_CLUSTER_HARD_CAP) grown = ZIM_CLUSTER_HARD_CAP;
        if (grown <= capacity) {
            set_error(nullptr, "zim_read_blob: zstd decompress error");
            return -1;
        }
        capacity = grown;
        recorded = false;
    }
}

/* A zstd payload held in memory, decompressed within the cap. */
static int decompress_zstd(const unsigned char *input, size_t size, uint64_t stored_span,
                           cluster_data *out) {
    bool recorded = false;
    const uint64_t capacity = first_zstd_capacity(input, size, stored_span, &recorded);
    return capacity == 0 ? -1 : decompress_growing(input, size, capacity, recorded, out);
}

/* The first output capacity of an xz cluster: its uncompressed size as the stream's index records
** it when that can be read (*out_recorded then true), else the guess made for zstd frames. 0 with
** the message set when the recorded size is above the cap. */
static uint64_t first_xz_capacity(const unsigned char *input, size_t input_size,
                                  uint64_t stored_span, bool *out_recorded) {
    *out_recorded = false;
    const uint64_t guess = guess_zstd_capacity(stored_span);
    lzma_stream_flags footer;
    if (input_size < 2 * LZMA_STREAM_HEADER_SIZE ||
        lzma_stream_footer_decode(&footer, input + input_size - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        return guess;
    const uint64_t index_size = footer.backward_size;
    if (index_size > input_size - 2 * LZMA_STREAM_HEADER_SIZE) return guess;
    lzma_index *index = nullptr;
    uint64_t memlimit = k_xz_memory_limit;
    size_t in_pos = 0;
    const unsigned char *index_bytes = input + input_size - LZMA_STREAM_HEADER_SIZE - index_size;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, index_bytes, &in_pos,
                                 static_cast<size_t>(index_size)) != LZMA_OK)
        return guess;
    const uint64_t recorded = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    if (recorded > ZIM_CLUSTER_HARD_CAP) {
        set_error(nullptr, "zim_read_blob: xz content size %llu exceeds hard cap %u",
                  static_cast<unsigned long long>(recorded), ZIM_CLUSTER_HARD_CAP);
        return 0;
    }
    *out_recorded = recorded != 0;
    return recorded == 0 ? guess : recorded;
}

/* What an xz decoder's failure code means, for the message. */
static const char *xz_failure(lzma_ret ret) {
    switch (ret) {
    case LZMA_FORMAT_ERROR: return "not an xz stream";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "corrupt data";
    case LZMA_BUF_ERROR: return "stream cut off";
    case LZMA_MEM_ERROR: return "out of memory";
    default: return "decoder failure";
    }
}

/* Decodes one xz stream into a buffer that starts at capacity and doubles up to the cap;
** recorded as for decompress_growing. */
static int decode_xz(const unsigned char *input, size_t input_size, uint64_t capacity,
                     bool recorded, cluster_data *out) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, k_xz_memory_limit, 0) != LZMA_OK) {
        set_error(nullptr, "zim_read_blob: xz decoder could not start");
        return -1;
    }
    unsigned char *output = static_cast<unsigned char *>(malloc(static_cast<size_t>(capacity)));
    if (!output) {
        lzma_end(&stream);
        set_error(nullptr, "zim_read_blob: out of memory allocating %zu for xz",
                  static_cast<size_t>(capacity));
        return -1;
    }
    if (recorded) plat_prefault(output, static_cast<size_t>(capacity));
    stream.next_in = input;
    stream.avail_in = input_size;
    stream.next_out = output;
    stream.avail_out = static_cast<size_t>(capacity);
    bool done = false;
    for (;;) {
        const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
        if (ret == LZMA_STREAM_END) {
            done = true;
            break;
        }
        if (ret == LZMA_OK && stream.avail_out != 0) continue; /* liblzma reports a stall itself */
        if (ret == LZMA_OK) {
            if (capacity >= ZIM_CLUSTER_HARD_CAP) {
                /* A stream of exactly the cap may still have its check and footer to read: one
                ** spare byte of room shows whether any content is left. */
                unsigned char spare = 0;
                stream.next_out = &spare;
                stream.avail_out = 1;
                done = lzma_code(&stream, LZMA_FINISH) == LZMA_STREAM_END && stream.avail_out == 1;
                stream.avail_out = 0;
                if (!done)
                    set_error(nullptr, "zim_read_blob: xz decompress failed (cap %u reached)",
                              ZIM_CLUSTER_HARD_CAP);
                break;
            }
            const uint64_t grown =
                capacity * 2 > ZIM_CLUSTER_HARD_CAP ? ZIM_CLUSTER_HARD_CAP : capacity * 2;
            unsigned char *bigger =
                static_cast<unsigned char *>(realloc(output, static_cast<size_t>(grown)));
            if (!bigger) {
                set_error(nullptr, "zim_read_blob: out of memory allocating %zu for xz",
                          static_cast<size_t>(grown));
                break;
            }
            output = bigger;
            stream.next_out = output + capacity;
            stream.avail_out = static_cast<size_t>(grown - capacity);
            capacity = grown;
            continue;
        }
        if (ret == LZMA_MEMLIMIT_ERROR)
            set_error(nullptr,
                      "zim_read_blob: xz stream needs more than %llu bytes of decoder memory",
                      static_cast<unsigned long long>(k_xz_memory_limit));
        else
            set_error(nullptr, "zim_read_blob: xz decompress error (%s)", xz_failure(ret));
        break;
    }
    const size_t produced = static_cast<size_t>(capacity - stream.avail_out);
    lzma_end(&stream);
    if (!done) {
        free(output);
        return -1;
    }
    out->data = output;
    out->size = produced;
    return 0;
}

/* An xz payload held in memory, decoded within the cap. */
static int decompress_xz(const unsigned char *input, size_t size, uint64_t stored_span,
                         cluster_data *out) {
    bool recorded = false;
    const uint64_t capacity = first_xz_capacity(input, size, stored_span, &recorded);
    return capacity == 0 ? -1 : decode_xz(input, size, capacity, recorded, out);
}

/* No stream holding at most the cap of content is larger than its codec's bound, so a bigger
** payload could only fail after the cap is reached; refusing it up front keeps a damaged archive
** (whose last cluster may span gigabytes) from making one request read and allocate all of it.
** True, with the message set, for such a payload. */
static bool payload_too_large(unsigned code, uint64_t size) {
    const bool xz = code == k_xz;
    if (size <= (xz ? lzma_stream_buffer_bound(ZIM_CLUSTER_HARD_CAP)
                    : ZSTD_compressBound(ZIM_CLUSTER_HARD_CAP)))
        return false;
    set_error(nullptr, "zim_read_blob: %s decompress failed (cap %u reached)", xz ? "xz" : "zstd",
              ZIM_CLUSTER_HARD_CAP);
    return true;
}

int zim_decompress_cluster(unsigned char info, const unsigned char *payload, size_t size,
                           uint64_t stored_span, unsigned char **out_data, uint64_t *out_size) {
    if (!out_data || !out_size || (!payload && size)) return -1;
    cluster_data out = {nullptr, 0};
    const unsigned code = info & k_compression_mask;
    if (code != k_zstd && code != k_xz) {
        set_error(nullptr, "zim_read_blob: unsupported compression type %d",
                  static_cast<int>(code));
        return -1;
    }
    if (payload_too_large(code, size)) return -1;
    const int rc = code == k_zstd ? decompress_zstd(payload, size, stored_span, &out)
                                  : decompress_xz(payload, size, stored_span, &out);
    if (rc != 0) return -1;
    *out_data = out.data;
    *out_size = out.size;
    return 0;
}

/* Reads and, when needed, decompresses cluster cluster_number. On success the caller owns
** out->data; *out_extended tells the offset width. 0 or -1. */
static int load_cluster(zim_archive *archive, uint32_t cluster_number, cluster_data *out,
                        bool *out_extended) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (cluster_bounds(archive, cluster_number, &start, &end) != 0) return -1;
    unsigned char info = 0;
    if (zim_read_exact(archive, start, &info, 1) != 0) return -1;
    *out_extended = (info & k_extended_bit) != 0;

    const uint64_t payload_pos = start + 1;
    const uint64_t payload_size = end - start - 1;
    const unsigned code = info & k_compression_mask;
    if (code == k_stored || code == k_stored_alt)
        return read_stored_cluster(archive, payload_pos, payload_size, out);
    if (code != k_xz && code != k_zstd) {
        set_error(archive, "zim_read_blob: unsupported compression type %d",
                  static_cast<int>(code));
        return -1;
    }
    /* The size check and the decoders see the payload only: their message goes to the handle
    ** from the thread's. */
    const uint32_t mark = zim_error_mark();
    payload_view input;
    if (payload_too_large(code, payload_size) || /* refused before it is read */
        !view_payload(archive, payload_pos, payload_size, &input) ||
        zim_decompress_cluster(info, input.data, input.size, end - start, &out->data,
                               &out->size) != 0) {
        zim_adopt_error(archive, mark);
        return -1;
    }
    return 0;
}

/* ---- Blob reading ------------------------------------------------------------------------ */

int zim_read_blob_cached(zim_archive *archive, uint32_t cluster_number, uint32_t blob_number,
                         unsigned char **out_data, size_t *out_len) {
    if (!archive || !out_data || !out_len) return -1;
    cluster_cache_slot *slot = cache_find(archive, cluster_number);
    if (slot) {
        cache_touch(archive, slot);
    } else {
        cluster_data cluster = {nullptr, 0};
        bool extended = false;
        if (load_cluster(archive, cluster_number, &cluster, &extended) != 0) return -1;
        /* The cluster stays cached even when the blob asked for turns out to be damaged. */
        slot = cache_insert(archive, cluster_number, cluster, extended);
    }
    const uint32_t mark = zim_error_mark();
    if (cut_blob(slot->data, slot->size, slot->kind == k_slot_extended, blob_number,
                 archive->mapped == nullptr, out_data, out_len) != 0) {
        zim_adopt_error(archive, mark); /* extraction sees the cluster's bytes only */
        return -1;
    }
    return 0;
}

int zim_read_blob(zim_archive *archive, uint32_t cluster_number, uint32_t blob_number,
                  unsigned char **out_data, size_t *out_len) {
    if (!archive || !out_data || !out_len || cluster_number >= archive->header.cluster_count) {
        set_error(archive, "zim_read_blob: invalid parameters");
        return -1;
    }
    return zim_read_blob_cached(archive, cluster_number, blob_number, out_data, out_len);
}

/* ---- Blobs located for range reading ------------------------------------------------------ */

/* Locates blob blob_number of a stored cluster whose payload (size bytes) starts at payload_pos,
** reading only the two offsets that bound it (and the first). 0 or -1. */
static int locate_stored_blob(zim_archive *archive, uint64_t payload_pos, uint64_t size,
                              bool extended, uint32_t blob_number, zim_blob_span *out) {
    const unsigned width = extended ? 8 : 4;
    auto offset_at = [&](uint64_t i, uint64_t *value) {
        unsigned char raw[8];
        if (zim_read_exact(archive, payload_pos + i * width, raw, width) != 0) return false;
        *value = wk_load_le(raw, width);
        return true;
    };
    uint64_t start = 0;
    uint64_t end = 0;
    if (blob_span(archive, size, width, blob_number, offset_at, &start, &end) != 0) return -1;
    out->length = end - start;
    out->file_pos = payload_pos + start;
    out->data = nullptr;
    return 0;
}

/* Locates blob blob_number of cluster cluster_number when that cluster is stored: 1 with *out set
** (data null), 0 when the cluster is compressed, -1 on damage. Reads the cluster's first byte and
** the offsets bounding the blob, nothing else. */
static int locate_in_stored_cluster(zim_archive *archive, uint32_t cluster_number,
                                    uint32_t blob_number, zim_blob_span *out) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (cluster_bounds(archive, cluster_number, &start, &end) != 0) return -1;
    unsigned char info = 0;
    if (zim_read_exact(archive, start, &info, 1) != 0) return -1;
    const unsigned code = info & k_compression_mask;
    if (code != k_stored && code != k_stored_alt) return 0;
    if (locate_stored_blob(archive, start + 1, end - start - 1, (info & k_extended_bit) != 0,
                           blob_number, out) != 0)
        return -1;
    return 1;
}

int zim_locate_blob(zim_archive *archive, const zim_entry *entry, zim_blob_span *out) {
    if (!archive || !entry || !out || entry->mimetype == ZIM_REDIRECT_MIME ||
        entry->cluster_number >= archive->header.cluster_count) {
        set_error(archive, "zim_read_blob: invalid parameters");
        return -1;
    }
    const int stored = locate_in_stored_cluster(archive, entry->cluster_number, entry->blob_number, out);
    if (stored != 0) return stored > 0 ? 0 : -1;
    unsigned char *data = nullptr;
    size_t length = 0;
    if (zim_read_blob_cached(archive, entry->cluster_number, entry->blob_number, &data, &length) != 0)
        return -1;
    out->length = length;
    out->file_pos = 0;
    out->data = data;
    return 0;
}

size_t zim_read_file_at(zim_archive *archive, uint64_t pos, void *buf, size_t n) {
    if (!archive || !buf) return 0;
    return zim_read_at(archive, pos, buf, n);
}

/* ---- Blobs read in place ----------------------------------------------------------------- */

int zim_stored_blob_span(zim_archive *archive, uint32_t cluster_number, uint32_t blob_number,
                         uint64_t *out_offset, uint64_t *out_size) {
    if (!archive || !out_offset || !out_size || cluster_number >= archive->header.cluster_count)
        return -1;
    zim_blob_span span;
    if (locate_in_stored_cluster(archive, cluster_number, blob_number, &span) != 1) return -1;
    *out_offset = span.file_pos;
    *out_size = span.length;
    return 0;
}
