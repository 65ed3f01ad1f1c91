/*
** fuzz_archive.cpp — fuzz target: the input is a whole archive file. It is opened with zim_open
** and everything the server reads through the handle is exercised on it: header accessors, the
** MIME list, directory entries and redirects, URL and title lookups, blobs from stored, extended
** zstd and xz clusters (through the cache), blobs located for range reading, article HTML,
** images, search and the random pick, and the full-text index: finding it in place, opening it
** at its offset and querying it.
**
** A mapped archive is read in place and one that cannot be mapped by copying; the directory
** answers of both (entries, lookups, search, random pick) must be the same, so each input is
** also opened once more without the mapping and its answers compared.
**
** Work per input is bounded the way one request is: a fixed number of entries, clusters and
** lookups, so a slow input shows a slow engine path, not a slow harness.
**
** Two bodies: fuzz_archive runs all of it; fuzz_archive_directory only the header and directory
** stages, at many more inputs a second (the cluster stage has its own target, fuzz_cluster.cpp).
*/
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/fulltext_search.h"
#include "archive/zim_fulltext.h"
#include "archive/zim_reader.h"
#include "archive/zim_serving.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kEntriesRead = 24;
constexpr uint32_t kClustersRead = 6;
constexpr uint32_t kBlobsPerCluster = 3;
constexpr int kSearchMax = 8;
constexpr size_t kTitleSize = 256;

/* Clusters that failed to load during this input. A damaged zstd cluster costs up to nine
** growing attempts (to the 64 MiB cap) on every read, since only good clusters are cached. That
** is a tenth of a second in a normal build but seconds under ASan, so the harness reads a failed
** cluster only once, and after kFailedClustersMax failures reads no more blobs for this input
** (one request reads one or two blobs; the engine path is covered by the first failures). */
constexpr size_t kFailedClustersMax = 2;
std::vector<uint32_t> s_failed_clusters;

bool cluster_failed(uint32_t c) {
    if (s_failed_clusters.size() >= kFailedClustersMax) return true;
    for (uint32_t f : s_failed_clusters)
        if (f == c) return true;
    return false;
}

void check_blob(int rc, unsigned char *data, size_t len) {
    if (rc != 0) return;
    FUZZ_CHECK(data != nullptr);
    FUZZ_CHECK(data[len] == '\0');
    free(data);
}

void check_entry(const zim_entry &e) {
    FUZZ_CHECK(fz::terminated(e.url, sizeof e.url));
    FUZZ_CHECK(fz::terminated(e.title, sizeof e.title));
}

/* exported: the records of zim_search, made for display (a link and a sentence); otherwise
** those of zim_search_names (names, no words). */
void check_hits(const search_result *hits, int count, int max, bool exported) {
    FUZZ_CHECK(count >= 0 && count <= max);
    for (int i = 0; i < count; i++) {
        FUZZ_CHECK(fz::terminated(hits[i].title, sizeof hits[i].title));
        FUZZ_CHECK(fz::terminated(hits[i].name, sizeof hits[i].name));
        FUZZ_CHECK(fz::terminated(hits[i].snippet, sizeof hits[i].snippet));
        if (exported) {
            FUZZ_CHECK(strncmp(hits[i].url, "/wiki/", 6) == 0);
            FUZZ_CHECK(strncmp(hits[i].snippet, "Wikipedia article for ", 22) == 0);
        } else {
            FUZZ_CHECK(hits[i].snippet[0] == '\0');
        }
    }
}

void read_blob(zim_archive *a, uint32_t cluster, uint32_t blob) {
    if (cluster_failed(cluster)) return;
    unsigned char *data = nullptr;
    size_t len = 0;
    int rc = zim_read_blob(a, cluster, blob, &data, &len);
    check_blob(rc, data, len);
    if (rc != 0) s_failed_clusters.push_back(cluster);
}

void read_header(zim_archive *a) {
    (void)zim_article_count(a);
    (void)zim_cluster_count(a);
    (void)zim_get_main_page_index(a);
    for (unsigned i = 0; i < 260; i += 1 + i / 8) FUZZ_CHECK(zim_get_mimetype(a, static_cast<uint16_t>(i)) != nullptr);
    FUZZ_CHECK(zim_get_mimetype(a, 0xFFFF) != nullptr);
}

/* Reads the first entries (and, with blobs, their content); returns their URLs and titles for
** the lookups. */
void read_entries(zim_archive *a, bool blobs, std::vector<zim_entry> *seen) {
    uint32_t n = zim_article_count(a);
    for (uint32_t i = 0; i < n && i < kEntriesRead; i++) {
        zim_entry e;
        if (zim_read_entry_by_index(a, i, &e) != 0) continue;
        check_entry(e);
        seen->push_back(e);
        if (blobs && e.mimetype != 0xFFFF) read_blob(a, e.cluster_number, e.blob_number);
    }
    /* The main page, as the index route reads it. */
    zim_entry main_page;
    if (zim_read_entry_by_index(a, zim_get_main_page_index(a), &main_page) == 0) check_entry(main_page);
}

