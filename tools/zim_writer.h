/*
** zim_writer.h — the archive writer behind packwright, also used by the tests and benchmarks to
** build archives (including deliberately unusual ones).
**
** It writes format-conforming archives: header, MIME list, URL pointer list in namespace-then-URL
** byte order, title pointer list in title order, directory entries (content and redirects),
** cluster pointer list, stored or zstd clusters, and the trailing MD5 checksum. Output goes to a
** temporary file beside the target that is renamed into place only when everything was written,
** so a failed run never leaves a half-written archive under the output name.
*/
#ifndef WIKI_ZIM_WRITER_H
#define WIKI_ZIM_WRITER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zw {

/* One item of the archive: a content entry, or a redirect to (target_ns, target_url). */
struct Item {
    char ns = 'A';
    std::string url;
    std::string title;      /* may be empty */
    std::string mime;       /* content entries */
    std::string content;    /* content entries */
    bool redirect = false;
    char target_ns = 'A';
    std::string target_url; /* redirects */
};

struct Options {
    bool compress = true;             /* zstd clusters; false: stored clusters (info byte 0x01) */
    int zstd_level = 3;
    size_t cluster_bytes = 1u << 20;  /* content bytes gathered into one cluster */
    bool extended = false;            /* 8-byte blob offsets (info bit 0x10) */
    bool title_list = true;           /* false: title_ptr_pos is 0 */
    char main_ns = 0;                 /* main page; 0: none (main_page 0xFFFFFFFF) */
    std::string main_url;
    uint64_t cluster_gap = 0;         /* sparse hole left before the first cluster (bytes) */
};

/* Writes items (in any order; the writer sorts them) to path. Returns true, or false with a
** one-line message in *error (when error is not null); on failure nothing exists at path that
** was not there before. Redirects whose target is missing are an error. */
bool write_archive(const std::string &path, std::vector<Item> items, const Options &options,
                   std::string *error);

/* The sample archive used by the self-check program and the tests. */
std::vector<Item> sample_items(Options *options);

} // namespace zw

#endif /* WIKI_ZIM_WRITER_H */
