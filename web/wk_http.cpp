/*
** wk_http.cpp — validators, conditional requests and byte ranges of answers that show stored
** content, and the writing of 304, 200, 206 (single and multipart) and 416 answers.
**
** Parsing follows RFC 9110 where it matters to browsers and media players: an unknown unit or a
** malformed Range is ignored (the whole content is served), a list of which nothing fits is 416.
** Bodies are written in bounded pieces, so no answer needs its content whole in memory.
*/
#include "web/wk_http.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "web/wk_cgi.h"

namespace {

constexpr std::string_view kWeakPrefix = "W/";
/* Codings that compressing front servers append to a tag they pass on compressed. */
constexpr std::string_view kCodingSuffixes[] = {"-gzip", "-br", "-deflate", "-zstd"};
constexpr std::string_view kBytesUnit = "bytes=";

constexpr const char *kNoCache = "Cache-Control: no-cache";
constexpr const char *kAcceptRanges = "Accept-Ranges: bytes";
constexpr int kStatusNotModified = 304;
constexpr int kStatusPartial = 206;
constexpr int kStatusUnsatisfiable = 416;
/* Separates the parts of a multipart/byteranges body; not a text any stored content is likely to
** hold at a part boundary, which is all RFC 9110 asks of it. */
constexpr const char *kBoundary = "wiki-byteranges-5f0c8e2d7a14b396";
constexpr const char *kMultipartType = "multipart/byteranges; boundary=";
/* Room for one header line built here (a type, a range, a length). */
constexpr size_t kLineSize = 512;
/* Bytes copied per read when a body streams from its source. */
constexpr size_t kCopyChunk = 64 * 1024;

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

/* The opaque text between the quotes of tag ("\"x\"" gives x); the W/ prefix is removed when
** weak is allowed. Empty when tag is not a quoted tag. */
std::string_view opaque_of(std::string_view tag, bool allow_weak, bool *was_weak) {
    *was_weak = false;
    if (tag.substr(0, kWeakPrefix.size()) == kWeakPrefix) {
        if (!allow_weak) return {};
        *was_weak = true;
        tag.remove_prefix(kWeakPrefix.size());
    }
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return {};
    return tag.substr(1, tag.size() - 2);
}

bool same_or_coded(std::string_view candidate, std::string_view ours) {
    if (candidate == ours) return true;
    if (candidate.size() <= ours.size() || candidate.substr(0, ours.size()) != ours) return false;
    const std::string_view rest = candidate.substr(ours.size());
    for (std::string_view suffix : kCodingSuffixes)
        if (rest == suffix) return true;
    return false;
}

/* Parses a decimal number of at most 19 digits (no sign, no blanks). */
bool parse_u64(std::string_view s, uint64_t *out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
}

/* One item of a range list. Returns false when it is malformed; *fits tells whether it names
** bytes of the content, and *range holds them then. */
bool parse_range_item(std::string_view item, uint64_t length, wk_byte_range *range, bool *fits) {
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view first_text = trim(item.substr(0, dash));
    const std::string_view last_text = trim(item.substr(dash + 1));
    *fits = false;
    if (first_text.empty()) { /* suffix: the last n bytes */
        uint64_t suffix = 0;
        if (!parse_u64(last_text, &suffix)) return false;
        if (suffix == 0 || length == 0) return true;
        range->first = suffix >= length ? 0 : length - suffix;
        range->last = length - 1;
        *fits = true;
        return true;
    }
    uint64_t first = 0;
    uint64_t last = UINT64_MAX;
    if (!parse_u64(first_text, &first)) return false;
    if (!last_text.empty() && !parse_u64(last_text, &last)) return false;
    if (last < first) return false;
    if (first >= length) return true;
    range->first = first;
    range->last = last >= length ? length - 1 : last;
    *fits = true;
    return true;
}

void put_line(FILE *out, const char *line) { cgi_header_extra_f(out, line); }

void put_content_length(FILE *out, uint64_t length) {
    char line[kLineSize];
    std::snprintf(line, sizeof line, "Content-Length: %" PRIu64, length);
    put_line(out, line);
}

/* The part head of one range of a multipart body, into buf; returns its length. */
size_t part_head(char *buf, size_t size, const char *mime, const wk_byte_range &r,
                 uint64_t length) {
    const int n = std::snprintf(buf, size,
                                "\r\n--%s\r\nContent-Type: %s\r\nContent-Range: bytes %" PRIu64
                                "-%" PRIu64 "/%" PRIu64 "\r\n\r\n",
                                kBoundary, mime, r.first, r.last, length);
    return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

size_t closing_delimiter(char *buf, size_t size) {
    const int n = std::snprintf(buf, size, "\r\n--%s--\r\n", kBoundary);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

/* Writes bytes [first, last] of body; false when the source ran dry. */
bool write_span(FILE *out, const wk_body *body, uint64_t first, uint64_t last) {
    uint64_t pos = first;
    const uint64_t end = last + 1;
    if (body->data) {
        std::fwrite(body->data + first, 1, static_cast<size_t>(end - first), out);
        return true;
    }
    static unsigned char chunk[kCopyChunk];
    while (pos < end) {
        const uint64_t left = end - pos;
        const size_t want = left < kCopyChunk ? static_cast<size_t>(left) : kCopyChunk;
        const size_t got = body->read(body->source, body->base + pos, chunk, want);
        if (got == 0) return false;
        std::fwrite(chunk, 1, got, out);
        pos += got;
    }
    return true;
}

/* A mime type fit for a header line and a part head: a null or empty one, or one holding a line
** break (stored content must not add lines of its own), is sent as bytes. */
const char *header_mime(const char *mime) {
    if (!mime || !*mime || std::strpbrk(mime, "\r\n")) return "application/octet-stream";
    return mime;
}

void common_lines(FILE *out, const char *etag) {
    if (etag) wk_http_validator_lines(out, etag);
    put_line(out, kAcceptRanges);
}

int answer_whole(FILE *out, const char *mime, const char *etag, const wk_body *body, bool head_only) {
    cgi_header_ct_f(out, mime);
    common_lines(out, etag);
    put_content_length(out, body->length);
    cgi_headers_end_f(out);
    if (head_only || body->length == 0) return 0;
    return write_span(out, body, 0, body->length - 1) ? 0 : -1;
}

int answer_unsatisfiable(FILE *out, const char *etag, uint64_t length) {
    cgi_header_status_f(out, kStatusUnsatisfiable, "Range Not Satisfiable");
    cgi_header_text_f(out);
    common_lines(out, etag);
    char line[kLineSize];
    std::snprintf(line, sizeof line, "Content-Range: bytes */%" PRIu64, length);
    put_line(out, line);
    put_content_length(out, 0);
    cgi_headers_end_f(out);
    return 0;
}

int answer_single(FILE *out, const char *mime, const char *etag, const wk_body *body, const wk_byte_range &r,
                  bool head_only) {
    cgi_header_status_f(out, kStatusPartial, "Partial Content");
    cgi_header_ct_f(out, mime);
    common_lines(out, etag);
    char line[kLineSize];
    std::snprintf(line, sizeof line, "Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64,
                  r.first, r.last, body->length);
    put_line(out, line);
    put_content_length(out, r.last - r.first + 1);
    cgi_headers_end_f(out);
    if (head_only) return 0;
    return write_span(out, body, r.first, r.last) ? 0 : -1;
}

int answer_multipart(FILE *out, const char *mime, const char *etag, const wk_body *body,
                     const wk_byte_range *ranges, size_t count, bool head_only) {
    char buf[kLineSize];
    uint64_t total = closing_delimiter(buf, sizeof buf);
    for (size_t i = 0; i < count; ++i)
        total += part_head(buf, sizeof buf, mime, ranges[i], body->length) +
                 (ranges[i].last - ranges[i].first + 1);

    cgi_header_status_f(out, kStatusPartial, "Partial Content");
    std::snprintf(buf, sizeof buf, "%s%s", kMultipartType, kBoundary);
    cgi_header_ct_f(out, buf);
    common_lines(out, etag);
    put_content_length(out, total);
    cgi_headers_end_f(out);
    if (head_only) return 0;
    for (size_t i = 0; i < count; ++i) {
        std::fwrite(buf, 1, part_head(buf, sizeof buf, mime, ranges[i], body->length), out);
        if (!write_span(out, body, ranges[i].first, ranges[i].last)) return -1;
    }
    std::fwrite(buf, 1, closing_delimiter(buf, sizeof buf), out);
    return 0;
}

} // namespace

/* ---- Validators ---------------------------------------------------------------------------- */

int wk_etag_build(char *dst, size_t size, char form, const uint64_t *parts, size_t count) {
    if (dst && size) dst[0] = '\0';
    if (!dst || size < WK_ETAG_SIZE || (!parts && count) || count > WK_ETAG_MAX_PARTS) return -1;
    /* WK_ETAG_SIZE holds the quotes, the form and WK_ETAG_MAX_PARTS parts of "-" and up to 16
    ** hexadecimal digits, and the NUL. */
    char *at = dst;
    *at++ = '"';
    *at++ = form;
    for (size_t i = 0; i < count; ++i) {
        *at++ = '-';
        at = std::to_chars(at, dst + size, parts[i], 16).ptr;
    }
    *at++ = '"';
    *at = '\0';
    return 0;
}

int wk_etag_matches(const char *if_none_match, const char *etag) {
    if (!if_none_match || !etag || !*if_none_match || !*etag) return 0;
    bool weak = false;
    const std::string_view ours = opaque_of(etag, true, &weak);
    if (ours.empty()) return 0;
    std::string_view list(if_none_match);
    if (trim(list) == "*") return 1;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const std::string_view theirs = opaque_of(item, true, &weak);
        if (!theirs.empty() && same_or_coded(theirs, ours)) return 1;
    }
    return 0;
}

const char *wk_request_if_none_match(const cgi_request *req) {
    return cgi_request_var(req, "HTTP_IF_NONE_MATCH", nullptr);
}
const char *wk_request_if_range(const cgi_request *req) {
    return cgi_request_var(req, "HTTP_IF_RANGE", nullptr);
}
const char *wk_request_range(const cgi_request *req) {
    return cgi_request_var(req, "HTTP_RANGE", nullptr);
}
int wk_request_is_head(const cgi_request *req) {
    return std::strcmp(cgi_request_var(req, "REQUEST_METHOD", "GET"), "HEAD") == 0 ? 1 : 0;
}

void wk_http_validator_lines(FILE *out, const char *etag) {
    constexpr char kEtagField[] = "ETag: ";
    char line[sizeof kEtagField + WK_ETAG_SIZE];
    std::memcpy(line, kEtagField, sizeof kEtagField);
    wk_strlcpy(line + sizeof kEtagField - 1, etag ? etag : "", sizeof line - (sizeof kEtagField - 1));
    put_line(out, line);
    put_line(out, kNoCache);
}

int wk_http_answer_not_modified(const cgi_request *req, const char *etag) {
    if (!req || !etag || !wk_etag_matches(wk_request_if_none_match(req), etag)) return 0;
    cgi_header_status_f(req->out, kStatusNotModified, "Not Modified");
    wk_http_validator_lines(req->out, etag);
    cgi_headers_end_f(req->out);
    return 1;
}

/* ---- Byte ranges --------------------------------------------------------------------------- */

wk_range_outcome wk_parse_range(const char *value, uint64_t length, wk_byte_range *ranges,
                                size_t max, size_t *count) {
    if (count) *count = 0;
    if (!value || !ranges || !count || max == 0) return WK_RANGE_WHOLE;
    std::string_view list = trim(value);
    if (list.size() < kBytesUnit.size()) return WK_RANGE_WHOLE;
    for (size_t i = 0; i < kBytesUnit.size(); ++i) /* the unit is case-insensitive */
        if ((list[i] | 0x20) != kBytesUnit[i]) return WK_RANGE_WHOLE;
    list.remove_prefix(kBytesUnit.size());

    size_t kept = 0;
    bool any_item = false;
    for (bool more = true; more;) {
        const size_t comma = list.find(',');
        more = comma != std::string_view::npos;
        const std::string_view item = trim(list.substr(0, comma));
        if (more) list.remove_prefix(comma + 1);
        if (item.empty()) continue;
        any_item = true;
        wk_byte_range r = {0, 0};
        bool fits = false;
        if (!parse_range_item(item, length, &r, &fits)) return WK_RANGE_WHOLE;
        if (!fits) continue;
        if (kept == max) return WK_RANGE_WHOLE;
        ranges[kept++] = r;
    }
    if (!any_item) return WK_RANGE_WHOLE;
    *count = kept;
    return kept ? WK_RANGE_PARTIAL : WK_RANGE_UNSATISFIABLE;
}

int wk_if_range_allows(const char *if_range, const char *etag) {
    if (!if_range || !*if_range) return 1;
    if (!etag) return 0;
    bool weak_theirs = false;
    bool weak_ours = false;
    const std::string_view theirs = opaque_of(trim(if_range), false, &weak_theirs);
    const std::string_view ours = opaque_of(etag, false, &weak_ours);
    return !theirs.empty() && theirs == ours ? 1 : 0;
}

/* ---- Raw answers --------------------------------------------------------------------------- */

int wk_http_answer_raw(const cgi_request *req, const char *mime, const char *etag,
                       const wk_body *body) {
    if (!req || !body || (!body->data && !body->read)) return -1;
    FILE *out = req->out;
    const char *type = header_mime(mime);
    const bool head_only = wk_request_is_head(req) != 0;
    wk_byte_range ranges[WK_MAX_RANGES];
    size_t count = 0;
    wk_range_outcome outcome = WK_RANGE_WHOLE;
    /* Without a validator the client cannot tell whether pieces belong together: whole only. */
    if (etag && wk_if_range_allows(wk_request_if_range(req), etag))
        outcome = wk_parse_range(wk_request_range(req), body->length, ranges, WK_MAX_RANGES, &count);
    switch (outcome) {
    case WK_RANGE_UNSATISFIABLE:
        return answer_unsatisfiable(out, etag, body->length);
    case WK_RANGE_PARTIAL:
        return count == 1 ? answer_single(out, type, etag, body, ranges[0], head_only)
                          : answer_multipart(out, type, etag, body, ranges, count, head_only);
    case WK_RANGE_WHOLE:
        break;
    }
    return answer_whole(out, type, etag, body, head_only);
}

size_t wk_read_plat_file(void *source, uint64_t pos, void *buf, size_t n) {
    return plat_file_read_at(static_cast<plat_file *>(source), pos, buf, n);
}