void read_clusters(zim_archive *a) {
    uint32_t n = zim_cluster_count(a);
    for (uint32_t c = 0; c < n && c < kClustersRead; c++) {
        for (uint32_t b = 0; b < kBlobsPerCluster; b++) read_blob(a, c, b);
    }
    unsigned char *data = nullptr;
    size_t len = 0;
    FUZZ_CHECK(zim_read_blob(a, n, 0, &data, &len) == -1);
    (void)len;
}

/* A located blob holds the bytes a whole read gives, whether it stayed in the file or was
** decompressed; locating never succeeds where the entry names no content. */
void locate(zim_archive *a, const zim_entry &e) {
    zim_blob_span span = {0, 0, nullptr};
    if (zim_locate_blob(a, &e, &span) != 0) return;
    FUZZ_CHECK(e.mimetype != 0xFFFF);
    unsigned char *data = nullptr;
    size_t len = 0;
    if (zim_read_blob(a, e.cluster_number, e.blob_number, &data, &len) == 0) {
        FUZZ_CHECK(span.length == len);
        if (span.data) {
            FUZZ_CHECK(memcmp(span.data, data, len) == 0);
        } else {
            std::string bytes(len, '\0');
            FUZZ_CHECK(zim_read_file_at(a, span.file_pos, &bytes[0], len) == len);
            FUZZ_CHECK(memcmp(bytes.data(), data, len) == 0);
        }
        free(data);
    }
    free(span.data);
}

void lookups(zim_archive *a, const zim_entry &e) {
    zim_entry found;
    if (zim_find_by_url(a, e.namespace_, e.url, &found) == 0) check_entry(found);
    if (zim_find_by_title(a, e.title, &found) == 0) check_entry(found);
    if (cluster_failed(e.mimetype != 0xFFFF ? e.cluster_number : UINT32_MAX)) return;

    char *html = nullptr;
    size_t html_len = 0;
    char title[kTitleSize];
    if (zim_read_article_html(a, e.url, &html, &html_len, title, sizeof title) == 0) {
        FUZZ_CHECK(html != nullptr && html[html_len] == '\0');
        FUZZ_CHECK(fz::terminated(title, sizeof title));
        free(html);
    }
    unsigned char *data = nullptr;
    size_t len = 0;
    char mime[64];
    if (zim_read_image(a, e.url, &data, &len, mime, sizeof mime) == 0) {
        FUZZ_CHECK(fz::terminated(mime, sizeof mime));
        check_blob(0, data, len);
    }
    locate(a, e);
}

void search(zim_archive *a, const char *query) {
    search_result hits[kSearchMax];
    check_hits(hits, zim_search(a, query, hits, kSearchMax), kSearchMax, true);
    check_hits(hits, zim_search_names(a, query, hits, kSearchMax), kSearchMax, false);
}

void discovery(zim_archive *a, const std::vector<zim_entry> &seen) {
    search(a, "a");
    search(a, "Zz");
    if (!seen.empty()) {
        std::string prefix(seen.back().title, strnlen(seen.back().title, 3));
        if (!prefix.empty()) search(a, prefix.c_str());
    }
    srand(1);
    char url[ZIM_NAME_SIZE];
    char title[kTitleSize];
    if (zim_get_random_article(a, url, sizeof url, title, sizeof title) == 0) {
        FUZZ_CHECK(fz::terminated(url, sizeof url));
        FUZZ_CHECK(fz::terminated(title, sizeof title));
    }
}

void describe(std::string *out, int rc, const zim_entry &e) {
    *out += std::to_string(rc);
    if (rc != 0) return;
    *out += ' ';
    *out += e.namespace_;
    *out += std::to_string(e.mimetype) + ' ' + e.url + '|' + e.title + '|' +
            std::to_string(e.cluster_number) + '/' + std::to_string(e.blob_number) + '/' +
            std::to_string(e.redirect_index) + '\n';
}

/* The first entries as read by index. */
std::string entry_answers(zim_archive *a) {
    std::string out;
    zim_entry e;
    for (uint32_t i = 0; i < kEntriesRead; i++) describe(&out, zim_read_entry_by_index(a, i, &e), e);
    return out;
}

