/*
** packwright_folder.cpp — turns a folder of pages, stylesheets, images and other files into an
** archive, reading each file twice: once while walking the folder (its digest for storing
** identical files once, and for pages their title), once while its cluster is written. Only the
** entry list is kept between the two, and only up to the memory budget: past it the entries
** (digests and the paths to read back among them) wait in sorted runs in a scratch folder.
**
** The mapping from files to entries is stated in packwright_folder.h, file types in
** base/wk_file_kinds.h, metadata in folder_metadata.h. This file walks the folder through the platform
** layer and the standard library's path resolution (for symbolic links), and never rewrites the
** pages.
*/
#include "tools/packwright_folder.h"

#include "platform/platform.h"
#include "base/wk_file_kinds.h"
#include "tools/folder_metadata.h"
#include "tools/fulltext_index.h"
#include "tools/html_page.h"
#include "tools/index_worker.h"
#include "tools/packer_write.h"
#include "tools/spill_sort.h"
#include "tools/zim_writer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string_view>

namespace pw {

using wk::file_kind;
using wk::file_kind_of;

namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 64;
/* A folder's names are held in memory up to this share of the memory budget. */
constexpr size_t kNamesShare = 16;
constexpr size_t kReadChunk = 1 << 20;
/* Pages larger than this are not parsed whole (the HTML parser's tree takes ten or more times
** the page); their title is read from their first kLargePageStart bytes. */
constexpr uint64_t kLargestParsedPage = 8u << 20;
constexpr size_t kLargePageStart = 256 << 10;
/* Content ids of generated entries (metadata) start here. A file's content id says how its
** entry's source names it: the folder's path, then the source (kInside; a source of "" is the
** entry's URL, as for layout 'C' without links on the way), or the source as it is; the file
** list is the entry list. */
constexpr uint64_t kGeneratedIds = uint64_t{1} << 62;
constexpr uint64_t kInside = 1, kOutside = 2, kIndexFile = 3;

/* Main page names at the top of the folder, best first. Below the top only index.html and
** index.htm count, the shallowest first. */
constexpr std::string_view kTopMainNames[] = {"index.html", "index.htm", "Main_Page.html",
                                              "Main_Page.htm"};
constexpr std::string_view kIndexNames[] = {"index.html", "index.htm"};

std::string replace_all(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

std::string reason(int err) { return std::strerror(err ? err : EIO); }

/* SHA-256 of a file's bytes, streamed. */
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    void update(const void *data, size_t n) {
        if (ok_ && n) ok_ = EVP_DigestUpdate(ctx_.get(), data, n) == 1;
    }
    /* The digest, or "" when the digest failed. */
    std::string finish() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), out, &len) != 1) return "";
        return std::string(reinterpret_cast<char *>(out), len);
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx_;
    bool ok_ = false;
};

/* Appends the whole file at path to *out; false with *error naming the file when it cannot. */
bool append_file(const std::string &path, std::string *out, uint64_t *size, std::string *error) {
    errno = 0;
    plat_file_owner file(plat_file_open(path.c_str()));
    if (!file.f) {
        *error = "cannot read '" + path + "': " + reason(errno);
        return false;
    }
    *size = plat_file_size(file.f);
    const size_t start = out->size();
    out->resize(start + static_cast<size_t>(*size));
    for (uint64_t at = 0; at < *size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, *size - at));
        errno = 0;
        if (plat_file_read_at(file.f, at, &(*out)[start + at], want) != want) {
            *error = "cannot read '" + path + "': " + reason(errno);
            return false;
        }
        at += want;
    }
    return true;
}

/* Digest of the file at path, read in chunks; *size gets its size. */
bool digest_file(const std::string &path, std::string *digest, uint64_t *size,
                 std::string *error) {
    errno = 0;
    plat_file_owner file(plat_file_open(path.c_str()));
    if (!file.f) {
        *error = "cannot read '" + path + "': " + reason(errno);
        return false;
    }
    *size = plat_file_size(file.f);
    Sha256 sha;
    std::string chunk(static_cast<size_t>(std::min<uint64_t>(kReadChunk, *size)), '\0');
    for (uint64_t at = 0; at < *size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, *size - at));
        errno = 0;
        if (plat_file_read_at(file.f, at, &chunk[0], want) != want) {
            *error = "cannot read '" + path + "': " + reason(errno);
            return false;
        }
        sha.update(chunk.data(), want);
        at += want;
    }
    *digest = sha.finish();
    if (digest->empty()) *error = "SHA-256 digest failed for '" + path + "'";
    return !digest->empty();
}

