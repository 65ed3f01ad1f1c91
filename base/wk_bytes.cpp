/*
** wk_bytes.cpp — the engine's byte-string helpers: bounded copy and formatting, HTML, URL and JSON
** escaping, trailing-white-space trimming, path joining, substring search and ASCII case folding.
**
** Every helper is a single pass over plain bytes and keeps no state. Only ASCII bytes are ever
** replaced; UTF-8 sequences pass through untouched (url_encode alone encodes them).
** Not here: anything that knows about CGI, the page frame or the file system (see web/wk_cgi.cpp,
** web/wiki_skin.cpp, platform/).
*/
#include "base/wk_bytes.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* ---- Shared byte classes -------------------------------------------------------------------- */

constexpr char hex[] = "0123456789ABCDEF";

/* White space of the classic locale; spelled out so that no locale setting can change it. */
bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_alnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* Length of src, but never looking further than limit bytes. */
size_t bounded_len(const char *src, size_t limit)
{
    const void *nul = std::memchr(src, '\0', limit);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - src) : limit;
}

/* The longest replacement either escaper produces, which sizes the heap forms. */
constexpr size_t kMaxEscapeLen = 6;

/* A heap buffer big enough for the worst-case escape of len bytes, or null (also when the size
** would overflow). */
char *alloc_escape_buffer(size_t len)
{
    if (len > (SIZE_MAX - 1) / kMaxEscapeLen)
        return nullptr;
    return static_cast<char *>(std::malloc(len * kMaxEscapeLen + 1));
}

/* ---- HTML ----------------------------------------------------------------------------------- */

/* The entity replacing c, or null when c is copied as it is. */
const char *html_entity(unsigned char c, size_t *len)
{
    switch (c) {
    case '&': *len = 5; return "&amp;";
    case '<': *len = 4; return "&lt;";
    case '>': *len = 4; return "&gt;";
    case '"': *len = 6; return "&quot;";
    case '\'': *len = 5; return "&#39;";
    default: return nullptr;
    }
}

/* Before each input byte html_escape needs room for the longest entity plus the terminator. */
constexpr size_t kHtmlReserve = 6;

/* ---- JSON ----------------------------------------------------------------------------------- */

/* The escape of c written into buf (at least 7 bytes); returns its length, or 0 when c is copied
** as it is. */
size_t json_escape_byte(unsigned char c, char *buf)
{
    char short_form = 0;
    switch (c) {
    case '\b': short_form = 'b'; break;
    case '\t': short_form = 't'; break;
    case '\n': short_form = 'n'; break;
    case '\f': short_form = 'f'; break;
    case '\r': short_form = 'r'; break;
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    default: break;
    }
    if (short_form) {
        buf[0] = '\\';
        buf[1] = short_form;
        return 2;
    }
    if (c >= 0x01 && c < 0x20) {
        static constexpr char lower_hex[] = "0123456789abcdef";
        std::memcpy(buf, "\\u00", 4);
        buf[4] = lower_hex[c >> 4];
        buf[5] = lower_hex[c & 0x0F];
        return 6;
    }
    return 0;
}

/* ---- Walks shared by the bounded, stream and heap forms ---------------------------------- */

/* Feeds src to emit as runs of unchanged bytes and single replacements, so the stream and heap
** forms of an escaper share one walk. escape(c, scratch, &len) returns the replacement or null. */
template <typename Escape, typename Emit>
void escape_walk(const char *src, Escape escape, Emit emit)
{
    const char *run = src;
    const char *p = src;
    char scratch[8];
    for (; *p; ++p) {
        size_t len = 0;
        const char *rep = escape(static_cast<unsigned char>(*p), scratch, &len);
        if (!rep)
            continue;
        if (p > run)
            emit(run, static_cast<size_t>(p - run));
        emit(rep, len);
        run = p + 1;
    }
    if (p > run)
        emit(run, static_cast<size_t>(p - run));
}

/* The escapers as function objects rather than function pointers, so that each walk is compiled
** with its escaper inlined: a call per byte was most of the cost of escaping a page's names. */
struct html_rep_fn {
    const char *operator()(unsigned char c, char *, size_t *len) const { return html_entity(c, len); }
};
constexpr html_rep_fn html_rep{};

