/*
** notes_library.cpp — a flat directory of Markdown notes served as articles: find one by title
** and render it, search and list note names, pick one at random.
**
** Every call lists the directory afresh, in the order the platform yields entries; there is no
** index and no cache. Entries are offered only when their name is a note and the containment
** check accepts them, and a title is only ever compared with listed names, never turned into a
** path. Not for: rendering (markdown.cpp) or the containment rules themselves (notes_path.cpp).
*/
#include "notes/markdown.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "notes/notes_path.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"

namespace {

constexpr size_t kStemSize = 256;
constexpr size_t kNotePathSize = 1024;
constexpr int kRandomCandidates = 256;

constexpr int kUrlStemBytes = 248;     /* "/wiki/" + 248 bytes fits a 256-byte field */
constexpr int kSnippetStemBytes = 231; /* "Personal Markdown note: " + 231 bytes fits too */
constexpr char kUrlFormat[] = "/wiki/%.*s";
constexpr char kSearchSnippetFormat[] = "Personal Markdown note: %.*s";
constexpr char kListSnippet[] = "Personal Note";

/* The name without its last extension, from a copy cut to 255 bytes. */
void take_stem(const char *name, char stem[kStemSize]) {
    wk_strlcpy(stem, name, kStemSize);
    char *dot = strrchr(stem, '.');
    if (dot) *dot = '\0';
}

/* The entries that find, search and list may offer are notes (by name) that are contained
** regular files. The containment check asks the disk about every directory on the way, so callers
** make it last, once the name has matched what they look for. */
bool is_contained(const char *root, const char *name) { return notes_is_safe_entry(root, name) != 0; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(const char *a, const char *b) {
    for (; *a && *b; a++, b++)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}

void underscores_to_spaces(char *s) {
    for (; *s; s++)
        if (*s == '_') *s = ' ';
}

/* Does the note with this stem answer to title? On a match, reported receives the title the
** article page shows: the stem itself for an exact match, else the stem with spaces. */
bool title_matches(const char *stem, const char *title, char reported[kStemSize]) {
    if (equal_nocase(stem, title)) {
        wk_strlcpy(reported, stem, kStemSize);
        return true;
    }
    char spaced_stem[kStemSize];
    char spaced_title[kStemSize];
    wk_strlcpy(spaced_stem, stem, sizeof spaced_stem);
    wk_strlcpy(spaced_title, title, sizeof spaced_title);
    underscores_to_spaces(spaced_stem);
    underscores_to_spaces(spaced_title);
    if (!equal_nocase(spaced_stem, spaced_title)) return false;
    wk_strlcpy(reported, spaced_stem, kStemSize);
    return true;
}

/* Joins root and the first listed note answering to title into path. */
bool find_note_path(const char *root, const char *title, char path[kNotePathSize],
                    char reported[kStemSize]) {
    plat_dir_owner dir(plat_dir_open(root));
    if (!dir.d) return false;
    while (const char *name = plat_dir_next(dir.d)) {
        if (!is_markdown_file(name)) continue;
        char stem[kStemSize];
        take_stem(name, stem);
        if (title_matches(stem, title, reported) && is_contained(root, name)) {
            wk_path_join(path, kNotePathSize, root, name);
            return true;
        }
    }
    return false;
}

/* Notes are small; a size that does not fit a signed 32-bit count is refused outright. */
constexpr long kMaxNoteSize = INT32_MAX;

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};

/* Reads the whole file into a new NUL-terminated heap block; null on any failure, partial reads
** included. */
char *read_whole_note(const char *path, size_t *size_out) {
    std::unique_ptr<FILE, file_closer> f(fopen(path, "rb"));
    if (!f) return nullptr;
    if (fseek(f.get(), 0, SEEK_END) != 0) return nullptr;
    long size = ftell(f.get());
    if (size < 0 || size > kMaxNoteSize) return nullptr;
    if (fseek(f.get(), 0, SEEK_SET) != 0) return nullptr;

    size_t n = static_cast<size_t>(size);
    char *bytes = static_cast<char *>(malloc(n + 1));
    if (!bytes) return nullptr;
    if (fread(bytes, 1, n, f.get()) != n) {
        free(bytes);
        return nullptr;
    }
    bytes[n] = '\0';
    *size_out = n;
    return bytes;
}

/* Shared body of search and list: query null lists every note, otherwise only those whose stem
** contains query. */
int fill_records(const char *root, const char *query, search_result *records, int max) {
    plat_dir_owner dir(plat_dir_open(root));
    if (!dir.d) return 0;
    int count = 0;
    while (count < max) {
        const char *name = plat_dir_next(dir.d);
        if (!name) break;
        if (!is_markdown_file(name)) continue;
        char stem[kStemSize];
        take_stem(name, stem);
        if (query && !wk_strcasestr(stem, query)) continue;
        if (!is_contained(root, name)) continue;

        search_result &r = records[count++];
        wk_strlcpy(r.title, stem, sizeof r.title);
        wk_snprintf(r.url, sizeof r.url, kUrlFormat, kUrlStemBytes, stem);
        if (query)
            wk_snprintf(r.snippet, sizeof r.snippet, kSearchSnippetFormat, kSnippetStemBytes, stem);
        else
            wk_strlcpy(r.snippet, kListSnippet, sizeof r.snippet);
    }
    return count;
}

} // namespace

