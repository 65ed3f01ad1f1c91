/*
** library_search.cpp — the books a library search covers, its title matches without an index and
** its answer page (see library_search.h).
*/
#include "app/library_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/app_common.h"
#include "app/library_pages.h"
#include "app/notes_pages.h"
#include "app/routes.h"
#include "app/source.h"
#include "app/vault_source.h"
#include "archive/zim_serving.h"
#include "base/wk_bytes.h"
#include "web/wiki_skin.h"

namespace {

// Joins book names in the field library_choice_field builds and splits them again in
// library_choice_from_field. The joining code also spells it as a literal "/", so a new separator
// has to be changed there too.
constexpr char kFieldSeparator = '/';
// Stands before a name in the field that matched no readable book, so a search narrowed to unknown
// names alone still yields a non-empty field.
constexpr char kUnknownMark = '!';
// Caps what one archive adds to the title answer, and so also its share of the total: three
// archives give at most 150 matches.
constexpr int kTitleMatchesPerBook = 50;
constexpr size_t kQuerySize = 1024;
/* Deeper pages cost the matcher more and nobody reads them (as in one archive). */
constexpr size_t kMaxStart = 10000;
// Six digits reach at most 999999, so the sum in library_search_start cannot overflow before it is
// cut to kMaxStart.
constexpr int kStartDigits = 6;
/* What of a note is read to rank it and cut its snippet: its head, as a page's snippet is cut
** from the head of its text; the cost of a search with notes is mostly the indexing of these. */
constexpr size_t kNoteTextBytes = 16 * 1024;

/* The values of every name=value segment of the query string, decoded. */
std::vector<std::string> query_values(const cgi_request *req, std::string_view name) {
    // Walks the raw query string so that a repeated name keeps every value, in the order sent; a
    // name that is absent gives an empty list.
    std::vector<std::string> values;
    std::string_view query = cgi_request_var(req, "QUERY_STRING", "");
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view segment = query.substr(0, amp);
        // The length test comes first so that segment[name.size()] exists. Requiring "=" right
        // after the name keeps "books=a" from being read as a value of "book".
        if (segment.size() > name.size() && segment.substr(0, name.size()) == name &&
            segment[name.size()] == '=') {
            std::string raw(segment.substr(name.size() + 1));
            // Has to come before the percent decoding: "a+b%2Bc" becomes "a b+c", while the other
            // order would turn the encoded plus into a space as well.
            std::replace(raw.begin(), raw.end(), '+', ' ');
            values.push_back(wk_percent_decoded(raw));
        }
        // The last segment has no "&" after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return values;
}

/* The pieces of list between separators, empty ones left out. */
std::vector<std::string> split(std::string_view list, char separator) {
    std::vector<std::string> parts;
    while (!list.empty()) {
        const size_t at = list.find(separator);
        // A separator at the front means an empty piece, so "a//b" gives "a" and "b". With no
        // separator left, substr takes the whole rest.
        if (at != 0) parts.emplace_back(list.substr(0, at));
        if (at == std::string_view::npos) break;
        list.remove_prefix(at + 1);
    }
    return parts;
}

/* The choice of the names asked for (none: every readable book). */
library_choice choice_of(const std::vector<std::string> &names,
                         const std::vector<library_book> &books) {
    library_choice choice;
    // Set by what was asked, not by what was found: a request naming only unknown books stays
    // narrowed with no books, instead of widening to the whole library.
    choice.narrowed = !names.empty();
    // The choice holds positions in books, not copies, so it is valid only with this same vector.
    // Going through books rather than names gives library order and takes a book once even if it
    // was named twice.
    for (size_t i = 0; i < books.size(); ++i) {
        if (!books[i].readable) continue;
        if (!choice.narrowed ||
            std::find(names.begin(), names.end(), books[i].name) != names.end())
            choice.books.push_back(i);
    }
    for (const std::string &name : names) {
        const library_book *book = library_find(books, name);
        const bool known = book && book->readable;
        // An unreadable book is reported like a missing one, and a name asked for twice is listed
        // once.
        if (!known && std::find(choice.unknown.begin(), choice.unknown.end(), name) ==
                          choice.unknown.end())
            choice.unknown.push_back(name);
    }
    return choice;
}

/* The sentence naming the books asked for that the library does not have; "" when none. */
std::string unknown_sentence(const library_choice &choice) {
    // One unknown name gives "This library has no book called 'a'."; two give "This library has no
    // books called 'a', 'b'."
    if (choice.unknown.empty()) return std::string();
    std::string text = choice.unknown.size() == 1 ? "This library has no book called "
                                                  : "This library has no books called ";
    for (size_t i = 0; i < choice.unknown.size(); ++i)
        text += (i ? ", " : "") + ("'" + choice.unknown[i] + "'");
    return text + ".";
}

/* The search link for query from offset start, with the choice's books: the pager's target. */
void write_search_link(FILE *out, const wiki_context &ctx, const std::vector<library_book> &books,
                       const library_choice &choice, const char *query, size_t start,
                       const char *label) {
    fprintf(out, "<a href=\"%s?q=", ctx.routes.search);
    wiki_write_query_encoded(out, query);
    // A choice that was not narrowed holds every readable book, so writing its names would turn an
    // open search into a fixed list.
    if (choice.narrowed)
        for (size_t at : choice.books) {
            fputs("&amp;" LIBRARY_BOOK_PARAMETER "=", out);
            html_escape_f(out, books[at].name.c_str());
        }
    fprintf(out, "&amp;start=%zu\">%s</a>", start, label);
}

void write_pager(FILE *out, const wiki_context &ctx, const std::vector<library_book> &books,
                 const library_choice &choice, const char *query, size_t start,
                 const fulltext_answer &answer) {
    const bool has_previous = start > 0;
    // Another page needs matches beyond those shown and a start within kMaxStart.
    // library_search_start cuts larger offsets down to that limit, so links past it would keep
    // leading to the same page.
    const bool has_next = !answer.hits.empty() && start + answer.hits.size() < answer.total &&
                          start + kFulltextPageSize <= kMaxStart;
    if (!has_previous && !has_next) return;
    fputs("<p class=\"pager\" style=\"margin-top:14px;\">", out);
    // The offset is unsigned: a start smaller than one page goes back to 0 instead of wrapping to
    // a huge number.
    if (has_previous)
        write_search_link(out, ctx, books, choice, query,
                          start > kFulltextPageSize ? start - kFulltextPageSize : 0,
                          "&larr; Previous");
    if (!answer.hits.empty())
        fprintf(out, " Results %zu&ndash;%zu of about %zu ", start + 1,
                start + answer.hits.size(), answer.total);
    // Continues after the hits really shown rather than a full page further, so a short page skips
    // no match.
    if (has_next)
        write_search_link(out, ctx, books, choice, query, start + answer.hits.size(),
                          "Next &rarr;");
    fputs("</p>\n", out);
}

/* The form that narrows the search: the query and a checkbox per readable book, the chosen ones
** ticked. A plain form: it sends "q" and one "book" per ticked box. */
void write_book_form(FILE *out, const wiki_context &ctx, const std::vector<library_book> &books,
                     const library_choice &choice, const char *query) {
    fputs(LIBRARY_FORM_STYLE, out);
    fprintf(out, "<form class=\"library-books\" action=\"%s\" method=\"get\" "
                 "style=\"margin:10px 0;\">\n  <input type=\"search\" name=\"q\" "
                 "aria-label=\"Search the books\" value=\"",
            ctx.routes.search);
    html_escape_f(out, query);
    fputs("\">\n  <span>in:</span>\n", out);
    for (size_t i = 0; i < books.size(); ++i) {
        if (!books[i].readable) continue;
        // An open search leaves all boxes clear, though its choice holds every readable book;
        // ticking them would make the next submit a narrowed one.
        const bool ticked = choice.narrowed &&
                            std::find(choice.books.begin(), choice.books.end(), i) != choice.books.end();
        fputs("  <label style=\"margin-right:12px;\"><input type=\"checkbox\" name=\"" LIBRARY_BOOK_PARAMETER "\" value=\"", out);
        html_escape_f(out, books[i].name.c_str());
        fprintf(out, "\"%s> ", ticked ? " checked" : "");
        html_escape_f(out, library_shown_title(books[i]).c_str());
        fputs("</label>\n", out);
    }
    fputs("  <button type=\"submit\">Search</button>\n  <span style=\"color:var(--text-secondary);"
          " font-size:0.9rem;\">(none ticked: every book)</span>\n</form>\n", out);
}

/* The link of a hit: the page under its book's prefix. */
void book_routes_of(const wiki_context &ctx, const library_book &book, wiki_routes *routes) {
    // With the mount "/lib" and a book "b" the routes start at "/lib/b", the prefix under which
    // the library answers that book.
    wiki_routes_init(routes, (std::string(ctx.routes.mount) + "/" + book.name).c_str());
}

// Each hit's book is a position in books, so the answer must have been made from this same vector.
// The label is passed on as markup, which is why the book's address and title are escaped while it
// is built.
void write_hits_html(FILE *out, const wiki_context &ctx, const std::vector<library_book> &books,
                     const fulltext_answer &answer) {
    if (answer.hits.empty()) {
        wiki_write_no_hits(out);
        return;
    }
    fputs("<ul class=\"library-hits\" style=\"margin-top:14px;\">\n", out);
    for (const fulltext_hit &hit : answer.hits) {
        const library_book &book = books[hit.book];
        wiki_routes routes;
        book_routes_of(ctx, book, &routes);
        /* The book the hit is in, linking to its home. */
        std::string label = " <span class=\"library-book\" style=\"color:var(--text-secondary);\">"
                            "&middot; <a href=\"";
        wk_html_escape_append(routes.home, &label);
        label += "\">";
        wk_html_escape_append(library_shown_title(book), &label);
        label += "</a></span>";
        wiki_write_ranked_hit(out, &routes, hit.name.c_str(), hit.title.c_str(), label.c_str(),
                              hit.snippet.c_str());
    }
    fputs("</ul>\n", out);
}

// Writes the page from top to bottom; wiki_search_page_begin comes first because it is given the
// info that the footer uses at the end.
void write_html(const cgi_request &req, const wiki_context &ctx,
                const std::vector<library_book> &books, const library_choice &choice,
                const char *query, size_t start, const fulltext_answer &answer,
                const std::string &problem) {
    FILE *out = req.out;
    page_info info;
    wiki_search_page_begin(&req, &ctx, query, answer.total, &info);
    write_book_form(out, ctx, books, choice, query);
    if (!answer.corrected.empty()) wiki_write_search_corrected(out, answer.corrected.c_str());
    if (!problem.empty()) wiki_write_search_refused(out, problem.c_str());
    // A refused query shows its problem without a hit list, and so without the "no hits" text.
    // Unknown book names alone leave the status as it is, so the hits of the remaining books still
    // appear below the sentence.
    if (answer.status != fulltext_status::refused) write_hits_html(out, ctx, books, answer);
    write_pager(out, ctx, books, choice, query, start, answer);
    wiki_skin_footer(out, &info);
}

// Ends with a comma, so another member has to follow; write_json keeps "results" last for that
// reason.
void write_json_string_member(FILE *out, const char *name, const std::string &value) {
    fprintf(out, "  \"%s\": \"", name);
    json_escape_f(out, value.c_str());
    fputs("\",\n", out);
}

// Sends the headers itself, then one object. "corrected" and "error" are present only when they
// have text, so a reader of the JSON must not expect them.
void write_json(FILE *out, const wiki_context &ctx, const std::vector<library_book> &books,
                const library_choice &choice, const char *query, size_t start,
                const fulltext_answer &answer, const std::string &problem) {
    cgi_header_json_f(out);
    cgi_headers_end_f(out);
    fputs("{\n", out);
    write_json_string_member(out, "query", query);
    // "count" is the number of hits on this page and "total" the number over all pages; "books"
    // lists every readable book when the search was not narrowed.
    fprintf(out, "  \"count\": %zu,\n  \"total\": %zu,\n  \"start\": %zu,\n  \"books\": [",
            answer.hits.size(), answer.total, start);
    for (size_t i = 0; i < choice.books.size(); ++i) {
        fputs(i ? ", \"" : "\"", out);
        json_escape_f(out, books[choice.books[i]].name.c_str());
        fputs("\"", out);
    }
    fputs("],\n", out);
    if (!answer.corrected.empty()) write_json_string_member(out, "corrected", answer.corrected);
    if (!problem.empty()) write_json_string_member(out, "error", problem);
    fputs("  \"results\": [", out);
    for (size_t i = 0; i < answer.hits.size(); ++i) {
        const fulltext_hit &hit = answer.hits[i];
        const library_book &book = books[hit.book];
        wiki_routes routes;
        book_routes_of(ctx, book, &routes);
        fputs(i ? ",\n    {\n      \"book\": \"" : "\n    {\n      \"book\": \"", out);
        json_escape_f(out, book.name.c_str());
        fputs("\",\n      \"title\": \"", out);
        json_escape_f(out, hit.title.c_str());
        fputs("\",\n      \"url\": \"", out);
        wiki_write_page_url_json(out, &routes, hit.name.c_str());
        fputs("\",\n      \"snippet\": \"", out);
        json_escape_f(out, hit.snippet.c_str());
        fprintf(out, "\",\n      \"score\": %.4f\n    }", hit.score);
    }
    // An empty list closes on the line it was opened on; otherwise the bracket follows the last
    // hit on a line of its own.
    fputs(answer.hits.empty() ? "]\n}\n" : "\n  ]\n}\n", out);
}

} // namespace

