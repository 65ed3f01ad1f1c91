/*
** vault_pages.cpp — the bodies of a vault's note and folder pages and its hit records (see
** vault_pages.h).
*/
#include "notes/vault_pages.h"

#include <cstdio>
#include <utility>

#include "base/wk_bytes.h"
#include "notes/vault_query.h"

namespace {

// Builds HTML by appending to a caller's string, and fills search records from an index. The two
// body functions first ask vault_query or vault_render for their content and return false before
// touching the output if that fails; only then do they clear it and run the put_ helpers in page
// order. Names, paths, property values and context lines are escaped as they are appended, while
// the rendered note goes in as the HTML it already is. Folder links in breadcrumbs and listings
// share vault_folder_address, so they agree on a folder's address.
constexpr char kTopFolderName[] = "Notes";
constexpr char kBacklinksHeading[] = "Linked from";
constexpr char kNoBacklinks[] = "No note links here yet.";
constexpr char kFoldersHeading[] = "Folders";
constexpr char kNotesHeading[] = "Notes";
constexpr char kEmptyFolder[] = "This folder holds no notes.";
constexpr char kFolderSnippet[] = "Folder: ";
constexpr char kTopSnippet[] = "Top folder";

// Both parts are escaped here, so callers pass plain text and an unescaped address; escaping them
// beforehand would show entities to the reader.
void put_link(const std::string &href, std::string_view text, std::string *out) {
    *out += "<a href=\"";
    wk_html_escape_append(href, out);
    *out += "\">";
    wk_html_escape_append(text, out);
    *out += "</a>";
}

/* "Notes / A / B": each part a link to its folder's page. */
void put_breadcrumbs(std::string_view folder, const vault_routes &routes, bool last_is_link, std::string *out) {
    *out += "<nav class=\"breadcrumbs\">";
    bool at_top = folder.empty();
    // The top folder's own page shows its name as plain text; a note lying in the top folder still
    // gets a link to it.
    if (at_top && !last_is_link)
        wk_html_escape_append(kTopFolderName, out);
    else
        put_link(vault_folder_address("", routes), kTopFolderName, out);
    size_t start = 0;
    // Each turn takes one part of the path. For "A/B" the first has end 1, links "A" to folder "A"
    // and sets start to 2; the second has end 3, shows "B" for folder "A/B" and sets start to 4,
    // past the size, which ends the loop.
    while (!folder.empty() && start <= folder.size()) {
        size_t slash = folder.find('/', start);
        size_t end = slash == std::string_view::npos ? folder.size() : slash;
        *out += " / ";
        bool last = end == folder.size();
        if (last && !last_is_link)
            wk_html_escape_append(folder.substr(start, end - start), out);
        else
            put_link(vault_folder_address(folder.substr(0, end), routes), folder.substr(start, end - start), out);
        start = end + 1;
    }
    *out += "</nav>\n";
}

void put_properties(const front_matter &fm, std::string *out) {
    // Without properties nothing is written, not even an empty table.
    if (fm.properties.empty()) return;
    *out += "<table class=\"properties\">\n";
    for (const auto &p : fm.properties) {
        *out += "<tr><th>";
        wk_html_escape_append(p.first, out);
        *out += "</th><td>";
        wk_html_escape_append(p.second, out);
        *out += "</td></tr>\n";
    }
    *out += "</table>\n";
}

void put_backlinks(const vault_index &vi, uint32_t note, const vault_routes &routes, std::string *out) {
    *out += "<div class=\"backlinks\">\n<h2>";
    *out += kBacklinksHeading;
    *out += "</h2>\n";
    const std::vector<vault_backlink> &list = vi.backlinks[note];
    if (list.empty()) {
        *out += "<p>";
        *out += kNoBacklinks;
        *out += "</p>\n</div>\n";
        return;
    }
    *out += "<ul>\n";
    for (const vault_backlink &b : list) {
        *out += "<li>";
        put_link(vault_address(vi, b.from, routes), vi.notes[b.from].title, out);
        std::string_view folder = vault_folder_of(vi.tree.files[b.from]);
        // A linking note in the top folder gets no parentheses, as they would be empty.
        if (!folder.empty()) {
            *out += " <small>(";
            wk_html_escape_append(folder, out);
            *out += ")</small>";
        }
        *out += "<span class=\"backlink-context\">";
        wk_html_escape_append(b.context, out);
        *out += "</span></li>\n";
    }
    *out += "</ul>\n</div>\n";
}

} // namespace

