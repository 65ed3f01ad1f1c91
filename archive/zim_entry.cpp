/*
** zim_entry.cpp — directory entries: reading one entry by index, following redirects, and finding
** entries by namespace and URL or by title.
**
** Lookups bisect the pointer lists straight from the file (zim_list_lower_bound, the reader's one
** bisection); between calls the handle keeps only the last stretch read of the pointer lists and
** of the directory. Not here: blob reading (zim_cluster.cpp), prefix
** search and random picks (zim_search.cpp).
*/
#include "archive/zim_internal.h"
#include "archive/zim_serving.h"

#include <string.h>

#include "base/wk_bytes.h"

/* Width of a title pointer list slot. */
static constexpr uint32_t k_title_slot_width = 4;

/* Stored entry layout: an 8-byte head, then either a 4-byte redirect index or 8 bytes of
** cluster and blob numbers, then the URL. */
static constexpr size_t k_entry_head_size = 8;
static constexpr size_t k_redirect_tail_size = 4;
static constexpr size_t k_content_tail_size = 8;

/* Bytes of an entry a lookup asks for at once: the fixed part and the names of most entries. */
static constexpr size_t k_entry_window = 192;

/* How a step reads: in place for a scan over neighbouring entries, by copying for a lookup
** (zim_internal.h, zim_read_exact); a lookup's copies come through the handle's windows. */
enum class reading { in_place, copied };

/* The n bytes of a directory entry at pos, read as how says (scratch holds a copy in place).
** Null outside the file. */
static const unsigned char *bytes_at(zim_archive *archive, uint64_t pos, size_t n, void *scratch,
                                     reading how) {
    if (how == reading::in_place) return zim_bytes_at(archive, pos, n, scratch);
    return zim_window_bytes(archive, &archive->entries, pos, n, nullptr);
}

/* The n bytes (a pointer) at pos of a pointer list, read as how says. Null outside the file. */
static const unsigned char *slot_bytes(zim_archive *archive, uint64_t pos, size_t n, void *scratch,
                                       reading how) {
    if (how == reading::in_place) return zim_bytes_at(archive, pos, n, scratch);
    return zim_window_bytes(archive, &archive->slots, pos, n, nullptr);
}

/* The directory index at position `position` of the title pointer list. 0 or -1. */
static int title_index_at(zim_archive *archive, uint32_t position, uint32_t *out_index, reading how) {
    uint64_t slot = zim_list_slot(archive->header.title_ptr_pos, position, k_title_slot_width);
    unsigned char scratch[k_title_slot_width];
    const unsigned char *raw = slot_bytes(archive, slot, sizeof scratch, scratch, how);
    if (!raw) return -1;
    *out_index = wk_load_le32(raw);
    return 0;
}

/* The file position of entry index, read from the URL pointer list; 0 or -1. */
static int entry_position(zim_archive *archive, uint32_t index, uint64_t *out_pos, reading how) {
    uint64_t slot = zim_list_slot(archive->header.url_ptr_pos, index, ZIM_URL_SLOT_WIDTH);
    unsigned char scratch[ZIM_URL_SLOT_WIDTH];
    const unsigned char *raw = slot_bytes(archive, slot, sizeof scratch, scratch, how);
    if (!raw) return -1;
    uint64_t pos = wk_load_le64(raw);
    if (pos >= archive->file_size) return -1;
    *out_pos = pos;
    return 0;
}

/* Decodes the fixed part of the entry at pos (head plus redirect index or cluster and blob) from
** the want bytes at fixed and returns, through out_names, where its URL begins. The numbers the
** entry's kind does not use are zero. 0 or -1 (fewer bytes than the entry's kind needs). */
static int decode_entry_fixed_part(const unsigned char *fixed, size_t want, uint64_t pos,
                                   zim_entry *entry, uint64_t *out_names) {
    if (want < k_entry_head_size) return -1;
    entry->cluster_number = 0;
    entry->blob_number = 0;
    entry->redirect_index = 0;
    entry->mimetype = wk_load_le16(fixed);
    entry->parameter_len = fixed[2];
    entry->namespace_ = static_cast<char>(fixed[3]);
    entry->revision = wk_load_le32(fixed + 4);
    const unsigned char *tail = fixed + k_entry_head_size;
    if (entry->mimetype == ZIM_REDIRECT_MIME) {
        if (want < k_entry_head_size + k_redirect_tail_size) return -1;
        entry->redirect_index = wk_load_le32(tail);
        *out_names = pos + k_entry_head_size + k_redirect_tail_size;
    } else {
        if (want < k_entry_head_size + k_content_tail_size) return -1;
        entry->cluster_number = wk_load_le32(tail);
        entry->blob_number = wk_load_le32(tail + 4);
        *out_names = pos + k_entry_head_size + k_content_tail_size;
    }
    return 0;
}

