/*
** zim_serving.h — what a server needs from the archive reader for HTTP beyond the exported API:
** a stable identity of an entry for validators (so a conditional request is answered from the
** directory alone, before any cluster is read), and an entry's bytes located for range reading:
** a blob of a stored cluster stays in the file and is read piece by piece, whatever its size; a
** compressed blob is decompressed once (through the cluster cache) and handed over whole.
**
** Part of the engine, not exported from the shared library. Same result and ownership rules as
** zim_reader.h.
*/
#ifndef WIKI_ZIM_SERVING_H
#define WIKI_ZIM_SERVING_H

#include <stddef.h>
#include <stdint.h>

#include "archive/zim_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Words of an entry's identity (after redirects), for validators: the archive's UUID in two
** words and a 64-bit hash of the entry's namespace and URL. Equal for the same entry of the same
** archive file, different when the archive is replaced by another (another UUID). 0 or -1. */
#define ZIM_IDENTITY_WORDS 3
int zim_entry_identity(const zim_archive *archive, const zim_entry *entry,
                       uint64_t out[ZIM_IDENTITY_WORDS]);

/* An entry's bytes: length bytes at file_pos in the archive file (data null), or a malloc'ed copy
** in data (caller frees) when the blob had to be decompressed. */
typedef struct zim_blob_span {
    uint64_t length;
    uint64_t file_pos;
    unsigned char *data;
} zim_blob_span;

/* Locates the blob of a content entry. A blob of a stored cluster is checked against its offset
** table and the cluster bounds but not read, so it has no size cap; any other blob is read as
** zim_read_blob reads it (64 MiB cap, cache). 0, or -1 with the last-error text set as
** zim_read_blob sets it. */
int zim_locate_blob(zim_archive *archive, const zim_entry *entry, zim_blob_span *out);

/* Copies up to n bytes at file position pos of the archive file into buf; returns the count (0
** past the end or for a null handle). */
size_t zim_read_file_at(zim_archive *archive, uint64_t pos, void *buf, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_ZIM_SERVING_H */
