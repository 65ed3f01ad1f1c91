/*
** zim_entry.cpp — directory entries: reading one entry by index, following redirects, and finding
** entries by namespace and URL or by title.
**
** Lookups bisect the pointer lists straight from the file; nothing is cached between calls. Not
** here: blob reading (zim_cluster.cpp), prefix search and random picks (zim_search.cpp).
*/
#include "archive/zim_internal.h"
#include "archive/zim_serving.h"

#include <string.h>

#include "base/wk_bytes.h"

/* Width of a URL pointer list slot and of a title pointer list slot. */
static constexpr uint32_t k_title_slot_width = 4;

/* Stored entry layout: an 8-byte head, then either a 4-byte redirect index or 8 bytes of
** cluster and blob numbers, then the URL. */
static constexpr size_t k_entry_head_size = 8;
static constexpr size_t k_redirect_tail_size = 4;
static constexpr size_t k_content_tail_size = 8;

static uint16_t load_le16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

static uint32_t load_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static uint64_t load_le64(const unsigned char *p) {
    return static_cast<uint64_t>(load_le32(p)) | (static_cast<uint64_t>(load_le32(p + 4)) << 32);
}

/* The file position of entry index, read from the URL pointer list; 0 or -1. */
static int entry_position(zim_archive *archive, uint32_t index, uint64_t *out_pos) {
    uint64_t slot = zim_list_slot(archive->header.url_ptr_pos, index, ZIM_URL_SLOT_WIDTH);
    unsigned char scratch[ZIM_URL_SLOT_WIDTH];
    const unsigned char *raw = zim_bytes_at(archive, slot, sizeof scratch, scratch);
    if (!raw) return -1;
    uint64_t pos = load_le64(raw);
    if (pos >= archive->file_size) return -1;
    *out_pos = pos;
    return 0;
}

/* Reads the fixed part of the entry at pos (head plus redirect index or cluster and blob) and
** returns, through out_names, where its URL begins. The numbers the entry's kind does not use
** are zero. 0 or -1. */
static int read_entry_fixed_part(zim_archive *archive, uint64_t pos, zim_entry *entry,
                                 uint64_t *out_names) {
    /* One read takes the head and the longer of the two tails; near the end of the file fewer
    ** bytes may be there, and only the bytes the entry's kind needs must be. */
    unsigned char scratch[k_entry_head_size + k_content_tail_size];
    if (pos >= archive->file_size) return -1;
    uint64_t left = archive->file_size - pos;
    size_t want = left < sizeof scratch ? static_cast<size_t>(left) : sizeof scratch;
    if (want < k_entry_head_size) return -1;
    const unsigned char *fixed = zim_bytes_at(archive, pos, want, scratch);
    if (!fixed) return -1;
    entry->cluster_number = 0;
    entry->blob_number = 0;
    entry->redirect_index = 0;
    entry->mimetype = load_le16(fixed);
    entry->parameter_len = fixed[2];
    entry->namespace_ = static_cast<char>(fixed[3]);
    entry->revision = load_le32(fixed + 4);
    const unsigned char *tail = fixed + k_entry_head_size;
    if (entry->mimetype == ZIM_REDIRECT_MIME) {
        if (want < k_entry_head_size + k_redirect_tail_size) return -1;
        entry->redirect_index = load_le32(tail);
        *out_names = pos + k_entry_head_size + k_redirect_tail_size;
    } else {
        if (want < k_entry_head_size + k_content_tail_size) return -1;
        entry->cluster_number = load_le32(tail);
        entry->blob_number = load_le32(tail + 4);
        *out_names = pos + k_entry_head_size + k_content_tail_size;
    }
    return 0;
}

/* Reads the URL and title that follow the fixed part. An overlong name keeps its first 511
** bytes. The end of the file inside the URL fails; inside the title it fails only while the
** title is still being stored, not while its overlong tail is being passed over. 0 or -1. */
static int read_entry_names(zim_archive *archive, uint64_t pos, zim_entry *entry) {
    zim_cstring url = zim_read_cstring(archive, pos, entry->url, sizeof entry->url);
    if (!url.terminated) return -1;
    zim_cstring title = zim_read_cstring(archive, url.next, entry->title, sizeof entry->title);
    if (!title.terminated && title.stored < sizeof entry->title - 1) return -1;
    if (entry->title[0] == '\0') wk_strlcpy(entry->title, entry->url, sizeof entry->title);
    return 0;
}

