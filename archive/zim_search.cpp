/*
** zim_search.cpp — discovery over an archive without a full-text index: title and URL prefix
** search by bisecting the archive's own sorted pointer lists, and the random page pick.
**
** Both offer pages only (zim_entry_is_page): a site's stylesheets, scripts and images are no
** articles. Not for: reading content (zim_content.cpp) or ranking; hits come in the order they
** are found. Both read directory entries only, never clusters, and set no last-error text.
*/
#include <cstdlib>
#include <cstring>

#include "archive/zim_internal.h"
#include "archive/zim_serving.h"
#include "base/wk_bytes.h"

namespace {

/* Longest query that gets the capitalised retry. */
constexpr size_t kMaxRetryQuery = 511;
/* Directory indices examined by the case-insensitive scan. */
constexpr uint32_t kCaseInsensitiveScanLimit = ZIM_CASE_INSENSITIVE_SCAN;
/* The exported record: a link to the server's article route and a sentence naming the page. */
constexpr const char *kExportedLinkFormat = "/wiki/%s";
constexpr const char *kExportedSnippetFormat = "Wikipedia article for %s";
/* Random directory indices tried before the pick counts the pages and draws among them. */
constexpr int kRandomDraws = 64;

bool is_article_namespace(char ns) {
    return ns == 'A' || ns == 'C';
}

bool is_redirect(const zim_entry &entry) { return entry.mimetype == ZIM_REDIRECT_MIME; }

bool has_prefix(const char *text, const char *prefix, size_t len) {
    return std::strncmp(text, prefix, len) == 0;
}

/* Offers every entry of namespace ns whose URL begins with prefix, in URL order. */
void collect_url_matches(zim_archive *archive, char ns, const char *prefix, size_t len,
                         search_result *results, int *count, int max_results) {
    uint32_t total = archive->header.article_count;
    zim_entry entry;
    uint32_t i = url_prefix_lower_bound(archive, ns, prefix);
    for (; i < total && *count < max_results; ++i) {
        if (zim_read_entry_by_index(archive, i, &entry) != 0) return;
        if (entry.namespace_ != ns || !has_prefix(entry.url, prefix, len)) return;
        push_result(archive, results, count, max_results, &entry);
    }
}

void collect_url_matches_c_then_a(zim_archive *archive, const char *query, size_t len,
                                  search_result *results, int *count, int max_results) {
    collect_url_matches(archive, 'C', query, len, results, count, max_results);
    if (*count < max_results)
        collect_url_matches(archive, 'A', query, len, results, count, max_results);
}

/* Reads the entry named at position `position` of the title pointer list. */
int read_entry_by_title_position(zim_archive *archive, uint32_t position, zim_entry *entry) {
    uint32_t index = 0;
    if (zim_read_title_index(archive, position, &index) != 0) return -1;
    return zim_read_entry_by_index(archive, index, entry);
}

/* Offers every entry whose title begins with query, in title order, any namespace. */
void collect_title_matches(zim_archive *archive, const char *query, size_t len,
                           search_result *results, int *count, int max_results) {
    uint32_t total = archive->header.article_count;
    if (!zim_has_title_list(archive) || total == 0) return;
    zim_entry entry;
    for (uint32_t pos = title_prefix_lower_bound(archive, query, len);
         pos < total && *count < max_results; ++pos) {
        if (read_entry_by_title_position(archive, pos, &entry) != 0) return;
        if (!has_prefix(entry.title, query, len)) return;
        push_result(archive, results, count, max_results, &entry);
    }
}

/* Offers articles among the first directory indices whose title or URL begins with query in any
** ASCII case; entries that cannot be read are skipped. */
void collect_case_insensitive_matches(zim_archive *archive, const char *query, size_t len,
                                      search_result *results, int *count, int max_results) {
    uint32_t limit = archive->header.article_count;
    if (limit > kCaseInsensitiveScanLimit) limit = kCaseInsensitiveScanLimit;
    zim_entry entry;
    zim_names_view names;
    for (uint32_t i = 0; i < limit && *count < max_results; ++i) {
        /* Kind and namespace come first, from the fixed part; names are compared where they lie,
        ** and only a hit is copied. */
        uint64_t at = 0;
        if (zim_read_entry_head(archive, i, &entry, &at) != 0) continue;
        if (!is_article_namespace(entry.namespace_) || is_redirect(entry)) continue;
        if (zim_view_entry_names(archive, at, &entry, &names) != 0) continue;
        if (zim_name_starts_nocase(names.title, names.title_len, query, len) ||
            zim_name_starts_nocase(names.url, names.url_len, query, len)) {
            if (zim_read_entry_by_index(archive, i, &entry) == 0)
                push_result(archive, results, count, max_results, &entry);
        }
    }
}

/* A uniformly drawn number below n (n > 0) from rand(): enough draws are combined to cover n, and
** a combination in the incomplete top range is drawn again, so that no number is favoured. */
uint32_t uniform_below(uint32_t n) {
    const uint64_t base = static_cast<uint64_t>(RAND_MAX) + 1;
    for (;;) {
        uint64_t range = base;
        uint64_t value = static_cast<uint64_t>(std::rand());
        while (range < n) {
            range *= base;
            value = value * base + static_cast<uint64_t>(std::rand());
        }
        if (value < range - range % n) return static_cast<uint32_t>(value % n);
    }
}

/* True when the entry at index is a page; entry then holds it. */
bool page_at(zim_archive *archive, uint32_t index, zim_entry *entry) {
    return zim_read_entry_by_index(archive, index, entry) == 0 && zim_entry_is_page(archive, entry);
}

/* Draws directory indices until one is a page: every page is then equally likely. */
bool draw_page(zim_archive *archive, uint32_t total, zim_entry *entry) {
    for (int draw = 0; draw < kRandomDraws; ++draw)
        if (page_at(archive, uniform_below(total), entry)) return true;
    return false;
}

/* Where pages are too rare for drawing indices: counts them, draws one of the count, and walks
** to it. */
bool pick_among_counted_pages(zim_archive *archive, uint32_t total, zim_entry *entry) {
    uint32_t pages = 0;
    for (uint32_t i = 0; i < total; ++i)
        if (page_at(archive, i, entry)) ++pages;
    if (pages == 0) return false;
    uint32_t wanted = uniform_below(pages);
    for (uint32_t i = 0; i < total; ++i) {
        if (!page_at(archive, i, entry)) continue;
        if (wanted-- == 0) return true;
    }
    return false;
}

} // namespace


