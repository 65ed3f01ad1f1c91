/*
** wk_file_kinds.h — what a file is from its name: the MIME type a browser needs for it (packwright
** stores it with every entry it packs, and the notes pages answer attachments with it), whether
** it is a page (titled from its <title>), whether its bytes are compressed already (so that
** compressing them again only costs reading time), and the namespace the older folder layout gave
** it. One table for all of them. Not for sniffing content: the extension decides.
*/
#ifndef WIKI_WK_FILE_KINDS_H
#define WIKI_WK_FILE_KINDS_H

#include <string_view>

namespace wk {

struct file_kind {
    std::string_view extension; /* lower case, without the dot; "" for the fallback */
    std::string_view mime;
    bool page;       /* an HTML page */
    bool compressed; /* images, fonts, media, archives: stored in uncompressed clusters */
    char older_ns;   /* namespace in the older layout: 'A' pages, 'I' images, '-' the rest */
};

/* The kind of the file named name (a file name or a relative path), by its extension compared
** without regard to ASCII case; application/octet-stream, compressible, for anything unknown. */
const file_kind &file_kind_of(std::string_view name);

} // namespace wk

#endif /* WIKI_WK_FILE_KINDS_H */