/* Rank of relative path rel as the main page: lower is better, -1 when it is no candidate. */
int main_page_rank(std::string_view rel) {
    const size_t depth = static_cast<size_t>(std::count(rel.begin(), rel.end(), '/'));
    const std::string_view base = rel.substr(rel.rfind('/') + 1);
    if (depth == 0) {
        for (size_t i = 0; i < std::size(kTopMainNames); ++i)
            if (rel == kTopMainNames[i]) return static_cast<int>(i);
        return -1;
    }
    for (size_t i = 0; i < std::size(kIndexNames); ++i)
        if (base == kIndexNames[i])
            return static_cast<int>(std::size(kTopMainNames) + 2 * (depth - 1) + i);
    return -1;
}

bool is_within(const std::string &path, const std::string &root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

struct Packer : PackerBase {
    std::string root;                      /* the folder, resolved */
    std::string scratch_dir;               /* where the index is built and lists spill */
    std::string prefix;                    /* root and a separator: what kInside sources lack */
    size_t budget;                         /* bytes of lists held in memory */
    /* where a folder's names wait, sorted, when a folder holds more than memory should */
    spill::Scratch walk_scratch;
    zw::EntryList entries;
    std::vector<std::string> generated;    /* content id - kGeneratedIds -> bytes */
    std::vector<std::string> open_folders; /* resolved folders being walked: loop guard */
    std::string main_rel;                  /* main page chosen so far ("" none) */
    int main_rank = -1;
    folder_facts facts;
    FulltextIndexer indexer;
    IndexWorker index_worker; /* after the indexer: stopped before it goes */
    bool indexing = false; /* the indexer has begun */

    Packer(const pack_options &o, const pack_progress &p, pack_counts &c, std::string scratch,
           std::string resolved_root)
        : PackerBase(o, p, c), root(std::move(resolved_root)), scratch_dir(std::move(scratch)),
          prefix(root == "/" ? "/" : root + PLAT_SEP),
          budget(entry_budget(o)),
          walk_scratch(scratch_dir), entries(budget, scratch_dir) {}

    void skip(const std::string &rel, const std::string &why) {
        counts.warnings.push_back("skipped '" + rel + "': " + why);
        ++counts.skipped;
    }

    std::string url_of(const std::string &rel, const file_kind &kind) const {
        if (options.layout == 'C' || !kind.page) return rel;
        return replace_all(rel.substr(0, rel.rfind('.')), ' ', '_');
    }
    char ns_of(const file_kind &kind) const {
        return options.layout == 'C' ? 'C' : kind.older_ns;
    }

    /* Keeps rel as the main page when --main names it, or, without --main, when it ranks
    ** better than the page chosen so far (ties: the smaller path). */
    void note_main_page(const std::string &rel, const html_page &page) {
        int rank = -1;
        if (!options.main_path.empty()) {
            if (rel != options.main_path) return;
        } else {
            rank = main_page_rank(rel);
            if (rank < 0) return;
            if (main_rank >= 0 && (rank > main_rank || (rank == main_rank && rel >= main_rel)))
                return;
        }
        main_rel = rel;
        main_rank = rank;
        facts.main_title = page.title;
        facts.main_lang = page.lang;
        facts.main_description = page.description;
        facts.main_author = page.author;
    }

    /* The language the index stems for, which must be chosen before the first page goes in:
    ** the given Language, else the lang of the page that becomes the main page when that page
    ** is known before the walk (--main, or a main page name at the top), else the first page's.
    ** The Language metadata takes the main page's lang too, so the two agree but for a folder
    ** whose main page is found only by the walk and whose pages differ in language. */
    std::string index_language(const html_page &first) const {
        if (!options.metadata.language.empty()) return options.metadata.language;
        std::vector<std::string> candidates;
        if (!options.main_path.empty()) candidates.push_back(root + PLAT_SEP + options.main_path);
        for (std::string_view name : kTopMainNames) candidates.push_back(root + PLAT_SEP + std::string(name));
        for (const auto &path : candidates) {
            std::string html, ignored;
            uint64_t size = 0;
            if (plat_attributes(path.c_str()) != 0 || !append_file(path, &html, &size, &ignored))
                continue;
            html_page main_page;
            return html_page_read(html, &main_page) ? main_page.lang : std::string();
        }
        return first.lang;
    }

    /* Adds a page to the full-text index (when one is wanted), starting the index first: its
    ** HTML, read on the indexer's threads, or with html empty its title alone. */
    bool index_page(const std::string &url, const std::string &title, const html_page &head,
                    std::string html, std::string *error) {
        if (!options.index) return true;
        if (!indexing) {
            const unsigned threads = options.index_threads ? options.index_threads
                                                           : FulltextIndexer::default_threads();
            /* Every URL is one entry of the archive, which fails on a duplicate: no set of the
            ** paths indexed is needed. */
            if (!indexer.begin(scratch_dir, index_language(head), error,
                               FulltextIndexer::kFlushTextBytes, threads, true))
                return false;
            index_worker.start(&indexer);
            indexing = true;
        }
        if (html.empty()) return index_worker.add(url, title, "", "", error);
        return index_worker.add_html(url, title, std::move(html), error);
    }

    /* Stores the finished index as the 'X' entry, copied from its file while the clusters are
    ** written (an index can be as large as the text it covers). */
    bool add_index(std::string *error) {
        if (!indexing) return true;
        std::string path;
        uint64_t size = 0;
        if (!index_worker.finish(error) || !indexer.finish_file(&path, &size, error)) return false;
        const zw::Item item = fulltext_item(std::string());
        entries.add_content(item.ns, item.url, item.title, item.mime, size, kIndexFile,
                            item.stored, std::string_view(), path);
        return true;
    }

    static bool large_page(const std::string &path) {
        plat_file_owner file(plat_file_open(path.c_str()));
        return file.f && plat_file_size(file.f) > kLargestParsedPage;
    }

    /* Title and metadata of a large page from its first bytes. */
    static bool read_start(const std::string &path, html_page *page, std::string *error) {
        errno = 0;
        plat_file_owner file(plat_file_open(path.c_str()));
        std::string start(kLargePageStart, '\0');
        if (!file.f || plat_file_read_at(file.f, 0, &start[0], start.size()) != start.size()) {
            *error = "cannot read '" + path + "': " + reason(errno);
            return false;
        }
        if (!html_page_read_head(start, page)) *page = html_page();
        page->text.clear();
        return true;
    }

    /* The file at path (resolved), packed under relative path rel. */
    bool add_file(const std::string &path, const std::string &rel, std::string *error) {
        if (stopped(error)) return false;
        const file_kind &kind = file_kind_of(rel);
        std::string digest, title;
        html_page page;
        std::string page_html; /* a page's document, for the index; "" when it is too large */
        uint64_t size = 0;
        if (kind.page && large_page(path)) {
            /* The parser needs many times a page's size: a page this large is titled from its
            ** start and indexed by its title alone. */
            if (!digest_file(path, &digest, &size, error) || !read_start(path, &page, error))
                return false;
            title = page.title;
            note_main_page(rel, page);
            ++counts.pages;
            if (options.index)
                counts.warnings.push_back("indexed '" + rel + "' by its title only: larger than " +
                                          std::to_string(kLargestParsedPage >> 20) + " MiB");
        } else if (kind.page) {
            std::string &html = page_html;
            if (!append_file(path, &html, &size, error)) return false;
            Sha256 sha;
            sha.update(html.data(), html.size());
            digest = sha.finish();
            /* Here only the head, which holds the title and is several times faster to parse;
            ** the index's threads read the whole document. */
            if (!html_page_read_head(html, &page)) page = html_page();
            title = page.title;
            note_main_page(rel, page);
            ++counts.pages;
        } else if (!digest_file(path, &digest, &size, error)) {
            return false;
        }
        const std::string url = url_of(rel, kind);
        if (kind.page && title.empty())
            title = options.layout == 'C' ? rel : replace_all(url, '_', ' ');
        if (kind.page && !index_page(url, title, page, std::move(page_html), error)) return false;
        ++counts.files;
        counts.bytes_in += size;
        /* Files of equal bytes and type become one blob: the writer matches the digests. */
        const bool inside = path.compare(0, prefix.size(), prefix) == 0;
        std::string_view source(path);
        if (inside) source.remove_prefix(prefix.size());
        if (inside && options.layout == 'C' && source == url) source = std::string_view();
        entries.add_content(ns_of(kind), url, title, std::string(kind.mime), size,
                            inside ? kInside : kOutside, kind.compressed, digest, source);
        if (!entries.failure().empty()) { /* a full disk says so now, not after the walk */
            *error = entries.failure();
            return false;
        }
        report();
        return true;
    }

    /* A symbolic link at path, named rel in the archive: packed as what it leads to when that
    ** lies inside the folder (or outside links are followed), otherwise skipped. */
    bool add_link(const std::string &path, const std::string &rel, int depth, std::string *error) {
        std::error_code ec;
        const std::string target = fs::canonical(path, ec).string();
        if (ec) {
            skip(rel, "broken symbolic link");
            return true;
        }
        if (!options.follow_outside_links && !is_within(target, root)) {
            skip(rel, "symbolic link leads outside the folder (to '" + target +
                          "'; --follow-links packs it)");
            return true;
        }
        const int attr = plat_attributes(target.c_str());
        if (attr == PLAT_ATTR_DIRECTORY) return add_folder(target, rel, depth, error);
        if (attr == 0) return add_file(target, rel, error);
        skip(rel, "not a regular file");
        return true;
    }

    /* The folder at path (resolved), packed under relative path rel ("" for the top). Names are
    ** sorted so that the same folder always packs the same way. */
    bool add_folder(const std::string &path, const std::string &rel, int depth,
                    std::string *error) {
        if (std::find(open_folders.begin(), open_folders.end(), path) != open_folders.end()) {
            skip(rel, "symbolic link loops back to a folder that contains it");
            return true;
        }
        if (depth > kMaxDepth) {
            *error = "folder nesting too deep at '" + path + "'";
            return false;
        }
        spill::List names(&walk_scratch, budget / kNamesShare + 1, true);
        {
            plat_dir_owner dir(plat_dir_open(path.c_str()));
            if (!dir.d) {
                *error = "cannot read folder '" + path + "'";
                return false;
            }
            while (const char *name = plat_dir_next(dir.d))
                if (name[0] != '.' && !names.add(name, std::string_view(), error)) return false;
        }
        if (!names.finish(error)) return false;
        open_folders.push_back(path);
        spill::List::Reader sorted(names);
        std::string_view next, unused;
        while (sorted.next(&next, &unused, error)) {
            const std::string name(next);
            const std::string child = path == "/" ? "/" + name : path + PLAT_SEP + name;
            const std::string child_rel = rel.empty() ? name : rel + "/" + name;
            const int attr = plat_attributes(child.c_str());
            bool ok = true;
            if (attr == PLAT_ATTR_MISSING) continue; /* removed while we looked */
            if (attr & PLAT_ATTR_LINK)
                ok = add_link(child, child_rel, depth + 1, error);
            else if (attr & PLAT_ATTR_DIRECTORY)
                ok = add_folder(child, child_rel, depth + 1, error);
            else if (attr & PLAT_ATTR_SPECIAL)
                skip(child_rel, "not a regular file");
            else
                ok = add_file(child, child_rel, error);
            if (!ok) return false;
        }
        if (sorted.failed()) return false;
        open_folders.pop_back();
        return true;
    }

    bool add_metadata(std::string *error) {
        std::vector<metadata_entry> meta;
        if (!folder_metadata(options.metadata, facts, std::time(nullptr), &meta, error))
            return false;
        /* Every file is listed by now; the index and metadata go to other namespaces. */
        meta.push_back(folder_counter(entries, 'C'));
        for (auto &m : meta) {
            entries.add_content('M', m.name, "", m.mime, m.bytes.size(),
                                kGeneratedIds + generated.size(), m.mime != "text/plain");
            generated.push_back(std::move(m.bytes));
        }
        return true;
    }

    std::string path_of(uint64_t id, std::string_view source) const {
        return id == kInside ? prefix + std::string(source) : std::string(source);
    }

    bool produce(uint64_t id, std::string_view source, std::string *out, std::string *error) {
        if (stopped(error)) return false;
        if (id >= kGeneratedIds) {
            out->append(generated.at(id - kGeneratedIds));
            return true;
        }
        uint64_t size = 0;
        if (!append_file(path_of(id, source), out, &size, error)) return false;
        count_written(id, 0, size);
        return true;
    }

    /* size bytes of content id from offset: a piece of a large file. */
    bool produce_range(uint64_t id, std::string_view source, uint64_t offset, size_t size,
                       std::string *out, std::string *error) {
        if (stopped(error)) return false;
        if (id >= kGeneratedIds) {
            out->append(generated.at(id - kGeneratedIds).substr(offset, size));
            return true;
        }
        const std::string path = path_of(id, source);
        errno = 0;
        plat_file_owner file(plat_file_open(path.c_str()));
        const size_t start = out->size();
        out->resize(start + size);
        if (!file.f || plat_file_read_at(file.f, offset, &(*out)[start], size) != size) {
            *error = "cannot read '" + path + "': " + reason(errno);
            return false;
        }
        count_written(id, offset, size);
        return true;
    }

    /* Progress of the writing: a file counts once its first bytes are read. */
    void count_written(uint64_t id, uint64_t offset, uint64_t bytes) {
        if (id == kIndexFile) return; /* not one of the site's files */
        if (offset == 0) ++counts.files_written;
        counts.bytes_written += bytes;
        report();
    }
};

/* Counts the regular files below dir and their bytes, names starting with '.' left out and
** links not followed: what the walk will read, near enough for an estimate. */
void survey(const std::string &dir, pack_counts *counts) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code stat_ec;
        if (!it->is_regular_file(stat_ec) || it->is_symlink(stat_ec)) continue;
        ++counts->files_total;
        counts->bytes_total += it->file_size(stat_ec);
    }
}

} // namespace

