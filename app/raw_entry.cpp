/*
** raw_entry.cpp — the raw answer of an archive entry: its bytes exactly as stored, under the
** entry's own MIME type, with its validator, 304 and byte ranges (media can be sought). Serves a
** site's stylesheets, scripts, images, fonts and modern-layout pages on "/wiki/{path}" and images
** on "/I/{image}".
**
** Not for: finding the entry (the routes do) or HTML pages of the older layout, which go through
** the link rewriter and the page skin (handle_wiki.cpp).
*/
#include "app/app_common.h"

#include <cstdlib>

#include "app/app_http.h"
#include "archive/zim_serving.h"
#include "web/wk_http.h"

namespace {

size_t read_archive(void *source, uint64_t pos, void *buf, size_t n) {
    return zim_read_file_at(static_cast<zim_archive *>(source), pos, buf, n);
}

} // namespace

/* The ETag decides a 304 before any cluster is read; a blob of a stored cluster is then streamed
** from the file by range, whatever its size; a compressed one is decompressed once and sliced. */
int wiki_answer_entry_raw(zim_archive *zim, const zim_entry *entry) {
    if (!zim || !entry) return -1;
    char etag[WK_ETAG_SIZE];
    if (wiki_entry_etag(zim, entry, WK_FORM_RAW, etag, sizeof etag) != 0) return -1;
    if (wk_http_answer_not_modified(etag)) return 0;

    zim_blob_span span;
    if (zim_locate_blob(zim, entry, &span) != 0) return -1;
    wk_body body = {span.data, span.length, read_archive, zim, span.file_pos};
    wk_http_answer_raw(zim_get_mimetype(zim, entry->mimetype), etag, &body);
    std::free(span.data);
    return 0;
}
