/*
** notes_pages.cpp — the notes-mode parts of the home and search pages (see notes_pages.h).
*/
#include "app/notes_pages.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/wk_bytes.h"
#include "notes/markdown.h"
#include "notes/notes_folder.h"
#include "web/wk_cgi.h"

namespace {

constexpr char kStartParameter[] = "start";
// Still fits a 32-bit int, and leaves room for the sums of start and a page's count that the pager
// computes.
constexpr long kMaxStart = 1L << 30;
/* Room for the "start" value as the query gives it (cut as every query value is). */
constexpr size_t kStartTextSize = 1024;
constexpr char kNoNotes[] = "  <li><em>No markdown notes found in directory.</em></li>\n";

/* Length of the longest word of words found at text (case ignored), 0 when none is. */
size_t match_at(const char *text, const std::vector<std::string> &words) {
    // Only the text is lowered here, so words must already be in lower case. The terminator ends
    // the comparison, so a word longer than the remaining text cannot match.
    size_t best = 0;
    for (const std::string &w : words) {
        size_t k = 0;
        while (k < w.size() && text[k] && wk_ascii_lower(text[k]) == w[k]) k++;
        // Taking the longest match makes the result independent of word order: with "note" and
        // "notes", the text "Notes" gives 5, not 4. An empty word never counts, since k must
        // exceed best.
        if (k == w.size() && k > best) best = k;
    }
    return best;
}

} // namespace

int notes_page_start(const cgi_request *req) {
    char value[kStartTextSize];
    if (!cgi_request_query(req, kStartParameter, value, sizeof value) || !*value) return 0;
    char *end = nullptr;
    long start = strtol(value, &end, 10);
    // Trailing characters reject the whole value, so "12x" gives 0, not 12. A number too large for
    // long is saturated by strtol and then capped below.
    if (*end || start < 0) return 0;
    return static_cast<int>(start > kMaxStart ? kMaxStart : start);
}

int notes_page_fill(const char *root, const char *query, int start,
                    search_result page[NOTES_PAGE_SIZE], int *total) {
    *total = 0;
    if (!root) return 0;
    if (!query || !*query) return notes_list_page(root, start, page, NOTES_PAGE_SIZE, total);
    return notes_search_page(root, query, start, page, NOTES_PAGE_SIZE, total);
}

void notes_write_index_list(FILE *out, const wiki_routes *routes, const char *root, int start) {
    search_result page[NOTES_PAGE_SIZE];
    int total = 0;
    int count = notes_page_fill(root, "", start, page, &total);
    fputs("<ul>\n", out);
    // Tests total, not count: a start past the last note yields an empty page although the folder
    // has notes.
    if (total <= 0) fputs(kNoNotes, out);
    for (int i = 0; i < count; ++i) {
        fputs("  <li><a href=\"", out);
        wiki_write_page_href(out, routes, page[i].name);
        fputs("\">", out);
        html_escape_f(out, page[i].title);
        fputs("</a></li>\n", out);
    }
    fputs("</ul>\n", out);
    notes_write_pager(out, routes->home, nullptr, start, count, total);
}

std::string notes_highlighted(const char *text, const char *query, const char *open,
                              const char *close) {
    std::string html;
    if (!text) return html;
    std::vector<std::string> words = notes_query_words(query ? query : ""); /* as search cuts it */
    // plain marks the first byte not yet written. For "a Cat" and the word "cat", the match at
    // offset 2 first flushes "a ", then writes "Cat" between open and close. Matching runs on the
    // raw text and each piece is escaped afterwards, so a query of "amp" cannot hit inside an
    // "&amp;" made by escaping.
    const char *plain = text;
    for (const char *p = text; *p;) {
        size_t n = words.empty() ? 0 : match_at(p, words);
        if (n == 0) {
            p++;
            continue;
        }
        wk_html_escape_append(std::string_view(plain, static_cast<size_t>(p - plain)), &html);
        html += open;
        wk_html_escape_append(std::string_view(p, n), &html);
        html += close;
        p += n;
        plain = p;
    }
    wk_html_escape_append(plain, &html);
    return html;
}

void notes_write_highlighted(FILE *out, const char *text, const char *query) {
    if (!out || !text) return;
    fputs(notes_highlighted(text, query, "<mark>", "</mark>").c_str(), out);
}

void notes_write_pager(FILE *out, const char *route, const char *query, int start, int count,
                       int total) {
    if (start == 0 && count >= total) return;
    auto link = [&](int to, const char *label) {
        wiki_write_page_link(out, route, query, static_cast<size_t>(to), label);
    };
    fputs("<p class=\"wiki-pager\">", out);
    if (start > 0) {
        // Clamped at the first record: from start 120 the link goes to 70, from 30 to 0.
        link(start > NOTES_PAGE_SIZE ? start - NOTES_PAGE_SIZE : 0, "&larr; Previous");
        fputs(" ", out);
    }
    if (count > 0)
        fprintf(out, "%d&ndash;%d of %d", start + 1, start + count, total);
    else
        fprintf(out, "nothing from %d of %d", start + 1, total);
    // With start 50, count 50 and total 120 the text reads 51 to 100 and this link goes to 100.
    if (start + count < total) {
        fputs(" ", out);
        link(start + count, "Next &rarr;");
    }
    fputs("</p>\n", out);
}
