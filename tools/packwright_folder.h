/*
** packwright_folder.h — packs a folder of web pages, stylesheets, scripts, images and other files
** into an archive (packwright OUT.zim DIR). Not for generated archives: those live in the writer
** library.
*/
#ifndef WIKI_PACKWRIGHT_FOLDER_H
#define WIKI_PACKWRIGHT_FOLDER_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pw {

/* Archive metadata (namespace 'M'); an empty field takes its default (folder_metadata.h). */
struct pack_metadata {
    std::string title, description, language, creator, publisher, date, name;
    std::string illustration; /* path of a 48x48 PNG image; "" for none */
};

struct pack_options {
    char layout = 'C';          /* 'C' (the site's own paths) or 'A' (the older mapping) */
    std::string main_path;      /* main page as a path relative to the folder; "" to choose */
    bool follow_outside_links = false; /* pack what links leading outside the folder name */
    bool xz = false;            /* compressed clusters in xz (smaller, slower) instead of zstd */
    bool index = true;          /* write the full-text index of the pages */
    unsigned index_threads = 0; /* threads building the index; 0: the cores there are */
    /* Bytes of the entry list held in memory before it spills to the scratch folder; 0: the
    ** writer's default (zw::EntryList). For tests, which make every list spill. */
    size_t memory_budget = 0;
    pack_metadata metadata;
    /* When not null, packing stops at the next file or piece once it reads non-zero (a signal
    ** handler sets it), failing with "interrupted" and leaving nothing behind. */
    const volatile std::sig_atomic_t *stop = nullptr;
};

/* How far the packing got; handed to the progress function and returned at the end. */
struct pack_counts {
    uint64_t files = 0;      /* files packed (copies included) */
    uint64_t pages = 0;      /* of which HTML pages */
    uint64_t duplicates = 0; /* files whose bytes were already packed under another path */
    uint64_t skipped = 0;    /* links and special files left out (see warnings) */
    uint64_t bytes_in = 0;   /* bytes of the files packed */
    uint64_t files_written = 0, bytes_written = 0; /* while clusters are written */
    uint64_t archive_bytes = 0; /* size of the finished archive */
    /* What the folder holds, surveyed before reading when there is a progress function (for an
    ** estimate of the time left): regular files not hidden, links not followed. */
    uint64_t files_total = 0, bytes_total = 0;
    std::vector<std::string> warnings; /* one line each: what was skipped and why */
};

/* Called now and then while the folder is read (files_written 0) and while clusters are
** written; may be empty. */
using pack_progress = std::function<void(const pack_counts &)>;

/* Packs every regular file below dir (recursively; names starting with '.' are skipped).
**
** Layout 'C' (default): every file in namespace 'C' under its path relative to dir, '/'
** separated, extension kept ("guide/Intro Page.html" -> C/guide/Intro Page.html), so that the
** pages' relative links resolve as they do on disk; metadata in 'M' (folder_metadata.h).
** Layout 'A' (the older mapping, unchanged): .html/.htm -> 'A' without the extension and with
** spaces as '_'; images (.png .jpg .jpeg .gif .svg .webp .ico .bmp) -> 'I'; the rest -> '-';
** no metadata.
** Pages (.html, .htm) are titled by their <title>, read by the HTML parser; a page without one is
** titled by its path (layout 'A': the URL with '_' shown as spaces). MIME types come from the
** extension (base/wk_file_kinds.h); images, fonts, media and archives go to uncompressed clusters, the
** rest to zstd clusters. Files with identical bytes and type are stored once (two entries, one
** blob). Symbolic links are followed when their target lies inside dir (or always with
** follow_outside_links); otherwise, and for broken links, links that loop and special files,
** the name is skipped and a warning recorded. Main page: main_path when given, else index.html
** (or .htm), else Main_Page.html (or .htm) at the top, else the shallowest index.html below.
** Memory holds one cluster and a bounded share of the entry list, not the files: clusters
** are written as they fill, and the entries past options.memory_budget wait in sorted runs in a
** scratch folder beside out (removed however the run ends). With options.index, every page (copies included, under each path) also goes into the
** full-text index ('X' "fulltext/xapian", uncompressed; tools/fulltext_index.h), stemmed for the
** archive's language (see index_language in the .cpp), built in a scratch folder beside out. Returns true with *counts filled, or false with a one-line message in *error naming the
** file or setting at fault; nothing is left at out then. */
bool pack_folder(const std::string &out, const std::string &dir, const pack_options &options,
                 const pack_progress &progress, pack_counts *counts, std::string *error);

} // namespace pw

#endif
