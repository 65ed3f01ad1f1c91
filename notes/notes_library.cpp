/*
** notes_library.cpp — a flat directory of Markdown notes served as articles: find one by title
** and render it, search names and texts, list the notes, pick one at random.
**
** Finding and listing read the directory afresh on every call; a search by words asks the word
** index (notes_folder.h), which checks every note's time against the folder. Entries are offered
** only when their name is a note and the containment check accepts them, and a title is only
** ever compared with listed names, never turned into a path. Not for: rendering (markdown.cpp),
** the word index (notes_folder.cpp) or the containment rules themselves (notes_path.cpp).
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

bool equal_nocase(const char *a, const char *b) {
    const size_t n = strlen(a);
    return strlen(b) == n && wk_ascii_equal_nocase(a, b, n);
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

std::string_view stem_view(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

/* The record's title and name; title receives the stem cut to 255 bytes, as a C string. */
void fill_record(search_result &r, std::string_view stem, char title[kStemSize]) {
    size_t n = std::min(stem.size(), kStemSize - 1);
    memcpy(title, stem.data(), n);
    title[n] = '\0';
    wk_strlcpy(r.title, title, sizeof r.title);
    wk_strlcpy(r.name, title, sizeof r.name);
}

/* The notes of root by name only (notes_scan without stamps), as views into *scanned. */
bool listed_notes(const char *root, std::vector<note_entry> *scanned, std::vector<indexed_note> *out) {
    if (!notes_scan(root, false, scanned)) return false;
    out->resize(scanned->size());
    for (size_t i = 0; i < scanned->size(); i++) (*out)[i].name = (*scanned)[i].name;
    return true;
}

/* How fill_page fills the snippets: the listing's fixed text, the title, or text around a word. */
enum class snippet_kind { listing, title, text };

/* The notes a page shows, from the start-th; each passes the containment check before it is
** offered. */
int fill_page(const char *root, const std::vector<const indexed_note *> &notes, int start,
              search_result *records, int max, snippet_kind kind,
              const std::vector<std::string> &words) {
    int count = 0;
    for (size_t i = static_cast<size_t>(start); i < notes.size() && count < max; i++) {
        const indexed_note &note = *notes[i];
        std::string name(note.name);
        if (!is_contained(root, name.c_str())) continue;
        search_result &r = records[count++];
        char title[kStemSize];
        fill_record(r, stem_view(note.name), title);
        if (kind == snippet_kind::listing) {
            wk_strlcpy(r.snippet, kListSnippet, sizeof r.snippet);
        } else if (kind == snippet_kind::title) {
            wk_snprintf(r.snippet, sizeof r.snippet, kSearchSnippetFormat, kSnippetStemBytes, title);
        } else {
            std::string snippet = notes_snippet(note.text, words, sizeof r.snippet);
            wk_strlcpy(r.snippet, snippet.c_str(), sizeof r.snippet);
        }
    }
    return count;
}

} // namespace

/* Finds the first listed note whose stem equals title (ASCII case ignored; failing that, with
** "_" and space alike): its name, which in a flat folder is its path, and the reported title. */
int notes_find_note(const char *root, const char *title, char *path, size_t path_size,
                    char *out_title, size_t out_title_size) {
    if (!root || !title || !path || path_size == 0) return -1;
    char found[kNotePathSize];
    char reported[kStemSize];
    if (!find_note_path(root, title, found, reported)) return -1;
    const char *name = found + strlen(found);
    while (name > found && name[-1] != '/') --name; /* the name as listed, after root's "/" */
    if (strlen(name) >= path_size) return -1;
    wk_strlcpy(path, name, path_size);
    if (out_title && out_title_size != 0) wk_strlcpy(out_title, reported, out_title_size);
    return 0;
}

namespace {

/* The folder part of a note's path inside the notes folder ("" or "dir/"). */
std::string folder_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
}

} // namespace

/* Reads the contained note at path and renders it with its own folder; "<p></p>" for an empty
** note. */
int notes_render_note(const char *root, const char *path, const notes_link_targets *to,
                      char **out_html, uint64_t *out_len) {
    if (!root || !path || !to || !out_html) return -1;
    char resolved[kNotePathSize];
    if (notes_contain_path(root, path, resolved, sizeof resolved) != 0) return -1;
    size_t size = 0;
    char *bytes = read_whole_note(resolved, &size);
    if (!bytes) return -1;
    const std::string folder = folder_of(path);
    const notes_link_targets own = {to->page, to->file, folder.c_str()};
    char *html = markdown_render(bytes, size, &own);
    free(bytes);
    if (!html) return -1;
    *out_html = html;
    if (out_len) *out_len = strlen(html);
    return 0;
}

int notes_note_identity(const char *root, const char *path, uint64_t out[3]) {
    static_assert(PLAT_IDENTITY_WORDS == 3, "a note's identity is the platform's three words");
    if (!root || !path || !out) return -1;
    char resolved[kNotePathSize];
    if (notes_contain_path(root, path, resolved, sizeof resolved) != 0) return -1;
    return plat_path_identity(resolved, out);
}

int notes_article_identity(const char *root, const char *title, uint64_t out[3]) {
    char path[kNotePathSize];
    if (!out || notes_find_note(root, title, path, sizeof path, nullptr, 0) != 0) return -1;
    return notes_note_identity(root, path, out);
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
    std::vector<indexed_note> listed;
    if (!listed_notes(root, &notes, &listed)) return 0;
    std::vector<const indexed_note *> all(listed.size());
    for (size_t i = 0; i < listed.size(); i++) all[i] = &listed[i];
    if (total) *total = static_cast<int>(std::min<size_t>(all.size(), INT32_MAX));
    return fill_page(root, all, start, items, max, snippet_kind::listing, {});
}

/* Title hits (the title contains query, ASCII case ignored), then text hits (the text holds every
** word of query), each sorted by title, as one sequence; the page from start. Text hits carry a
** snippet of the text around the first match, title hits "Personal Markdown note: " and the
** title. The count on the page; *total the length of the sequence. */
int notes_search_page(const char *root, const char *query, int start, search_result *results,
                      int max, int *total) {
    if (total) *total = 0;
    if (!root || !query || !results || max <= 0 || start < 0) return 0;
    std::vector<std::string> words = notes_query_words(query);
    /* The word index is needed only for words; without, the names alone answer. */
    notes_index index;
    std::vector<note_entry> scanned;
    if (!words.empty() ? !notes_index_load(root, &index) : !listed_notes(root, &scanned, &index.notes))
        return 0;

    std::string lowered = notes_lowered(query);
    std::vector<const indexed_note *> by_title, by_text;
    for (const indexed_note &note : index.notes) {
        if (notes_contains_lowered(stem_view(note.name), lowered))
            by_title.push_back(&note);
        else if (notes_index_matches(note, words))
            by_text.push_back(&note);
    }
    if (total) *total = static_cast<int>(std::min<size_t>(by_title.size() + by_text.size(), INT32_MAX));

    int count = 0;
    size_t title_count = by_title.size();
    if (static_cast<size_t>(start) < title_count)
        count = fill_page(root, by_title, start, results, max, snippet_kind::title, words);
    int text_start = static_cast<size_t>(start) > title_count ? static_cast<int>(start - title_count) : 0;
    if (count < max)
        count += fill_page(root, by_text, text_start, results + count, max - count,
                           snippet_kind::text, words);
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
