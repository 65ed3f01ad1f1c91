/*
** zim_fulltext.h — where an archive keeps its full-text index, for the search code that opens it.
**
** The index is the entry 'X' "fulltext/xapian": a single-file search database stored as one blob
** of an uncompressed cluster, so that it can be read in place at its byte offset in the archive.
** This unit only finds and checks that span and hands out a descriptor positioned at it; it knows
** nothing of the database inside. Not exported from the shared library.
*/
#ifndef WIKI_ZIM_FULLTEXT_H
#define WIKI_ZIM_FULLTEXT_H

#include <stdint.h>

#include "archive/zim_reader.h"
#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Namespace and URL of the full-text index entry. */
#define ZIM_FULLTEXT_NS 'X'
#define ZIM_FULLTEXT_URL "fulltext/xapian"

/* Finds the full-text index entry and its span in the file (as zim_stored_blob_span). 0, or -1
** when the archive has no index or its entry is unusable (a redirect to nowhere, a compressed
** cluster, a span outside the file, an empty blob). Reads the entry, the cluster's info byte and
** a few offsets. */
int zim_fulltext_span(zim_archive *archive, uint64_t *out_offset, uint64_t *out_size);

/* A new descriptor of the archive file positioned at the start of its full-text index; the caller
** owns it (a search library may take it over and close it). -1 when zim_fulltext_span fails or
** no descriptor can be had. No byte of the index is copied. */
int zim_fulltext_descriptor(zim_archive *archive);

/* The identity (plat_path_identity's words) of the file the archive reads, which its
** zim_fulltext_descriptor descriptors read too: a database opened through one of them reads the
** same bytes as a later one for as long as the identity is the same. 0, or -1 for null. */
int zim_fulltext_file_identity(const zim_archive *archive, uint64_t out[PLAT_IDENTITY_WORDS]);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_ZIM_FULLTEXT_H */
