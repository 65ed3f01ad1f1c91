/*
** zim_content.cpp — what the server sends from an archive: an article's HTML with its internal
** links pointed at the server's own routes, and an image (or any content) with its MIME type.
**
** Not for: finding entries (zim_entry.cpp) or reading clusters (zim_cluster.cpp); this file only
** chooses which entry to read and post-processes the bytes. The rewriter works on bytes and does
** not parse HTML.
*/
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "archive/zim_internal.h"
#include "archive/zim_serving.h"
#include "base/wk_bytes.h"

namespace {

/* One rewriting rule: text recognised at an input position and the attribute written instead,
** followed by the caller's target of that kind. A rule applies only when at least `needed` input
** bytes remain from that position; the rules that end in a bare namespace letter want one byte of
** name after them. */
enum class link_target { page, file };
struct link_rule {
    std::string_view from;
    size_t needed;
    std::string_view attribute;
    link_target target;
};

constexpr std::string_view kHref = "href=\"";
constexpr std::string_view kSrc = "src=\"";

/* Tried in this order at every position; the first that applies wins. */
constexpr link_rule kLinkRules[] = {
    {"href=\"../A/", 11, kHref, link_target::page},
    {"href=\"../C/", 11, kHref, link_target::page},
    {"href=\"/A/", 10, kHref, link_target::page},
    {"href=\"/C/", 10, kHref, link_target::page},
    {"href=\"A/", 9, kHref, link_target::page},
    {"href=\"C/", 9, kHref, link_target::page},
    {"src=\"../I/", 10, kSrc, link_target::file},
    {"src=\"../C/", 10, kSrc, link_target::file},
    {"src=\"/I/", 9, kSrc, link_target::file},
    {"src=\"I/", 8, kSrc, link_target::file},
};

/* Size of the work buffer for the space-to-underscore retry (one entry URL and its NUL). */
constexpr size_t kUrlWorkSize = ZIM_NAME_SIZE;

/* Extra room the rewriter keeps beyond its input, and the slack that triggers growth. */
constexpr size_t kRewriteExtraCapacity = 4096;
constexpr size_t kRewriteGrowSlack = 64;

const link_rule *rule_at(const char *html, size_t length, size_t i) {
    size_t remaining = length - i;
    for (const link_rule &rule : kLinkRules) {
        if (remaining < rule.needed) continue;
        if (std::memcmp(html + i, rule.from.data(), rule.from.size()) == 0) return &rule;
    }
    return nullptr;
}

/* Looks key up in 'C', then in the fallback namespace. */
int find_in_c_then(zim_archive *archive, char fallback_ns, const char *key, zim_entry *entry) {
    if (zim_find_by_url(archive, 'C', key, entry) == 0) return 0;
    return zim_find_by_url(archive, fallback_ns, key, entry);
}

} // namespace

/*
** Finds the entry an article path or title text names: url in 'C', then 'A', then both again with
** every space turned into '_'; redirects followed. 0 with *entry filled, or -1.
*/
extern "C" int zim_find_article(zim_archive *archive, const char *url, zim_entry *entry) {
    if (!archive || !url || !entry) return -1;
    if (find_in_c_then(archive, 'A', url, entry) == 0) return 0;
    /* A key without spaces that fits the work buffer would come back unchanged, and the retry
    ** would repeat the same two lookups to the same end. */
    if (!std::strchr(url, ' ') && std::strlen(url) < kUrlWorkSize) return -1;
    char work[kUrlWorkSize];
    wk_strlcpy(work, url, sizeof work);
    for (char *p = work; *p; ++p) {
        if (*p == ' ') *p = '_';
    }
    return find_in_c_then(archive, 'A', work, entry);
}

/*
** Reads the content of entry (a content entry, not a redirect) into a new buffer: its bytes plus
** one NUL (caller frees), their count in *out_len. 0, or -1 with the outputs untouched and a
** message set as zim_read_blob sets them.
*/
extern "C" int zim_read_entry_content(zim_archive *archive, const zim_entry *entry,
                                      unsigned char **out_data, size_t *out_len) {
    if (!archive || !entry || !out_data || !out_len) return -1;
    if (entry->mimetype == ZIM_REDIRECT_MIME ||
        entry->cluster_number >= archive->header.cluster_count) {
        set_error(archive, "zim_read_blob: invalid parameters");
        return -1;
    }
    return zim_read_blob_cached(archive, entry->cluster_number, entry->blob_number, out_data,
                                out_len);
}

namespace {

/* Grows *out (of *capacity bytes) so that need more bytes fit after o, with slack to spare.
** False (and *out freed) when memory runs out or the size would wrap. */
bool make_room(char **out, size_t *capacity, size_t o, size_t need) {
    if (o + need + kRewriteGrowSlack < *capacity) return true;
    size_t grown_size = *capacity;
    while (o + need + kRewriteGrowSlack >= grown_size) {
        if (grown_size > SIZE_MAX / 2) {
            std::free(*out);
            return false;
        }
        grown_size *= 2;
    }
    char *grown = static_cast<char *>(std::realloc(*out, grown_size));
    if (!grown) {
        std::free(*out);
        return false;
    }
    *out = grown;
    *capacity = grown_size;
    return true;
}

} // namespace

