/*
** app_http.cpp — ETags of archive entries and notes files, and their raw answers (see
** app_http.h). Not for the HTTP rules themselves (web/wk_http.cpp) or page content (handlers).
*/
#include "app/app_http.h"

#include <cstdlib>

#include "archive/zim_serving.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"

namespace {

/* Version of the page frame and JSON shapes, part of the ETag of pages and JSON: raise it when
** the program frames content differently, so browsers do not keep pages of the older program. */
constexpr uint64_t kPageFrameVersion = 1;

static_assert(ZIM_IDENTITY_WORDS + 1 <= WK_ETAG_MAX_PARTS, "an entry's ETag words fit");
static_assert(PLAT_IDENTITY_WORDS + 1 <= WK_ETAG_MAX_PARTS, "a file's ETag words fit");

/* Identity words plus, for pages and JSON, the frame version. */
int etag_of(const uint64_t *identity, size_t words, char form, char *etag, size_t size) {
    uint64_t parts[WK_ETAG_MAX_PARTS];
    for (size_t i = 0; i < words; ++i) parts[i] = identity[i];
    size_t count = words;
    if (form != WK_FORM_RAW) parts[count++] = kPageFrameVersion;
    return wk_etag_build(etag, size, form, parts, count);
}

size_t read_archive(void *source, uint64_t pos, void *buf, size_t n) {
    return zim_read_file_at(static_cast<zim_archive *>(source), pos, buf, n);
}

size_t read_stream(void *source, uint64_t pos, void *buf, size_t n) {
    FILE *file = static_cast<FILE *>(source);
    if (fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0) return 0;
    return fread(buf, 1, n, file);
}

} // namespace

int wiki_entry_etag(const zim_archive *archive, const zim_entry *entry, char form, char *etag,
                    size_t size) {
    uint64_t identity[ZIM_IDENTITY_WORDS];
    if (etag && size) etag[0] = '\0';
    if (zim_entry_identity(archive, entry, identity) != 0) return -1;
    return etag_of(identity, ZIM_IDENTITY_WORDS, form, etag, size);
}

int wiki_file_etag(const uint64_t *identity, char form, char *etag, size_t size) {
    if (etag && size) etag[0] = '\0';
    if (!identity) return -1;
    return etag_of(identity, PLAT_IDENTITY_WORDS, form, etag, size);
}

int wiki_answer_entry_raw(const cgi_request *req, zim_archive *archive, const zim_entry *entry) {
    char etag[WK_ETAG_SIZE];
    if (wiki_entry_etag(archive, entry, WK_FORM_RAW, etag, sizeof etag) != 0) return -1;
    if (wk_http_answer_not_modified(req, etag)) return 0;

    zim_blob_span span;
    if (zim_locate_blob(archive, entry, &span) != 0) return -1;
    wk_body body = {span.data, span.length, read_archive, archive, span.file_pos};
    wk_http_answer_raw(req, zim_get_mimetype(archive, entry->mimetype), etag, &body);
    std::free(span.data);
    return 0;
}

int wiki_answer_file_raw(const cgi_request *req, FILE *file, const char *mime) {
    uint64_t identity[PLAT_IDENTITY_WORDS];
    char etag[WK_ETAG_SIZE];
    if (plat_stream_identity(file, identity) != 0 ||
        wiki_file_etag(identity, WK_FORM_RAW, etag, sizeof etag) != 0)
        return -1;
    if (wk_http_answer_not_modified(req, etag)) return 0;
    /* The size measured with the identity: what the answer announces and sends. */
    wk_body body = {nullptr, identity[PLAT_IDENTITY_SIZE_WORD], read_stream, file, 0};
    wk_http_answer_raw(req, mime, etag, &body);
    return 0;
}
