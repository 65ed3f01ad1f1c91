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

#include <cstdint>
#include <functional>
#include <memory>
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

/* The entries of an archive without their content, gathered for write_entries. They are held
** in memory up to a budget of bytes (each costs its texts and about 60 bytes) and past it go, in
** sorted runs, to a scratch folder, so that any number of entries fits in bounded memory; the
** writer's own lists of them (titles, redirects, copies, clusters) spill the same way. Any
** budget gives the same archive; the tests use tiny ones. Content is produced on demand while
** clusters are written, through a ContentSource. write_archive is built on the same path. */
class EntryList {
public:
    /* Bytes of entries held in memory before they spill (the writer's other lists take up to
    ** about as much again, in sixteenths); a site of a few hundred thousand files stays in
    ** memory. */
    static constexpr size_t kDefaultMemoryBudget = 96u << 20;

    /* scratch_dir: the folder in which the scratch folder is made when something spills, ""
    ** for the system's temporary folder. */
    explicit EntryList(size_t memory_budget = kDefaultMemoryBudget, std::string scratch_dir = "");
    ~EntryList();
    EntryList(const EntryList &) = delete;
    EntryList &operator=(const EntryList &) = delete;

    /* A content entry whose bytes the source produces for content_id; size must be exactly
    ** the number of bytes it will produce. stored: the bytes go to an uncompressed cluster even
    ** when the archive compresses (for media that is compressed already). Entries with the same
    ** non-empty blob_key and MIME type share one blob: the first one added is stored, the others
    ** are copies of it (two directory entries, one stored copy of the bytes). source is handed
    ** to the ContentSource with content_id ("" hands it the URL). Returns the entry's number. */
    size_t add_content(char ns, const std::string &url, const std::string &title,
                       const std::string &mime, uint64_t size, uint64_t content_id,
                       bool stored = false, std::string_view blob_key = std::string_view(),
                       std::string_view source = std::string_view());
    void add_redirect(char ns, const std::string &url, const std::string &title, char target_ns,
                      const std::string &target_url);
    size_t size() const { return static_cast<size_t>(count_); }
    const std::vector<std::string> &mimes() const { return mimes_; }
    /* Why an entry could not be kept (a NUL byte in a text, a scratch file that could not be
    ** written), "" while all is well; write_entries fails with it. */
    const std::string &failure() const;
    /* Content entries (not redirects) in namespace ns, by MIME type. */
    std::vector<std::pair<std::string, uint64_t>> content_counts(char ns) const;

    /* ---- For the writer ---- */
    struct Internals;
    Internals &internals() const { return *internals_; }

private:
    std::unique_ptr<Internals> internals_;
    uint64_t count_ = 0;
    std::vector<std::string> mimes_;
    uint16_t mime_number(const std::string &mime);
};

/* The content of content_id, whose entry gave source (or has source as its URL), appended to
** *out; returns false when it cannot be produced. */
using ContentSource =
    std::function<bool(uint64_t content_id, std::string_view source, std::string *out)>;

/* Appends the `size` bytes of content_id's content that start at `offset` to *out; returns false
** when they cannot be produced. */
using ContentRange = std::function<bool(uint64_t content_id, std::string_view source,
                                        uint64_t offset, size_t size, std::string *out)>;

/* What write_entries found: content entries stored as copies of another's blob. */
struct WriteReport {
    uint64_t copies = 0;
};

/* Writes entries to path like write_archive (same format, same failure rules), asking content
** for each content entry's bytes cluster by cluster (directory order inside a cluster), once
** each; clusters are written as they fill, so memory holds one cluster at a time. A source
** that fails, or produces a size other than the one declared, fails the write; so does a
** scratch file that cannot be written or read ("cannot write the scratch file ...").
** With range (not null), a cluster whose blobs total more than kStreamedCluster bytes (a large
** blob has a cluster of its own) is read through range in pieces of at most 1 MiB, compressed
** as it is read, so that memory holds one piece of it, never a whole video or index.
** *report (when not null) is filled before the first content is asked for. */
constexpr uint64_t kStreamedCluster = 4u << 20;
bool write_entries(const std::string &path, const EntryList &entries, const ContentSource &content,
                   const Options &options, std::string *error,
                   const ContentRange *range = nullptr, WriteReport *report = nullptr);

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