/* Finds the first listed note whose stem equals title (ASCII case ignored; failing that, with
** "_" and space alike), reads and renders it. On 0, *out_html is a new heap string the caller
** frees, *out_len (optional) its strlen, out_title (optional) the reported title. On -1 nothing
** is written. */
int notes_find_article(const char *root, const char *title, char **out_html, uint64_t *out_len,
                       char *out_title, size_t out_title_size) {
    if (!root || !title || !out_html) return -1;

    char path[kNotePathSize];
    char reported[kStemSize];
    if (!find_note_path(root, title, path, reported)) return -1;

    size_t size = 0;
    char *bytes = read_whole_note(path, &size);
    if (!bytes) return -1;
    char *html = markdown_to_html(bytes, size); /* "<p></p>" for an empty note */
    free(bytes);
    if (!html) return -1;

    if (out_title && out_title_size != 0) wk_strlcpy(out_title, reported, out_title_size);
    *out_html = html;
    if (out_len) *out_len = strlen(html);
    return 0;
}

int notes_article_identity(const char *root, const char *title, uint64_t out[3]) {
    static_assert(PLAT_IDENTITY_WORDS == 3, "a note's identity is the platform's three words");
    if (!root || !title || !out) return -1;
    char path[kNotePathSize];
    char reported[kStemSize];
    if (!find_note_path(root, title, path, reported)) return -1;
    return plat_path_identity(path, out);
}

/* Fills up to max records with the listed notes whose stem contains query (ASCII case ignored;
** an empty query matches all), in listing order. Returns the count, 0 on bad arguments or an
** unreadable directory. */
int notes_search(const char *root, const char *query, search_result *results, int max) {
    if (!root || !query || !results || max <= 0) return 0;
    return fill_records(root, query, results, max);
}

/* Fills up to max records with the listed notes in listing order. Returns the count, 0 on bad
** arguments or an unreadable directory. */
int notes_list(const char *root, search_result *items, int max) {
    if (!root || !items || max <= 0) return 0;
    return fill_records(root, nullptr, items, max);
}

/* Picks rand() % count among the stems of the first 256 entries named like notes. Only the name
** is checked here, not containment: the article page refuses whatever it cannot serve. Never
** seeds the generator. 0 with both outputs (each optional) set to the stem, or -1. */
int notes_get_random(const char *root, char *url_out, size_t url_size, char *title_out,
                     size_t title_size) {
    if (!root) return -1;
    plat_dir_owner dir(plat_dir_open(root));
    if (!dir.d) return -1;

    char stems[kRandomCandidates][kStemSize];
    int count = 0;
    while (const char *name = plat_dir_next(dir.d)) {
        if (count == kRandomCandidates) break;
        if (!is_markdown_file(name)) continue;
        take_stem(name, stems[count++]);
    }
    if (count == 0) return -1;

    const char *picked = stems[rand() % count];
    if (url_out && url_size != 0) wk_strlcpy(url_out, picked, url_size);
    if (title_out && title_size != 0) wk_strlcpy(title_out, picked, title_size);
    return 0;
}