/* Reads and decodes the fixed part of the entry at pos. 0 or -1. */
static int read_entry_fixed_part(zim_archive *archive, uint64_t pos, zim_entry *entry,
                                 uint64_t *out_names, reading how) {
    /* One read takes the head and the longer of the two tails; near the end of the file fewer
    ** bytes may be there, and only the bytes the entry's kind needs must be. */
    unsigned char scratch[k_entry_head_size + k_content_tail_size];
    const size_t want = zim_readable_at(archive, pos, sizeof scratch);
    if (want < k_entry_head_size) return -1;
    const unsigned char *fixed = bytes_at(archive, pos, want, scratch, how);
    if (!fixed) return -1;
    return decode_entry_fixed_part(fixed, want, pos, entry, out_names);
}

/* The end of an entry read once its URL is in (terminated) and its title was read: fails when
** the file ended while the title was still being stored, not while its overlong tail was being
** passed over; an empty title shows the URL. 0 or -1. */
static int names_accepted(zim_entry *entry, const zim_cstring &title) {
    if (!title.terminated && title.stored < sizeof entry->title - 1) return -1;
    if (entry->title[0] == '\0') wk_strlcpy(entry->title, entry->url, sizeof entry->title);
    return 0;
}

/* Reads the URL and title that follow the fixed part. An overlong name keeps its first 511
** bytes. The end of the file inside the URL fails; inside the title it fails only while the
** title is still being stored, not while its overlong tail is being passed over. 0 or -1. */
static int read_entry_names(zim_archive *archive, uint64_t pos, zim_entry *entry) {
    zim_cstring url = zim_read_cstring(archive, pos, entry->url, sizeof entry->url);
    if (!url.terminated) return -1;
    zim_cstring title = zim_read_cstring(archive, url.next, entry->title, sizeof entry->title);
    return names_accepted(entry, title);
}

int zim_read_entry_head(zim_archive *archive, uint32_t index, zim_entry *entry, uint64_t *out_names) {
    if (!archive || !entry || !out_names || index >= archive->header.article_count) return -1;
    uint64_t pos = 0;
    if (entry_position(archive, index, &pos, reading::in_place) != 0) return -1;
    return read_entry_fixed_part(archive, pos, entry, out_names, reading::in_place);
}

int zim_fetch_entry_head(zim_archive *archive, uint32_t index, zim_entry *entry) {
    if (!archive || !entry || index >= archive->header.article_count) return -1;
    uint64_t pos = 0;
    uint64_t names = 0;
    if (entry_position(archive, index, &pos, reading::copied) != 0) return -1;
    return read_entry_fixed_part(archive, pos, entry, &names, reading::copied);
}

/* The bytes of entry index as a lookup reads them, through the handle's directory window: its
** fixed part and most names, *have bytes from *pos (where it lies) to the window's end. Null when
** the entry's pointer or head cannot be read. */
static const unsigned char *entry_in_window(zim_archive *archive, uint32_t index, uint64_t *pos,
                                            size_t *have) {
    if (index >= archive->header.article_count ||
        entry_position(archive, index, pos, reading::copied) != 0)
        return nullptr;
    const size_t want = zim_readable_at(archive, *pos, k_entry_window);
    if (want < k_entry_head_size) return nullptr;
    return zim_window_bytes(archive, &archive->entries, *pos, want, have);
}