int zim_read_entry_head(zim_archive *archive, uint32_t index, zim_entry *entry, uint64_t *out_names) {
    if (!archive || !entry || !out_names || index >= archive->header.article_count) return -1;
    uint64_t pos = 0;
    if (entry_position(archive, index, &pos) != 0) return -1;
    return read_entry_fixed_part(archive, pos, entry, out_names);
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

int zim_view_entry_names(zim_archive *archive, uint64_t names, zim_entry *entry, zim_names_view *out) {
    if (!archive || !entry || !out) return -1;
    if (!archive->image) {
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
    out->url = url.data;
    out->url_len = kept_length(url.length);
    out->title = title.data;
    out->title_len = kept_length(title.length);
    if (out->title_len == 0) {
        out->title = out->url;
        out->title_len = out->url_len;
    }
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
        if (key[i] == '\0' || zim_ascii_lower(name[i]) != zim_ascii_lower(key[i])) return 0;
    return key[len] == '\0';
}

int zim_name_starts_nocase(const char *name, size_t len, const char *prefix, size_t n) {
    if (len < n) return 0;
    for (size_t i = 0; i < n; i++)
        if (zim_ascii_lower(name[i]) != zim_ascii_lower(prefix[i])) return 0;
    return 1;
}

int zim_resolve_redirect(zim_archive *archive, zim_entry *entry, int depth) {
    if (!archive || !entry) return -1;
    for (;;) {
        zim_entry target;
        if (zim_read_entry_by_index(archive, entry->redirect_index, &target) != 0) return -1;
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

/* <0, 0 or >0 as an entry of namespace have named url sorts before, at or after (ns, key) in the
** URL pointer list. */
static int compare_entry_to_key(char have, const zim_names_view &names, char ns, const char *key) {
    if (have != ns) return static_cast<unsigned char>(have) < static_cast<unsigned char>(ns) ? -1 : 1;
    return zim_name_compare(names.url, names.url_len, key);
}

/* Bisects the URL pointer list for (ns, key). 1 when found (in *found), 0 when absent or when an
** entry on the way cannot be read. Names are compared where they lie; only the entry found is
** copied. */
static int bisect_url(zim_archive *archive, char ns, const char *key, zim_entry *found) {
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(archive->header.article_count) - 1;
    zim_names_view names;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        const uint32_t index = static_cast<uint32_t>(mid);
        if (zim_view_entry(archive, index, found, &names) != 0) return 0;
        int order = compare_entry_to_key(found->namespace_, names, ns, key);
        if (order == 0) return zim_read_entry_by_index(archive, index, found) == 0;
        if (order < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

/* Scans the first entries of the archive for one in ns whose URL or title equals key ignoring
** ASCII case. 1 when found (in *found), else 0. */
static int scan_url_ignoring_case(zim_archive *archive, char ns, const char *key, zim_entry *found) {
    uint32_t limit = archive->header.article_count;
    if (limit > ZIM_URL_FALLBACK_SCAN) limit = ZIM_URL_FALLBACK_SCAN;
    zim_names_view names;
    for (uint32_t i = 0; i < limit; i++) {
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

int zim_find_url_exact(zim_archive *archive, char ns, const char *url, zim_entry *entry) {
    if (!archive || !url || !entry || archive->header.article_count == 0) return -1;
    zim_entry found;
    if (bisect_url(archive, ns, url, &found)) return deliver_found(archive, &found, entry);
    return -1;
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
    uint64_t slot = zim_list_slot(archive->header.title_ptr_pos, position, k_title_slot_width);
    unsigned char scratch[k_title_slot_width];
    const unsigned char *raw = zim_bytes_at(archive, slot, sizeof scratch, scratch);
    if (!raw) return -1;
    *out_index = load_le32(raw);
    return 0;
}

/* Bisects the title pointer list for title. 1 when found (in *found), 0 when absent or when a
** slot or entry on the way cannot be read. */
static int bisect_title(zim_archive *archive, const char *title, zim_entry *found) {
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(archive->header.article_count) - 1;
    zim_names_view names;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        uint32_t index = 0;
        if (zim_read_title_index(archive, static_cast<uint32_t>(mid), &index) != 0) return 0;
        if (zim_view_entry(archive, index, found, &names) != 0) return 0;
        int order = zim_name_compare(names.title, names.title_len, title);
        if (order == 0) return zim_read_entry_by_index(archive, index, found) == 0;
        if (order < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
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
