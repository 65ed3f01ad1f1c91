/*
** zim_writer.h — the archive writer behind packwright, also used by the tests and benchmarks to
** build archives (including deliberately unusual ones).
**
** It writes format-conforming archives: header, MIME list, URL pointer list in namespace-then-URL
** byte order, title pointer list in title order, directory entries (content and redirects),
** cluster pointer list, stored, zstd or xz clusters, and the trailing MD5 checksum. Output goes to a
** temporary file beside the target that is renamed into place only when everything was written,
** so a failed run never leaves a half-written archive under the output name.
**
** File order: header (80 bytes, version 6.1, a uuid derived from the metadata and the clusters,
** so that equal input gives equal bytes) | MIME list at 80 (types in byte order) | URL pointers | title pointers
** | directory entries | cluster pointers | cluster_gap | clusters | MD5 (checksum_pos). The last
** cluster ends where the checksum begins, as it does in archives from other writers.
**
** Title order: by the bytes a reader compares as the title — the stored title, or the URL when
** the title is empty — unsigned (strcmp order), ignoring the namespace; ties go by namespace, then
** URL. A strcmp bisection over titles alone, across namespaces, finds every title.
**
** Content entries fill clusters in directory order, about cluster_bytes of content each; a blob
** larger than that gets a cluster of its own. Entries marked stored fill uncompressed clusters of
** their own beside the compressed ones, so that reading a small image never costs the
** decompression of a whole cluster; cluster numbers follow the order in which clusters open.
** The MD5 covers the gap too (hashed as zeros, about 7 s per 4 GiB), so gapped archives stay
** valid.
*/
#ifndef WIKI_ZIM_WRITER_H
#define WIKI_ZIM_WRITER_H

#include "tools/block_array.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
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
    bool stored = false;    /* content goes to an uncompressed cluster (already-compressed media) */
};

/* How compressed clusters are compressed: zstd (info byte 0x05) or xz (0x04, the older codec). */
enum class Codec { zstd, xz };

struct Options {
    bool compress = true;             /* compressed clusters; false: stored clusters (info 0x01) */
    Codec codec = Codec::zstd;        /* the codec of compressed clusters */
    int zstd_level = 3;
    uint32_t xz_preset = 6;           /* xz preset 0 to 9 */
    size_t cluster_bytes = 1u << 20;  /* content bytes gathered into one cluster */
    bool extended = false;            /* 8-byte blob offsets (info bit 0x10) */
    bool title_list = true;           /* false: title_ptr_pos is 0 */
    char main_ns = 0;                 /* main page; 0: none (main_page 0xFFFFFFFF) */
    std::string main_url;
    uint64_t cluster_gap = 0;         /* sparse hole left before the first cluster (bytes) */
    /* Bytes of the directory and pointer lists gathered before each write: they go to the file
    ** as they are made, never held whole. Any value gives the same file (the tests use 1). */
    size_t write_buffer = 1u << 20;
};

/* Writes items (in any order; the writer sorts them) to path. Returns true, or false with a
** one-line message in *error (when error is not null); on failure nothing exists at path that
** was not there before, and an archive already there is kept. Errors: a redirect whose target is
** missing, two items with the same namespace and URL, a main page that is not among the items,
** a NUL byte inside a URL or title, and any failure to write ("cannot write 'PATH': REASON").
** Redirect chains and cycles are written as given. */
bool write_archive(const std::string &path, std::vector<Item> items, const Options &options,
                   std::string *error);

/* The sample archive used by the self-check program and the tests (zim_sample.cpp). Sets
** *options (when not null) to the sample's options: zstd clusters and main page 'A' "Main_Page". */
std::vector<Item> sample_items(Options *options);

/* ---- Large archives ----------------------------------------------------------------------- */