std::string vault_folder_address(std::string_view folder, const vault_routes &routes) {
    // Handled apart because the general form would put a stray "/" between the page prefix and the
    // folder page.
    if (folder.empty()) return routes.page + routes.folder_page;
    return routes.page + vault_url_encoded(folder) + "/" + routes.folder_page;
}

bool vault_note_body(const vault_index &vi, uint32_t note, const vault_routes &routes, std::string *html,
                     std::string *note_html) {
    vault_page page;
    if (!vault_render_page(vi, note, routes, &page)) return false;
    html->clear();
    put_breadcrumbs(vault_folder_of(vi.tree.files[note]), routes, true, html);
    put_properties(page.properties, html);
    *html += page.html;
    put_backlinks(vi, note, routes, html);
    // Moved out only after page.html has been copied into the body above; moving it earlier would
    // leave the body without its note.
    if (note_html) *note_html = std::move(page.html);
    return true;
}

bool vault_folder_body(const vault_index &vi, std::string_view folder, const vault_routes &routes,
                       std::string *html) {
    std::vector<vault_entry> entries;
    if (!vault_list_folder(vi, folder, &entries)) return false;
    html->clear();
    put_breadcrumbs(folder, routes, false, html);
    // The listing holds all folders before all notes, so its first entry tells whether there is a
    // folder and its last whether there is a note. A change to that order would make these two
    // tests miss entries.
    bool any_folder = !entries.empty() && entries.front().folder;
    bool any_note = !entries.empty() && !entries.back().folder;
    if (any_folder) {
        *html += "<h2>";
        *html += kFoldersHeading;
        *html += "</h2>\n<ul class=\"folder-list\">\n";
        for (const vault_entry &e : entries) {
            if (!e.folder) continue;
            *html += "<li class=\"folder\">";
            put_link(vault_folder_address(e.path, routes), e.name + "/", html);
            *html += "</li>\n";
        }
        *html += "</ul>\n";
    }
    if (any_note) {
        *html += "<h2>";
        *html += kNotesHeading;
        *html += "</h2>\n<ul class=\"note-list\">\n";
        for (const vault_entry &e : entries) {
            if (e.folder) continue;
            *html += "<li>";
            put_link(vault_address(vi, e.file, routes), e.name, html);
            *html += "</li>\n";
        }
        *html += "</ul>\n";
    }
    if (!any_folder && !any_note) {
        *html += "<p>";
        *html += kEmptyFolder;
        *html += "</p>\n";
    }
    return true;
}

int vault_records(const vault_index &vi, const std::vector<uint32_t> &notes, int start,
                  search_result *records, int max) {
    int count = 0;
    // A negative start counts as 0, and a start past the end or a max of 0 fills nothing. With 23
    // notes and max 10, start 20 fills records 0 to 2 and returns 3.
    for (size_t k = start < 0 ? 0 : static_cast<size_t>(start); k < notes.size() && count < max; k++) {
        uint32_t i = notes[k];
        search_result &r = records[count++];
        wk_strlcpy(r.title, vi.notes[i].title.c_str(), sizeof r.title);
        std::string name(vault_note_address(vi.tree.files[i]));
        // A name exactly as long as the array does not fit either, since the closing null needs a
        // byte. The stem replaces the whole path because a path cut short would no longer be this
        // note's.
        if (name.size() >= sizeof r.name) name = std::string(vault_stem_of(vi.tree.files[i])); /* still finds it */
        wk_strlcpy(r.name, name.c_str(), sizeof r.name);
        std::string_view folder = vault_folder_of(vi.tree.files[i]);
        std::string snippet = folder.empty() ? std::string(kTopSnippet) : kFolderSnippet + std::string(folder);
        wk_strlcpy(r.snippet, snippet.c_str(), sizeof r.snippet);
    }
    return count;
}
