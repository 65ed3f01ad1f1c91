/*
** library_pages.cpp — the library's home page, its JSON list and its catalogue feed (see
** library_pages.h).
*/
#include "app/library_pages.h"

#include <cinttypes>
#include <cstring>

#include "app/routes.h"
#include "base/wk_bytes.h"
#include "web/opds_feed.h"
#include "web/wk_cgi.h"

namespace {

// Title of the catalogue feed only; the home page writes its own heading as a literal, so a change
// here does not reach it.
constexpr const char *kCatalogTitle = "Library";
/* The JSON "kind" of a book. */
constexpr const char *kKindArchive = "archive";
constexpr const char *kKindNotes = "notes";

/* A book the catalogue lists: reader apps acquire each entry's archive file, and the notes book
** has none (its pages are read here, from the home page). */
bool in_catalog(const library_book &book) {
    // Both passes of library_write_catalog ask this function, and their indexes line up only
    // because it gives the same answer each time.
    return book.readable && book.kind == LIBRARY_BOOK_ARCHIVE;
}

/* The words of text split at ASCII white space. */
std::vector<std::string> words_of(const std::string &text) {
    // Words come out lowered because searchable() lowers the text they are looked for in. For
    // example, " Foo  BAR" gives "foo" and "bar"; blank text gives an empty vector, which
    // library_book_matches takes as no restriction.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        // j equals i only when trailing blanks ran to the end of the text, so no empty word is
        // ever stored.
        if (j > i) words.push_back(wk_ascii_lowered(text.substr(i, j - i)));
        i = j;
    }
    return words;
}

// The commas put around both the list and the code make this a whole-code match: in "eng,fra",
// written ",eng,fra,", the code "fra" is found but "fr" is not. An empty code has no useful
// meaning here, so the caller tests for it first.
bool has_language(const char *list, const std::string &code) {
    const std::string codes = std::string(",") + list + ",";
    return codes.find("," + wk_ascii_lowered(code) + ",") != std::string::npos;
}

/* The text a book's words are looked for in, folded. */
std::string searchable(const library_book &book) {
    // The spaces between the parts keep a word from matching across the end of one and the start
    // of the next. write_card puts this same string in data-words for the browser script, so a
    // field added here is searched by both filters.
    return wk_ascii_lowered(library_shown_title(book) + " " + book.name + " " + book.info.description);
}

// The result goes into double-quoted attribute values as well as element text, so the escaping has
// to hold for both.
void write_escaped(FILE *out, const std::string &text) { html_escape_f(out, text.c_str()); }

/* The languages the books are in, each once, in the order met. */
std::vector<std::string> languages_of(const std::vector<library_book> &books) {
    // Duplicates are found by a linear look through the codes collected so far, compared byte for
    // byte.
    std::vector<std::string> found;
    for (const library_book &book : books) {
        std::string list = book.info.language;
        size_t start = 0;
        while (start < list.size()) {
            size_t comma = list.find(',', start);
            // The last code has no comma after it. Taking the list's size as its end puts start
            // past the end and stops the loop: for "eng,fra" start goes 0, 4, 8 against a size of
            // 7.
            if (comma == std::string::npos) comma = list.size();
            const std::string code = list.substr(start, comma - start);
            bool known = false;
            for (const std::string &f : found) known = known || f == code;
            // Empty pieces, as in "eng,,fra", are dropped; an empty option value already stands
            // for all languages in the form.
            if (!code.empty() && !known) found.push_back(code);
            start = comma + 1;
        }
    }
    return found;
}

// The form submits by GET to the home page, and library_filter_from_query reads the same two
// parameter names back. The submitted words and language are written into the fields again, so the
// reader sees what the cards were filtered by.
void write_filter_form(FILE *out, const std::vector<library_book> &books,
                       const library_filter &filter, const std::string &base) {
    fputs("<form class=\"library-filter\" method=\"get\" action=\"", out);
    write_escaped(out, base + "/");
    fputs("\">\n  <input type=\"search\" name=\"" LIBRARY_FILTER_WORDS
          "\" placeholder=\"Filter by title\" value=\"", out);
    write_escaped(out, filter.words);
    fputs("\">\n  <select name=\"" LIBRARY_FILTER_LANGUAGE "\">\n"
          "    <option value=\"\">All languages</option>\n", out);
    for (const std::string &code : languages_of(books)) {
        fputs("    <option value=\"", out);
        write_escaped(out, code);
        fputs(code == filter.language ? "\" selected>" : "\">", out);
        write_escaped(out, code);
        fputs("</option>\n", out);
    }
    fputs("  </select>\n  <button type=\"submit\" class=\"search-btn\">Filter</button>\n</form>\n",
          out);
}

