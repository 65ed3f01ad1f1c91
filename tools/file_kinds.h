/*
** file_kinds.h — what packwright knows about a file of a web site from its name: the MIME type a
** browser needs for it, whether it is a page (titled from its <title>), whether its bytes are
** compressed already (so that compressing them again only costs reading time), and the namespace
** the older folder layout gave it. Not for sniffing content: the extension decides.
*/
#ifndef WIKI_FILE_KINDS_H
#define WIKI_FILE_KINDS_H

#include <string_view>

namespace pw {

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

} // namespace pw

#endif /* WIKI_FILE_KINDS_H */