int zim_fetch_entry(zim_archive *archive, uint32_t index, zim_entry *entry) {
    if (!archive || !entry) return -1;
    /* The fixed part and the names in one read; names that run past it are read on. */
    uint64_t pos = 0;
    size_t have = 0;
    const unsigned char *window = entry_in_window(archive, index, &pos, &have);
    if (!window) return -1;
    uint64_t names = 0;
    if (decode_entry_fixed_part(window, have, pos, entry, &names) != 0) return -1;
    const size_t url_at = static_cast<size_t>(names - pos);
    zim_cstring url = zim_copy_cstring(archive, names, entry->url, sizeof entry->url,
                                       window + url_at, have - url_at);
    if (!url.terminated) return -1;
    const bool title_inside = url.next - pos < have;
    const size_t title_at = title_inside ? static_cast<size_t>(url.next - pos) : have;
    zim_cstring title = zim_copy_cstring(archive, url.next, entry->title, sizeof entry->title,
                                         title_inside ? window + title_at : nullptr,
                                         have - title_at);
    return names_accepted(entry, title);
}

int zim_read_entry_by_index(zim_archive *archive, uint32_t index, zim_entry *entry) {
    uint64_t names = 0;
    if (zim_read_entry_head(archive, index, entry, &names) != 0) return -1;
    /* Parameter data follows the title; nothing reads it. */
    return read_entry_names(archive, names, entry);
}

/* A name found in place, cut where the entry record would cut it. */
static size_t kept_length(size_t length) {
    return length < ZIM_NAME_SIZE - 1 ? length : ZIM_NAME_SIZE - 1;
}

/* The view of names found in place, of their full lengths: each cut as the entry record cuts it,
** and an empty title showing the URL. */
static zim_names_view names_view_of(const char *url, size_t url_len, const char *title,
                                    size_t title_len) {
    zim_names_view view = {url, kept_length(url_len), title, kept_length(title_len)};
    if (view.title_len == 0) {
        view.title = view.url;
        view.title_len = view.url_len;
    }
    return view;
}

int zim_view_entry_names(zim_archive *archive, uint64_t names, zim_entry *entry, zim_names_view *out) {
    if (!archive || !entry || !out) return -1;
    if (!zim_in_place(archive, 0, 0)) {
        /* Not mapped: copy them, and show the copies. */
        if (read_entry_names(archive, names, entry) != 0) return -1;
        *out = {entry->url, strlen(entry->url), entry->title, strlen(entry->title)};
        return 0;
    }
    /* The same rules as read_entry_names, on the names where they lie. */
    zim_span url, title;
    if (!zim_view_cstring(archive, names, &url) || !url.terminated) return -1;
    if (!zim_view_cstring(archive, url.next, &title)) return -1;
    if (!title.terminated && title.length < ZIM_NAME_SIZE - 1) return -1;
    *out = names_view_of(url.data, url.length, title.data, title.length);
    return 0;
}

int zim_view_entry(zim_archive *archive, uint32_t index, zim_entry *entry, zim_names_view *out) {
    uint64_t names = 0;
    if (zim_read_entry_head(archive, index, entry, &names) != 0) return -1;
    return zim_view_entry_names(archive, names, entry, out);
}

int zim_name_compare(const char *name, size_t len, const char *key) {
    for (size_t i = 0; i < len; i++) {
        const unsigned char a = static_cast<unsigned char>(name[i]);
        const unsigned char b = static_cast<unsigned char>(key[i]);
        if (a != b) return a < b ? -1 : 1; /* also when key ends here (b is its NUL) */
    }
    return key[len] == '\0' ? 0 : -1;
}

