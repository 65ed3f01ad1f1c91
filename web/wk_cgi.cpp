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

/* Writes a fixed text of known length to standard output. */
template <size_t N>
void put_literal(const char (&text)[N])
{
    std::fwrite(text, 1, N - 1, stdout);
}

/* Writes a header value. CR and LF are left out: a value that comes from content (an archive's
** MIME type or URL, a message) must not be able to end the line early and add header lines of
** its own. A null value writes nothing. */
void put_header_value(const char *value)
{
    if (!value)
        return;
    const char *run = value;
    const char *p = value;
    for (; *p; ++p) {
        if (*p != '\r' && *p != '\n')
            continue;
        std::fwrite(run, 1, static_cast<size_t>(p - run), stdout);
        run = p + 1;
    }
    std::fwrite(run, 1, static_cast<size_t>(p - run), stdout);
}

/* "Status: %d %s" CR LF, without switching modes. */
void put_status_line(int status, const char *reason)
{
    /* Formatted by hand: the printf machinery is a few pages of code and data that an answer
    ** without a body (a 304) would otherwise touch for this one number. */
    char line[sizeof "Status: " + 12] = "Status: ";
    char *end = std::to_chars(line + 8, line + sizeof line - 1, status).ptr;
    *end++ = ' ';
    std::fwrite(line, 1, static_cast<size_t>(end - line), stdout);
    put_header_value(reason);
    put_literal(kCrLf);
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

const char *cgi_query(const char *name)
{
    const char *query = cgi_env("QUERY_STRING", nullptr);
    if (!query || !name || !*name)
        return nullptr;
    const size_t name_len = std::strlen(name);
    for (const char *seg = query;;) {
        const char *amp = std::strchr(seg, '&');
        const size_t seg_len = amp ? static_cast<size_t>(amp - seg) : std::strlen(seg);
        if (segment_matches(seg, seg_len, name, name_len)) {
            char *buf = next_query_buffer();
            if (seg_len == name_len)
                buf[0] = '\0';
            else
                decode_value_into(buf, seg + name_len + 1, seg_len - name_len - 1);
            return buf;
        }
        if (!amp)
            return nullptr;
        seg = amp + 1;
    }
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

void cgi_header_html(void)
{
    wk_stdout_bin();
    put_literal("Content-Type: text/html; charset=utf-8\r\n");
}

void cgi_header_json(void)
{
    wk_stdout_bin();
    put_literal("Content-Type: application/json; charset=utf-8\r\n");
}

void cgi_header_text(void)
{
    wk_stdout_bin();
    put_literal("Content-Type: text/plain; charset=utf-8\r\n");
}

void cgi_header_status(int status, const char *reason)
{
    wk_stdout_bin();
    put_status_line(status, reason);
}

void cgi_header_ct(const char *mime)
{
    wk_stdout_bin();
    put_literal("Content-Type: ");
    put_header_value(mime);
    put_literal(kCrLf);
}

void cgi_header_extra(const char *line)
{
    /* A null line writes nothing: a bare CR LF here would end the header block early. */
    if (!line)
        return;
    put_header_value(line);
    put_literal(kCrLf);
}

void cgi_headers_end(void)
{
    put_literal(kCrLf);
    std::fflush(stdout);
}

void cgi_header_redirect(const char *location)
{
    wk_stdout_bin();
    put_literal("Status: 302 Found\r\nLocation: ");
    put_header_value(location);
    put_literal("\r\n\r\n");
    std::fflush(stdout);
}

/* ---- Error responses ------------------------------------------------------------------------ */

void cgi_error_text(int status, const char *message)
{
    wk_stdout_bin();
    put_status_line(status, message);
    put_literal("Content-Type: text/plain; charset=utf-8\r\n\r\n");
    std::fflush(stdout);
    if (message) {
        std::fputs(message, stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

void cgi_error_html(int status, const char *reason, const char *body_html)
{
    wk_stdout_bin();
    put_status_line(status, reason);
    put_literal("Content-Type: text/html; charset=utf-8\r\n\r\n");
    std::fflush(stdout);
    put_literal("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>");
    html_escape_f(stdout, reason ? reason : "Error"); /* plain text inside the page */
    put_literal("</title></head><body>");
    if (body_html)
        std::fputs(body_html, stdout);
    put_literal("</body></html>\n");
    std::fflush(stdout);
}

void cgi_error_json(int status, const char *message)
{
    wk_stdout_bin();
    put_status_line(status, "Error");
    put_literal("Content-Type: application/json; charset=utf-8\r\n\r\n");
    std::fflush(stdout);
    put_literal("{\"error\":\"");
    json_escape_f(stdout, message);
    put_literal("\"}\n");
    std::fflush(stdout);
}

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
