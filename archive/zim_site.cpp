/*
** zim_site.cpp — what an archive's items are, as a web site sees them: which entries are pages
** (HTML articles a reader is offered) and which are the site's other files, and whether the
** archive keeps a site in the modern layout.
**
** Modern layout: every file of the site lies in namespace 'C' under its relative path, metadata
** in 'M', no articles in 'A', and the header's minor version is 1 or more. Its pages refer to each
** other and to their stylesheets, scripts and images by relative paths, so they are served as the
** documents they are; archives of the older layout ('A' pages whose links name namespaces) keep
** their link rewriting. Not for: finding or reading entries (zim_entry.cpp, zim_content.cpp).
*/
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "archive/zim_internal.h"
#include "archive/zim_serving.h"
#include "base/wk_bytes.h"

/* A UTF-8 continuation byte has the top bits 10. */
constexpr unsigned char kUtf8TopBits = 0xC0;
constexpr unsigned char kUtf8Continuation = 0x80;

namespace {

/* URLs under this prefix are the archive's own assets, never offered as pages. */
constexpr std::string_view kAssetsPrefix = "_assets_/";
/* MIME types of pages; a type matches with or without parameters ("text/html; charset=utf-8"). */
constexpr std::string_view kPageMimes[] = {"text/html", "application/xhtml+xml"};
/* Header value of "no main page". */
constexpr uint32_t kNoMainPage = 0xFFFFFFFFu;
/* Lowest header minor version of archives in the new namespace scheme. */
constexpr uint16_t kSiteLayoutMinorVersion = 1;

bool mime_is_page_type(std::string_view mime) {
    for (std::string_view page : kPageMimes) {
        if (mime.size() < page.size()) continue;
        bool same = true;
        for (size_t i = 0; i < page.size() && same; ++i)
            same = wk_ascii_lower(mime[i]) == page[i];
        if (!same) continue;
        if (mime.size() == page.size() || mime[page.size()] == ';' || mime[page.size()] == ' ')
            return true;
    }
    return false;
}

/* True when some entry lies in namespace ns (the runs learned at open, else one bisection). */
bool has_namespace(zim_archive *archive, char ns) {
    zim_namespace_run run;
    const int learned = zim_namespace_run_of(archive, ns, &run);
    if (learned >= 0) return learned > 0;
    uint32_t first = url_prefix_lower_bound(archive, ns, "");
    if (first >= archive->header.article_count) return false;
    zim_entry entry;
    return zim_fetch_entry_head(archive, first, &entry) == 0 && entry.namespace_ == ns;
}

/* The directory index at position `position` of the listing order: the title list when the
** archive has one, else directory (URL) order. */
bool listed_index(zim_archive *archive, uint32_t position, uint32_t *index) {
    if (!zim_has_title_list(archive)) {
        *index = position;
        return true;
    }
    return zim_read_title_index(archive, position, index) == 0;
}

void fill_listed_page(const zim_entry &entry, search_result *record) {
    wk_strlcpy(record->title, entry.title, sizeof record->title);
    wk_strlcpy(record->name, entry.url, sizeof record->name);
    record->snippet[0] = '\0';
}

} // namespace

/* 1 when entry is a content entry whose MIME type is an HTML page type, else 0. */
extern "C" int zim_entry_is_html(const zim_archive *archive, const zim_entry *entry) {
    if (!archive || !entry || entry->mimetype == ZIM_REDIRECT_MIME) return 0;
    return mime_is_page_type(zim_get_mimetype(archive, entry->mimetype)) ? 1 : 0;
}

/*
** 1 when entry is a page a reader is offered (popular list, random pick, title search, listing):
** an HTML content entry in 'A' or 'C' whose URL is not under "_assets_/". Redirects are not pages
** (their targets are). Else 0.
*/
extern "C" int zim_entry_is_page(const zim_archive *archive, const zim_entry *entry) {
    if (!zim_entry_is_html(archive, entry)) return 0;
    if (entry->namespace_ != 'A' && entry->namespace_ != 'C') return 0;
    return std::strncmp(entry->url, kAssetsPrefix.data(), kAssetsPrefix.size()) != 0 ? 1 : 0;
}

/*
** 1 when the archive keeps a site in the modern layout: header minor version 1 or more, metadata
** in 'M' and no entry in 'A'; else 0 (null included). Archives written with namespaced links
** ('A' pages, or none of the metadata the modern layout always carries) answer 0.
*/
extern "C" int zim_is_site_layout(zim_archive *archive) {
    if (!archive || archive->header.minor_version < kSiteLayoutMinorVersion) return 0;
    /* The directory does not change under an open handle: asked once, kept. */
    if (archive->site_layout < 0)
        archive->site_layout = has_namespace(archive, 'M') && !has_namespace(archive, 'A') ? 1 : 0;
    return archive->site_layout;
}

