/*
** packwright_notes.cpp — a vault of notes packed into a site archive (see packwright_notes.h).
**
** The vault is read once into its index (notes/vault_index.h, as the server builds it); each
** note's page is rendered then for its size and its text (the full-text index), and rendered
** again while its cluster is written, so that memory holds the index and one cluster, not every
** page. Attachments are copied from the vault while their cluster is written, opened through the
** folder's containment (notes/notes_path.h) like every note.
*/
#include "tools/packwright_notes.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "base/wk_bytes.h"
#include "base/wk_file_kinds.h"
#include "notes/notes_path.h"
#include "notes/vault_index.h"
#include "notes/vault_pages.h"
#include "notes/vault_query.h"
#include "platform/platform.h"
#include "tools/folder_metadata.h"
#include "tools/fulltext_index.h"
#include "tools/html_page.h"
#include "tools/index_worker.h"
#include "tools/packer_write.h"
#include "tools/notes_pages.h"
#include "tools/zim_writer.h"

namespace pw {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPageMime = "text/html";
constexpr std::string_view kStyleMime = "text/css";
constexpr char kIllustrationName[] = "Illustration_48x48@1";
constexpr unsigned kIllustrationSide = 48;

/* The main pages a site folder is recognised by at its top. */
constexpr std::string_view kSiteMainNames[] = {"index.html", "index.htm", "Main_Page.html",
                                               "Main_Page.htm"};

/* Notes the vault reads that do not make a folder a notes folder by themselves: a folder of
** plain text files is as likely a bag of files to pack as they are. */
constexpr std::string_view kPlainTextExtension = ".txt";

bool has_extension(std::string_view path, std::string_view extension) {
    if (path.size() < extension.size()) return false;
    for (size_t i = 0; i < extension.size(); i++)
        if (wk_ascii_lower(path[path.size() - extension.size() + i]) != extension[i]) return false;
    return true;
}

/* A drawn 48x48 illustration for readers' library views: a white sheet with ruled lines on a
** blue ground. */
std::string notes_illustration() {
    constexpr unsigned kSide = kIllustrationSide;
    std::string pixels(kSide * kSide * 3, '\0');
    for (unsigned y = 0; y < kSide; y++)
        for (unsigned x = 0; x < kSide; x++) {
            const bool sheet = x >= 11 && x < 37 && y >= 6 && y < 42;
            const bool rule = sheet && x >= 15 && x < 33 && y >= 12 && y < 38 && (y - 12) % 5 == 0;
            const unsigned char rgb[3] = {
                static_cast<unsigned char>(rule ? 110 : sheet ? 250 : 51),
                static_cast<unsigned char>(rule ? 130 : sheet ? 250 : 102),
                static_cast<unsigned char>(rule ? 160 : sheet ? 245 : 204)};
            std::memcpy(&pixels[(y * kSide + x) * 3], rgb, 3);
        }
    return zw::rgb_png(kSide, kSide, pixels);
}

/* What one content entry's bytes come from. */
struct Content {
    enum class Kind : uint8_t { bytes, note, attachment, scratch } kind;
    uint32_t file = 0;  /* note, attachment: index into the vault's files */
    uint64_t size = 0;  /* as declared to the writer, which fails on any other */
    std::string bytes;  /* bytes: the content itself; scratch: the path of a file of ours */
};

struct NotesPacker : PackerBase {
    notes_counts &notes;
    std::string root, site, scratch_dir;
    std::string given_root; /* the folder as named, links unresolved: what names the archive */
    vault_index vi;
    zw::EntryList entries;
    std::vector<Content> contents; /* by content id */
    std::unordered_set<std::string> taken; /* paths in 'C' */
    FulltextIndexer indexer;
    IndexWorker index_worker; /* after the indexer: stopped before it goes */
    bool indexing = false;

    NotesPacker(const pack_options &o, const pack_progress &p, pack_counts &c, notes_counts &n,
                std::string scratch)
        : PackerBase(o, p, c), notes(n), scratch_dir(std::move(scratch)),
          entries(entry_budget(o), scratch_dir) {}