/* The entries of an archive without their content, held compactly (all strings in one arena) so
** that millions of entries fit in little memory. Content is produced on demand while clusters are
** written, through a ContentSource. write_archive is built on the same path. */
class EntryList {
public:
    /* Records are kept in blocks of 2^record_shift and texts in blocks of text_block bytes, each
    ** allocated once at its full size: the list grows without ever copying itself, and holds at
    ** most one block of each beyond what it stores (a doubling array holds up to twice, and
    ** three times while it moves). Any block sizes give the same archive; the tests use tiny
    ** ones. */
    explicit EntryList(unsigned record_shift = 16, size_t text_block = 4u << 20)
        : records_(record_shift), text_block_(text_block ? text_block : 1) {}
    /* A content entry whose bytes the source produces for content_id; size must be exactly
    ** the number of bytes it will produce. stored: the bytes go to an uncompressed cluster even
    ** when the archive compresses (for media that is compressed already). */
    /* Returns the entry's number, for add_copy. */
    size_t add_content(char ns, const std::string &url, const std::string &title,
                       const std::string &mime, uint64_t size, uint64_t content_id,
                       bool stored = false);
    /* A content entry that shares the blob (and MIME type) of entry `original`, a number
    ** add_content returned: two directory entries, one stored copy of the bytes. */
    void add_copy(char ns, const std::string &url, const std::string &title, size_t original);
    void add_redirect(char ns, const std::string &url, const std::string &title, char target_ns,
                      const std::string &target_url);
    size_t size() const { return records_.size(); }
    /* Room in the list of blocks for `entries` entries (the blocks themselves are made as they
    ** fill); text_bytes is only a hint, kept for callers that know it. */
    void reserve(size_t entries, size_t text_bytes) {
        records_.reserve(entries);
        text_blocks_.reserve(text_bytes / text_block_ + 1);
    }

    static constexpr uint32_t kNotACopy = 0xFFFFFFFF;
    /* Storage of the entries; read by the writer. 40 bytes an entry: what one kind of entry
    ** does not use holds what another needs. */
    struct Record {
        static constexpr uint8_t kRedirect = 1, kStored = 2;
        /* where url, then title, then a redirect's target are: text block number in the high
        ** 24 bits, offset inside the block in the low 40 */
        uint64_t text = 0;
        uint64_t size = 0;
        uint64_t content_id = 0;
        uint32_t url_len = 0;
        uint32_t title_len = 0;
        /* A copy: the record whose blob it shares. A redirect: the bytes of its target in the
        ** arena (the target's namespace byte, then its URL). Otherwise kNotACopy. */
        uint32_t link = kNotACopy;
        uint16_t mime = 0;        /* index into mimes() */
        char ns = 'A';
        uint8_t flags = 0;
        bool redirect() const { return flags & kRedirect; }
        /* uncompressed cluster even when the archive compresses */
        bool stored() const { return flags & kStored; }
        uint32_t copy_of() const { return redirect() ? kNotACopy : link; }
    };
    /* Entry `record` (a number below size()). */
    const Record &record(size_t record) const { return records_[record]; }
    /* The texts of entry `rec`: its URL, title and, for a redirect, its target's namespace byte
    ** and URL, one after the other; valid as long as the list. */
    std::string_view text(const Record &rec) const {
        const std::string &block = text_blocks_[rec.text >> kTextOffsetBits];
        return std::string_view(block).substr(rec.text & kTextOffsetMask,
                                              size_t{rec.url_len} + rec.title_len +
                                                  (rec.redirect() ? rec.link : 0));
    }
    /* The URL of entry `record` (a number add_content returned), valid as long as the list. */
    std::string_view url(size_t record) const {
        if (record >= records_.size()) throw std::out_of_range("EntryList::url");
        const Record &rec = this->record(record);
        return text(rec).substr(0, rec.url_len);
    }
    const std::vector<std::string> &mimes() const { return mimes_; }

private:
    static constexpr unsigned kTextOffsetBits = 40;
    static constexpr uint64_t kTextOffsetMask = (uint64_t{1} << kTextOffsetBits) - 1;
    uint64_t add_text(const std::string &url, const std::string &title, const std::string &target);
    uint16_t mime_number(const std::string &mime);
    blocks::BlockArray<Record> records_;
    size_t text_block_;
    std::vector<std::string> text_blocks_;
    std::vector<std::string> mimes_;
};