// Gathers names from both parameters, one name per value in the first and comma-separated lists in
// the second, and adds them together. Values are decoded before the lists are split, so an encoded
// comma separates too; a name that contains a comma has to come through the first parameter.
library_choice library_choice_from_request(const cgi_request *req,
                                           const std::vector<library_book> &books) {
    std::vector<std::string> names;
    /* An empty value ("book=") names no book. */
    for (std::string &name : query_values(req, LIBRARY_BOOK_PARAMETER))
        if (!name.empty()) names.push_back(std::move(name));
    for (const std::string &list : query_values(req, LIBRARY_BOOKS_PARAMETER))
        for (std::string &name : split(list, ',')) names.push_back(std::move(name));
    return choice_of(names, books);
}

// Packs the choice into one string that library_choice_from_field can read back. Books "a" and "b"
// with the unknown name "x/y" give "a/b/!x-y".
std::string library_choice_field(const library_choice &choice,
                                 const std::vector<library_book> &books) {
    // The empty field means every readable book; reading it back gives no names and hence a choice
    // that is not narrowed.
    if (!choice.narrowed) return std::string();
    std::string field;
    for (size_t at : choice.books) field += (field.empty() ? "" : "/") + books[at].name;
    /* Names asked for that are no book's still narrow the choice: none of them is searched. */
    for (const std::string &name : choice.unknown) {
        std::string safe = name;
        // A slash inside an unknown name would split it into two names when the field is read
        // back.
        std::replace(safe.begin(), safe.end(), kFieldSeparator, '-');
        field += (field.empty() ? std::string(1, kUnknownMark) : "/" + std::string(1, kUnknownMark)) + safe;
    }
    return field;
}

