/*
** wk_cgi.cpp — the engine's whole contact with the Common Gateway Interface: request variables,
** query parameters, response header lines and the error responses (returning, or ending the
** process for callers that want that).
**
** One thread answers one request at a time (a process per request, or a persistent loop that
** calls cgi_request_begin between requests), so the two pieces of process-wide state (the
** binary-mode flag and the ring of decoded query values) need no locking. Nothing here allocates;
** fixed header texts are written with their known lengths. Not here: request bodies (never read),
** routing and the page frame.
*/
#include "web/wk_cgi.h"

#include <charconv>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

/* ---- Query value ring ----------------------------------------------------------------------- */

namespace {
constexpr int kQuerySlots = 8;
constexpr size_t kQueryValueSize = 1024;
} // namespace

/* Every value cgi_query hands out lives here; a value survives seven further lookups. */
static char s_query_ring[kQuerySlots][kQueryValueSize];
static int s_query_slot = 0;
/* Whether a value was handed out since the ring was last cleared: a request that reads none (a
** 304, say) leaves the ring's pages untouched, and each first touch of a page costs a fault. */
static bool s_query_used = false;

namespace {

/* ---- Output helpers ------------------------------------------------------------------------- */

constexpr char kCrLf[] = "\r\n";

/* Writes a fixed text of known length to out. */
template <size_t N>
void put_literal(FILE *out, const char (&text)[N])
{
    std::fwrite(text, 1, N - 1, out);
}

/* Writes a header value. CR and LF are left out: a value that comes from content (an archive's
** MIME type or URL, a message) must not be able to end the line early and add header lines of
** its own. A null value writes nothing. */
void put_header_value(FILE *out, const char *value)
{
    if (!value)
        return;
    const char *run = value;
    const char *p = value;
    for (; *p; ++p) {
        if (*p != '\r' && *p != '\n')
            continue;
        std::fwrite(run, 1, static_cast<size_t>(p - run), out);
        run = p + 1;
    }
    std::fwrite(run, 1, static_cast<size_t>(p - run), out);
}

/* "Status: %d %s" CR LF, without switching modes. */
void put_status_line(FILE *out, int status, const char *reason)
{
    /* Formatted by hand: the printf machinery is a few pages of code and data that an answer
    ** without a body (a 304) would otherwise touch for this one number. */
    char line[sizeof "Status: " + 12] = "Status: ";
    char *end = std::to_chars(line + 8, line + sizeof line - 1, status).ptr;
    *end++ = ' ';
    std::fwrite(line, 1, static_cast<size_t>(end - line), out);
    put_header_value(out, reason);
    put_literal(out, kCrLf);
}

[[noreturn]] void finish_and_exit()
{
    std::fflush(stdout);
    std::exit(0);
}

/* ---- Query parsing -------------------------------------------------------------------------- */

/* The segment of query starting at seg matches name when it begins with the whole name and the
** byte after it is "=", "&" or the end. Comparison is raw and case-sensitive. */
bool segment_matches(const char *seg, size_t seg_len, const char *name, size_t name_len)
{
    if (seg_len < name_len || std::memcmp(seg, name, name_len) != 0)
        return false;
    return seg_len == name_len || seg[name_len] == '=';
}

/* The next ring buffer, advancing the slot. */
char *next_query_buffer()
{
    char *buf = s_query_ring[s_query_slot];
    s_query_used = true;
    s_query_slot = (s_query_slot + 1) % kQuerySlots;
    return buf;
}

/* Copies the raw value (at most one buffer minus its terminator) and decodes it into buf. */
void decode_value_into(char *buf, const char *raw, size_t raw_len)
{
    if (raw_len > kQueryValueSize - 1)
        raw_len = kQueryValueSize - 1;
    std::memcpy(buf, raw, raw_len);
    buf[raw_len] = '\0';
    char scratch[kQueryValueSize];
    url_decode(buf, scratch, sizeof scratch);
    wk_strlcpy(buf, scratch, kQueryValueSize);
}

} // namespace

/* ---- Request side --------------------------------------------------------------------------- */

const char *cgi_env(const char *name, const char *fallback)
{
    if (!name)
        return fallback;
    const char *value = std::getenv(name);
    return (value && *value) ? value : fallback;
}