    /* Claims path for one entry; false (with a warning naming what) when another holds it. */
    bool claim(const std::string &path, const std::string &what) {
        if (taken.insert(path).second) return true;
        counts.warnings.push_back("skipped " + what + ": its path '" + path + "' is taken");
        ++counts.skipped;
        return false;
    }

    void add_bytes(const std::string &path, const std::string &title, std::string_view mime,
                   std::string bytes) {
        entries.add_content('C', path, title, std::string(mime), bytes.size(), contents.size());
        contents.push_back({Content::Kind::bytes, 0, bytes.size(), std::move(bytes)});
    }

    void add_page(const std::string &path, const std::string &title, const std::string &body) {
        add_bytes(path, title, kPageMime, notes_document(path, site, title, body));
        ++counts.files;
        ++counts.pages;
    }

    /* The page of note i: the whole document, and the note alone (for the index) when asked. */
    bool note_page(uint32_t i, std::string *document, std::string *note_html) const {
        const std::string path(vault_note_address(vi.tree.files[i]));
        std::string body;
        if (!vault_note_body(vi, i, notes_routes(path), &body, note_html)) return false;
        *document = notes_document(path, site, vi.notes[i].title, body);
        return true;
    }

    bool index_note(const std::string &path, const std::string &title, const std::string &note_html,
                    std::string *error) {
        if (!options.index) return true;
        if (!indexing) {
            const unsigned threads = options.index_threads ? options.index_threads
                                                           : FulltextIndexer::default_threads();
            if (!indexer.begin(scratch_dir, options.metadata.language, error,
                               FulltextIndexer::kFlushTextBytes, threads))
                return false;
            index_worker.start(&indexer);
            indexing = true;
        }
        html_page page;
        if (!html_page_read(note_html, &page)) return true; /* nothing to index */
        /* The note's own first heading ranks a title match, else its title. */
        std::string heading = page.heading.empty() ? title : page.heading;
        return index_worker.add(path, title, std::move(heading), std::move(page.text), error);
    }

    void count_links(uint32_t i) {
        const std::string_view folder = vault_folder_of(vi.tree.files[i]);
        for (const vault_link &l : vi.notes[i].links) {
            ++notes.links;
            const bool resolved =
                l.target.empty() ||
                (l.kind == vault_link_kind::markdown ? vault_resolve_relative(vi, folder, l.target)
                                                     : vault_resolve(vi, folder, l.target)) != kVaultNone;
            if (resolved) ++notes.links_resolved;
        }
    }

    bool add_note(uint32_t i, std::string *error) {
        const vault_file &f = vi.tree.files[i];
        const std::string path(vault_note_address(f));
        if (!claim(path, "note '" + f.path + "'")) return true;
        std::string document, note_html;
        if (!note_page(i, &document, &note_html)) {
            *error = "cannot read note '" + f.path + "'";
            return false;
        }
        entries.add_content('C', path, vi.notes[i].title, std::string(kPageMime), document.size(),
                            contents.size());
        contents.push_back({Content::Kind::note, i, document.size(), std::string()});
        ++notes.notes;
        ++counts.files;
        ++counts.pages;
        counts.bytes_in += f.size;
        count_links(i);
        return index_note(path, vi.notes[i].title, note_html, error);
    }

    void add_attachment(uint32_t i) {
        const vault_file &f = vi.tree.files[i];
        if (!claim(f.path, "file '" + f.path + "'")) return;
        const wk::file_kind &kind = wk::file_kind_of(f.path);
        entries.add_content('C', f.path, "", std::string(kind.mime), f.size, contents.size(),
                            kind.compressed);
        contents.push_back({Content::Kind::attachment, i, f.size, std::string()});
        ++notes.attachments;
        ++counts.files;
        counts.bytes_in += f.size;
    }