// A book that fails the filter is still written, with the hidden attribute, because the browser
// script can only change cards that are present in the page.
void write_card(FILE *out, const library_book &book, const std::string &base, bool shown) {
    fputs("<a class=\"library-card\" href=\"", out);
    write_escaped(out, base + "/");
    wiki_write_path_encoded(out, book.name.c_str());
    fputs("/\" data-lang=\"", out);
    html_escape_f(out, book.info.language);
    fputs("\" data-words=\"", out);
    write_escaped(out, searchable(book));
    fputs(shown ? "\">\n" : "\" hidden>\n", out);
    if (book.info.has_illustration) {
        fputs("  <img src=\"", out);
        write_escaped(out, base + LIBRARY_ILLUSTRATION_ROUTE);
        wiki_write_path_encoded(out, book.name.c_str());
        fputs(".png\" width=\"48\" height=\"48\" alt=\"\">\n", out);
    }
    const std::string title = library_shown_title(book);
    fputs("  <strong class=\"library-title\">", out);
    write_escaped(out, title);
    fputs("</strong>\n", out);
    /* A writer that found no description repeats the title there; the card shows it once. */
    if (book.info.description[0] && title != book.info.description) {
        fputs("  <span class=\"library-description\">", out);
        html_escape_f(out, book.info.description);
        fputs("</span>\n", out);
    }
    fputs("  <span class=\"library-facts\">", out);
    // The middle dot (UTF-8 bytes C2 B7) belongs to the language: a card reads "eng · 5 pages", or
    // just "5 pages" when the language is empty.
    if (book.info.language[0]) {
        html_escape_f(out, book.info.language);
        fputs(" \xC2\xB7 ", out);
    }
    fprintf(out, "%" PRIu64 " page%s</span>\n</a>\n", book.info.page_count,
            book.info.page_count == 1 ? "" : "s");
}

/* Hides the cards that do not pass the filter as the reader types or picks a language. */
constexpr const char *kFilterScript =
    "<script>\n"
    "(function () {\n"
    "  var form = document.querySelector('.library-filter');\n"
    "  if (!form) return;\n"
    "  var words = form.elements['" LIBRARY_FILTER_WORDS "'], lang = form.elements['" LIBRARY_FILTER_LANGUAGE "'];\n"
    "  function apply() {\n"
    "    var wanted = words.value.toLowerCase().split(/\\s+/).filter(Boolean);\n"
    "    var code = lang.value;\n"
    "    document.querySelectorAll('.library-card').forEach(function (card) {\n"
    "      var text = card.getAttribute('data-words');\n"
    "      var langs = ',' + card.getAttribute('data-lang') + ',';\n"
    "      var ok = (!code || langs.indexOf(',' + code + ',') >= 0) &&\n"
    "        wanted.every(function (w) { return text.indexOf(w) >= 0; });\n"
    "      card.hidden = !ok;\n"
    "    });\n"
    "  }\n"
    "  words.addEventListener('input', apply);\n"
    "  lang.addEventListener('change', apply);\n"
    "})();\n"
    "</script>\n";

// The grid fits as many columns of at least 220px as the width allows. The colours are custom
// properties that this sheet uses but does not define, so they come from the surrounding page.
constexpr const char *kCardStyle =
    "<style>\n"
    ".library-cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr));"
    " gap: 12px; margin-top: 14px; }\n"
    ".content a.library-card { display: flex; flex-direction: column; gap: 4px; padding: 12px;"
    " border: 1px solid var(--border-color); border-radius: 6px; color: inherit; }\n"
    ".library-card[hidden] { display: none; }\n"
    ".library-description, .library-facts { color: var(--text-secondary); font-size: 0.9rem; }\n"
    ".library-filter { display: flex; gap: 8px; flex-wrap: wrap; }\n"
    "</style>\n";

// The key is written as it stands, so pass only literals that need no escaping; the value is
// escaped. Pass comma as false for the last member of an object, since JSON allows no trailing
// comma.
void write_json_string_member(FILE *out, const char *key, const char *value, bool comma = true) {
    fprintf(out, "      \"%s\": \"", key);
    json_escape_f(out, value);
    fputs(comma ? "\",\n" : "\"\n", out);
}

} // namespace

// An empty title falls back to the book's name, which is unique in the library, so there is a
// label even for a card without metadata.
std::string library_shown_title(const library_book &book) {
    return book.info.title[0] ? std::string(book.info.title) : book.name;
}

// A parameter that is absent leaves its field empty, and library_book_matches reads an empty field
// as no restriction.
library_filter library_filter_from_query() {
    library_filter filter;
    if (const char *lang = cgi_query(LIBRARY_FILTER_LANGUAGE)) filter.language = lang;
    if (const char *words = cgi_query(LIBRARY_FILTER_WORDS)) filter.words = words;
    return filter;
}

// The language and every word must match, the words in any order and as parts of longer words:
// "pedia fren" accepts "French Wikipedia". An unreadable book fails even an empty filter.
bool library_book_matches(const library_book &book, const library_filter &filter) {
    if (!book.readable) return false;
    if (!filter.language.empty() && !has_language(book.info.language, filter.language))
        return false;
    const std::string text = searchable(book);
    for (const std::string &word : words_of(filter.words))
        if (text.find(word) == std::string::npos) return false;
    return true;
}

