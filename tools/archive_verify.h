/*
** archive_verify.h — reads back an archive packwright wrote, through the same reader the server
** uses, so that a damaged file is reported when it is made rather than served later as a mystery:
** the checksum over the file, every directory entry, every cluster decoded, every redirect
** pointing inside the directory, and the full-text index opening as a search database.
**
** Not for repairing anything, nor for archives too large to hold one cluster in memory (the
** reader's own limits apply: they are what the server would meet too).
*/
#ifndef WIKI_ARCHIVE_VERIFY_H
#define WIKI_ARCHIVE_VERIFY_H

#include <cstdint>
#include <string>

namespace pw {

/* What a successful check saw. */
struct verify_counts {
    uint64_t entries = 0, redirects = 0, clusters = 0;
    uint64_t indexed_pages = 0; /* documents of the full-text index; 0 without one */
    bool has_index = false;
};

/* Checks the archive at path. true with *counts filled when every check passed; false with a
** one-line message in *error naming the first fault ("checksum mismatch", "entry 12 ('C/a.html'):
** ...", "cluster 3 does not decode: ...", "the full-text index does not open: ..."). */
bool verify_archive(const std::string &path, verify_counts *counts, std::string *error);

} // namespace pw

#endif /* WIKI_ARCHIVE_VERIFY_H */