    /* The aliases of every note, as redirects beside it. */
    void add_aliases() {
        for (uint32_t i = 0; i < vi.tree.files.size(); i++) {
            const vault_file &f = vi.tree.files[i];
            if (!f.is_note) continue;
            const std::string target(vault_note_address(f));
            if (!taken.count(target)) continue;
            const std::string folder(vault_folder_of(f));
            for (const std::string &alias : vi.notes[i].aliases) {
                if (alias.empty() || alias.find('/') != std::string::npos || alias[0] == '.') continue;
                const std::string path = folder.empty() ? alias : folder + "/" + alias;
                if (!claim(path, "alias '" + alias + "' of '" + f.path + "'")) continue;
                entries.add_redirect('C', path, alias, 'C', target);
                ++notes.aliases;
            }
        }
    }

    /* The home page, the folders' and tags' pages and the stylesheet, whose paths come first. */
    void add_generated_pages() {
        claim(std::string(kNotesStylesheet), "the stylesheet");
        add_bytes(std::string(kNotesStylesheet), "", kStyleMime, std::string(notes_stylesheet()));
        claim(std::string(kNotesHome), "the home page");
        add_page(std::string(kNotesHome), site, notes_home_body(vi));
        for (const std::string &folder : vi.tree.folders) {
            const std::string path = notes_folder_path(folder);
            if (!claim(path, "the page of folder '" + folder + "'")) continue;
            std::string body;
            vault_folder_body(vi, folder, notes_routes(path), &body);
            add_page(path, folder + "/", body); /* as the listings show a folder */
            ++notes.folders;
        }
        for (const auto &tag : vi.tags) {
            const std::string path = notes_tag_path(tag.first);
            if (!claim(path, "the page of tag '" + tag.first + "'")) continue;
            add_page(path, "#" + tag.first, notes_tag_body(vi, tag.first));
            ++notes.tags;
        }
    }

    bool add_metadata(std::string *error) {
        folder_facts facts;
        facts.folder_name = folder_telling_name(given_root);
        facts.main_title = site;
        facts.main_description = std::to_string(notes.notes) + " notes" +
                                 (notes.folders ? " in " + std::to_string(notes.folders) + " folders" : "");
        std::vector<metadata_entry> meta;
        if (!folder_metadata(options.metadata, facts, std::time(nullptr), &meta, error)) return false;
        if (options.metadata.illustration.empty())
            meta.push_back({kIllustrationName, "image/png", notes_illustration()});
        for (auto &m : meta) {
            entries.add_content('M', m.name, "", m.mime, m.bytes.size(), contents.size(),
                                m.mime != "text/plain");
            contents.push_back({Content::Kind::bytes, 0, m.bytes.size(), std::move(m.bytes)});
        }
        return true;
    }

    /* Stores the finished index as the 'X' entry, copied from its file while clusters are written. */
    bool add_index(std::string *error) {
        if (!indexing) return true;
        std::string path;
        uint64_t size = 0;
        if (!index_worker.finish(error) || !indexer.finish_file(&path, &size, error)) return false;
        const zw::Item item = fulltext_item(std::string());
        entries.add_content(item.ns, item.url, item.title, item.mime, size, contents.size(), item.stored);
        contents.push_back({Content::Kind::scratch, 0, size, path});
        return true;
    }

    bool read_file(uint64_t id, uint64_t offset, size_t size, std::string *out, std::string *error) {
        const Content &c = contents.at(id);
        const std::string name = c.kind == Content::Kind::scratch ? c.bytes : vi.tree.files[c.file].path;
        errno = 0;
        plat_file_owner file(c.kind == Content::Kind::scratch
                                 ? plat_file_open(c.bytes.c_str())
                                 : notes_open_contained_file(root.c_str(), name.c_str()));
        const size_t start = out->size();
        out->resize(start + size);
        if (!file.f || plat_file_read_at(file.f, offset, &(*out)[start], size) != size) {
            *error = "cannot read '" + name + "': " + std::strerror(errno ? errno : EIO);
            return false;
        }
        if (c.kind == Content::Kind::attachment) {
            if (offset == 0) ++counts.files_written;
            counts.bytes_written += size;
        }
        return true;
    }