// A null field counts as an empty one. Names are looked up afresh in books, so the positions in
// the result belong to the vector given here, not to the one the field was made from.
library_choice library_choice_from_field(const char *field, const std::vector<library_book> &books) {
    std::vector<std::string> names = split(field ? field : "", kFieldSeparator);
    // Takes off only the first mark, so that the sentence about unknown books shows the name
    // without it.
    for (std::string &name : names)
        if (!name.empty() && name[0] == kUnknownMark) name.erase(0, 1);
    return choice_of(names, books);
}

// Returns books.size() when the choice has no notes book; compare with that before using the
// result as an index.
size_t library_choice_notes(const library_choice &choice, const std::vector<library_book> &books) {
    for (size_t at : choice.books)
        if (books[at].kind == LIBRARY_BOOK_NOTES) return at;
    return books.size();
}

std::vector<fulltext_hit> library_notes_hits(const library_book &notes, size_t book,
                                             const char *query) {
    std::vector<fulltext_hit> hits;
    // An empty query or a book of another kind gives no hits and starts no search.
    if (!query || !query[0] || notes.kind != LIBRARY_BOOK_NOTES) return hits;
    wiki_source source;
    wiki_source_notes(&source, notes.path.c_str(), notes.path.c_str());
    /* Large (fifty records of three fields): not on the stack of a request. */
    auto found = std::make_unique<wiki_hits>();
    // Asks only for the first batch, from offset 0; a later result page is cut from these same
    // hits by library_title_answer.
    source.ops->search(&source, query, 0, found.get());
    for (int i = 0; i < found->count && hits.size() < LIBRARY_NOTES_HITS_MAX; ++i) {
        const search_result &record = found->records[i];
        fulltext_hit hit;
        hit.name = record.name;
        // A note without a title is shown under its name, so a hit has a label to link.
        hit.title = record.title[0] ? record.title : record.name;
        /* Marked as the indexes' snippets mark the words, where the notes' search marks them. */
        if (found->marks)
            hit.snippet = notes_highlighted(record.snippet, query, "<b>", "</b>");
        else
            wk_html_escape_append(record.snippet, &hit.snippet);
        // The caller's position of the notes book, passed through unchecked; the page writers use
        // it to find the book again.
        hit.book = book;
        hits.push_back(std::move(hit));
    }
    return hits;
}