/* Appends the content of content_id to *out; returns false when it cannot be produced. */
using ContentSource = std::function<bool(uint64_t content_id, std::string *out)>;

/* Appends the `size` bytes of content_id's content that start at `offset` to *out; returns false
** when they cannot be produced. */
using ContentRange =
    std::function<bool(uint64_t content_id, uint64_t offset, size_t size, std::string *out)>;

/* Writes entries to path like write_archive (same format, same failure rules), asking content
** for each content entry's bytes cluster by cluster (directory order inside a cluster), once
** each; clusters are written as they fill, so memory holds one cluster at a time. A source
** that fails, or produces a size other than the one declared, fails the write.
** With range (not null), a cluster whose blobs total more than kStreamedCluster bytes (a large
** blob has a cluster of its own) is read through range in pieces of at most 1 MiB, compressed
** as it is read, so that memory holds one piece of it, never a whole video or index. */
constexpr uint64_t kStreamedCluster = 4u << 20;
bool write_entries(const std::string &path, const EntryList &entries, const ContentSource &content,
                   const Options &options, std::string *error,
                   const ContentRange *range = nullptr);

/* A valid PNG image of width x height pixels in one RGB colour (uncompressed deflate blocks),
** for samples and demos (png_solid.cpp). */
std::string solid_png(unsigned width, unsigned height, uint8_t red, uint8_t green, uint8_t blue);

/* A valid PNG image of width x height pixels given row by row as RGB bytes (pixels holds
** width * height * 3 bytes), kept uncompressed like solid_png. */
std::string rgb_png(unsigned width, unsigned height, const std::string &pixels);

/* ---- Generated archives (packwright --synthetic and --demo) ------------------------------ */

/* A synthetic archive of `articles` articles for load tests, deterministic for a given count.
** Article i (0 <= i < articles) lives in namespace ns ('A' or 'C'):
**   title  synthetic_title(i)  "<Adjective> <Noun> <i / 4096>", e.g. i = 0: "Amber Harbor 0",
**          i = 65: "Brisk Lantern 0", i = 4096: "Amber Harbor 1"; adjective i % 64, noun
**          (i / 64) % 64, from fixed lists of 64 words each (adjectives and nouns disjoint);
**   URL    synthetic_url(i)    the title with spaces as '_', e.g. "Amber_Harbor_0".
** Article i with i % 10 == 3 also has a redirect (same namespace) whose URL swaps the first two
** words, e.g. i = 3 (title "Dusky Harbor 0"): "Harbor_Dusky_0" titled "Harbor Dusky 0".
** Images: synthetic_image_url(k) = "figure_<k>.png" for k < kSyntheticImages, in 'I' (layout A)
** or 'C' (layout C), in an uncompressed cluster; article i embeds figure i % 8 when i % 5 == 0.
** The main page is ns "Main_Page", titled "Main Page", linking the first 100 articles.
** Every article links three others with href="../A/<url>" (or "../C/<url>"). Entries in total:
** articles + the redirects + kSyntheticImages + 1. The main page is set in the header; options
** otherwise apply as given (compression, cluster size, gap). */
constexpr uint32_t kSyntheticImages = 8;
std::string synthetic_title(uint64_t i);
std::string synthetic_url(uint64_t i);
std::string synthetic_image_url(uint32_t k);
std::string synthetic_redirect_url(uint64_t i);
bool write_synthetic(const std::string &path, uint64_t articles, char ns, const Options &options,
                     std::string *error);

/* A small demonstration site about a made-up place: a main page, linked articles, redirects and
** a few embedded images. Sets *options (when not null) for it: main page 'A' "Main_Page". */
std::vector<Item> demo_items(Options *options);

} // namespace zw

#endif /* WIKI_ZIM_WRITER_H */
