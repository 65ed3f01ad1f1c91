/*
** zim_open.cpp — the archive handle: opening an archive (header and MIME list), closing it, the
** header accessors, the last-error texts (each thread's and each handle's), and the positioned
** reads every other archive file builds on.
**
** Not here: directory entries (zim_entry.cpp), clusters and blobs (zim_cluster.cpp). Opening reads
** the header and the MIME list only, so it stays immediate however large the archive is.
*/
#include "archive/zim_internal.h"
#include "archive/zim_serving.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Where each header field lies in the 80 stored bytes. */
static constexpr size_t k_magic_at = 0;
static constexpr size_t k_major_version_at = 4;
static constexpr size_t k_minor_version_at = 6;
static constexpr size_t k_uuid_at = 8;
static constexpr size_t k_article_count_at = 24;
static constexpr size_t k_cluster_count_at = 28;
static constexpr size_t k_url_ptr_pos_at = 32;
static constexpr size_t k_title_ptr_pos_at = 40;
static constexpr size_t k_cluster_ptr_pos_at = 48;
static constexpr size_t k_mime_list_pos_at = 56;
static constexpr size_t k_main_page_at = 64;
static constexpr size_t k_layout_page_at = 68;
static constexpr size_t k_checksum_pos_at = 72;
static_assert(k_checksum_pos_at + 8 == ZIM_HEADER_SIZE, "the checksum position ends the header");

/* The calling thread's last failure, whichever handle (or none) it was on; only failures write
** it, and zim_clear_error. s_failures counts the failures recorded on the thread, so that a
** caller can tell whether a step that reports only here left a message (zim_adopt_error). */
static thread_local char s_last_error[ZIM_LAST_ERROR_SIZE];
static thread_local uint32_t s_failures;

static const char k_default_mime[] = "application/octet-stream";

/* What zim_get_main_page_index answers without a handle: the header's own "no main page". */
static constexpr uint32_t k_no_main_page = 0xFFFFFFFFu;

/* The MIME list keeps the first 255 bytes of each type. */
static constexpr size_t k_mime_buffer_size = 256;
/* Bytes of the MIME list read at once when the archive is opened. */
static constexpr size_t k_mime_window = 512;

/* Bytes fetched per read while scanning for the NUL of a stored string. Kept small: the buffer
** lies on the stack of every copy of an entry, and a deeper stack is one more page to fault in. */
static constexpr size_t k_cstring_chunk = 256;
/* Stored names are mostly short: the first read is small, so that reading a name costs a copy of
** about its own length rather than of a whole chunk (scans read hundreds of thousands of them). */
static constexpr size_t k_cstring_first_chunk = 64;
/* Longest stretch searched for a stored string's NUL. Real names are a few hundred bytes at most;
** without a bound, a damaged archive whose name never ends would make every read of it scan to
** the end of a file of many GiB. A string that runs on further is read as if the file ended. */
static constexpr uint64_t k_cstring_scan_limit = 64 * 1024;

void set_error(zim_archive *archive, const char *format, ...) {
    va_list args;
    va_start(args, format);
    /* vsnprintf keeps at most sizeof - 1 characters and always terminates. */
    vsnprintf(s_last_error, sizeof s_last_error, format, args);
    va_end(args);
    s_failures++;
    if (archive) memcpy(archive->last_error, s_last_error, sizeof archive->last_error);
}

uint32_t zim_error_mark(void) { return s_failures; }

void zim_adopt_error(zim_archive *archive, uint32_t mark) {
    if (archive && s_failures != mark)
        memcpy(archive->last_error, s_last_error, sizeof archive->last_error);
}

const char *zim_archive_error(const zim_archive *archive) {
    return archive ? archive->last_error : "";
}

void zim_clear_error(zim_archive *archive) {
    s_last_error[0] = '\0';
    if (archive) archive->last_error[0] = '\0';
}