/*
** Rewrites the article links and image sources of html (length bytes, NUL bytes allowed) to the
** targets to->page and to->file. Returns a new malloc'ed, NUL-terminated buffer and its length
** (without the NUL) in *out_length when out_length is not null; null for null html or targets, a
** length of 0, or no memory.
*/
char *zim_rewrite_links(const char *html, size_t length, const zim_link_targets *to,
                        size_t *out_length) {
    if (!html || length == 0 || !to || !to->page || !to->file) return nullptr;
    if (length > (SIZE_MAX - kRewriteExtraCapacity) / 4) return nullptr; /* capacity would wrap */
    const std::string_view targets[] = {to->page, to->file};
    size_t capacity = 2 * length + kRewriteExtraCapacity;
    char *out = static_cast<char *>(std::malloc(capacity));
    if (!out) return nullptr;

    size_t o = 0;
    for (size_t i = 0; i < length;) {
        /* Every rule begins with 'h' or 's'; other bytes need no rule lookup. */
        const bool may_start_rule = html[i] == 'h' || html[i] == 's';
        if (const link_rule *rule = may_start_rule ? rule_at(html, length, i) : nullptr) {
            const std::string_view target = targets[static_cast<int>(rule->target)];
            if (!make_room(&out, &capacity, o, rule->attribute.size() + target.size()))
                return nullptr;
            std::memcpy(out + o, rule->attribute.data(), rule->attribute.size());
            o += rule->attribute.size();
            std::memcpy(out + o, target.data(), target.size());
            o += target.size();
            i += rule->from.size();
        } else {
            if (!make_room(&out, &capacity, o, 1)) return nullptr;
            out[o++] = html[i++];
        }
    }
    out[o] = '\0';
    if (out_length) *out_length = o;
    return out;
}

/*
** Finds url (a URL or title text) in 'C', then 'A', then both again with spaces as '_'; follows
** redirects; reads the entry's blob and rewrites its links to the targets to. On success
** *out_html holds the new buffer (caller frees), *out_length its length (optional) and out_title
** the entry's title (optional). Returns 0, or -1 with *out_html untouched (out_title may already
** be written).
*/
int zim_read_article_html_to(zim_archive *archive, const char *url, const zim_link_targets *to,
                             char **out_html, size_t *out_length, char *out_title,
                             size_t title_size) {
    if (!archive || !url || !out_html || !to) return -1;
    zim_entry entry;
    if (zim_find_article(archive, url, &entry) != 0) return -1;
    if (out_title && title_size != 0)
        wk_strlcpy(out_title, entry.title[0] ? entry.title : entry.url, title_size);

    unsigned char *blob = nullptr;
    size_t blob_len = 0;
    if (zim_read_entry_content(archive, &entry, &blob, &blob_len) != 0) return -1;
    size_t html_len = 0;
    char *html = zim_rewrite_links(reinterpret_cast<const char *>(blob), blob_len, to, &html_len);
    std::free(blob);
    if (!html) return -1;
    *out_html = html;
    if (out_length) *out_length = html_len;
    return 0;
}

/*
** Finds url in 'C', then 'I' (redirects followed) and returns its bytes plus a NUL in *out_data
** (caller frees) and their count in *out_length; out_mime (optional) receives the MIME type cut to
** mime_size. Returns 0, or -1 with the data outputs untouched (out_mime may already be written).
*/
extern "C" int zim_read_image(zim_archive *archive, const char *url, unsigned char **out_data,
                              size_t *out_length, char *out_mime, size_t mime_size) {
    if (!archive || !url || !out_data || !out_length) return -1;
    zim_entry entry;
    if (find_in_c_then(archive, 'I', url, &entry) != 0) return -1;
    if (out_mime && mime_size != 0)
        wk_strlcpy(out_mime, zim_get_mimetype(archive, entry.mimetype), mime_size);
    return zim_read_entry_content(archive, &entry, out_data, out_length);
}

int zim_find_resource(zim_archive *archive, const char *url, zim_entry *entry) {
    if (!archive || !url || !entry) return -1;
    return find_in_c_then(archive, 'I', url, entry);
}

int zim_entry_identity(const zim_archive *archive, const zim_entry *entry,
                       uint64_t out[ZIM_IDENTITY_WORDS]) {
    if (!archive || !entry || !out) return -1;
    /* FNV-1a over the namespace and the URL: the entry's name, which the directory keeps unique. */
    constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
    constexpr uint64_t kFnvPrime = 0x100000001b3ull;
    uint64_t hash = kFnvOffset;
    auto mix = [&](unsigned char c) { hash = (hash ^ c) * kFnvPrime; };
    mix(static_cast<unsigned char>(entry->namespace_));
    for (const char *p = entry->url; *p; ++p) mix(static_cast<unsigned char>(*p));
    uint64_t uuid_words[2];
    static_assert(sizeof uuid_words == sizeof archive->header.uuid, "the UUID is two words");
    std::memcpy(uuid_words, archive->header.uuid, sizeof uuid_words);
    out[0] = uuid_words[0];
    out[1] = uuid_words[1];
    out[2] = hash;
    return 0;
}