/*
** Appends entry to results[*count] and increments *count when *count < max_results and the entry
** is a hit: a page (zim_entry_is_page) that no earlier hit names. Names are compared as stored in
** the record (cut to 255 bytes), so one entry offered twice gives one hit, while distinct pages
** that share a title give one hit each. The snippet stays empty.
*/
extern "C" void push_result(zim_archive *archive, search_result *results, int *count,
                            int max_results, const zim_entry *entry) {
    if (!results || !count || !entry || *count >= max_results || *count < 0) return;
    if (!zim_entry_is_page(archive, entry)) return;
    char name[SEARCH_FIELD_SIZE];
    wk_strlcpy(name, entry->url, sizeof name);
    for (int i = 0; i < *count; ++i) {
        if (std::strcmp(results[i].name, name) == 0) return;
    }
    search_result &hit = results[*count];
    wk_strlcpy(hit.title, entry->title, sizeof hit.title);
    std::memcpy(hit.name, name, sizeof name);
    hit.snippet[0] = '\0';
    ++*count;
}

/*
** Fills up to max_results records with articles whose URL or title begins with query: 'C' URL
** matches, 'A' URL matches, then title matches; only when those find nothing, the same URL search
** with a capitalised first letter, then a case-insensitive scan of the first 200,000 entries.
** Each record carries the entry's title and name and an empty snippet. Returns the number of
** records filled; 0 for invalid arguments. Later records are untouched.
*/
extern "C" int zim_search_names(zim_archive *archive, const char *query, search_result *results,
                                int max_results) {
    if (!archive || !query || !results || max_results <= 0) return 0;
    size_t len = std::strlen(query);
    if (len == 0) return 0;

    int count = 0;
    collect_url_matches_c_then_a(archive, query, len, results, &count, max_results);
    if (count < max_results)
        collect_title_matches(archive, query, len, results, &count, max_results);
    if (count > 0) return count;

    if (query[0] >= 'a' && query[0] <= 'z' && len <= kMaxRetryQuery) {
        char capitalised[kMaxRetryQuery + 1];
        std::memcpy(capitalised, query, len + 1);
        capitalised[0] = static_cast<char>(capitalised[0] - ('a' - 'A'));
        collect_url_matches_c_then_a(archive, capitalised, len, results, &count, max_results);
        if (count > 0) return count;
    }

    collect_case_insensitive_matches(archive, query, len, results, &count, max_results);
    return count;
}

/*
** The exported search: the hits of zim_search_names, each record turned into what a program that
** links the engine displays as it is: `url` "/wiki/" and the entry's URL, `snippet` "Wikipedia
** article for " and its title, both cut to 255 bytes.
*/
extern "C" int zim_search(zim_archive *archive, const char *query, search_result *results,
                          int max_results) {
    const int count = zim_search_names(archive, query, results, max_results);
    char name[SEARCH_FIELD_SIZE];
    for (int i = 0; i < count; ++i) {
        search_result &hit = results[i];
        std::memcpy(name, hit.name, sizeof name);
        wk_snprintf(hit.url, sizeof hit.url, kExportedLinkFormat, name);
        wk_snprintf(hit.snippet, sizeof hit.snippet, kExportedSnippetFormat, hit.title);
    }
    return count;
}

/*
** Picks a page (zim_entry_is_page: HTML, 'A' or 'C', no redirect, not under "_assets_/") with
** every page equally likely, drawing from rand(). The outputs are optional (null or size 0 skips
** one). Returns 0, or -1 with the outputs untouched when the archive holds no page. The generator
** is never seeded here.
*/
extern "C" int zim_get_random_article(zim_archive *archive, char *url_out, size_t url_size,
                                      char *title_out, size_t title_size) {
    if (!archive) return -1;
    uint32_t total = zim_indices_in_file(archive);
    if (total == 0) return -1;
    zim_entry entry;
    if (!draw_page(archive, total, &entry) && !pick_among_counted_pages(archive, total, &entry))
        return -1;
    if (url_out && url_size != 0) wk_strlcpy(url_out, entry.url, url_size);
    if (title_out && title_size != 0) wk_strlcpy(title_out, entry.title, title_size);
    return 0;
}
