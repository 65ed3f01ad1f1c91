/*
** zim_book.cpp — an archive's catalogue card: header identity and size, and the metadata entries
** a catalogue shows, each checked for its form so that nothing malformed reaches a page or a feed.
*/
#include "archive/zim_book.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/zim_internal.h"
#include "archive/zim_serving.h"
#include "base/wk_bytes.h"

namespace {

constexpr size_t kCounterSize = 1024;
constexpr size_t kIllustrationSide = 48;
/* PNG signature, then the IHDR chunk: length 4, "IHDR" 4, width 4, height 4. */
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kIhdrTypeAt = 12;
constexpr size_t kIhdrWidthAt = 16;
constexpr size_t kIhdrHeightAt = 20;
constexpr size_t kIhdrEnd = 24;
constexpr size_t kMaxIllustrationBytes = 1 << 20;
/* Where writers keep the 48x48 illustration (at scale 1). */
constexpr const char *kIllustrationName = "Illustration_48x48@1";
/* MIME types the "Counter" metadata counts as pages. */
constexpr const char *kPageTypes[] = {"text/html", "application/xhtml+xml"};
constexpr int kDecimal = 10;

/* Length of the valid UTF-8 sequence at s (of at most left bytes), or 0 when it is not one. */
size_t utf8_sequence(const unsigned char *s, size_t left) {
    const unsigned char c = s[0];
    size_t n = 0;
    unsigned lowest = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, lowest = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, lowest = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, lowest = 0x10000;
    else return 0;
    if (left < n) return 0;
    unsigned value = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

/* Plain text fit to show: valid UTF-8 without control characters; white space controls (tab,
** line ends) become spaces, as a card shows one paragraph. False leaves text to be cleared. */
bool clean_text(char *text) {
    auto *s = reinterpret_cast<unsigned char *>(text);
    size_t len = std::strlen(text);
    for (size_t i = 0; i < len;) {
        if (s[i] == '\t' || s[i] == '\n' || s[i] == '\r') s[i] = ' ';
        if (s[i] < 0x20 || s[i] == 0x7F) return false;
        const size_t n = utf8_sequence(s + i, len - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* A name fit for a URL: letters, digits, '.', '_', '-', not starting with '.'. */
bool is_url_safe_name(const char *name) {
    if (!name[0] || name[0] == '.') return false;
    for (const char *p = name; *p; ++p)
        if (!is_ascii_alnum(*p) && *p != '.' && *p != '_' && *p != '-') return false;
    return true;
}

/* Language codes of 2 or 3 ASCII letters separated by ','; stored folded to lower case. */
bool is_language_list(char *text) {
    size_t run = 0;
    for (char *p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (run < 2 || run > 3) return false;
            if (*p == '\0') return true;
            run = 0;
            continue;
        }
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
        *p = wk_ascii_lower(*p);
        ++run;
    }
}

/* YYYY-MM-DD with a month of 1 to 12 and a day of 1 to 31. */
bool is_date(const char *text) {
    if (std::strlen(text) != 10 || text[4] != '-' || text[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

/* Reads metadata name into out and keeps it only when check accepts it. */
template <typename Check>
void read_checked(zim_archive *archive, const char *name, char *out, size_t size, Check check) {
    if (zim_read_metadata(archive, name, out, size) != 0 || !check(out)) out[0] = '\0';
}

/* The pages "Counter" counts ("text/html=120;image/png=30"): the sum of the page types' counts;
** -1 when there is no usable counter. */
long long pages_of_counter(zim_archive *archive) {
    char counter[kCounterSize];
    if (zim_read_metadata(archive, "Counter", counter, sizeof counter) != 0) return -1;
    long long pages = 0;
    bool any = false;
    for (char *item = counter; item && *item;) {
        char *next = std::strchr(item, ';');
        if (next) *next++ = '\0';
        char *equals = std::strrchr(item, '=');
        if (equals) {
            *equals = '\0';
            char *end = nullptr;
            const long long n = std::strtoll(equals + 1, &end, kDecimal);
            if (end != equals + 1 && *end == '\0' && n >= 0) {
                any = true;
                for (const char *type : kPageTypes)
                    if (std::strncmp(item, type, std::strlen(type)) == 0) pages += n;
            }
        }
        item = next;
    }
    return any ? pages : -1;
}

void format_uuid(const uint8_t *id, char *out) {
    char *p = out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        std::snprintf(p, 3, "%02x", id[i]);
        p += 2;
    }
    *p = '\0';
}

uint32_t be32_at(const unsigned char *b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

bool is_illustration_png(const unsigned char *data, size_t len) {
    return len >= kIhdrEnd && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0 &&
           std::memcmp(data + kIhdrTypeAt, "IHDR", 4) == 0 &&
           be32_at(data + kIhdrWidthAt) == kIllustrationSide &&
           be32_at(data + kIhdrHeightAt) == kIllustrationSide;
}

} // namespace

extern "C" int zim_read_illustration(zim_archive *archive, unsigned char **out_data,
                                     size_t *out_len) {
    if (!archive || !out_data || !out_len) return -1;
    zim_entry entry;
    if (zim_find_exact_url(archive, 'M', kIllustrationName, &entry) != 0) return -1;
    unsigned char *data = nullptr;
    size_t len = 0;
    if (zim_read_entry_content(archive, &entry, &data, &len) != 0) return -1;
    if (len > kMaxIllustrationBytes || !is_illustration_png(data, len)) {
        std::free(data);
        return -1;
    }
    *out_data = data;
    *out_len = len;
    return 0;
}

extern "C" int zim_read_book_info(zim_archive *archive, zim_book_info *out) {
    if (!archive || !out) return -1;
    std::memset(out, 0, sizeof *out);
    read_checked(archive, "Name", out->name, sizeof out->name, is_url_safe_name);
    read_checked(archive, "Title", out->title, sizeof out->title, clean_text);
    read_checked(archive, "Description", out->description, sizeof out->description, clean_text);
    read_checked(archive, "Language", out->language, sizeof out->language, is_language_list);
    read_checked(archive, "Creator", out->creator, sizeof out->creator, clean_text);
    read_checked(archive, "Date", out->date, sizeof out->date, is_date);
    format_uuid(archive->header.uuid, out->uuid);
    const long long pages = pages_of_counter(archive);
    out->page_count = pages >= 0 ? static_cast<uint64_t>(pages) : zim_article_count(archive);
    out->file_size = archive->file_size;
    unsigned char *png = nullptr;
    size_t png_len = 0;
    if (zim_read_illustration(archive, &png, &png_len) == 0) {
        out->has_illustration = 1;
        std::free(png);
    }
    return 0;
}