int zim_name_compare_prefix(const char *name, size_t len, const char *key, size_t n) {
    const size_t common = len < n ? len : n;
    for (size_t i = 0; i < common; i++) {
        const unsigned char a = static_cast<unsigned char>(name[i]);
        const unsigned char b = static_cast<unsigned char>(key[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    /* A name shorter than n ends before the key does (unless the key ends there too). */
    return len < n && key[len] != '\0' ? -1 : 0;
}

int zim_name_equals_nocase(const char *name, size_t len, const char *key) {
    for (size_t i = 0; i < len; i++)
        if (key[i] == '\0' || wk_ascii_lower(name[i]) != wk_ascii_lower(key[i])) return 0;
    return key[len] == '\0';
}

int zim_name_starts_nocase(const char *name, size_t len, const char *prefix, size_t n) {
    return len >= n && wk_ascii_equal_nocase(name, prefix, n);
}

/* Out of line: its copy of each hop needs room on the stack only when a redirect is followed. */
[[gnu::noinline]] int zim_resolve_redirect(zim_archive *archive, zim_entry *entry, int depth) {
    if (!archive || !entry) return -1;
    for (;;) {
        zim_entry target;
        if (zim_fetch_entry(archive, entry->redirect_index, &target) != 0) return -1;
        *entry = target;
        if (entry->mimetype != ZIM_REDIRECT_MIME) return 0;
        /* Bounds every chain, cycles included; entry keeps the last redirect read. */
        if (depth >= ZIM_MAX_REDIRECT_DEPTH) return -1;
        depth++;
    }
}

/* Hands a found entry to the caller, following it when it is a redirect. 0 or -1. */
static int deliver_found(zim_archive *archive, const zim_entry *found, zim_entry *out) {
    *out = *found;
    if (out->mimetype == ZIM_REDIRECT_MIME) return zim_resolve_redirect(archive, out, 0);
    return 0;
}

/* The lookup key without one leading '/' and without a leading "ns/" of the requested
** namespace. */
static const char *normalise_url_key(const char *url, char ns) {
    if (url[0] == '/') url++;
    if (url[0] != '\0' && url[0] == ns && url[1] == '/') url += 2;
    return url;
}

uint32_t zim_list_lower_bound(zim_archive *archive, uint32_t count, zim_sorts_before before,
                              const void *key) {
    return zim_list_lower_bound_in(archive, 0, count, before, key);
}

uint32_t zim_list_lower_bound_in(zim_archive *archive, uint32_t first, uint32_t end,
                                 zim_sorts_before before, const void *key) {
    uint32_t lo = first;
    uint32_t hi = end;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (before(archive, mid, key))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

/* The key of the URL order: a namespace and the first len bytes of a URL. */
struct url_key {
    char ns;
    const char *prefix;
    size_t len;
};

/* The namespace and names of the entry at directory index where they lie in the handle's
** directory window: true when its fixed part and both names, NULs included, are inside the
** window, and then they are what zim_fetch_entry would keep (each cut at 511 bytes; an empty
** title shows the URL), valid until the next read through the window. False otherwise, for
** whatever reason: zim_fetch_entry then reads the entry and decides. A bisection step needs no
** copy of the entry this way, and no room for one on the stack. */
static bool names_in_window(zim_archive *archive, uint32_t index, char *ns, zim_names_view *out) {
    uint64_t pos = 0;
    size_t have = 0;
    const unsigned char *bytes = entry_in_window(archive, index, &pos, &have);
    if (!bytes) return false;
    const bool redirect = wk_load_le16(bytes) == ZIM_REDIRECT_MIME;
    const size_t url_at =
        k_entry_head_size + (redirect ? k_redirect_tail_size : k_content_tail_size);
    if (have <= url_at) return false;
    const char *url = reinterpret_cast<const char *>(bytes + url_at);
    const char *url_end = static_cast<const char *>(memchr(url, '\0', have - url_at));
    if (!url_end) return false;
    const char *title = url_end + 1;
    const size_t title_room = have - url_at - static_cast<size_t>(title - url);
    const char *title_end = static_cast<const char *>(memchr(title, '\0', title_room));
    if (!title_end) return false;
    *ns = static_cast<char>(bytes[3]);
    *out = names_view_of(url, static_cast<size_t>(url_end - url), title,
                         static_cast<size_t>(title_end - title));
    return true;
}

/* Whether (ns, url of len bytes) sorts before k. */
static int url_order_before(char ns, const char *url, size_t len, const url_key &k) {
    const unsigned char have = static_cast<unsigned char>(ns);
    const unsigned char want = static_cast<unsigned char>(k.ns);
    if (have != want) return have < want;
    return zim_name_compare_prefix(url, len, k.prefix, k.len) < 0;
}

/* url_sorts_before for an entry whose names are not wholly in the window: read as a copy. Kept
** out of line, so that the copy's room on the stack is taken only when needed. */
[[gnu::noinline]] static int url_sorts_before_copied(zim_archive *archive, uint32_t pos,
                                                     const url_key &k) {
    zim_entry entry;
    if (zim_fetch_entry(archive, pos, &entry) != 0) return 0;
    return url_order_before(entry.namespace_, entry.url, strlen(entry.url), k);
}

/* zim_sorts_before for the URL pointer list; pos is a directory index. An entry that cannot be
** read does not sort before. */
static int url_sorts_before(zim_archive *archive, uint32_t pos, const void *key) {
    const url_key &k = *static_cast<const url_key *>(key);
    char ns = 0;
    zim_names_view names;
    if (!names_in_window(archive, pos, &ns, &names)) return url_sorts_before_copied(archive, pos, k);
    return url_order_before(ns, names.url, names.url_len, k);
}

/* The key of the title order: the first len bytes of a title. */
struct title_key {
    const char *prefix;
    size_t len;
};

/* title_sorts_before for an entry whose names are not wholly in the window, as
** url_sorts_before_copied. */
[[gnu::noinline]] static int title_sorts_before_copied(zim_archive *archive, uint32_t index,
                                                       const title_key &k) {
    zim_entry entry;
    if (zim_fetch_entry(archive, index, &entry) != 0) return 0;
    return zim_name_compare_prefix(entry.title, strlen(entry.title), k.prefix, k.len) < 0;
}

/* zim_sorts_before for the title pointer list; pos is a title-list position. */
static int title_sorts_before(zim_archive *archive, uint32_t pos, const void *key) {
    const title_key &k = *static_cast<const title_key *>(key);
    uint32_t index = 0;
    if (title_index_at(archive, pos, &index, reading::copied) != 0) return 0;
    char ns = 0;
    zim_names_view names;
    if (!names_in_window(archive, index, &ns, &names))
        return title_sorts_before_copied(archive, index, k);
    return zim_name_compare_prefix(names.title, names.title_len, k.prefix, k.len) < 0;
}

uint32_t url_prefix_lower_bound(zim_archive *archive, char ns, const char *prefix) {
    if (!archive || !prefix) return 0;
    const url_key key = {ns, prefix, strlen(prefix)};
    /* With the runs learned at open, only the run of ns is bisected; without one, the bound is
    ** where the next namespace's run begins. */
    const unsigned char want = static_cast<unsigned char>(ns);
    for (uint32_t i = 0; i < archive->run_count; ++i) {
        const zim_namespace_run &run = archive->runs[i];
        if (static_cast<unsigned char>(run.ns) > want) return run.first;
        if (run.ns == ns)
            return zim_list_lower_bound_in(archive, run.first, run.end, url_sorts_before, &key);
    }
    if (archive->run_count > 0) return archive->header.article_count;
    return zim_list_lower_bound(archive, archive->header.article_count, url_sorts_before, &key);
}

uint32_t title_prefix_lower_bound(zim_archive *archive, const char *prefix, size_t len) {
    if (!archive || !prefix) return 0;
    const title_key key = {prefix, len};
    return zim_list_lower_bound(archive, archive->header.article_count, title_sorts_before, &key);
}

/* Whether a lookup has shown that no entry lies in namespace ns. */
static bool namespace_known_absent(const zim_archive *archive, char ns) {
    const unsigned char n = static_cast<unsigned char>(ns);
    return (archive->absent_namespaces[n / 8] >> (n % 8)) & 1u;
}

/* Called when (ns, key) was not found and index is its lower bound, at holding the entry there
** (null when index is the entry count): when neither that entry nor the one before it is in ns,
** no entry is (the directory is ordered by namespace first), which is noted for later lookups.
** Nothing is noted when the entry before cannot be read. Out of line, as url_sorts_before_copied:
** a found entry never needs the room of its copy. */
[[gnu::noinline]] static void note_if_namespace_absent(zim_archive *archive, char ns, uint32_t index,
                                     const zim_entry *at) {
    if (at && at->namespace_ == ns) return;
    zim_entry before;
    if (index > 0 && (zim_fetch_entry_head(archive, index - 1, &before) != 0 ||
                      before.namespace_ == ns))
        return;
    const unsigned char n = static_cast<unsigned char>(ns);
    archive->absent_namespaces[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
}

/* Finds (ns, key) in the URL pointer list. 1 when found (in *found), 0 when absent or when the
** entry there cannot be read. An entry sorts before (ns, key) exactly when it sorts before it
** over strlen(key) bytes, so the prefix bound is also the exact one. */
static int bisect_url(zim_archive *archive, char ns, const char *key, zim_entry *found) {
    /* A handle that learned its namespace runs at open bisects only the run of ns, and answers
    ** at once for a namespace without one. */
    zim_namespace_run run;
    if (zim_namespace_run_of(archive, ns, &run) == 0 || namespace_known_absent(archive, ns)) return 0;
    const uint32_t index = url_prefix_lower_bound(archive, ns, key);
    const bool inside = index < archive->header.article_count;
    if (inside) {
        if (zim_fetch_entry(archive, index, found) != 0) return 0;
        if (found->namespace_ == ns && strcmp(found->url, key) == 0) return 1;
    }
    if (archive->run_count == 0) note_if_namespace_absent(archive, ns, index, inside ? found : nullptr);
    return 0;
}

/* The key of the namespace order alone: entries of a smaller namespace sort before it, and with
** or_equal also those of the namespace itself. */
struct namespace_key {
    unsigned char ns;
    int or_equal;
};

/* zim_sorts_before for the namespace order; reads the fixed part only. An unreadable entry
** answers so that the run it bounds grows: not before for the run's start, before for its end. */
static int namespace_sorts_before(zim_archive *archive, uint32_t pos, const void *key) {
    const namespace_key &k = *static_cast<const namespace_key *>(key);
    zim_entry entry;
    if (zim_fetch_entry_head(archive, pos, &entry) != 0) return k.or_equal;
    const unsigned char have = static_cast<unsigned char>(entry.namespace_);
    return have < k.ns || (k.or_equal && have == k.ns);
}

/* The indices [*first, *limit) of the entries of ns among the first ZIM_URL_FALLBACK_SCAN of the
** directory: from the runs learned at open, else by two bisections. False when ns has none. */
static bool scan_run_bounds(zim_archive *archive, char ns, uint32_t *first, uint32_t *limit) {
    uint32_t bound = archive->header.article_count;
    if (bound > ZIM_URL_FALLBACK_SCAN) bound = ZIM_URL_FALLBACK_SCAN;
    zim_namespace_run run;
    const int learned = zim_namespace_run_of(archive, ns, &run);
    if (learned == 0) return false;
    if (learned > 0) {
        *first = run.first;
        *limit = run.end < bound ? run.end : bound;
        return *first < *limit;
    }
    const unsigned char want = static_cast<unsigned char>(ns);
    const namespace_key run_start = {want, 0};
    const namespace_key run_end = {want, 1};
    *first = zim_list_lower_bound(archive, bound, namespace_sorts_before, &run_start);
    *limit = zim_list_lower_bound(archive, bound, namespace_sorts_before, &run_end);
    return *first < *limit;
}

int zim_namespace_run_of(const zim_archive *archive, char ns, zim_namespace_run *out) {
    if (!archive || archive->run_count == 0) return -1;
    for (uint32_t i = 0; i < archive->run_count; ++i) {
        if (archive->runs[i].ns == ns) {
            *out = archive->runs[i];
            return 1;
        }
    }
    return 0;
}

void zim_learn_namespace_runs(zim_archive *archive) {
    archive->run_count = 0;
    const uint32_t count = zim_indices_in_file(archive);
    if (count == 0 || count != archive->header.article_count) return;
    uint32_t learned = 0;
    for (uint32_t first = 0; first < count;) {
        zim_entry head;
        if (learned == ZIM_MAX_NAMESPACE_RUNS || zim_fetch_entry_head(archive, first, &head) != 0)
            return; /* damaged or unusual: lookups ask the directory instead */
        const namespace_key end_of_run = {static_cast<unsigned char>(head.namespace_), 1};
        /* Entry first sorts before the end of its own run, so the run is never empty. */
        const uint32_t end =
            zim_list_lower_bound_in(archive, first, count, namespace_sorts_before, &end_of_run);
        /* The bisection takes an unreadable entry, or one out of order, for part of the run:
        ** the run's last entry must be readable and in it, or nothing is learned. */
        zim_entry last;
        if (zim_fetch_entry_head(archive, end - 1, &last) != 0 || last.namespace_ != head.namespace_)
            return;
        for (uint32_t i = 0; i < learned; ++i)
            if (archive->runs[i].ns == head.namespace_) return; /* out of order: damaged */
        archive->runs[learned++] = {first, end, head.namespace_};
        first = end;
    }
    archive->run_count = learned;
}

/* Scans the first entries of the archive for one in ns whose URL or title equals key ignoring
** ASCII case. 1 when found (in *found), else 0. The directory is ordered by namespace first, so
** the entries of ns among the first indices are one run; its ends are found by bisection and
** only the run is read. (An archive in the older layout has no entry in 'C', where every lookup
** starts: the run is empty, instead of 10,000 entries of other namespaces read one by one.) Out
** of line: a lookup that the bisection answers never needs its room on the stack. */
[[gnu::noinline]] static int scan_url_ignoring_case(zim_archive *archive, char ns, const char *key,
                                                    zim_entry *found) {
    if (namespace_known_absent(archive, ns)) return 0;
    uint32_t first = 0;
    uint32_t limit = 0;
    if (!scan_run_bounds(archive, ns, &first, &limit)) return 0;
    zim_names_view names;
    for (uint32_t i = first; i < limit; i++) {
        /* The namespace is known from the fixed part: entries of other namespaces are passed
        ** over without looking at their names (an unreadable one would be passed over anyway). */
        uint64_t at = 0;
        if (zim_read_entry_head(archive, i, found, &at) != 0 || found->namespace_ != ns) continue;
        if (zim_view_entry_names(archive, at, found, &names) != 0) continue;
        if (zim_name_equals_nocase(names.url, names.url_len, key) ||
            zim_name_equals_nocase(names.title, names.title_len, key))
            return zim_read_entry_by_index(archive, i, found) == 0;
    }
    return 0;
}

int zim_find_by_url(zim_archive *archive, char ns, const char *url, zim_entry *entry) {
    if (!archive || !url || !entry || archive->header.article_count == 0) return -1;
    const char *key = normalise_url_key(url, ns);
    zim_entry found;
    if (bisect_url(archive, ns, key, &found) || scan_url_ignoring_case(archive, ns, key, &found))
        return deliver_found(archive, &found, entry);
    return -1;
}

int zim_find_exact_url(zim_archive *archive, char ns, const char *url, zim_entry *entry) {
    if (!archive || !url || !entry || archive->header.article_count == 0) return -1;
    const char *key = normalise_url_key(url, ns);
    zim_entry found;
    return bisect_url(archive, ns, key, &found) ? deliver_found(archive, &found, entry) : -1;
}

int zim_has_title_list(const zim_archive *archive) {
    if (!archive) return 0;
    uint64_t pos = archive->header.title_ptr_pos;
    return pos != 0 && pos != UINT64_MAX && pos < archive->file_size;
}

int zim_read_title_index(zim_archive *archive, uint32_t position, uint32_t *out_index) {
    if (!archive || !out_index) return -1;
    return title_index_at(archive, position, out_index, reading::in_place);
}

uint32_t zim_indices_in_file(const zim_archive *archive) {
    const uint64_t declared = archive->header.article_count;
    const uint64_t base = archive->header.url_ptr_pos;
    if (base >= archive->file_size) return 0;
    const uint64_t slots = (archive->file_size - base) / ZIM_URL_SLOT_WIDTH;
    return static_cast<uint32_t>(slots < declared ? slots : declared);
}

uint32_t zim_title_positions_in_file(const zim_archive *archive) {
    const uint32_t indices = zim_indices_in_file(archive);
    if (!zim_has_title_list(archive)) return indices;
    const uint64_t slots = (archive->file_size - archive->header.title_ptr_pos) / k_title_slot_width;
    return static_cast<uint32_t>(slots < indices ? slots : indices);
}

/* Finds title in the title pointer list: the first entry in title order that bears it. 1 when
** found (in *found), 0 when absent or when the slot or entry there cannot be read. */
static int bisect_title(zim_archive *archive, const char *title, zim_entry *found) {
    const uint32_t pos = title_prefix_lower_bound(archive, title, strlen(title));
    uint32_t index = 0;
    if (pos >= archive->header.article_count) return 0;
    if (title_index_at(archive, pos, &index, reading::copied) != 0) return 0;
    if (zim_fetch_entry(archive, index, found) != 0) return 0;
    return strcmp(found->title, title) == 0;
}

int zim_find_by_title(zim_archive *archive, const char *title, zim_entry *entry) {
    if (!archive || !title || !entry || archive->header.article_count == 0) return -1;
    if (zim_has_title_list(archive)) {
        zim_entry found;
        /* Titles span namespaces: the first exact match wins, whatever its namespace. */
        if (bisect_title(archive, title, &found)) return deliver_found(archive, &found, entry);
    }
    if (zim_find_by_url(archive, 'C', title, entry) == 0) return 0;
    return zim_find_by_url(archive, 'A', title, entry);
}