struct json_rep_fn {
    const char *operator()(unsigned char c, char *scratch, size_t *len) const
    {
        *len = json_escape_byte(c, scratch);
        return *len ? scratch : nullptr;
    }
};
constexpr json_rep_fn json_rep{};

/* Escapes src onto out with rep; nothing for a null stream or source. */
template <typename Rep>
void escape_to_stream(FILE *out, const char *src, Rep rep)
{
    if (!out || !src)
        return;
    escape_walk(src, rep, [out](const char *bytes, size_t n) { std::fwrite(bytes, 1, n, out); });
}

/* A new heap string holding src escaped with rep; a copy of "" for null; null without memory. */
template <typename Rep>
char *escape_to_heap(const char *src, Rep rep)
{
    if (!src)
        src = "";
    char *dst = alloc_escape_buffer(std::strlen(src));
    if (!dst)
        return nullptr;
    char *w = dst;
    escape_walk(src, rep, [&w](const char *bytes, size_t n) {
        std::memcpy(w, bytes, n);
        w += n;
    });
    *w = '\0';
    return dst;
}

/* Writes src escaped with rep into dst of size bytes. Before each input byte it stops unless
** more than reserve bytes are still free, so a replacement is never cut; always terminates. */
template <typename Rep>
void escape_bounded(const char *src, char *dst, size_t size, size_t reserve, Rep rep)
{
    if (!dst || size == 0)
        return;
    size_t w = 0;
    if (src) {
        char scratch[8];
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p; ++p) {
            if (w + reserve >= size)
                break;
            size_t len = 0;
            const char *r = rep(*p, scratch, &len);
            if (r) {
                std::memcpy(dst + w, r, len);
                w += len;
            } else {
                dst[w++] = static_cast<char>(*p);
            }
        }
    }
    dst[w] = '\0';
}

/* ---- URL ------------------------------------------------------------------------------------ */

/* Before each input byte the encoder needs room for one triple plus the terminator. */
constexpr size_t kUrlReserve = 4;

