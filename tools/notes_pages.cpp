/*
** notes_pages.cpp — the pages of a packed vault (see notes_pages.h): paths, relative routes, the
** document frame, the home and tag pages, and the stylesheet.
*/
#include "tools/notes_pages.h"

#include <algorithm>

#include "base/wk_bytes.h"
#include "notes/vault_pages.h"
#include "notes/vault_query.h"

namespace pw {

namespace {

constexpr std::string_view kTitleSeparator = " \xE2\x80\x94 "; /* space, em dash, space */
constexpr char kTagsHeading[] = "Tags";
constexpr char kNoTagged[] = "No note carries this tag.";

/* The colours and shapes of the server's skin (light and dark), for pages that stand alone; an
** embed sized "|WxH" keeps both numbers and callout titles are lightened on the dark page, as
** there (web/wiki_skin.cpp says why). */
constexpr std::string_view kStylesheet =
    ":root { --bg: #ffffff; --bg-secondary: #f8f9fa; --border-color: #a2a9b1; --border-light: #eaecf0;\n"
    "  --text-primary: #202122; --text-secondary: #54595d; --link-color: #36c; --header-bg: #eaecf0; }\n"
    "@media (prefers-color-scheme: dark) { :root { --bg: #1a1a1a; --bg-secondary: #242424;\n"
    "  --border-color: #404040; --border-light: #2d2d2d; --text-primary: #f0f0f0;\n"
    "  --text-secondary: #a0a0a0; --link-color: #69a9ff; --header-bg: #242424; } }\n"
    "* { box-sizing: border-box; }\n"
    "body { margin: 0; font-family: -apple-system, 'Segoe UI', Roboto, 'Liberation Sans', sans-serif;\n"
    "  background: var(--bg); color: var(--text-primary); line-height: 1.6; }\n"
    "header.site { background: var(--header-bg); border-bottom: 1px solid var(--border-color);\n"
    "  padding: 10px 20px; font-weight: 700; font-size: 1.15rem; }\n"
    "header.site a { color: var(--text-primary); text-decoration: none; }\n"
    "main.content { max-width: 920px; margin: 0 auto; padding: 20px 24px 40px; }\n"
    "h1.page-title { border-bottom: 1px solid var(--border-color); padding-bottom: 6px; font-weight: 500;\n"
    "  font-size: 1.8rem; margin: 8px 0 16px; }\n"
    ".content h2 { border-bottom: 1px solid var(--border-light); padding-bottom: 4px; margin: 24px 0 12px;\n"
    "  font-weight: 500; font-size: 1.4rem; }\n"
    ".content a { color: var(--link-color); text-decoration: none; }\n"
    ".content a:hover { text-decoration: underline; }\n"
    ".content img { max-width: 100%; height: auto; border-radius: 4px; }\n"
    ".content blockquote { margin: 0 0 14px; padding: 2px 0 2px 16px; border-left: 4px solid var(--border-color);\n"
    "  color: var(--text-secondary); }\n"
    ".content pre, .wiki-code { background: var(--bg-secondary); border: 1px solid var(--border-light);\n"
    "  padding: 12px; border-radius: 4px; overflow-x: auto; }\n"
    ".content code { font-family: monospace; }\n"
    ".content table { border-collapse: collapse; margin-bottom: 14px; }\n"
    ".content th, .content td { border: 1px solid var(--border-light); padding: 4px 8px; }\n"
    ".callout { --co: 8, 109, 221; margin: 0 0 14px; padding: 8px 14px; border-radius: 4px;\n"
    "  border-left: 4px solid rgb(var(--co)); background: rgba(var(--co), 0.1); }\n"
    ".callout-title { font-weight: 600; color: rgb(var(--co)); margin-bottom: 4px; }\n"
    "@media (prefers-color-scheme: dark) {\n"
    "  .callout-title { color: color-mix(in srgb, rgb(var(--co)) 65%, white); } }\n"
    "details.callout > summary { cursor: pointer; }\n"
    ".callout-content > :last-child { margin-bottom: 0; }\n"
    ".callout-abstract { --co: 0, 160, 170; } .callout-tip, .callout-success { --co: 8, 160, 78; }\n"
    ".callout-question, .callout-warning { --co: 220, 110, 0; }\n"
    ".callout-failure, .callout-danger, .callout-bug { --co: 220, 45, 65; }\n"
    ".callout-example { --co: 120, 82, 238; } .callout-quote { --co: 140, 140, 140; }\n"
    ".note-embed { border: 1px solid var(--border-light); border-left: 3px solid var(--link-color);\n"
    "  background: var(--bg-secondary); padding: 8px 14px; margin: 0 0 14px; border-radius: 4px; }\n"
    ".note-embed-title { font-size: 0.85rem; margin-bottom: 6px; }\n"
    ".content a.is-unresolved { opacity: 0.75; text-decoration: underline dashed; color: var(--text-secondary); }\n"
    ".content a.tag { background: rgba(8, 109, 221, 0.12); border-radius: 10px; padding: 0 7px; font-size: 0.9em; }\n"
    "mark { background: #fff3a3; color: #202122; }\n"
    "@media (prefers-color-scheme: dark) { mark { background: #6b5a00; color: #f0f0f0; } }\n"
    ".math { font-family: serif; font-style: italic; }\n"
    ".math-display { display: block; text-align: center; margin: 8px 0; }\n"
    ".content img.embed[height] { height: revert-layer; }\n"
    ".embed-pdf { border: 1px solid var(--border-light); }\n"
    ".embed-pdf:not([width]) { width: 100%; } .embed-pdf:not([height]) { height: 600px; }\n"
    "audio.embed, video.embed { max-width: 100%; }\n"
    ".breadcrumbs { font-size: 0.85rem; color: var(--text-secondary); }\n"
    ".properties { font-size: 0.85rem; }\n"
    ".backlinks { margin-top: 32px; border-top: 1px solid var(--border-light); padding-top: 12px; }\n"
    ".backlinks li { margin-bottom: 8px; }\n"
    ".backlink-context { display: block; color: var(--text-secondary); font-size: 0.9rem; }\n"
    ".content li.task-list-item { list-style: none; }\n"
    ".footnotes { margin-top: 24px; border-top: 1px solid var(--border-light); font-size: 0.9rem; }\n";

// Appends one link to *out. The text is plain and is escaped here; href must already be a valid
// address, percent-encoded where needed, because HTML escaping only protects the attribute's
// quoting.
void put_link(const std::string &href, std::string_view text, std::string *out) {
    *out += "<a href=\"";
    wk_html_escape_append(href, out);
    *out += "\">";
    wk_html_escape_append(text, out);
    *out += "</a>";
}

} // namespace

// Counts slashes rather than names, because a browser resolves a relative address against the
// folder of the page and ignores the last segment. "A/B/Name" has two slashes and gives "../../";
// "index.html" has none and gives "", so addresses on the home page start directly with the path.
std::string notes_way_up(std::string_view page_path) {
    std::string up;
    for (char c : page_path)
        if (c == '/') up += "../";
    return up;
}

vault_routes notes_routes(std::string_view page_path) {
    vault_routes routes;
    // Notes and attachments lie in one tree under the top of the vault, so both take the same bare
    // prefix.
    routes.page = routes.file = notes_way_up(page_path);
    // The tag is appended straight to this prefix, so it must end in "/", which kNotesTagFolder
    // supplies. From "Projects/Plan" it becomes "../_tags/".
    routes.tag = routes.page + std::string(kNotesTagFolder);
    routes.folder_page = std::string(kNotesFolderPage);
    routes.link_missing = false;
    return routes;
}

std::string notes_folder_path(std::string_view folder) {
    // Without this case the top folder would give "/index.html", whose leading slash makes it a
    // different path from the home page's.
    if (folder.empty()) return std::string(kNotesHome);
    return std::string(folder) + "/" + std::string(kNotesFolderPage);
}

// A nested tag keeps its slashes, so they become levels of the path: "project/alpha" lies at
// "_tags/project/alpha", and its page needs "../../" to reach the top. The tag is not
// percent-encoded here, as this is a path in the archive; links encode it when they are written.
std::string notes_tag_path(std::string_view tag) { return std::string(kNotesTagFolder) + std::string(tag); }

// Builds the document front to back in one string, escaping title and site wherever they appear.
// page_path serves only to work out the prefix of the page's own links: for "Projects/Plan" the
// stylesheet is "../_assets_/notes.css" and the home link "../index.html".
std::string notes_document(std::string_view page_path, std::string_view site, std::string_view title,
                           std::string_view body) {
    const std::string up = notes_way_up(page_path);
    std::string out =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    wk_html_escape_append(title, &out);
    if (title != site) {
        out += kTitleSeparator;
        wk_html_escape_append(site, &out);
    }
    out += "</title>\n<link rel=\"stylesheet\" href=\"";
    wk_html_escape_append(up + vault_url_encoded(kNotesStylesheet), &out);
    out += "\">\n</head>\n<body>\n<header class=\"site\">";
    put_link(up + std::string(kNotesHome), site, &out);
    out += "</header>\n<main class=\"content\">\n<h1 class=\"page-title\">";
    wk_html_escape_append(title, &out);
    out += "</h1>\n";
    // The body goes in unescaped, so whoever builds it must already have escaped any names and
    // text it contains.
    out += body;
    out += "</main>\n</body>\n</html>\n";
    return out;
}

std::string notes_home_body(const vault_index &vi) {
    std::string html;
    // The home page lies at the top, so the prefix is empty and a tag's link reads "_tags/" plus
    // the tag. Another page's routes would send these links to the wrong place.
    const vault_routes routes = notes_routes(kNotesHome);
    vault_folder_body(vi, "", routes, &html);
    // A vault without tags ends with the folder listing, rather than a heading over an empty
    // paragraph.
    if (vi.tags.empty()) return html;
    html += "<h2>";
    html += kTagsHeading;
    html += "</h2>\n<p class=\"tag-list\">";
    for (const auto &tag : vi.tags) {
        html += "<a class=\"tag\" href=\"";
        // Only the tag is percent-encoded, since routes.tag is already an address. The result is
        // then HTML-escaped for the attribute, while the visible text below shows the tag
        // unencoded.
        wk_html_escape_append(routes.tag + vault_url_encoded(tag.first), &html);
        html += "\">#";
        wk_html_escape_append(tag.first, &html);
        html += "</a> ";
    }
    html += "</p>\n";
    return html;
}

std::string notes_tag_body(const vault_index &vi, std::string_view tag) {
    // The routes depend on the tag's own depth: the page for "project" climbs one level, the page
    // for "project/alpha" two. Fixed routes would break the links of nested tags.
    const vault_routes routes = notes_routes(notes_tag_path(tag));
    const std::vector<uint32_t> notes = vault_tagged(vi, tag);
    // An empty result still yields a body, so the tag's page says that nothing was found instead
    // of showing an empty list.
    if (notes.empty()) return std::string("<p>") + kNoTagged + "</p>\n";
    std::string html = "<ul class=\"note-list\">\n";
    for (uint32_t note : notes) {
        html += "<li>";
        // A note's number indexes vi.notes and vi.tree.files alike, so the title here and the
        // folder below belong to the same note. Both lists must keep the same order.
        put_link(vault_address(vi, note, routes), vi.notes[note].title, &html);
        const std::string_view folder = vault_folder_of(vi.tree.files[note]);
        // The folder tells apart notes that share a title. When it is empty the brackets are left
        // out too, or the entry would end in "()".
        if (!folder.empty()) {
            html += " <small>(";
            wk_html_escape_append(folder, &html);
            html += ")</small>";
        }
        html += "</li>\n";
    }
    html += "</ul>\n";
    return html;
}

// The view points at a constant that lasts as long as the program, so callers may keep it without
// copying and have nothing to free.
std::string_view notes_stylesheet() { return kStylesheet; }

} // namespace pw
