/*
** zim_fulltext.cpp — finding the full-text index inside an archive and checking that it can be
** read in place: its cluster must be stored uncompressed and the blob must lie inside the
** cluster and the file.
**
** Not here: the database itself (app/fulltext_search.cpp opens it through the descriptor).
*/
#include "archive/zim_fulltext.h"

#include "archive/zim_internal.h"
#include "archive/zim_serving.h"

int zim_fulltext_span(zim_archive *archive, uint64_t *out_offset, uint64_t *out_size) {
    if (!archive || !out_offset || !out_size) return -1;
    zim_entry entry;
    if (zim_find_exact_url(archive, ZIM_FULLTEXT_NS, ZIM_FULLTEXT_URL, &entry) != 0) return -1;
    if (entry.mimetype == ZIM_REDIRECT_MIME) return -1;
    uint64_t offset = 0;
    uint64_t size = 0;
    if (zim_stored_blob_span(archive, entry.cluster_number, entry.blob_number, &offset, &size) != 0)
        return -1;
    if (size == 0) return -1;
    *out_offset = offset;
    *out_size = size;
    return 0;
}

int zim_fulltext_descriptor(zim_archive *archive) {
    uint64_t offset = 0;
    uint64_t size = 0;
    if (zim_fulltext_span(archive, &offset, &size) != 0) return -1;
    return plat_file_descriptor_at(archive->file, offset);
}

int zim_fulltext_file_identity(const zim_archive *archive, uint64_t out[PLAT_IDENTITY_WORDS]) {
    return archive ? plat_file_identity(archive->file, out) : -1;
}