void library_write_home_html(FILE *out, const std::vector<library_book> &books,
                             const library_filter &filter, const std::string &base) {
    fputs(kCardStyle, out);
    fputs(LIBRARY_FORM_STYLE, out);
    fputs("<h1 class=\"firstHeading\">Library</h1>\n", out);
    // The count covers all readable books whatever the filter, so it can exceed the number of
    // matching cards.
    size_t readable = 0;
    for (const library_book &book : books) readable += book.readable ? 1 : 0;
    fprintf(out, "<p>%zu book%s. <a href=\"", readable, readable == 1 ? "" : "s");
    write_escaped(out, base + LIBRARY_CATALOG_ROUTE);
    fputs("\">Catalogue for reader apps (OPDS)</a></p>\n", out);
    // The form gets the whole list, not the matches, so the reader can switch to a language the
    // current filter excludes.
    write_filter_form(out, books, filter, base);
    fputs("<div class=\"library-cards\">\n", out);
    for (const library_book &book : books)
        if (book.readable) write_card(out, book, base, library_book_matches(book, filter));
    fputs("</div>\n", out);
    // The script looks for the form as soon as it is parsed and gives up if there is none, so it
    // has to follow the form in the page.
    fputs(kFilterScript, out);
}

// Unlike the home page, this list leaves out books that fail the filter, and "count" is the number
// written.
void library_write_home_json(FILE *out, const std::vector<library_book> &books,
                             const library_filter &filter, const std::string &base) {
    fputs("{\n  \"books\": [", out);
    size_t count = 0;
    for (const library_book &book : books) {
        if (!library_book_matches(book, filter)) continue;
        const zim_book_info &info = book.info;
        // The separating comma goes before each object but the first, because whether another book
        // will match is not known yet.
        fputs(count++ ? ",\n    {\n" : "\n    {\n", out);
        write_json_string_member(out, "name", book.name.c_str());
        write_json_string_member(out, "title", library_shown_title(book).c_str());
        write_json_string_member(out, "description", info.description);
        write_json_string_member(out, "language", info.language);
        write_json_string_member(out, "creator", info.creator);
        write_json_string_member(out, "date", info.date);
        // The notes book has no archive file, so its size and download are null; the keys stay,
        // giving every object the same members.
        const bool archive = book.kind == LIBRARY_BOOK_ARCHIVE;
        write_json_string_member(out, "kind", archive ? kKindArchive : kKindNotes);
        fprintf(out, "      \"pages\": %" PRIu64 ",\n", info.page_count);
        if (archive)
            fprintf(out, "      \"size\": %" PRIu64 ",\n", info.file_size);
        else
            fputs("      \"size\": null,\n", out);
        // The name goes into the paths without percent-encoding, which relies on library names
        // holding only [A-Za-z0-9._-].
        write_json_string_member(out, "home", (base + "/" + book.name + "/").c_str());
        if (info.has_illustration)
            write_json_string_member(out, "illustration",
                                     (base + LIBRARY_ILLUSTRATION_ROUTE + book.name + ".png").c_str());
        else
            fputs("      \"illustration\": null,\n", out);
        if (archive)
            write_json_string_member(out, "download",
                                     (base + LIBRARY_DOWNLOAD_ROUTE + book.name + ".zim").c_str(), false);
        else
            fputs("      \"download\": null\n", out);
        fputs("    }", out);
    }
    fprintf(out, "\n  ],\n  \"count\": %zu,\n  \"catalog\": \"", count);
    json_escape_f(out, (base + LIBRARY_CATALOG_ROUTE).c_str());
    fputs("\"\n}\n", out);
}

void library_write_catalog(FILE *out, const std::vector<library_book> &books,
                           const std::string &base, const char *id, const char *updated) {
    // The entries hold pointers into these strings, so all strings are built before the first
    // pointer is taken: a later push_back could reallocate a vector and leave earlier pointers
    // dangling.
    std::vector<std::string> homes, downloads, illustrations;
    std::vector<opds_book> entries;
    for (const library_book &book : books) {
        if (!in_catalog(book)) continue;
        homes.push_back(base + "/" + book.name + "/");
        downloads.push_back(base + LIBRARY_DOWNLOAD_ROUTE + book.name + ".zim");
        // Pushed even for a book without an illustration, to keep the three vectors on one index;
        // the entry then gets a null pointer instead.
        illustrations.push_back(base + LIBRARY_ILLUSTRATION_ROUTE + book.name + ".png");
    }
    size_t i = 0;
    for (const library_book &book : books) {
        if (!in_catalog(book)) continue;
        entries.push_back({&book.info, book.name.c_str(), homes[i].c_str(), downloads[i].c_str(),
                           book.info.has_illustration ? illustrations[i].c_str() : nullptr});
        ++i;
    }
    // Kept in named variables because the feed stores their character pointers, which must stay
    // valid until opds_write_feed returns.
    const std::string self = base + LIBRARY_CATALOG_ROUTE;
    const std::string home = base + "/";
    const opds_feed feed = {id, kCatalogTitle, updated, self.c_str(), home.c_str()};
    opds_write_feed(out, &feed, entries.data(), entries.size());
}