size_t zim_read_at(zim_archive *archive, uint64_t pos, void *buf, size_t n) {
    if (!archive || !archive->file || !buf) return 0;
    if (!archive->mapped) return plat_file_read_at(archive->file, pos, buf, n);
    const size_t got = zim_readable_at(archive, pos, n);
    if (got > 0) memcpy(buf, archive->mapped + pos, got);
    return got;
}

int zim_read_exact(zim_archive *archive, uint64_t pos, void *buf, size_t n) {
    if (!archive || !archive->file || (n > 0 && !buf)) return -1;
    if (pos > archive->file_size || n > archive->file_size - pos) return -1;
    if (n == 0) return 0;
    return zim_read_at(archive, pos, buf, n) == n ? 0 : -1;
}

const unsigned char *zim_window_bytes(zim_archive *archive, zim_read_window *window, uint64_t pos,
                                      size_t n, size_t *after) {
    if (!archive || !window || n > ZIM_READ_WINDOW_SIZE / 2) return nullptr;
    if (archive->mapped) {
        /* The file is the window: as many bytes from pos as a window would hold after it. */
        if (pos > archive->file_size || n > archive->file_size - pos) return nullptr;
        if (after) *after = zim_readable_at(archive, pos, ZIM_READ_WINDOW_SIZE);
        return archive->mapped + pos;
    }
    if (window->length == 0 || pos < window->pos || pos - window->pos > window->length ||
        n > window->length - (pos - window->pos)) {
        window->length = 0;
        if (pos > archive->file_size || n > archive->file_size - pos) return nullptr;
        /* Half before pos, half from it: a bisection's next step lies on either side. */
        const uint64_t from = pos > ZIM_READ_WINDOW_SIZE / 2 ? pos - ZIM_READ_WINDOW_SIZE / 2 : 0;
        const size_t have = zim_readable_at(archive, from, ZIM_READ_WINDOW_SIZE);
        if (zim_read_exact(archive, from, window->bytes, have) != 0) return nullptr;
        window->pos = from;
        window->length = static_cast<uint32_t>(have);
    }
    const size_t into = static_cast<size_t>(pos - window->pos);
    if (after) *after = window->length - into;
    return window->bytes + into;
}

uint64_t zim_list_slot(uint64_t base, uint64_t index, uint32_t width) {
    /* index < 2^32 and width <= 8, so the product itself never overflows. */
    uint64_t offset = index * width;
    if (base > UINT64_MAX - offset) return UINT64_MAX;
    return base + offset;
}

int zim_view_cstring(zim_archive *archive, uint64_t pos, zim_span *out) {
    if (!archive || !out) return 0;
    const uint64_t scan_end = zim_list_slot(pos, k_cstring_scan_limit, 1);
    const uint64_t end = scan_end < archive->file_size ? scan_end : archive->file_size;
    const size_t span = pos < end ? static_cast<size_t>(end - pos) : 0;
    const unsigned char *in_place = zim_in_place(archive, pos, span);
    if (!in_place) return 0;
    const void *nul = span ? memchr(in_place, '\0', span) : nullptr;
    out->data = reinterpret_cast<const char *>(in_place);
    out->terminated = nul != nullptr;
    out->length = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - in_place) : span;
    out->next = nul ? pos + out->length + 1 : 0;
    return 1;
}

zim_cstring zim_read_cstring(zim_archive *archive, uint64_t pos, char *buf, size_t size) {
    zim_cstring result = {0, 0, 0};
    if (!buf || size == 0) return result;
    buf[0] = '\0';
    if (!archive || !archive->file) return result;
    const size_t keep = size - 1;
    zim_span seen;
    if (zim_view_cstring(archive, pos, &seen)) {
        result.stored = seen.length < keep ? seen.length : keep;
        memcpy(buf, seen.data, result.stored);
        buf[result.stored] = '\0';
        result.terminated = seen.terminated;
        result.next = seen.next;
        return result;
    }
    return zim_copy_cstring(archive, pos, buf, size, nullptr, 0);
}