const char *cgi_method(void) { return cgi_env("REQUEST_METHOD", "GET"); }

const char *cgi_path_info(void) { return cgi_env("PATH_INFO", ""); }

int cgi_is_post(void) { return std::strcmp(cgi_method(), "POST") == 0 ? 1 : 0; }

const char *cgi_content_type(void) { return cgi_env("CONTENT_TYPE", ""); }

namespace {

/* Reads and drops up to left bytes of standard input; returns the number dropped. Kept out of
** cgi_discard_body so that a request without a body never reaches down to this buffer's stack
** pages (a page first touched is a fault, a noticeable part of a 304's cost). */
__attribute__((noinline)) size_t drop_input(size_t left)
{
    size_t dropped = 0;
    char chunk[16 * 1024];
    while (left > 0) {
        size_t got = std::fread(chunk, 1, left < sizeof chunk ? left : sizeof chunk, stdin);
        if (got == 0)
            break;
        dropped += got;
        left -= got;
    }
    return dropped;
}

} // namespace

size_t cgi_discard_body(size_t limit)
{
    const char *length_text = cgi_env("CONTENT_LENGTH", nullptr);
    if (!length_text)
        return 0;
    char *end = nullptr;
    unsigned long long announced = std::strtoull(length_text, &end, 10);
    if (end == length_text || *end != '\0' || length_text[0] == '-')
        return 0;
    const size_t left = announced < limit ? static_cast<size_t>(announced) : limit;
    return left > 0 ? drop_input(left) : 0;
}

namespace {

/* The raw value of parameter name in query: its start and length, true when present. */
bool find_query_value(const char *query, const char *name, const char **value, size_t *len)
{
    if (!query || !name || !*name)
        return false;
    const size_t name_len = std::strlen(name);
    for (const char *seg = query;;) {
        const char *amp = std::strchr(seg, '&');
        const size_t seg_len = amp ? static_cast<size_t>(amp - seg) : std::strlen(seg);
        if (segment_matches(seg, seg_len, name, name_len)) {
            *value = seg_len == name_len ? seg + seg_len : seg + name_len + 1;
            *len = seg_len == name_len ? 0 : seg_len - name_len - 1;
            return true;
        }
        if (!amp)
            return false;
        seg = amp + 1;
    }
}

} // namespace

const char *cgi_query(const char *name)
{
    const char *raw = nullptr;
    size_t len = 0;
    if (!find_query_value(cgi_env("QUERY_STRING", nullptr), name, &raw, &len))
        return nullptr;
    char *buf = next_query_buffer();
    decode_value_into(buf, raw, len);
    return buf;
}

const char *cgi_request_var(const cgi_request *req, const char *name, const char *fallback)
{
    if (!req || !req->env || !name)
        return fallback;
    const size_t name_len = std::strlen(name);
    for (char *const *p = req->env; *p; ++p) {
        if (std::strncmp(*p, name, name_len) == 0 && (*p)[name_len] == '=')
            return (*p)[name_len + 1] ? *p + name_len + 1 : fallback;
    }
    return fallback;
}

int cgi_request_query(const cgi_request *req, const char *name, char *dst, size_t size)
{
    if (dst && size)
        dst[0] = '\0';
    const char *raw = nullptr;
    size_t len = 0;
    if (!find_query_value(cgi_request_var(req, "QUERY_STRING", nullptr), name, &raw, &len))
        return 0;
    if (dst && size) {
        char value[kQueryValueSize];
        decode_value_into(value, raw, len);
        wk_strlcpy(dst, value, size);
    }
    return 1;
}

void cgi_request_begin(void)
{
    s_query_slot = 0;
    if (s_query_used)
        std::memset(s_query_ring, 0, sizeof s_query_ring);
    s_query_used = false;
}

/* ---- Response side -------------------------------------------------------------------------- */

void wk_stdout_bin(void)
{
    static int done = 0;
    if (done)
        return;
    plat_stdout_binary();
    done = 1;
}

void cgi_header_html_f(FILE *out)
{
    wk_stdout_bin();
    put_literal(out, "Content-Type: text/html; charset=utf-8\r\n");
}