bool url_unreserved(unsigned char c)
{
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

/* "%XY" for c, written into scratch. */
const char *url_triple(unsigned char c, char *scratch, size_t *len)
{
    scratch[0] = '%';
    scratch[1] = hex[c >> 4];
    scratch[2] = hex[c & 0x0F];
    *len = 3;
    return scratch;
}

const char *url_rep(unsigned char c, char *scratch, size_t *len)
{
    return url_unreserved(c) ? nullptr : url_triple(c, scratch, len);
}

const char *url_path_rep(unsigned char c, char *scratch, size_t *len)
{
    return (url_unreserved(c) || c == '/') ? nullptr : url_triple(c, scratch, len);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

/* The separator wk_path_join inserts: this platform's own. */
constexpr char kJoinSeparator = '/';

} // namespace

/* ---- Bounded copy --------------------------------------------------------------------------- */

void wk_strlcpy(char *dst, const char *src, size_t size)
{
    if (!dst || size == 0)
        return;
    size_t n = src ? bounded_len(src, size - 1) : 0;
    if (n)
        std::memmove(dst, src, n);
    dst[n] = '\0';
}

/* ---- Escaping ------------------------------------------------------------------------------- */

void html_escape(const char *src, char *dst, size_t size)
{
    escape_bounded(src, dst, size, kHtmlReserve, html_rep);
}

void html_escape_f(FILE *out, const char *src)
{
    escape_to_stream(out, src, html_rep);
}

char *html_escape_dup(const char *src)
{
    /* Filled in one walk rather than through html_escape: the buffer is sized for the worst
    ** case, so the capacity rule never triggers and the result is the same. */
    return escape_to_heap(src, html_rep);
}

void url_decode(const char *src, char *dst, size_t size)
{
    if (!dst || size == 0)
        return;
    size_t w = 0;
    if (src) {
        const char *p = src;
        while (*p && w < size - 1) {
            if (*p == '+') {
                dst[w++] = ' ';
                p += 1;
            } else if (*p == '%' && p[1] && p[2]) {
                /* strtol on exactly two bytes: malformed pairs still consume three bytes. */
                char pair[3] = {p[1], p[2], '\0'};
                long v = std::strtol(pair, nullptr, 16);
                dst[w++] = static_cast<char>(static_cast<unsigned long>(v) & 0xFFu);
                p += 3;
            } else {
                dst[w++] = *p;
                p += 1;
            }
        }
    }
    dst[w] = '\0';
}

void url_encode(const char *src, char *dst, size_t size)
{
    escape_bounded(src, dst, size, kUrlReserve, url_rep);
}

void url_encode_path(const char *src, char *dst, size_t size)
{
    escape_bounded(src, dst, size, kUrlReserve, url_path_rep);
}

void json_escape_f(FILE *out, const char *src)
{
    escape_to_stream(out, src, json_rep);
}

char *json_escape_dup(const char *src)
{
    return escape_to_heap(src, json_rep);
}

/* ---- Formatting and strings ----------------------------------------------------------------- */

int wk_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    if (!buf)
        size = 0;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

void wk_rtrim(char *s)
{
    if (!s)
        return;
    size_t n = std::strlen(s);
    while (n > 0 && is_space(static_cast<unsigned char>(s[n - 1])))
        s[--n] = '\0';
}

void wk_path_join(char *dst, size_t size, const char *base, const char *rel)
{
    if (!dst || size == 0)
        return;
    if (!base || !*base) {
        wk_strlcpy(dst, rel, size);
        return;
    }
    if (!rel || !*rel) {
        wk_strlcpy(dst, base, size);
        return;
    }
    wk_strlcpy(dst, base, size);
    size_t len = std::strlen(dst);
    if (!is_separator(dst[len - 1]) && len + 1 < size)
        dst[len++] = kJoinSeparator;
    if (is_separator(*rel))
        ++rel; /* one separator only: a doubled one stays visible to the containment check */
    size_t n = bounded_len(rel, size - 1 - len);
    std::memcpy(dst + len, rel, n);
    dst[len + n] = '\0';
}

const char *wk_strcasestr(const char *haystack, const char *needle)
{
    if (!haystack || !needle)
        return nullptr;
    if (!*needle)
        return haystack;
    const char first = wk_ascii_lower(*needle);
    for (const char *h = haystack; *h; ++h) {
        if (wk_ascii_lower(*h) != first)
            continue;
        size_t i = 1;
        while (needle[i] && wk_ascii_lower(h[i]) == wk_ascii_lower(needle[i]))
            ++i;
        if (!needle[i])
            return h;
    }
    return nullptr;
}

const void *wk_memmem(const void *haystack, size_t hlen, const void *needle, size_t nlen)
{
    if (!haystack || !needle || nlen == 0 || nlen > hlen)
        return nullptr;
    const unsigned char *h = static_cast<const unsigned char *>(haystack);
    const unsigned char *n = static_cast<const unsigned char *>(needle);
    const size_t last = hlen - nlen;
    size_t i = 0;
    while (i <= last) {
        const void *hit = std::memchr(h + i, n[0], last - i + 1);
        if (!hit)
            return nullptr;
        i = static_cast<size_t>(static_cast<const unsigned char *>(hit) - h);
        if (std::memcmp(h + i + 1, n + 1, nlen - 1) == 0)
            return h + i;
        ++i;
    }
    return nullptr;
}

/* ---- Hashing ---------------------------------------------------------------------------------- */

uint64_t wk_hash64(const char *s, size_t n)
{
    return wk_hash64_more(14695981039346656037ull, s, n);
}

uint64_t wk_hash64_more(uint64_t h, const void *s, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

/* ---- ASCII case ------------------------------------------------------------------------------ */

void wk_ascii_lower_n(char *s, size_t n)
{
    if (!s)
        return;
    for (size_t i = 0; i < n; ++i)
        s[i] = wk_ascii_lower(s[i]);
}

int wk_ascii_equal_nocase(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (wk_ascii_lower(a[i]) != wk_ascii_lower(b[i]))
            return 0;
    return 1;
}

void wk_html_escape_append(std::string_view s, std::string *out)
{
    /* The runs between the bytes to escape are appended whole: most text has none. */
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        size_t len = 0;
        if (const char *entity = html_entity(static_cast<unsigned char>(s[i]), &len)) {
            out->append(s.data() + plain, i - plain);
            out->append(entity, len);
            plain = i + 1;
        }
    }
    out->append(s.data() + plain, s.size() - plain);
}

std::string wk_percent_decoded(std::string_view s)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
