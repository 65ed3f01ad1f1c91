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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "notes/notes_folder.h"
#include "notes/notes_path.h"
#include "platform/platform.h"
#include "base/wk_bytes.h"

namespace {

constexpr size_t kStemSize = 256;
constexpr size_t kNotePathSize = 1024;
constexpr int kRandomCandidates = 256;

constexpr int kSnippetStemBytes = 231; /* "Personal Markdown note: " + 231 bytes fits a field */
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

void fill_record(search_result &r, const note_entry &note) {
    wk_strlcpy(r.title, note.stem.c_str(), sizeof r.title);
    wk_strlcpy(r.name, note.stem.c_str(), sizeof r.name);
}

/* The notes of a sorted scan a page shows, from the start-th; each passes the containment check
** before it is offered. */
int fill_page(const char *root, const std::vector<const note_entry *> &notes, int start,
              search_result *records, int max, const std::vector<std::string> *text_words) {
    int count = 0;
    for (size_t i = static_cast<size_t>(start); i < notes.size() && count < max; i++) {
        const note_entry &note = *notes[i];
        if (!is_contained(root, note.name.c_str())) continue;
        search_result &r = records[count++];
        fill_record(r, note);
        if (!text_words) {
            wk_strlcpy(r.snippet, kListSnippet, sizeof r.snippet);
        } else if (text_words->empty()) {
            wk_snprintf(r.snippet, sizeof r.snippet, kSearchSnippetFormat, kSnippetStemBytes,
                        note.stem.c_str());
        } else {
            std::string snippet = notes_snippet(root, note, *text_words, sizeof r.snippet);
            wk_strlcpy(r.snippet, snippet.c_str(), sizeof r.snippet);
        }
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

/* The first page of notes_search_page. */
int notes_search(const char *root, const char *query, search_result *results, int max) {
    return notes_search_page(root, query, 0, results, max, nullptr);
}

/* The first page of notes_list_page. */
int notes_list(const char *root, search_result *items, int max) {
    return notes_list_page(root, 0, items, max, nullptr);
}

/* Every note sorted by title; the page from start. The count on the page, 0 on bad arguments or
** an unreadable folder (*total then 0). */
int notes_list_page(const char *root, int start, search_result *items, int max, int *total) {
    if (total) *total = 0;
    if (!root || !items || max <= 0 || start < 0) return 0;
    std::vector<note_entry> notes;
    if (!notes_scan(root, false, &notes)) return 0;
    std::vector<const note_entry *> all;
    for (const note_entry &n : notes) all.push_back(&n);
    if (total) *total = static_cast<int>(std::min<size_t>(all.size(), INT32_MAX));
    return fill_page(root, all, start, items, max, nullptr);
}

/* Title hits (the title contains query, ASCII case ignored), then text hits (the text holds every
** word of query), each sorted by title, as one sequence; the page from start. Text hits carry a
** snippet of the text around the first match, title hits "Personal Markdown note: " and the
** title. The count on the page; *total the length of the sequence. */
int notes_search_page(const char *root, const char *query, int start, search_result *results,
                      int max, int *total) {
    if (total) *total = 0;
    if (!root || !query || !results || max <= 0 || start < 0) return 0;
    std::vector<note_entry> notes;
    std::vector<std::string> words = notes_query_words(query);
    if (!notes_scan(root, !words.empty(), &notes)) return 0;

    std::vector<const note_entry *> by_title, by_text;
    std::vector<bool> in_text;
    if (!words.empty()) in_text = notes_text_matches(root, notes, words);
    for (size_t i = 0; i < notes.size(); i++) {
        if (wk_strcasestr(notes[i].stem.c_str(), query))
            by_title.push_back(&notes[i]);
        else if (!in_text.empty() && in_text[i])
            by_text.push_back(&notes[i]);
    }
    if (total) *total = static_cast<int>(std::min<size_t>(by_title.size() + by_text.size(), INT32_MAX));

    static const std::vector<std::string> kNoWords;
    int count = 0;
    size_t title_count = by_title.size();
    if (static_cast<size_t>(start) < title_count)
        count = fill_page(root, by_title, start, results, max, &kNoWords);
    int text_start = static_cast<size_t>(start) > title_count ? static_cast<int>(start - title_count) : 0;
    if (count < max)
        count += fill_page(root, by_text, text_start, results + count, max - count, &words);
    return count;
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
