/*
** wk_file_kinds.cpp — the table of file kinds a web site holds, looked up by extension.
*/
#include "base/wk_file_kinds.h"

#include "base/wk_bytes.h"

#include <string>

namespace wk {

namespace {

// Maps a file name to a fixed record with its extension, media type, two flags and a one-character
// code. The lookup isolates the text after the last dot of the last path component, folds it to
// lower case and scans a constant table from the top; whatever finds no row gets one shared
// fallback record. Nothing is modified at run time, so calls may come in any order.
constexpr bool kPage = true, kCompressed = true;

// Extensions must be written in lower case and without the dot, because the lookup folds only the
// name it is given. The first matching row wins, so a second row for the same extension would
// never be reached.
constexpr file_kind kKinds[] = {
    /* pages and text */
    {"html", "text/html", kPage, false, 'A'},
    {"htm", "text/html", kPage, false, 'A'},
    {"xhtml", "application/xhtml+xml", false, false, '-'},
    {"css", "text/css", false, false, '-'},
    {"js", "text/javascript", false, false, '-'},
    {"mjs", "text/javascript", false, false, '-'},
    {"json", "application/json", false, false, '-'},
    {"map", "application/json", false, false, '-'},
    {"webmanifest", "application/manifest+json", false, false, '-'},
    {"txt", "text/plain", false, false, '-'},
    {"md", "text/markdown", false, false, '-'},
    {"csv", "text/csv", false, false, '-'},
    {"xml", "application/xml", false, false, '-'},
    {"wasm", "application/wasm", false, false, '-'},
    /* images */
    {"svg", "image/svg+xml", false, false, 'I'},
    {"png", "image/png", false, kCompressed, 'I'},
    {"jpg", "image/jpeg", false, kCompressed, 'I'},
    {"jpeg", "image/jpeg", false, kCompressed, 'I'},
    {"gif", "image/gif", false, kCompressed, 'I'},
    {"webp", "image/webp", false, kCompressed, 'I'},
    {"avif", "image/avif", false, kCompressed, '-'},
    {"ico", "image/x-icon", false, false, 'I'},
    {"bmp", "image/bmp", false, false, 'I'},
    /* fonts */
    {"woff", "font/woff", false, kCompressed, '-'},
    {"woff2", "font/woff2", false, kCompressed, '-'},
    {"ttf", "font/ttf", false, false, '-'},
    {"otf", "font/otf", false, false, '-'},
    {"eot", "application/vnd.ms-fontobject", false, false, '-'},
    /* audio and video */
    {"mp3", "audio/mpeg", false, kCompressed, '-'},
    {"ogg", "audio/ogg", false, kCompressed, '-'},
    {"oga", "audio/ogg", false, kCompressed, '-'},
    {"opus", "audio/opus", false, kCompressed, '-'},
    {"flac", "audio/flac", false, kCompressed, '-'},
    {"m4a", "audio/mp4", false, kCompressed, '-'},
    {"wav", "audio/wav", false, false, '-'},
    {"mp4", "video/mp4", false, kCompressed, '-'},
    {"m4v", "video/mp4", false, kCompressed, '-'},
    {"ogv", "video/ogg", false, kCompressed, '-'},
    {"webm", "video/webm", false, kCompressed, '-'},
    /* documents and archives */
    {"pdf", "application/pdf", false, kCompressed, '-'},
    {"epub", "application/epub+zip", false, kCompressed, '-'},
    {"zip", "application/zip", false, kCompressed, '-'},
    {"gz", "application/gzip", false, kCompressed, '-'},
    {"tgz", "application/gzip", false, kCompressed, '-'},
    {"bz2", "application/x-bzip2", false, kCompressed, '-'},
    {"xz", "application/x-xz", false, kCompressed, '-'},
    {"zst", "application/zstd", false, kCompressed, '-'},
    {"7z", "application/x-7z-compressed", false, kCompressed, '-'},
};

// Kept outside the table, so the scan never compares against its empty extension.
constexpr file_kind kOther = {"", "application/octet-stream", false, false, '-'};

/* Longer than any extension in the table: such a suffix is no extension we know. */
constexpr size_t kMaxExtension = 16;

} // namespace

// The result refers to a constant with static storage, so it stays valid after the call and
// callers must not free it.
const file_kind &file_kind_of(std::string_view name) {
    // Cutting at the last slash first keeps a dot in a folder name from counting: "v1.2/readme"
    // leaves "readme", which has no extension.
    const size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // The npos test must come first, since the length is computed from dot. For "a.tar.gz" dot is
    // 5 and the length 8 - 5 - 1 = 2; 16 still passes, 17 does not.
    if (dot == std::string_view::npos || base.size() - dot - 1 > kMaxExtension) return kOther;
    const std::string ext = wk_ascii_lowered(base.substr(dot + 1));
    // Iterating by reference matters: the function returns k itself, and a by-value copy would
    // dangle.
    for (const auto &k : kKinds)
        if (k.extension == ext) return k;
    // Also reached by a name ending in a dot, whose extension is empty and equals no row.
    return kOther;
}

} // namespace wk