/*
** Copies the text of metadata entry name ('M' namespace, exact name, redirects followed) into out
** of size bytes, cut at a whole UTF-8 character and terminated. 0, or -1 with out emptied (when
** size is not 0) when there is no such entry or it cannot be read.
*/
extern "C" int zim_read_metadata(zim_archive *archive, const char *name, char *out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    zim_entry entry;
    if (!archive || !name || zim_find_exact_url(archive, 'M', name, &entry) != 0) return -1;
    unsigned char *data = nullptr;
    size_t length = 0;
    if (zim_read_entry_content(archive, &entry, &data, &length) != 0) return -1;
    size_t keep = length < size - 1 ? length : size - 1;
    /* A cut inside a character drops its leading and continuation bytes. */
    if (keep < length)
        while (keep > 0 && (data[keep] & kUtf8TopBits) == kUtf8Continuation) --keep;
    std::memcpy(out, data, keep);
    out[keep] = '\0';
    std::free(data);
    return 0;
}

/* The entry the header names as main page, its redirects followed. 0, or -1 when the header names
** none or it cannot be read. */
extern "C" int zim_read_main_page(zim_archive *archive, zim_entry *entry) {
    if (!archive || !entry) return -1;
    uint32_t index = zim_get_main_page_index(archive);
    if (index == kNoMainPage || zim_fetch_entry(archive, index, entry) != 0) return -1;
    if (entry->mimetype == ZIM_REDIRECT_MIME && zim_resolve_redirect(archive, entry, 0) != 0)
        return -1;
    return 0;
}

/*
** Lists the archive's pages (zim_entry_is_page) alphabetically by title: passes over the first
** `start` pages and fills up to max_results records (title, name, empty snippet).
** *more (optional) becomes 1 when a page follows the last one filled. Returns the count, 0 for
** bad arguments. A position or entry that cannot be read is passed over.
*/
extern "C" int zim_list_pages(zim_archive *archive, uint32_t start, search_result *results,
                              int max_results, int *more) {
    if (more) *more = 0;
    if (!archive || !results || max_results <= 0) return 0;
    const uint32_t total = zim_title_positions_in_file(archive);
    uint32_t skipped = 0;
    int count = 0;
    zim_entry entry;
    for (uint32_t position = 0; position < total; ++position) {
        uint32_t index = 0;
        if (!listed_index(archive, position, &index)) continue;
        if (zim_read_entry_by_index(archive, index, &entry) != 0) continue;
        if (!zim_entry_is_page(archive, &entry)) continue;
        if (skipped < start) {
            ++skipped;
            continue;
        }
        if (count == max_results) {
            if (more) *more = 1;
            break;
        }
        fill_listed_page(entry, &results[count++]);
    }
    return count;
}

/* Whether the fixed part of entry index shows a possible page: a content entry of a page type in
** 'A' or 'C'. Lets a walk pass over redirects and files without reading their names. */
static bool may_be_page(zim_archive *archive, uint32_t index) {
    zim_entry head;
    uint64_t names = 0;
    if (zim_read_entry_head(archive, index, &head, &names) != 0) return false;
    return (head.namespace_ == 'A' || head.namespace_ == 'C') && zim_entry_is_html(archive, &head);
}

/* Whether entry index is a page (read into *entry when it may be one). */
static bool is_page_at(zim_archive *archive, uint32_t index, zim_entry *entry) {
    return may_be_page(archive, index) && zim_read_entry_by_index(archive, index, entry) == 0 &&
           zim_entry_is_page(archive, entry);
}

extern "C" int zim_first_pages(zim_archive *archive, uint32_t scan_limit, uint32_t *out,
                               int max) {
    if (!archive || !out || max <= 0) return 0;
    if (!archive->first_pages_known || archive->first_pages_limit != scan_limit) {
        archive->first_pages_count = 0;
        archive->first_pages_walked = 0;
        archive->first_pages_limit = scan_limit;
        archive->first_pages_known = 1;
    }
    int count = 0;
    for (uint32_t i = 0; i < archive->first_pages_count && count < max; ++i)
        out[count++] = archive->first_pages[i];
    /* The walk goes on where the kept one stopped, and only as far as this call needs. */
    uint32_t total = zim_indices_in_file(archive);
    if (total > scan_limit) total = scan_limit;
    zim_entry entry;
    for (uint32_t i = archive->first_pages_walked; i < total && count < max; ++i) {
        const bool keeping = archive->first_pages_count < ZIM_FIRST_PAGES_KEPT;
        if (keeping) archive->first_pages_walked = i + 1;
        if (!is_page_at(archive, i, &entry)) continue;
        out[count++] = i;
        if (keeping) archive->first_pages[archive->first_pages_count++] = i;
    }
    return count;
}
