/*
** wiki_link.cpp — splitting wiki links and naming file kinds (see wiki_link.h).
*/
#include "notes/wiki_link.h"

#include "base/wk_file_kinds.h"

#include <string>

#include "base/wk_bytes.h"
#include "notes/markdown.h"

namespace {

// Cuts the inside of a wiki link into its parts and sorts file names into kinds by extension.
// wiki_link_parse copies nothing, so the text it is given must outlive the wiki_link it fills.
// vault_kind_of asks is_markdown_file first, then the table here, and last looks for a dot;
// vault_mime_of asks the shared table in base instead.
struct extension_kind {
    std::string_view extension;
    vault_file_kind kind;
    const char *mime;
};

// Extensions must be lower case and without the dot, since extension_of lowers the name's
// extension before it compares.
constexpr extension_kind kExtensions[] = {
    {"png", vault_file_kind::image, "image/png"},      {"jpg", vault_file_kind::image, "image/jpeg"},
    {"jpeg", vault_file_kind::image, "image/jpeg"},    {"gif", vault_file_kind::image, "image/gif"},
    {"webp", vault_file_kind::image, "image/webp"},    {"svg", vault_file_kind::image, "image/svg+xml"},
    {"bmp", vault_file_kind::image, "image/bmp"},      {"avif", vault_file_kind::image, "image/avif"},
    {"mp3", vault_file_kind::audio, "audio/mpeg"},     {"wav", vault_file_kind::audio, "audio/wav"},
    {"m4a", vault_file_kind::audio, "audio/mp4"},      {"ogg", vault_file_kind::audio, "audio/ogg"},
    {"oga", vault_file_kind::audio, "audio/ogg"},      {"flac", vault_file_kind::audio, "audio/flac"},
    {"3gp", vault_file_kind::audio, "audio/3gpp"},     {"mp4", vault_file_kind::video, "video/mp4"},
    {"webm", vault_file_kind::video, "video/webm"},    {"ogv", vault_file_kind::video, "video/ogg"},
    {"mov", vault_file_kind::video, "video/quicktime"}, {"mkv", vault_file_kind::video, "video/x-matroska"},
    {"pdf", vault_file_kind::pdf, "application/pdf"},
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

/* "300" or "300x200": digits, then optionally "x" and digits. */
bool parse_size(std::string_view s, unsigned *w, unsigned *h) {
    unsigned values[2] = {0, 0};
    int part = 0;
    size_t digits = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            // Checked before the multiplication, so a value ends at 1000009 at most (100000 * 10 +
            // 9) and cannot overflow a 32-bit unsigned.
            if (values[part] > 100000) return false;
            values[part] = values[part] * 10 + static_cast<unsigned>(c - '0');
            digits++;
        } else if ((c == 'x' || c == 'X') && part == 0 && digits > 0) {
            // Counting restarts so that the height needs digits of its own: "300x" ends with none
            // and is refused below. A second "x" finds part at 1 and is refused too.
            part = 1;
            digits = 0;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    *w = values[0];
    *h = values[1];
    return true;
}

const extension_kind *extension_of(std::string_view name) {
    size_t dot = name.rfind('.');
    // A dot before a later "/" belongs to a folder, as in "v1.2/Name", and is no extension.
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return nullptr;
    std::string ext = wk_ascii_lowered(name.substr(dot + 1));
    for (const extension_kind &k : kExtensions)
        if (k.extension == ext) return &k;
    return nullptr;
}

} // namespace

void wiki_link_parse(std::string_view inner, wiki_link *out) {
    *out = wiki_link{};
    size_t bar = inner.find('|');
    // The label is split off first, so a "#" in the shown text is never taken for a heading.
    // Without a bar, substr with npos keeps the whole text.
    std::string_view address = inner.substr(0, bar);
    if (bar != std::string_view::npos) {
        out->label = trim(inner.substr(bar + 1));
        // The label stays set even when it is a size: "300x200" fills 300 and 200, "300" leaves
        // the height 0.
        if (!parse_size(out->label, &out->width, &out->height)) out->width = out->height = 0;
    }
    // The first "#" splits, so "A#B#C" gives target "A" and heading "B#C", while "A#^id" gives
    // block "id" and no heading.
    size_t hash = address.find('#');
    out->target = trim(address.substr(0, hash));
    if (hash == std::string_view::npos) return;
    std::string_view fragment = trim(address.substr(hash + 1));
    if (!fragment.empty() && fragment[0] == '^')
        out->block = trim(fragment.substr(1));
    else
        out->heading = fragment;
}

vault_file_kind vault_kind_of(std::string_view name) {
    // is_markdown_file takes a C string, and a view need not end in a NUL.
    std::string copy(name);
    if (is_markdown_file(copy.c_str())) return vault_file_kind::note;
    const extension_kind *k = extension_of(name);
    if (k) return k->kind;
    size_t slash = name.rfind('/');
    // Only the last component counts: "v1.2/Name" is a note, but "Name.xyz" is other.
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    return last.find('.') == std::string_view::npos ? vault_file_kind::note : vault_file_kind::other;
}

/* The one table of file kinds decides; its types are literals, so each view ends in a NUL. */
const char *vault_mime_of(std::string_view name) { return wk::file_kind_of(name).mime.data(); }
