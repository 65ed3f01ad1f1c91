/*
** zim_internal.h — what the archive reader's own files share and nothing outside archive/ (and
** its tests) may use: the handle's layout, the last-error writers, positioned reads, and the
** steps that several public operations enter directly.
**
** Failures are kept twice: in the handle they happened on (its own last error, which no other
** handle's failure touches) and in the calling thread's last error (zim_last_error). A step that
** sees only a buffer, not the handle, writes the thread's message; its caller hands it on to the
** handle with zim_error_mark and zim_adopt_error.
**
** File positions are 64-bit throughout: every position read from the archive must lie inside the
** file, and a read that would leave it fails like a short read.
*/
#ifndef WIKI_ZIM_INTERNAL_H
#define WIKI_ZIM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "archive/zim_reader.h"
#include "archive/zim_serving.h"
#include "base/wk_bytes.h"
#include "platform/platform.h"

#define ZIM_MAGIC 0x044D495Au
#define ZIM_HEADER_SIZE 80
#define ZIM_MAX_MIME_TYPES 256
#define ZIM_CACHE_SLOTS 8
#define ZIM_LAST_ERROR_SIZE 1024
/* Entries examined by the case-insensitive fallback of URL lookups, and directory indices
** examined by the case-insensitive scan of title search. The fuzz build sets smaller bounds (as
** for the cluster cap below): the same loops, ended sooner, so that a damaged directory costs
** microseconds an input instead of thousands of entry reads under the sanitizers. */
#ifndef ZIM_URL_FALLBACK_SCAN
#define ZIM_URL_FALLBACK_SCAN 10000u
#endif
#ifndef ZIM_CASE_INSENSITIVE_SCAN
#define ZIM_CASE_INSENSITIVE_SCAN 200000u
#endif
/* Redirect hops followed from depth 0 (depths 0 to 8). */
#define ZIM_MAX_REDIRECT_DEPTH 8
/* Bytes of the file a handle keeps from a lookup's last read, for each of its two windows (the
** pointer lists, the directory entries): a positioned read of a page costs about what a read of a
** few bytes costs, and a bisection's later steps land close together, within one window. */
#define ZIM_READ_WINDOW_SIZE 1024u
/* Width in bytes of a URL pointer list slot (a 64-bit file position). */
#define ZIM_URL_SLOT_WIDTH 8u
/* Hard cap on a stored payload and on a decompressed cluster. The fuzz build sets a smaller one:
** a damaged cluster is retried with growing buffers up to the cap, and under the sanitizers each
** large buffer costs milliseconds, which would starve the fuzzer; the logic is the same. */
#ifndef ZIM_CLUSTER_HARD_CAP
#define ZIM_CLUSTER_HARD_CAP 67108864u
#endif

/* The 80 header bytes, decoded field by field from their little-endian form. */
typedef struct zim_header {
    uint32_t magic;
    uint16_t major_version;
    uint16_t minor_version;
    uint8_t uuid[16];
    uint32_t article_count;
    uint32_t cluster_count;
    uint64_t url_ptr_pos;
    uint64_t title_ptr_pos;
    uint64_t cluster_ptr_pos;
    uint64_t mime_list_pos;
    uint32_t main_page;
    uint32_t layout_page;
    uint64_t checksum_pos;
} zim_header;

typedef struct cluster_cache_slot {
    uint32_t cluster_number;
    unsigned char *data; /* owned; the decompressed cluster */
    uint64_t size;
    int32_t kind;        /* 0 empty, 1 four-byte offsets, 2 eight-byte offsets */
    uint32_t last_used;
} cluster_cache_slot;

/* Distinct namespaces a directory is expected to hold at most; a directory with more runs than
** this (a damaged one, whose namespaces are not in order) is not learned at open, and its lookups
** go the way of a positioned handle's. */
#define ZIM_MAX_NAMESPACE_RUNS 32

/* The directory indices [first, end) of one namespace. */
typedef struct zim_namespace_run {
    uint32_t first;
    uint32_t end;
    char ns;
} zim_namespace_run;

/* Directory indices of the first pages a handle keeps for zim_first_pages: a home page lists ten. */
#define ZIM_FIRST_PAGES_KEPT 16

/* A stretch of the file read once and served to the reads that fall inside it. */
typedef struct zim_read_window {
    uint64_t pos;
    uint32_t length; /* 0 when empty */
    unsigned char bytes[ZIM_READ_WINDOW_SIZE];
} zim_read_window;