    /* The whole of content id. */
    bool produce(uint64_t id, std::string_view source, std::string *out, std::string *error) {
        return produce_range(id, source, 0, static_cast<size_t>(contents.at(id).size), out, error);
    }

    /* size bytes of content id from offset. */
    bool produce_range(uint64_t id, std::string_view, uint64_t offset, size_t size,
                       std::string *out, std::string *error) {
        if (stopped(error)) return false;
        const Content &c = contents.at(id);
        std::string page;
        switch (c.kind) {
        case Content::Kind::bytes: out->append(c.bytes, offset, size); break;
        case Content::Kind::note:
            if (!note_page(c.file, &page, nullptr)) {
                *error = "cannot read note '" + vi.tree.files[c.file].path + "'";
                return false;
            }
            if (page.size() != c.size) {
                *error = "note '" + vi.tree.files[c.file].path + "' changed while it was packed";
                return false;
            }
            out->append(page, offset, size);
            if (offset == 0) ++counts.files_written;
            counts.bytes_written += size;
            break;
        default:
            if (!read_file(id, offset, size, out, error)) return false;
        }
        report();
        return true;
    }
};

} // namespace

bool is_notes_folder(const std::string &dir) {
    for (std::string_view name : kSiteMainNames)
        if (plat_attributes((dir + PLAT_SEP + std::string(name)).c_str()) == 0) return false;
    /* Files are looked at as they are listed, none kept: a site of millions of pages without a
    ** main page at its top was listed whole here (about 64 bytes a file, twice that as the list
    ** grew), the largest memory of its packing. */
    bool any_page = false, any_markdown = false;
    const bool listed = vault_scan_each(dir.c_str(), [&](const vault_file &f) {
        any_page = wk::file_kind_of(f.path).page;
        any_markdown = any_markdown || (f.is_note && !has_extension(f.path, kPlainTextExtension));
        return !any_page;
    });
    return listed && !any_page && any_markdown;
}

bool pack_notes(const std::string &out, const std::string &dir, const pack_options &options,
                const pack_progress &progress, pack_counts *counts, notes_counts *notes,
                std::string *error) {
    pack_counts ignored_counts;
    notes_counts ignored_notes;
    NotesPacker packer(options, progress, counts ? *counts : ignored_counts,
                       notes ? *notes : ignored_notes, PackerBase::scratch_dir_for(out));
    packer.counts = pack_counts();
    packer.notes = notes_counts();
    if (options.layout != 'C' || !options.main_path.empty()) {
        *error = "a folder of notes is packed with its own pages: --layout and --main do not apply";
        return false;
    }
    std::error_code ec;
    packer.root = fs::canonical(dir, ec).string();
    packer.given_root = dir;
    if (ec || !vault_index_build(packer.root.c_str(), &packer.vi)) {
        *error = "cannot read folder '" + dir + "'";
        return false;
    }
    if (vault_note_count(packer.vi) == 0) {
        *error = "no notes to pack in '" + dir + "'";
        return false;
    }
    packer.site = options.metadata.title.empty() ? fs::path(packer.root).filename().string()
                                                 : options.metadata.title;
    for (const vault_file &f : packer.vi.tree.files) {
        ++packer.counts.files_total;
        packer.counts.bytes_total += f.size;
    }
    packer.add_generated_pages();
    for (uint32_t i = 0; i < packer.vi.tree.files.size(); i++) {
        if (packer.stopped(error)) return false;
        if (!packer.vi.tree.files[i].is_note)
            packer.add_attachment(i);
        else if (!packer.add_note(i, error))
            return false;
        packer.report();
    }
    packer.add_aliases();
    if (!packer.add_metadata(error) || !packer.add_index(error)) return false;
    packer.report(true);

    zw::Options write_options;
    if (options.xz) write_options.codec = zw::Codec::xz;
    write_options.main_ns = 'C';
    write_options.main_url = std::string(kNotesHome);
    return write_packer_archive(out, packer, write_options, error);
}

} // namespace pw
