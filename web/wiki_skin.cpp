/*
** wiki_skin.cpp — the frame around every HTML page: document head with the inline stylesheet,
** header bar (globe logo, site name, search box, navigation), sidebar, content area, footer.
**
** The frame is fixed text with six dynamic slots (page title, site name twice, search query,
** article count, source path); fixed text goes out as constants of known length and every slot
** that holds text is HTML-escaped. No state, no allocation, one flush at the end of the footer.
** Not here: the CGI header block (wk_cgi.cpp) and the content of the page (the route handlers).
*/
#include "web/wiki_skin.h"

#include <cstdio>

#include "web/wk_cgi.h"

namespace {

/* The name shown when the site has none of its own, and always in the footer. */
constexpr char kDefaultSiteName[] = "Pagewell";

/* Writes a fixed text of known length. */
template <size_t N>
void put(FILE *out, const char (&text)[N])
{
    std::fwrite(text, 1, N - 1, out);
}

/* ---- Fixed text ------------------------------------------------------------------------------ */

constexpr char kDocumentStart[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "  <meta charset=\"utf-8\">\n"
    "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "  <title>";

/* Between the two halves of the title element: space, em dash (U+2014), space. */
constexpr char kTitleSeparator[] = " \xE2\x80\x94 ";

constexpr char kStylesheet[] =
    "</title>\n"
    "  <style>\n"
    "    :root {\n"
    "      --bg-primary: #ffffff;\n"
    "      --bg-secondary: #f8f9fa;\n"
    "      --bg-card: #ffffff;\n"
    "      --border-color: #a2a9b1;\n"
    "      --border-light: #eaecf0;\n"
    "      --text-primary: #202122;\n"
    "      --text-secondary: #54595d;\n"
    "      --link-color: #36c;\n"
    "      --link-hover: #23527c;\n"
    "      --header-bg: #eaecf0;\n"
    "    }\n"
    "    @media (prefers-color-scheme: dark) {\n"
    "      :root {\n"
    "        --bg-primary: #1a1a1a;\n"
    "        --bg-secondary: #121212;\n"
    "        --bg-card: #242424;\n"
    "        --border-color: #404040;\n"
    "        --border-light: #2d2d2d;\n"
    "        --text-primary: #f0f0f0;\n"
    "        --text-secondary: #a0a0a0;\n"
    "        --link-color: #69a9ff;\n"
    "        --link-hover: #99c7ff;\n"
    "        --header-bg: #242424;\n"
    "      }\n"
    "    }\n"
    "    * { box-sizing: border-box; margin: 0; padding: 0; }\n"
    /* The header stays on top while the page scrolls: a heading or block a link goes to
    ** ("#part") lands below it, not under it (it wraps to two rows on a narrow screen, below). */
    "    html { scroll-padding-top: 4.5rem; }\n"
    "    body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Liberation Sans', sans-serif;\n"
    "      background: var(--bg-primary); color: var(--text-primary); line-height: 1.6; }\n"
    "    header { background: var(--header-bg); border-bottom: 1px solid var(--border-color); padding: 10px 20px;\n"
    "      display: flex; align-items: center; justify-content: space-between; flex-wrap: wrap; gap: 10px;\n"
    "      position: sticky; top: 0; z-index: 100; }\n"
    "    .header-logo { display: flex; align-items: center; gap: 10px; text-decoration: none;\n"
    "      color: var(--text-primary); font-weight: 700; font-size: 1.2rem; }\n"
    "    .header-logo svg { fill: var(--text-primary); }\n"
    "    .search-box { display: flex; align-items: center; flex: 1; max-width: 500px; }\n"
    "    .search-input { width: 100%; padding: 7px 12px; border: 1px solid var(--border-color);\n"
    "      border-radius: 4px 0 0 4px; background: var(--bg-card); color: var(--text-primary); font-size: 0.95rem; }\n"
    "    .search-btn { padding: 7px 16px; background: #36c; color: white; border: none;\n"
    "      border-radius: 0 4px 4px 0; cursor: pointer; font-weight: 600; }\n"
    "    .nav-links { display: flex; gap: 15px; align-items: center; }\n"
    "    .nav-links a { text-decoration: none; color: var(--link-color); font-weight: 500; font-size: 0.95rem; }\n"
    "    .nav-links a:hover { text-decoration: underline; }\n"
    "    .main-layout { display: flex; max-width: 1300px; margin: 0 auto; padding: 20px; gap: 30px; }\n"
    "    .sidebar { width: 220px; flex-shrink: 0; display: flex; flex-direction: column; gap: 20px;\n"
    "      font-size: 0.9rem; }\n"
    "    .sidebar-section { border-bottom: 1px solid var(--border-light); padding-bottom: 12px; }\n"
    "    .sidebar-section h3 { font-size: 0.8rem; text-transform: uppercase; color: var(--text-secondary);\n"
    "      margin-bottom: 8px; letter-spacing: 0.5px; }\n"
    "    .sidebar-section ul { list-style: none; display: flex; flex-direction: column; gap: 6px; }\n"
    "    .sidebar-section a { text-decoration: none; color: var(--link-color); }\n"
    "    .sidebar-section a:hover { text-decoration: underline; }\n"
    "    .content { flex: 1; min-width: 0; background: var(--bg-card); padding: 24px;\n"
    "      border: 1px solid var(--border-light); border-radius: 6px; }\n"
    "    .content h1.firstHeading { border-bottom: 1px solid var(--border-color); padding-bottom: 6px;\n"
    "      margin-bottom: 16px; font-weight: 500; font-size: 1.8rem; }\n"
    "    .content h2 { border-bottom: 1px solid var(--border-light); padding-bottom: 4px;\n"
    "      margin: 24px 0 12px; font-weight: 500; font-size: 1.4rem; }\n"
    "    .content h3 { margin: 18px 0 8px; font-size: 1.15rem; }\n"
    "    .content p { margin-bottom: 14px; }\n"
    "    .content ul, .content ol { margin: 0 0 14px 24px; }\n"
    "    .content a { color: var(--link-color); text-decoration: none; }\n"
    "    .content a:hover { text-decoration: underline; }\n"
    /* A link drawn as a button keeps the button's text colour: ".content a" outranks
    ** ".search-btn" and would paint link blue on the button's blue in both schemes. */
    "    .content a.search-btn { color: white; }\n"
    "    .content img { max-width: 100%; height: auto; border-radius: 4px; }\n"
    /* The reset above takes the browser's indent off quotes: a bar and an inset mark them again. */
    "    .content blockquote { margin: 0 0 14px; padding: 2px 0 2px 16px;\n"
    "      border-left: 4px solid var(--border-color); color: var(--text-secondary); }\n"
    "    .content blockquote > :last-child { margin-bottom: 0; }\n"
    /* A note's tables (Markdown's carry no class; an archive's own tables bring theirs) are ruled
    ** and padded as the note apps draw them, and scroll sideways when wider than the column. */
    "    .content table:not([class]) { border-collapse: collapse; margin-bottom: 14px; display: block;\n"
    "      width: max-content; max-width: 100%; overflow-x: auto; }\n"
    "    .content table:not([class]) th, .content table:not([class]) td { padding: 4px 10px;\n"
    "      border: 1px solid var(--border-color); }\n"
    "    .content table:not([class]) th { background: var(--bg-secondary); }\n"
    "    .wiki-badge { display: inline-block; padding: 2px 8px; border-radius: 12px; background: #00af89;\n"
    "      color: white; font-size: 0.75rem; font-weight: 600; }\n"
    "    .wiki-code { background: var(--bg-secondary); border: 1px solid var(--border-light); padding: 12px;\n"
    "      border-radius: 4px; overflow-x: auto; font-family: monospace; margin-bottom: 14px; }\n"
    /* A vault's notes: callouts tinted by their type's colour (an "r, g, b" triplet, so that one
    ** tint reads on both schemes), notes shown inline, links to notes not written yet, tags,
    ** highlights, math, attachments, and the parts of a note page around the note. */
    "    .callout { --co: 8, 109, 221; margin: 0 0 14px; padding: 8px 14px; border-radius: 4px;\n"
    "      border-left: 4px solid rgb(var(--co)); background: rgba(var(--co), 0.1); }\n"
    "    .callout-title { font-weight: 600; color: rgb(var(--co)); margin-bottom: 4px; }\n"
    /* On the dark card the tints' own colour is too dim for text (a note's blue reads at under
    ** 3:1): titles take it lightened. */
    "    @media (prefers-color-scheme: dark) {\n"
    "      .callout-title { color: color-mix(in srgb, rgb(var(--co)) 65%, white); } }\n"
    "    details.callout > summary { cursor: pointer; }\n"
    "    .callout-content > :last-child { margin-bottom: 0; }\n"
    "    .callout-abstract { --co: 0, 160, 170; } .callout-tip, .callout-success { --co: 8, 160, 78; }\n"
    "    .callout-question, .callout-warning { --co: 220, 110, 0; }\n"
    "    .callout-failure, .callout-danger, .callout-bug { --co: 220, 45, 65; }\n"
    "    .callout-example { --co: 120, 82, 238; } .callout-quote { --co: 140, 140, 140; }\n"
    "    .note-embed { border: 1px solid var(--border-light); border-left: 3px solid var(--link-color);\n"
    "      background: var(--bg-secondary); padding: 8px 14px; margin: 0 0 14px; border-radius: 4px; }\n"
    "    .note-embed-title { font-size: 0.85rem; margin-bottom: 6px; }\n"
    "    .content a.is-unresolved { opacity: 0.75; text-decoration: underline dashed; }\n"
    "    .content a.tag { background: rgba(8, 109, 221, 0.12); border-radius: 10px; padding: 0 7px;\n"
    "      font-size: 0.9em; }\n"
    "    mark { background: #fff3a3; color: #202122; }\n"
    "    @media (prefers-color-scheme: dark) { mark { background: #6b5a00; color: #f0f0f0; } }\n"
    "    .math { font-family: serif; font-style: italic; }\n"
    "    .math-display { display: block; text-align: center; margin: 8px 0; }\n"
    /* An embed sized "|WxH" keeps both numbers: the attribute's height, not the rule's "auto"
    ** above (revert-layer rolls back to what the element's attributes say); one sized "|W" keeps
    ** the picture's proportions. A PDF's frame fills the column unless sized. */
    "    .content img.embed[height] { height: revert-layer; }\n"
    "    .embed-pdf { border: 1px solid var(--border-light); }\n"
    "    .embed-pdf:not([width]) { width: 100%; } .embed-pdf:not([height]) { height: 600px; }\n"
    "    audio.embed, video.embed { max-width: 100%; }\n"
    "    .breadcrumbs { font-size: 0.85rem; color: var(--text-secondary); margin-bottom: 6px; }\n"
    "    .properties { font-size: 0.85rem; border-collapse: collapse; margin-bottom: 14px; }\n"
    "    .properties th, .properties td { padding: 2px 8px; border: 1px solid var(--border-light);\n"
    "      text-align: left; }\n"
    "    .backlinks { margin-top: 32px; border-top: 1px solid var(--border-light); padding-top: 12px; }\n"
    "    .backlinks li { margin-bottom: 8px; }\n"
    "    .backlink-context { display: block; color: var(--text-secondary); font-size: 0.9rem; }\n"
    "    .content li.task-list-item { list-style: none; }\n"
    "    .footnotes { margin-top: 24px; border-top: 1px solid var(--border-light); font-size: 0.9rem; }\n"
    "    footer { margin-top: 40px; border-top: 1px solid var(--border-color); padding: 20px;\n"
    "      text-align: center; color: var(--text-secondary); font-size: 0.85rem; }\n"
    "    @media (max-width: 768px) {\n"
    "      html { scroll-padding-top: 7rem; }\n"
    "      .main-layout { flex-direction: column; padding: 10px; gap: 15px; }\n"
    "      .sidebar { width: 100%; }\n"
    "      .content { padding: 14px; }\n"
    "    }\n"
    "  </style>\n";

constexpr char kHeadEnd[] =
    "</head>\n"
    "<body>\n";

/* A globe: a disc of radius 10 centred in the 24x24 box, with the continents cut out as even-odd
** holes. It carries no colour; the stylesheet fills it with the primary text colour. */
constexpr char kLogoStart[] =
    "<header>\n"
    "  <a href=\"";

constexpr char kLogoLinkEnd[] =
    "\" class=\"header-logo\">\n"
    "    <svg width=\"28\" height=\"28\" viewBox=\"0 0 24 24\"><path fill-rule=\"evenodd\" "
    "d=\"M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20z"
    "M5 7 7.5 5.2 10 5 11 6.3 9.8 7.4 10.2 9 8.6 10.4 7.6 12.2 6.4 10.6 4.6 9.4z"
    "M8.4 13.4 10.4 13.8 11.2 15.4 10.2 17.6 9.2 20 8.6 17.8 7.8 15.4z"
    "M13 5.6 15.6 4.8 17.4 6 16 7.6 14 7.8 13.2 7z"
    "M13.2 9.4 16.4 9 18.2 10.8 17.4 13.4 16 16.8 14.8 17.2 14.4 14.4 12.8 12.8z"
    "M18.4 6.8 20.2 8.4 20.6 10 19 9.6z"
    "M17.6 16.4 19.4 15.8 19.8 17.4 18.2 18.2z\"/></svg>\n"
    "    <span>";

constexpr char kSearchStart[] =
    "</span>\n"
    "  </a>\n"
    "  <form class=\"search-box\" action=\"";

constexpr char kSearchFormMethod[] =
    "\" method=\"GET\">\n"
    "    <input type=\"text\" name=\"q\" class=\"search-input\" placeholder=\"";
constexpr char kSearchPlaceholder[] = "Search Wikipedia...";
constexpr char kLibrarySearchPlaceholder[] = "Search the library...";
constexpr char kSearchFormValue[] = "\" value=\"";

constexpr char kSidebarStart[] =
    "\" required>\n"
    "    <button type=\"submit\" class=\"search-btn\">Search</button>\n"
    "  </form>\n"
    "  <nav class=\"nav-links\">\n";
constexpr char kNavLinkStart[] = "    <a href=\"";
/* A book's page in a library: the library first. */
constexpr char kNavLibraryEnd[] = "\">Library</a>\n";

/* The navigation links, each between two of these pieces: home, random, home, random, search. */
constexpr char kNavHomeEnd[] = "\">Home</a>\n    <a href=\"";
constexpr char kNavRandomEnd[] =
    "\">Random</a>\n"
    "  </nav>\n"
    "</header>\n"
    "<div class=\"main-layout\">\n"
    "  <aside class=\"sidebar\">\n";
constexpr char kNavigationStart[] =
    "    <div class=\"sidebar-section\">\n"
    "      <h3>Navigation</h3>\n"
    "      <ul>\n"
    "        <li><a href=\"";

/* A book's page in a library: the way back to the library's home, above the book's own links. */
constexpr char kBookLibraryStart[] =
    "    <div class=\"sidebar-section\">\n"
    "      <h3>Library</h3>\n"
    "      <ul>\n"
    "        <li><a href=\"";
constexpr char kBookLibraryEnd[] =
    "\">&larr; All books</a></li>\n"
    "      </ul>\n"
    "    </div>\n";

/* A library's own page: its links and its name in place of a source's links and badge. */
constexpr char kLibraryNavigationStart[] =
    "    <div class=\"sidebar-section\">\n"
    "      <h3>Navigation</h3>\n"
    "      <ul>\n"
    "        <li><a href=\"";
constexpr char kLibraryHomeEnd[] = "\">All Books</a></li>\n        <li><a href=\"";
constexpr char kLibraryRandomEnd[] =
    "\">Random Page</a></li>\n"
    "      </ul>\n"
    "    </div>\n"
    "    <div class=\"sidebar-section\">\n"
    "      <h3>Library</h3>\n"
    "      <ul>\n"
    "        <li><span class=\"wiki-badge\" style=\"background:#7a4ab8;\">Library</span></li>\n"
    "        <li style=\"margin-top:6px; color:var(--text-secondary);\">";
constexpr char kLibraryNameEnd[] = "</li>\n";
constexpr char kMainPageEnd[] = "\">Main Page</a></li>\n        <li><a href=\"";
constexpr char kRandomArticleEnd[] = "\">Random Article</a></li>\n        <li><a href=\"";
constexpr char kAllArticlesEnd[] =
    "?q=\">All Articles</a></li>\n"
    "      </ul>\n"
    "    </div>\n"
    "    <div class=\"sidebar-section\">\n"
    "      <h3>Offline Archive</h3>\n"
    "      <ul>\n";

constexpr char kArchiveBadge[] =
    "        <li><span class=\"wiki-badge\">ZIM Archive</span></li>\n"
    "        <li style=\"margin-top:6px; color:var(--text-secondary);\">";

constexpr char kArchiveCountEnd[] = " articles</li>\n";

constexpr char kNotesBadge[] =
    "        <li><span class=\"wiki-badge\" style=\"background:#36c;\">Markdown Notes</span></li>\n";

constexpr char kContentStart[] =
    "      </ul>\n"
    "    </div>\n"
    "  </aside>\n"
    "  <main class=\"content\">\n";

constexpr char kFooterStart[] =
    "  </main>\n"
    "</div>\n"
    "<footer>\n"
    "  <p><strong>Pagewell</strong> \xE2\x80\x94 a personal offline wiki: archived sites and "
    "Markdown notes, served from your own machine.</p>\n";

constexpr char kSourceStart[] =
    "  <p style=\"margin-top:4px; font-size:0.8rem; color:var(--text-secondary);\">Source: ";

constexpr char kSourceEnd[] = "</p>\n";

constexpr char kDocumentEnd[] =
    "</footer>\n"
    "</body>\n"
    "</html>\n";

/* ---- Steps ----------------------------------------------------------------------------------- */

const char *site_name_of(const page_info *info)
{
    return (info && info->site_name[0]) ? info->site_name : kDefaultSiteName;
}

/* Head, stylesheet and the opening of the body. */
/* The document head; a feed, when given, is announced in it for readers that look for one. */
void write_head(FILE *out, const char *page_title, const char *site_name, const char *feed_href,
                const char *feed_type)
{
    put(out, kDocumentStart);
    html_escape_f(out, page_title);
    put(out, kTitleSeparator);
    html_escape_f(out, site_name);
    put(out, kStylesheet);
    if (feed_href && feed_type) {
        put(out, "  <link rel=\"alternate\" type=\"");
        html_escape_f(out, feed_type);
        put(out, "\" href=\"");
        html_escape_f(out, feed_href);
        put(out, "\">\n");
    }
    put(out, kHeadEnd);
}

bool is_library_page(const page_info *info) { return info && info->library_name[0]; }

/* One of the site's links, as an attribute value; "" when the page has no links. */
void write_link(FILE *out, const wiki_site_links *links, const char *wiki_site_links::*which)
{
    if (links && links->*which)
        html_escape_f(out, links->*which);
}

/* Logo, site name, search box and navigation. */
void write_header_bar(FILE *out, const page_info *info, const char *site_name, const char *query)
{
    const wiki_site_links *links = info ? &info->links : nullptr;
    put(out, kLogoStart);
    write_link(out, links, &wiki_site_links::home);
    put(out, kLogoLinkEnd);
    html_escape_f(out, site_name);
    put(out, kSearchStart);
    write_link(out, links, &wiki_site_links::search);
    put(out, kSearchFormMethod);
    if (is_library_page(info))
        put(out, kLibrarySearchPlaceholder);
    else
        put(out, kSearchPlaceholder);
    put(out, kSearchFormValue);
    html_escape_f(out, query);
}

/* A library's own page's sidebar: its links, its badge and name. */
void write_library_sidebar(FILE *out, const page_info *info)
{
    put(out, kLibraryNavigationStart);
    write_link(out, &info->links, &wiki_site_links::home);
    put(out, kLibraryHomeEnd);
    write_link(out, &info->links, &wiki_site_links::random);
    put(out, kLibraryRandomEnd);
    html_escape_f(out, info->library_name);
    put(out, kLibraryNameEnd);
    put(out, kContentStart);
}

/* Navigation links and the sidebar with the content-source badge, then the opening of the
** content area. */
void write_sidebar(FILE *out, const page_info *info)
{
    const wiki_site_links *links = info ? &info->links : nullptr;
    const bool in_book = info && info->library_home[0];
    put(out, kSidebarStart);
    if (in_book) {
        put(out, kNavLinkStart);
        html_escape_f(out, info->library_home);
        put(out, kNavLibraryEnd);
    }
    put(out, kNavLinkStart);
    write_link(out, links, &wiki_site_links::home);
    put(out, kNavHomeEnd);
    write_link(out, links, &wiki_site_links::random);
    put(out, kNavRandomEnd);
    if (is_library_page(info)) {
        write_library_sidebar(out, info);
        return;
    }
    if (in_book) {
        put(out, kBookLibraryStart);
        html_escape_f(out, info->library_home);
        put(out, kBookLibraryEnd);
    }
    put(out, kNavigationStart);
    write_link(out, links, &wiki_site_links::home);
    put(out, kMainPageEnd);
    write_link(out, links, &wiki_site_links::random);
    put(out, kRandomArticleEnd);
    write_link(out, links, &wiki_site_links::search);
    put(out, kAllArticlesEnd);
    if (info && info->is_archive) {
        put(out, kArchiveBadge);
        std::fprintf(out, "%lu", static_cast<unsigned long>(info->article_total));
        put(out, kArchiveCountEnd);
    } else {
        put(out, kNotesBadge);
    }
    put(out, kContentStart);
}

} // namespace

void wiki_skin_header(FILE *out, const page_info *info, const char *title, const char *query)
{
    wiki_skin_header_with_feed(out, info, title, query, nullptr, nullptr);
}

void wiki_skin_header_with_feed(FILE *out, const page_info *info, const char *title,
                                const char *query, const char *feed_href, const char *feed_type)
{
    if (!out)
        out = stdout;
    const char *site_name = site_name_of(info);
    const char *page_title = (title && *title) ? title : site_name;
    write_head(out, page_title, site_name, feed_href, feed_type);
    write_header_bar(out, info, site_name, query ? query : "");
    write_sidebar(out, info);
}

void wiki_skin_footer(FILE *out, const page_info *info)
{
    if (!out)
        out = stdout;
    put(out, kFooterStart);
    if (info && info->source_path[0]) {
        put(out, kSourceStart);
        html_escape_f(out, info->source_path);
        put(out, kSourceEnd);
    }
    put(out, kDocumentEnd);
    std::fflush(out);
}
