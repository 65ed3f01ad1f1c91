/*
** context.cpp — where a request's content comes from: the environment, "config.json", probe files
** in the working directory, or the working directory itself, opened as an archive, scanned for
** an archive, or served as a notes directory; and the archive a persistent program keeps open
** between requests. Also the JSON negotiation every handler asks.
**
** Not for: answering routes (handle_*.cpp) or containment rules (notes_path). Nothing here writes
** to standard output or reports why a source was rejected; every request reads the configuration
** anew. Only open archives are kept (a few), each only while the file at its path stays the same.
*/
#include "app/context.h"

#include "app/library.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/zim_serving.h"
#include "notes/markdown.h"
#include "notes/notes_path.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"

namespace {

constexpr size_t kPathSize = 512;

/* Consulted in this order; an empty value counts as unset. */
constexpr const char *kEnvNames[] = {"WIKI_ARCHIVE_PATH", "WIKI_PATH", "WIKI_ROOT"};

constexpr const char *kConfigFile = "config.json";
/* Only the head of the file is read; keys beyond it are not seen. */
constexpr size_t kConfigReadMax = 2047;
/* The first of these keys found anywhere in the text is the one used. */
constexpr const char *kConfigKeys[] = {"\"archive_path\"", "\"wiki_path\"", "\"path\""};

constexpr const char *kProbeNames[] = {"wiki.zim", "sample.zim", "test.zim"};
constexpr const char *kFallbackPath = ".";

constexpr const char *kArchiveSuffix = ".zim";
constexpr size_t kArchiveSuffixLen = 4;

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_owner = std::unique_ptr<FILE, file_closer>;

/* A regular file that opens (never a FIFO, whose opening would wait for a writer). */
bool opens_for_reading(const char *path) {
    plat_file_owner f(plat_file_open(path));
    return f.f != nullptr;
}

bool path_from_environment(const cgi_request *req, char *path, size_t size) {
    for (const char *name : kEnvNames) {
        const char *value = cgi_request_var(req, name, nullptr);
        if (value) {
            wk_strlcpy(path, value, size);
            return true;
        }
    }
    return false;
}

/* The value of the first key present: the bytes between the first double quote after the first
** colon after the key and the next double quote. No JSON unescaping: the file is searched as
** plain text. A missing colon or quote, an empty value or one too long for size yields nothing,
** and the other keys are not tried. */
bool value_from_config_text(const char *text, char *path, size_t size) {
    const char *key = nullptr;
    for (const char *candidate : kConfigKeys) {
        key = strstr(text, candidate);
        if (key) break;
    }
    if (!key) return false;
    const char *colon = strchr(key, ':');
    if (!colon) return false;
    const char *open = strchr(colon, '"');
    if (!open) return false;
    const char *value = open + 1;
    const char *close = strchr(value, '"');
    if (!close) return false;
    size_t len = static_cast<size_t>(close - value);
    if (len == 0 || len >= size) return false;
    memcpy(path, value, len);
    path[len] = '\0';
    return true;
}

bool path_from_config_file(char *path, size_t size) {
    char text[kConfigReadMax + 1];
    size_t got = 0;
    {
        file_owner f(fopen(kConfigFile, "rb"));
        if (!f) return false;
        got = fread(text, 1, kConfigReadMax, f.get());
    }
    text[got] = '\0';
    return value_from_config_text(text, path, size);
}

bool path_from_probes(char *path, size_t size) {
    for (const char *name : kProbeNames) {
        if (opens_for_reading(name)) {
            wk_strlcpy(path, name, size);
            return true;
        }
    }
    return false;
}

void choose_content_path(const cgi_request *req, char *path, size_t size) {
    if (path_from_environment(req, path, size)) return;
    if (path_from_config_file(path, size)) return;
    if (path_from_probes(path, size)) return;
    wk_strlcpy(path, kFallbackPath, size);
}

bool has_archive_suffix(const char *name) {
    size_t len = strlen(name);
    if (len <= kArchiveSuffixLen) return false;
    const char *tail = name + len - kArchiveSuffixLen;
    return wk_ascii_equal_nocase(tail, kArchiveSuffix, kArchiveSuffixLen);
}

/* What a content folder holds. */
enum class folder_kind { notes, one_archive, library };

/* Whether dir is a library, an archive's folder or notes. The first entry of dir (in listing
** order) named "*.zim" that the containment check accepts as a regular file is its archive (its
** resolved path goes to out): only that first entry is ever offered to the reader, so a damaged
** first archive is not skipped in favour of a later one. With another archive after it (as the
** library counts them), dir is a library. One listing at most. */
folder_kind kind_of_folder(const char *dir, char *out, size_t out_size) {
    /* A folder of notes seen without any "*.zim" at its present time is not listed again: that
    ** listing was most of a note page's cost in a folder of thousands. Nor is a library whose
    ** listing is the one its last scan saw. */
    plat_stamp before;
    const bool stamped = plat_path_stamp(dir, &before) == 0;
    if (stamped && notes_folder_known_without_archive(dir, before.mtime_ns)) return folder_kind::notes;
    if (library_known_unchanged(dir)) return folder_kind::library;
    plat_dir_owner listing(plat_dir_open(dir));
    if (!listing.d) return folder_kind::notes;
    bool any = false, found = false;
    while (const char *name = plat_dir_next(listing.d)) {
        if (!has_archive_suffix(name)) continue;
        any = true;
        if (!found) {
            found = notes_contain_path(dir, name, out, out_size) == 0;
        } else if (library_is_archive_entry(listing.d, name)) {
            return folder_kind::library;
        }
    }
    if (stamped && !any) notes_folder_note_without_archive(dir, before.mtime_ns);
    return found ? folder_kind::one_archive : folder_kind::notes;
}

bool same_identity(const uint64_t *a, const uint64_t *b) {
    for (size_t i = 0; i < PLAT_IDENTITY_WORDS; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

/* The slot kept holds path in, or the slot to put it in: an empty one, else the one used
** longest ago. */
wiki_kept_book *slot_for(wiki_kept_archive *kept, const char *path) {
    wiki_kept_book *chosen = &kept->books[0];
    for (wiki_kept_book &book : kept->books) {
        if (book.zim && strcmp(book.path, path) == 0) return &book;
        if (!book.zim) {
            if (chosen->zim) chosen = &book;
        } else if (chosen->zim && book.last_used < chosen->last_used) {
            chosen = &book;
        }
    }
    return chosen;
}

void release_book(wiki_kept_archive *kept, wiki_kept_book *book) {
    if (kept->zim == book->zim) kept->zim = nullptr;
    zim_close(book->zim);
    memset(book, 0, sizeof *book);
}

} // namespace

const wiki_kept_book *wiki_kept_current(const wiki_kept_archive *kept) {
    if (!kept || !kept->zim) return nullptr;
    for (const wiki_kept_book &book : kept->books)
        if (book.zim == kept->zim) return &book;
    return nullptr;
}

/* The identity is read before opening, so a file replaced in between is at worst opened once more
** at the next request, never served stale. */
zim_archive *wiki_kept_archive_open(wiki_kept_archive *kept, const char *path) {
    uint64_t identity[PLAT_IDENTITY_WORDS];
    if (plat_path_identity(path, identity) != 0) return nullptr;
    wiki_kept_book *book = slot_for(kept, path);
    if (book->zim && strcmp(book->path, path) == 0 && same_identity(book->identity, identity)) {
        /* Its last error belongs to the request that failed. */
        zim_clear_error(book->zim);
    } else {
        release_book(kept, book);
        /* A kept archive serves request after request: its file is mapped once and read in place. */
        zim_archive *zim = zim_open_with(path, ZIM_READ_MAPPED);
        if (!zim) return nullptr;
        book->zim = zim;
        wk_strlcpy(book->path, path, sizeof book->path);
        memcpy(book->identity, identity, sizeof book->identity);
    }
    book->last_used = ++kept->clock;
    kept->zim = book->zim;
    return book->zim;
}

namespace {

bool open_archive(wiki_context *ctx, const char *path) {
    zim_archive *zim = ctx->kept ? wiki_kept_archive_open(ctx->kept, path) : zim_open(path);
    if (!zim) return false;
    wiki_source_archive(&ctx->source, zim, path);
    return true;
}

/* The value of hex digit c, or -1. */
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Whether the path of uri (up to "?"), with its %XX escapes decoded, is exactly the head_len
** bytes of head then tail. Decoded as it is compared, one byte at a time: no buffer, no limit. */
bool uri_path_is(const char *uri, const char *head, size_t head_len, const char *tail) {
    size_t matched = 0; /* bytes of head, then of tail, already matched */
    bool in_tail = head_len == 0;
    for (const char *p = uri; *p && *p != '?';) {
        char c = *p++;
        if (c == '%' && hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0) {
            c = static_cast<char>(hex_value(p[0]) * 16 + hex_value(p[1]));
            p += 2;
        }
        const char expected = in_tail ? tail[matched] : head[matched];
        if (expected == '\0' || expected != c) return false;
        if (!in_tail && ++matched == head_len) {
            in_tail = true;
            matched = 0;
        } else if (in_tail) {
            ++matched;
        }
    }
    return in_tail && tail[matched] == '\0';
}

/* The mount of the site: SCRIPT_NAME, unless the address asked for (REQUEST_URI, where the server
** gives it) is not SCRIPT_NAME followed by PATH_INFO, as the gateway interface has it. A server
** that sends the whole path as SCRIPT_NAME too (nginx passes both of two SCRIPT_NAME lines, and
** the first wins) would otherwise put every page under its own address. */
const char *mount_of(const cgi_request *req) {
    const char *script = cgi_request_var(req, "SCRIPT_NAME", nullptr);
    if (!script) return nullptr;
    const char *uri = cgi_request_var(req, "REQUEST_URI", nullptr);
    size_t len = strlen(script);
    while (len > 0 && script[len - 1] == '/') --len; /* as the routes take it */
    if (uri && !uri_path_is(uri, script, len, cgi_request_var(req, "PATH_INFO", ""))) return nullptr;
    return script;
}

bool is_kept(const wiki_kept_archive &kept, const zim_archive *zim) {
    for (const wiki_kept_book &book : kept.books)
        if (book.zim == zim) return true;
    return false;
}

bool is_directory(const char *path) {
    plat_dir_owner listing(plat_dir_open(path));
    return listing.d != nullptr;
}

} // namespace

int wiki_init_context(wiki_context *ctx, const cgi_request *req) {
    return wiki_init_context_kept(ctx, req, nullptr);
}

int wiki_init_context_kept(wiki_context *ctx, const cgi_request *req, wiki_kept_archive *kept) {
    return wiki_init_context_at(ctx, req, kept, nullptr);
}

int wiki_init_context_at(wiki_context *ctx, const cgi_request *req, wiki_kept_archive *kept,
                         const char *content_path) {
    if (!ctx) return -1;
    memset(ctx, 0, sizeof *ctx);
    ctx->kept = kept;
    wiki_routes_init(&ctx->routes, mount_of(req));

    char path[kPathSize] = "";
    if (content_path && content_path[0])
        wk_strlcpy(path, content_path, sizeof path);
    else
        choose_content_path(req, path, sizeof path);

    /* An archive is opened straight away: a path that is no readable file fails to open just as
    ** a file that is no archive does, and both go on to the directory step. */
    if (open_archive(ctx, path)) return 0;
    if (!is_directory(path)) {
        wiki_source_notes(&ctx->source, "", path); /* no content */
        return 0;
    }

    char found[kPathSize] = "";
    const folder_kind kind = kind_of_folder(path, found, sizeof found);
    /* Two archives or more make a library; one is served as it always was. */
    if (kind == folder_kind::library) {
        wk_strlcpy(ctx->library, path, sizeof ctx->library);
        wiki_source_notes(&ctx->source, "", path);
        return 0;
    }
    if (kind == folder_kind::one_archive && open_archive(ctx, found)) return 0;
    wiki_source_notes(&ctx->source, path, path);
    return 0;
}

int wiki_init_context_notes(wiki_context *ctx, const cgi_request *req, const char *root) {
    if (!ctx || !root) return -1;
    memset(ctx, 0, sizeof *ctx);
    wiki_routes_init(&ctx->routes, mount_of(req));
    wiki_source_notes(&ctx->source, root, root);
    return 0;
}

void wiki_free_context(wiki_context *ctx) {
    if (!ctx || !ctx->source.zim) return;
    if (!ctx->kept || !is_kept(*ctx->kept, ctx->source.zim)) zim_close(ctx->source.zim);
    ctx->source.zim = nullptr;
}

void wiki_kept_archive_release(wiki_kept_archive *kept) {
    if (!kept) return;
    for (wiki_kept_book &book : kept->books) release_book(kept, &book);
    memset(kept, 0, sizeof *kept);
}

int wiki_wants_json(const cgi_request *req) {
    constexpr const char *kJsonMarker = "format=json";
    char format[sizeof "json" + 1];
    if (cgi_request_query(req, "format", format, sizeof format) && strcmp(format, "json") == 0)
        return 1;
    return strstr(cgi_request_var(req, "QUERY_STRING", ""), kJsonMarker) ? 1 : 0;
}