// Turns the notes' hits into pages with text, for ranking beside other results. Titles come from
// the search, texts from a second read of the notes.
fulltext_listed library_notes_listed(const library_book &notes, size_t book, const char *query) {
    fulltext_listed listed;
    listed.book = book;
    std::vector<std::string> names, texts;
    for (fulltext_hit &hit : library_notes_hits(notes, book, query)) {
        // Copied before the next line moves hit.name away; names and listed.pages thus stay in the
        // same order.
        names.push_back(hit.name);
        listed.pages.push_back({std::move(hit.name), std::move(hit.title), std::string()});
    }
    vault_source_note_texts(notes.path.c_str(), names, kNoteTextBytes, &texts);
    // Text i belongs to page i, so this relies on the texts coming back in the order of names and
    // being no more than the names.
    for (size_t i = 0; i < texts.size(); ++i) listed.pages[i].text = std::move(texts[i]);
    return listed;
}

// Builds one page of matches by walking the chosen books in order, without ranking them against
// each other. Each request repeats the walk from the first book, since the matches before start
// have to be counted to be skipped.
void library_title_answer(const std::vector<library_book> &books, const library_choice &choice,
                          const char *query, size_t start, fulltext_answer *out) {
    *out = fulltext_answer();
    out->status = fulltext_status::answered;
    // An empty query counts as answered, with no hits and a total of 0.
    if (!query || !query[0]) return;
    std::vector<search_result> records(kTitleMatchesPerBook);
    size_t seen = 0;
    const auto take = [&](fulltext_hit &&hit) {
        // The count goes up for every match, kept or not, because it is the first operand. With
        // start 2 the first two matches are dropped and the third is the first kept; once the page
        // is full, the rest only add to the total.
        if (seen++ < start || out->hits.size() >= kFulltextPageSize) return;
        out->hits.push_back(std::move(hit));
    };
    for (size_t at : choice.books) {
        if (books[at].kind == LIBRARY_BOOK_NOTES) {
            for (fulltext_hit &hit : library_notes_hits(books[at], at, query)) take(std::move(hit));
            continue;
        }
        std::unique_ptr<zim_archive, decltype(&zim_close)> zim(zim_open(books[at].path.c_str()),
                                                              &zim_close);
        // An archive that does not open is passed over, and the other books still answer.
        if (!zim) continue;
        // The buffer is reused from book to book, so the titles and names are copied into the hit
        // before the next search overwrites them.
        const int n = zim_search_names(zim.get(), query, records.data(), kTitleMatchesPerBook);
        for (int i = 0; i < n; ++i) {
            fulltext_hit hit;
            hit.title = records[i].title[0] ? records[i].title : records[i].name;
            hit.name = records[i].name;
            hit.book = at;
            take(std::move(hit));
        }
    }
    // Counts the matches gathered under the limits per book, so it can be lower than what the
    // books really hold.
    out->total = seen;
}

void library_write_search(const cgi_request *req, const wiki_context *ctx,
                          const std::vector<library_book> &books, const library_choice &choice,
                          const char *query, size_t start, const fulltext_answer &answer) {
    // The answer's own message goes before the sentence about unknown books; only one of them is
    // shown.
    std::string problem = answer.message;
    if (problem.empty()) problem = unknown_sentence(choice);
    if (wiki_wants_json(req))
        write_json(req->out, *ctx, books, choice, query, start, answer, problem);
    else
        write_html(*req, *ctx, books, choice, query, start, answer, problem);
}

// Reads leading digits only: "12abc" gives 12, while "-5", "abc" or no parameter gives 0.
// "1234567" is read as 123456 and then cut to 10000.
size_t library_search_start(const cgi_request *req) {
    char value[kQuerySize];
    const char *text = cgi_request_query(req, "start", value, sizeof value) ? value : nullptr;
    size_t start = 0;
    for (int i = 0; text && i < kStartDigits && text[i] >= '0' && text[i] <= '9'; ++i)
        start = start * 10 + static_cast<size_t>(text[i] - '0');
    return start > kMaxStart ? kMaxStart : start;
}