bool pack_folder(const std::string &out, const std::string &dir, const pack_options &options,
                 const pack_progress &progress, pack_counts *counts, std::string *error) {
    pack_counts ignored;
    if (options.layout != 'C' && options.layout != 'A') {
        *error = "unknown layout '" + std::string(1, options.layout) + "'";
        return false;
    }
    std::error_code ec;
    const std::string root = fs::canonical(dir, ec).string();
    if (ec || plat_attributes(root.c_str()) != PLAT_ATTR_DIRECTORY) {
        *error = "cannot read folder '" + dir + "'";
        return false;
    }
    Packer packer(options, progress, counts ? *counts : ignored, PackerBase::scratch_dir_for(out),
                  root);
    packer.counts = pack_counts();
    plat_file_allow_mapping(0); /* plain reads: mapped files would count as our memory */
    if (progress) survey(packer.root, &packer.counts);
    if (!packer.add_folder(packer.root, "", 0, error)) return false;
    if (packer.counts.files == 0) {
        *error = "no files to pack in '" + dir + "'";
        return false;
    }
    if (!options.main_path.empty() && packer.main_rel.empty()) {
        *error = "--main: '" + options.main_path + "' is not a page of the folder";
        return false;
    }
    /* Named by the folder as the user named it: a Debian documentation folder is often a link
    ** (/usr/share/doc/cmake-doc/html leads to cmake-data's). */
    packer.facts.folder_name = folder_telling_name(dir);
    if (options.layout == 'C' && !packer.add_metadata(error)) return false;
    if (!packer.add_index(error)) return false;
    packer.report(true);

    zw::Options write_options;
    if (options.xz) write_options.codec = zw::Codec::xz;
    if (!packer.main_rel.empty()) {
        const file_kind &kind = file_kind_of(packer.main_rel);
        write_options.main_ns = packer.ns_of(kind);
        write_options.main_url = packer.url_of(packer.main_rel, kind);
    }
    return write_packer_archive(out, packer, write_options, error);
}

} // namespace pw