/* What the directory answers: no blob is read, so the comparison stays cheap. */
std::string directory_answers(zim_archive *a, const std::vector<std::string> &keys) {
    std::string out = entry_answers(a);
    zim_entry e;
    for (const std::string &key : keys) {
        for (char ns : {'A', 'C', 'I'}) describe(&out, zim_find_by_url(a, ns, key.c_str(), &e), e);
        describe(&out, zim_find_by_title(a, key.c_str(), &e), e);
        search_result hits[kSearchMax];
        int n = zim_search_names(a, key.c_str(), hits, kSearchMax);
        for (int i = 0; i < n; i++) out += std::string(hits[i].name) + '|' + hits[i].title + '\n';
    }
    srand(1);
    char url[ZIM_NAME_SIZE] = "";
    out += std::to_string(zim_get_random_article(a, url, sizeof url, nullptr, 0)) + url;
    return out;
}

/* Keys: names seen in the archive, the same in another case, and fixed ones. */
std::vector<std::string> lookup_keys(const std::vector<zim_entry> &seen) {
    std::vector<std::string> keys = {"Main_Page", "a", "Zz"};
    for (size_t i = 0; i < seen.size() && i < 3; i++) {
        keys.push_back(seen[i].url);
        std::string upper = seen[i].title;
        for (char &c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        keys.push_back(upper);
    }
    return keys;
}

/* The index must lie inside the file; whatever the database holds, the search answers within its
** page size or not at all, and never throws. */
void fulltext(zim_archive *a, size_t file_size) {
    uint64_t offset = 0;
    uint64_t length = 0;
    if (zim_fulltext_span(a, &offset, &length) == 0)
        FUZZ_CHECK(length > 0 && offset <= file_size && length <= file_size - offset);
    for (const char *query : {"main page", "\"quick brown\" fox", "tuto"}) {
        fulltext_answer answer;
        fulltext_search(a, query, 0, &answer);
        FUZZ_CHECK(answer.hits.size() <= kFulltextPageSize);
        if (answer.status != fulltext_status::answered) FUZZ_CHECK(answer.hits.empty());
    }
}

/* Opens the input held in file; null (with the open's message checked) when it is refused. */
zim_archive *open_input(const fz::MemFile &file) {
    zim_archive *a = zim_open(file.path());
    if (!a) FUZZ_CHECK(strncmp(zim_last_error(), "zim_open: ", 10) == 0);
    return a;
}

/* The directory answers of the archive in file opened in place and opened by copying agree. */
void compare_mapped_and_copied(const fz::MemFile &file, const std::vector<zim_entry> &seen) {
    const std::vector<std::string> keys = lookup_keys(seen);
    zim_archive *a = zim_open(file.path());
    FUZZ_CHECK(a != nullptr);
    const std::string in_place = directory_answers(a, keys);
    zim_close(a);
    plat_file_allow_mapping(0);
    a = zim_open(file.path());
    plat_file_allow_mapping(1);
    FUZZ_CHECK(a != nullptr);
    const std::string copied = directory_answers(a, keys);
    zim_close(a);
    FUZZ_CHECK(in_place == copied);
}

} // namespace

int fuzz_archive(const uint8_t *data, size_t size) {
    static fz::MemFile file;
    if (!file.assign(data, size)) return 0;
    zim_archive *a = open_input(file);
    if (!a) return 0;
    s_failed_clusters.clear();
    read_header(a);
    std::vector<zim_entry> seen;
    read_entries(a, true, &seen);
    read_clusters(a);
    for (size_t i = 0; i < seen.size() && i < 3; i++) lookups(a, seen[i]);
    lookups(a, zim_entry{0, 0, 'A', 0, 0, 0, 0, "Main_Page", "Main Page"});
    discovery(a, seen);
    fulltext(a, size);
    zim_close(a);
    compare_mapped_and_copied(file, seen);
    return 0;
}

/* The header and directory stages alone: no cluster is read, no article rendered, no full-text
** index opened. The copied open is compared on the entries read by index only: the whole
** comparison's lookups fall back to scans of 10,000 entries, a read call each when copied, which
** is what made the whole target slow. */
int fuzz_archive_directory(const uint8_t *data, size_t size) {
    static fz::MemFile file;
    if (!file.assign(data, size)) return 0;
    zim_archive *a = open_input(file);
    if (!a) return 0;
    read_header(a);
    std::vector<zim_entry> seen;
    read_entries(a, false, &seen);
    for (size_t i = 0; i < seen.size() && i < 3; i++) {
        zim_entry found;
        if (zim_find_by_url(a, seen[i].namespace_, seen[i].url, &found) == 0) check_entry(found);
        if (zim_find_by_title(a, seen[i].title, &found) == 0) check_entry(found);
    }
    discovery(a, seen);
    const std::string in_place = entry_answers(a);
    zim_close(a);
    plat_file_allow_mapping(0);
    a = zim_open(file.path());
    plat_file_allow_mapping(1);
    FUZZ_CHECK(a != nullptr);
    FUZZ_CHECK(entry_answers(a) == in_place);
    zim_close(a);
    return 0;
}