void cgi_header_json_f(FILE *out)
{
    wk_stdout_bin();
    put_literal(out, "Content-Type: application/json; charset=utf-8\r\n");
}

void cgi_header_text_f(FILE *out)
{
    wk_stdout_bin();
    put_literal(out, "Content-Type: text/plain; charset=utf-8\r\n");
}

void cgi_header_status_f(FILE *out, int status, const char *reason)
{
    wk_stdout_bin();
    put_status_line(out, status, reason);
}

void cgi_header_ct_f(FILE *out, const char *mime)
{
    wk_stdout_bin();
    put_literal(out, "Content-Type: ");
    put_header_value(out, mime);
    put_literal(out, kCrLf);
}

void cgi_header_extra_f(FILE *out, const char *line)
{
    /* A null line writes nothing: a bare CR LF here would end the header block early. */
    if (!line)
        return;
    put_header_value(out, line);
    put_literal(out, kCrLf);
}

void cgi_headers_end_f(FILE *out)
{
    put_literal(out, kCrLf);
    std::fflush(out);
}

void cgi_header_redirect_f(FILE *out, const char *location)
{
    wk_stdout_bin();
    put_literal(out, "Status: 302 Found\r\nLocation: ");
    put_header_value(out, location);
    put_literal(out, "\r\n\r\n");
    std::fflush(out);
}

/* ---- Error responses ------------------------------------------------------------------------ */

void cgi_error_text_f(FILE *out, int status, const char *message)
{
    wk_stdout_bin();
    put_status_line(out, status, message);
    put_literal(out, "Content-Type: text/plain; charset=utf-8\r\n\r\n");
    std::fflush(out);
    if (message) {
        std::fputs(message, out);
        std::fputc('\n', out);
    }
    std::fflush(out);
}

void cgi_error_html_f(FILE *out, int status, const char *reason, const char *body_html)
{
    wk_stdout_bin();
    put_status_line(out, status, reason);
    put_literal(out, "Content-Type: text/html; charset=utf-8\r\n\r\n");
    std::fflush(out);
    put_literal(out, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>");
    html_escape_f(out, reason ? reason : "Error"); /* plain text inside the page */
    put_literal(out, "</title></head><body>");
    if (body_html)
        std::fputs(body_html, out);
    put_literal(out, "</body></html>\n");
    std::fflush(out);
}

void cgi_error_json_f(FILE *out, int status, const char *message)
{
    wk_stdout_bin();
    put_status_line(out, status, "Error");
    put_literal(out, "Content-Type: application/json; charset=utf-8\r\n\r\n");
    std::fflush(out);
    put_literal(out, "{\"error\":\"");
    json_escape_f(out, message);
    put_literal(out, "\"}\n");
    std::fflush(out);
}

/* ---- The same answers on standard output ---------------------------------------------------- */

void cgi_header_html(void) { cgi_header_html_f(stdout); }
void cgi_header_json(void) { cgi_header_json_f(stdout); }
void cgi_header_text(void) { cgi_header_text_f(stdout); }
void cgi_header_status(int status, const char *reason) { cgi_header_status_f(stdout, status, reason); }
void cgi_header_ct(const char *mime) { cgi_header_ct_f(stdout, mime); }
void cgi_header_extra(const char *line) { cgi_header_extra_f(stdout, line); }
void cgi_headers_end(void) { cgi_headers_end_f(stdout); }
void cgi_header_redirect(const char *location) { cgi_header_redirect_f(stdout, location); }
void cgi_error_text(int status, const char *message) { cgi_error_text_f(stdout, status, message); }
void cgi_error_html(int status, const char *reason, const char *body_html)
{
    cgi_error_html_f(stdout, status, reason, body_html);
}
void cgi_error_json(int status, const char *message) { cgi_error_json_f(stdout, status, message); }

void cgi_die_text(int status, const char *message)
{
    cgi_error_text(status, message);
    finish_and_exit();
}

void cgi_die_html(int status, const char *reason, const char *body_html)
{
    cgi_error_html(status, reason, body_html);
    finish_and_exit();
}

void cgi_die_json(int status, const char *message)
{
    cgi_error_json(status, message);
    finish_and_exit();
}