zim_cstring zim_copy_cstring(zim_archive *archive, uint64_t pos, char *buf, size_t size,
                             const unsigned char *have, size_t have_len) {
    zim_cstring result = {0, 0, 0};
    if (!buf || size == 0) return result;
    buf[0] = '\0';
    if (!archive || !archive->file) return result;
    const size_t keep = size - 1;
    char chunk[k_cstring_chunk];
    const uint64_t scan_end = zim_list_slot(pos, k_cstring_scan_limit, 1);
    for (size_t want = k_cstring_first_chunk; pos < scan_end; want = sizeof chunk) {
        if (want > scan_end - pos) want = static_cast<size_t>(scan_end - pos);
        const char *bytes = chunk;
        size_t got = 0;
        if (have_len > 0) {
            /* The bytes read already come first, within the same bounds. */
            got = have_len < scan_end - pos ? have_len : static_cast<size_t>(scan_end - pos);
            bytes = reinterpret_cast<const char *>(have);
            have_len = 0;
        } else {
            got = zim_read_at(archive, pos, chunk, want);
        }
        if (got == 0) break; /* end of file (or a failing read) before the NUL */
        const char *nul = static_cast<const char *>(memchr(bytes, '\0', got));
        size_t length = nul ? static_cast<size_t>(nul - bytes) : got;
        size_t room = keep - result.stored;
        size_t take = length < room ? length : room;
        memcpy(buf + result.stored, bytes, take);
        result.stored += take;
        buf[result.stored] = '\0';
        if (nul) {
            result.terminated = 1;
            result.next = pos + length + 1;
            break;
        }
        pos += got;
    }
    return result;
}

/* Decodes the stored header bytes into out, whatever the byte order of this machine. */
static void decode_header(const unsigned char *raw, zim_header *out) {
    out->magic = wk_load_le32(raw + k_magic_at);
    out->major_version = wk_load_le16(raw + k_major_version_at);
    out->minor_version = wk_load_le16(raw + k_minor_version_at);
    memcpy(out->uuid, raw + k_uuid_at, sizeof out->uuid);
    out->article_count = wk_load_le32(raw + k_article_count_at);
    out->cluster_count = wk_load_le32(raw + k_cluster_count_at);
    out->url_ptr_pos = wk_load_le64(raw + k_url_ptr_pos_at);
    out->title_ptr_pos = wk_load_le64(raw + k_title_ptr_pos_at);
    out->cluster_ptr_pos = wk_load_le64(raw + k_cluster_ptr_pos_at);
    out->mime_list_pos = wk_load_le64(raw + k_mime_list_pos_at);
    out->main_page = wk_load_le32(raw + k_main_page_at);
    out->layout_page = wk_load_le32(raw + k_layout_page_at);
    out->checksum_pos = wk_load_le64(raw + k_checksum_pos_at);
}

/* Reads the MIME list at the header's position until its empty string, 256 types, or the end of
** the file; a string cut off by the end of the file is dropped. A usual list is a few short types:
** one read takes it, and the rest of a longer one is read as it comes. */
static void load_mime_types(zim_archive *archive) {
    const uint64_t start = archive->header.mime_list_pos;
    /* Usually right after the header, in the stretch that was read with it. */
    size_t have = 0;
    const unsigned char *window = zim_window_bytes(
        archive, &archive->entries, start, zim_readable_at(archive, start, k_mime_window), &have);
    if (!window) have = 0;
    uint64_t pos = start;
    char type[k_mime_buffer_size];
    while (archive->mime_count < ZIM_MAX_MIME_TYPES) {
        const uint64_t into = pos - start;
        const bool inside = into < have;
        const unsigned char *rest = inside ? window + into : nullptr;
        const size_t rest_len = inside ? have - static_cast<size_t>(into) : 0;
        zim_cstring read = zim_copy_cstring(archive, pos, type, sizeof type, rest, rest_len);
        if (!read.terminated || read.stored == 0) return;
        /* A failed copy leaves its slot null but still counted, keeping later numbers aligned. */
        archive->mime_types[archive->mime_count++] = strdup(type);
        pos = read.next;
    }
}