struct zim_archive {
    plat_file *file;      /* owned */
    /* The whole file in place when the handle reads ZIM_READ_MAPPED (zim_serving.h): every read
    ** is then a copy from it. Null for a positioned handle. */
    const unsigned char *mapped;
    /* The namespace runs of the directory, in directory order, when they were learned at open
    ** (run_count > 0, mapped handles only); lookups then bisect inside their namespace's run. */
    zim_namespace_run runs[ZIM_MAX_NAMESPACE_RUNS];
    uint32_t run_count;
    /* zim_is_site_layout's answer once asked (or learned at open): -1 before. */
    int8_t site_layout;
    /* What zim_first_pages has walked of the first first_pages_limit entries (when
    ** first_pages_known): the indices of the first first_pages_count pages, and the index where
    ** its walk goes on. */
    uint32_t first_pages[ZIM_FIRST_PAGES_KEPT];
    uint32_t first_pages_count;
    uint32_t first_pages_walked;
    uint32_t first_pages_limit;
    uint8_t first_pages_known;
    zim_header header;
    uint64_t file_size;
    char *mime_types[ZIM_MAX_MIME_TYPES];
    int32_t mime_count;
    cluster_cache_slot cache[ZIM_CACHE_SLOTS];
    uint32_t cache_clock;
    /* One bit per namespace byte: set once a lookup has shown that the directory holds no entry
    ** in that namespace (its neighbours in directory order belong to others), so that later
    ** lookups there answer at once. */
    uint8_t absent_namespaces[32];
    /* The stretches of the pointer lists and of the directory that lookups read last. */
    zim_read_window slots;
    zim_read_window entries;
    char last_error[ZIM_LAST_ERROR_SIZE]; /* this handle's last failure; "" before its first */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Records a failure: the formatted message (at most 1023 characters kept) replaces the calling
** thread's last error and, when archive is not null, the handle's. A null archive is for failures
** with no handle (yet) and for steps that work on a buffer alone. */
void set_error(zim_archive *archive, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* The count of failures recorded so far on the calling thread: taken before a step that reports
** only to the thread, for zim_adopt_error after it. */
uint32_t zim_error_mark(void);

/* Copies the calling thread's message into archive's when a failure was recorded on this thread
** since mark; otherwise (the step failed without a message) leaves archive's as it was. */
void zim_adopt_error(zim_archive *archive, uint32_t mark);

/* Copies up to n bytes at pos into buf as the handle reads: from the mapping of a mapped handle,
** else with a positioned read. Returns the count: n, fewer at the end of the file, 0 past it. */
size_t zim_read_at(zim_archive *archive, uint64_t pos, void *buf, size_t n);

/* Reads exactly n bytes at pos as zim_read_at does; 0, or -1 when the range is not wholly inside
** the file. With a positioned handle (below), never through the mapping.
**
** Two ways of reading, chosen by what a step does: a lookup (a bisection step, the entry found, a
** redirect hop, the header) copies the few bytes it needs, since each such read lands somewhere
** else in a large directory, and a page of the mapping costs a page fault when first touched,
** several times a positioned read of a few bytes; a scan over many neighbouring entries, and the
** decoding of a cluster, read in place from the mapping, which is made on their first view. */
int zim_read_exact(zim_archive *archive, uint64_t pos, void *buf, size_t n);

/* Bytes that may be read at pos: up to want, fewer near the end of the file; 0 past it. */
static inline size_t zim_readable_at(const zim_archive *archive, uint64_t pos, size_t want) {
    if (pos >= archive->file_size) return 0;
    const uint64_t left = archive->file_size - pos;
    return left < want ? (size_t)left : want;
}

/* The n bytes at pos (n at most half the window) served through window: from it when they lie
** inside, else after reading the window anew around pos, as much of ZIM_READ_WINDOW_SIZE bytes as
** the file holds. *after (optional) receives the bytes the window holds from pos on, n or more.
** Null, with the window left empty, when the range is not wholly inside the file or cannot be
** read. */
const unsigned char *zim_window_bytes(zim_archive *archive, zim_read_window *window, uint64_t pos,
                                      size_t n, size_t *after);

/* The n bytes at pos where they lie in the mapped file (mapping it on first use); null when the
** file cannot be mapped or the range is not wholly inside it. */
static inline const unsigned char *zim_in_place(zim_archive *archive, uint64_t pos, size_t n) {
    return plat_file_view(archive->file, pos, n);
}

/* The n bytes at pos: in place when the file can be mapped, else copied into scratch (n bytes
** long). Null when the range is not wholly inside the file. For scans. */
static inline const unsigned char *zim_bytes_at(zim_archive *archive, uint64_t pos, size_t n,
                                                void *scratch) {
    const unsigned char *in_place = zim_in_place(archive, pos, n);
    if (in_place) return in_place;
    return zim_read_exact(archive, pos, scratch, n) == 0 ? (const unsigned char *)scratch : NULL;
}


/* Position of slot index of a pointer list at base whose slots are width bytes wide; UINT64_MAX,
** which no file reaches, when the sum does not fit in 64 bits. */
uint64_t zim_list_slot(uint64_t base, uint64_t index, uint32_t width);

/* What zim_read_cstring found. */
typedef struct zim_cstring {
    int terminated; /* 1 when a NUL came before the end of the file */
    size_t stored;  /* bytes kept in buf, at most size - 1 */
    uint64_t next;  /* position just after the NUL (when terminated) */
} zim_cstring;

/* Reads the NUL-terminated string at pos into buf of size bytes (size at least 1): keeps its first
** size - 1 bytes, always terminates buf, and passes over the rest up to its NUL. A string whose NUL
** is not within its first 64 KiB is treated as cut off by the end of the file. In place when the
** file can be mapped, else copied. */
zim_cstring zim_read_cstring(zim_archive *archive, uint64_t pos, char *buf, size_t size);

/* The same with positioned reads only. The have_len bytes at have (may be 0) are the file's bytes
** at pos, already read: they are used before anything more is read. */
zim_cstring zim_copy_cstring(zim_archive *archive, uint64_t pos, char *buf, size_t size,
                             const unsigned char *have, size_t have_len);

/* A stored string seen in place in the mapped file. */
typedef struct zim_span {
    const char *data;
    size_t length;  /* bytes before the NUL, or up to where the search for it stopped */
    int terminated; /* as in zim_cstring */
    uint64_t next;  /* as in zim_cstring */
} zim_span;

/* Finds the string at pos in place, under the rules of zim_read_cstring. 1 when found (whether
** terminated or not), 0 when the file is not mapped and the caller must copy instead. */
int zim_view_cstring(zim_archive *archive, uint64_t pos, zim_span *out);

/* An entry's URL and title exactly as zim_read_entry_by_index keeps them (each cut at 511 bytes;
** an empty title shows the URL), without NUL terminators. */
typedef struct zim_names_view {
    const char *url;
    size_t url_len;
    const char *title;
    size_t title_len;
} zim_names_view;

/* Reads entry index's fixed fields into entry (its URL and title are left alone) and, through
** out_names, where its names begin. 0 or -1, failing where zim_read_entry_by_index fails. */
int zim_read_entry_head(zim_archive *archive, uint32_t index, zim_entry *entry, uint64_t *out_names);

/* Shows the names stored at names: in place when the file is mapped, else copied into entry's url
** and title (which the view then points at). 0, or -1 where zim_read_entry_by_index fails. Lets
** scans and bisections compare names without copying the entries they pass over. */
int zim_view_entry_names(zim_archive *archive, uint64_t names, zim_entry *entry, zim_names_view *out);

/* Both steps above for entry index: its fixed fields in entry, its names in out. 0 or -1. */
int zim_view_entry(zim_archive *archive, uint32_t index, zim_entry *entry, zim_names_view *out);

/* Reads entry index as zim_read_entry_by_index does (same results), for a lookup: with positioned
** reads only, usually two (its pointer, then its fixed part and names at once). 0 or -1. */
int zim_fetch_entry(zim_archive *archive, uint32_t index, zim_entry *entry);

/* Reads the fixed fields of entry index (names left alone) as zim_read_entry_head does, with
** positioned reads only. 0 or -1. */
int zim_fetch_entry_head(zim_archive *archive, uint32_t index, zim_entry *entry);

/* Comparisons of a name of a view with a NUL-terminated key. Case folding is ASCII only
** (wk_ascii_lower), whatever the locale. */
/* <0, 0 or >0 like strcmp of the name against key. */
int zim_name_compare(const char *name, size_t len, const char *key);
/* Like strncmp(name, key, n) for a key of at least n bytes. */
int zim_name_compare_prefix(const char *name, size_t len, const char *key, size_t n);
/* 1 when name equals key ignoring ASCII case. */
int zim_name_equals_nocase(const char *name, size_t len, const char *key);
/* 1 when name begins with the n bytes of prefix ignoring ASCII case. */
int zim_name_starts_nocase(const char *name, size_t len, const char *prefix, size_t n);

/* Where blob blob_number of cluster cluster_number lies in the archive file, when that cluster is
** stored uncompressed: *out_offset is the file position of the blob's first byte, *out_size its
** length. 0, or -1 when the cluster is compressed, its offsets are damaged, or the blob does not
** lie wholly inside the cluster and the file. Reads only the info byte and a few offsets. */
int zim_stored_blob_span(zim_archive *archive, uint32_t cluster_number, uint32_t blob_number,
                         uint64_t *out_offset, uint64_t *out_size);

/* Follows a redirect entry to its final target in place (callers pass depth 0). 0 or -1. */
int zim_resolve_redirect(zim_archive *archive, zim_entry *entry, int depth);

/* 1 when the header names a title pointer list inside the file. */
int zim_has_title_list(const zim_archive *archive);

/* Reads the directory index stored at position `position` of the title pointer list. 0 or -1. */
int zim_read_title_index(zim_archive *archive, uint32_t position, uint32_t *out_index);

/* The directory indices whose URL pointer lies inside the file. A damaged header may declare up
** to 2^32 - 1 entries in a file of a few bytes; no index past these can be read, so a walk over
** the directory stops here instead of trying each of them. */
uint32_t zim_indices_in_file(const zim_archive *archive);

/* The same bound for a walk in title order: positions whose slot lies inside the file, when the
** archive has a title pointer list, never more than zim_indices_in_file. */
uint32_t zim_title_positions_in_file(const zim_archive *archive);

/* The steps of zim_read_blob after its argument checks: cache lookup, cluster reading, extraction.
** The caller has checked that cluster_number is below the cluster count. */
int zim_read_blob_cached(zim_archive *archive, uint32_t cluster_number, uint32_t blob_number,
                         unsigned char **out_data, size_t *out_len);

/* Decompresses a compressed cluster's payload (the bytes after its info byte) held in memory:
** info's low four bits name the codec (4 xz, 5 zstd); stored_span is the cluster's size in the
** file, info byte included, from which the output size is guessed when the stream does not record
** it. The output is bounded by the 64 MiB cap and the xz decoder by its memory limit. On success
** *out_data is a malloc'ed buffer the caller frees and *out_size its length; 0, or -1 with the
** last error telling the damage (any other code: "unsupported compression type"). */
int zim_decompress_cluster(unsigned char info, const unsigned char *payload, size_t size,
                           uint64_t stored_span, unsigned char **out_data, uint64_t *out_size);

/* Cuts blob blob_number out of a decompressed cluster. Same results as zim_read_blob. */
int extract_blob_from_cluster(const unsigned char *data, uint64_t size, int extended,
                              uint32_t blob_number, unsigned char **out_data, size_t *out_len);

/* Asks whether the item at position pos of a sorted pointer list sorts before the key sought:
** nonzero when it does. An item that cannot be read answers 0 (not before). */
typedef int (*zim_sorts_before)(zim_archive *archive, uint32_t pos, const void *key);

/* The one bisection of the reader: the first position in [first, end) whose item does not sort
** before key, or end when every item does. Asks before() about log2(end - first) + 1 positions. */
uint32_t zim_list_lower_bound_in(zim_archive *archive, uint32_t first, uint32_t end,
                                 zim_sorts_before before, const void *key);

/* zim_list_lower_bound_in over [0, count). */
uint32_t zim_list_lower_bound(zim_archive *archive, uint32_t count, zim_sorts_before before,
                              const void *key);

/* The run of namespace ns learned at open: 1 with *out set when the runs are known and ns has one,
** 0 when the runs are known and ns has none, -1 when they are not known (ask the directory). */
int zim_namespace_run_of(const zim_archive *archive, char ns, zim_namespace_run *out);

/* Learns the directory's namespace runs (mapped handles, at open). Leaves run_count 0 when the
** directory is empty, damaged, or holds more than ZIM_MAX_NAMESPACE_RUNS runs. */
void zim_learn_namespace_runs(zim_archive *archive);

/* First directory index whose entry does not sort before (ns, prefix) over strlen(prefix) bytes:
** namespaces compare as unsigned bytes. 0 for an empty archive or a null argument. */
uint32_t url_prefix_lower_bound(zim_archive *archive, char ns, const char *prefix);

/* First title-list position whose title does not sort before prefix over len bytes. */
uint32_t title_prefix_lower_bound(zim_archive *archive, const char *prefix, size_t len);

/* Appends entry to results as a hit when it is a page not already linked and *count < max_results. */
void push_result(zim_archive *archive, search_result *results, int *count, int max_results,
                 const zim_entry *entry);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_ZIM_INTERNAL_H */