zim_archive *zim_open(const char *path) { return zim_open_with(path, ZIM_READ_POSITIONED); }

zim_read_strategy zim_reading(const zim_archive *archive) {
    return archive && archive->mapped ? ZIM_READ_MAPPED : ZIM_READ_POSITIONED;
}

zim_archive *zim_open_with(const char *path, zim_read_strategy strategy) {
    if (!path || !*path) {
        set_error(nullptr, "zim_open: empty path");
        return nullptr;
    }
    plat_file *file = plat_file_open(path);
    if (!file) {
        set_error(nullptr, "zim_open: failed to open '%s'", path);
        return nullptr;
    }
    zim_archive *archive = static_cast<zim_archive *>(calloc(1, sizeof(zim_archive)));
    if (!archive) {
        plat_file_close(file);
        set_error(nullptr, "zim_open: out of memory");
        return nullptr;
    }
    archive->file = file;
    archive->file_size = plat_file_size(file);
    archive->site_layout = -1;
    /* Null when the file cannot be mapped: the handle then reads with positioned reads. */
    if (strategy == ZIM_READ_MAPPED) archive->mapped = plat_file_view(file, 0, archive->file_size);

    /* Read with the stretch that follows it, where the MIME list usually lies. */
    const unsigned char *raw_header =
        zim_window_bytes(archive, &archive->entries, 0, ZIM_HEADER_SIZE, nullptr);
    if (!raw_header) {
        set_error(nullptr, "zim_open: failed to read 80-byte header from '%s'", path);
        zim_close(archive);
        return nullptr;
    }
    decode_header(raw_header, &archive->header);
    if (archive->header.magic != ZIM_MAGIC) {
        set_error(nullptr, "zim_open: invalid magic 0x%08X (expected 0x%08X)",
                  static_cast<unsigned>(archive->header.magic), ZIM_MAGIC);
        zim_close(archive);
        return nullptr;
    }
    /* An absent or misplaced MIME list is no failure: every type then reads as the default. */
    if (archive->header.mime_list_pos != 0 && archive->header.mime_list_pos < archive->file_size)
        load_mime_types(archive);
    if (archive->mapped) {
        /* Cheap from memory, and asked by every page answer afterwards. */
        zim_learn_namespace_runs(archive);
        zim_is_site_layout(archive);
    }
    return archive;
}

void zim_close(zim_archive *archive) {
    if (!archive) return;
    plat_file_close(archive->file);
    archive->file = nullptr;
    for (int32_t i = 0; i < archive->mime_count && i < ZIM_MAX_MIME_TYPES; i++)
        free(archive->mime_types[i]);
    for (cluster_cache_slot &slot : archive->cache) {
        free(slot.data);
        slot.data = nullptr;
        slot.kind = 0;
    }
    free(archive);
}

const char *zim_last_error(void) { return s_last_error; }

uint32_t zim_article_count(const zim_archive *archive) {
    return archive ? archive->header.article_count : 0;
}

uint32_t zim_cluster_count(const zim_archive *archive) {
    return archive ? archive->header.cluster_count : 0;
}

uint32_t zim_get_main_page_index(const zim_archive *archive) {
    return archive ? archive->header.main_page : k_no_main_page;
}

const char *zim_get_mimetype(const zim_archive *archive, uint16_t index) {
    if (!archive || index >= static_cast<uint16_t>(archive->mime_count)) return k_default_mime;
    const char *type = archive->mime_types[index];
    return type ? type : k_default_mime;
}
