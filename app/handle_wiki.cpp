/*
** handle_wiki.cpp — the route "/wiki/{title}": one archive article or one Markdown note, inside
** the page skin or as JSON, and the 404 answers when there is none.
**
** In an archive, the path names an entry as "/wiki/{path}" and is answered by what the entry is:
** a site's file (stylesheet, script, image, font...) comes back raw under its own MIME type, a page
** of the modern layout comes back as the document it is (its relative references then resolve
** beside it), and a page of the older layout has its namespaced links rewritten and is framed by
** the skin unless it is a whole document. "/wiki/{folder}/" is the folder's index page, and
** "/wiki/{folder}" redirects there so that the page's relative references stay right.
**
** Not for: finding or rendering content (archive reader, notes library).
*/
#include "app/handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_common.h"
#include "app/app_http.h"
#include "archive/zim_serving.h"
#include "app/vault_source.h"
#include "notes/markdown.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"
#include "web/wk_http.h"
#include "platform/platform.h"

namespace {

constexpr size_t kTitleSize = 256;
constexpr int kNotFoundStatus = 404;
constexpr const char *kNotFoundReason = "Not Found";
constexpr const char *kNotFoundTitle = "Article Not Found";
/* Either marker anywhere makes the article a complete document of its own. */
constexpr const char *kDocumentMarkers[] = {"<!DOCTYPE", "<html"};
/* What a folder path ("/wiki/{folder}/") shows, tried in this order. */
constexpr const char *kFolderIndexNames[] = {"index.html", "index.htm"};

struct article {
    char *html = nullptr;
    size_t length = 0;
    char title[kTitleSize] = "";
    ~article() { free(html); }
};

bool in_archive_mode(const wiki_context &ctx) { return ctx.source == WIKI_SOURCE_ARCHIVE; }

/* A note or a folder of the vault, by its path. */
bool look_up_note(const wiki_context &ctx, const char *title, article *found) {
    std::string shown, html;
    if (!vault_source_page(ctx.notes_root, title, &shown, &html)) return false;
    found->html = static_cast<char *>(malloc(html.size() + 1));
    if (!found->html) return false;
    memcpy(found->html, html.c_str(), html.size() + 1);
    found->length = html.size();
    wk_strlcpy(found->title, shown.c_str(), sizeof found->title);
    return true;
}

void write_not_found_json(const char *title) {
    cgi_header_status(kNotFoundStatus, kNotFoundReason);
    cgi_header_json();
    cgi_headers_end();
    fputs("{\"error\":\"Article '", stdout);
    json_escape_f(stdout, title);
    fputs("' not found\"}\n", stdout);
}

void write_not_found_html(const wiki_context &ctx, const char *title) {
    page_info info;
    wiki_page_info_from(&ctx, &info);
    cgi_header_status(kNotFoundStatus, kNotFoundReason);
    cgi_header_html();
    cgi_headers_end();
    wiki_skin_header(stdout, &info, kNotFoundTitle, nullptr);

    fputs("<h1 class=\"firstHeading\">Article Not Found</h1>\n<p>The article <strong>", stdout);
    html_escape_f(stdout, title);
    fputs("</strong> does not exist in this archive.</p>\n"
          "<p style=\"margin-top:14px;\"><a href=\"/search?q=",
          stdout);
    wiki_write_query_encoded(stdout, title);
    fputs("\">Search for '", stdout);
    html_escape_f(stdout, title);
    fputs("'</a> or <a href=\"/\">Return to Main Page</a></p>\n", stdout);
    wiki_skin_footer(stdout, &info);
}

char answer_form() { return is_json_request() ? WK_FORM_JSON : WK_FORM_HTML; }

/* The ETag of the page or JSON answer of a note into etag (WK_ETAG_SIZE); false when title names
** no note. Reads the note's attributes, never its content. */
bool note_etag(const wiki_context &ctx, const char *title, char *etag, size_t size) {
    uint64_t identity[PLAT_IDENTITY_WORDS];
    return vault_source_page_identity(ctx.notes_root, title, identity) &&
           wiki_file_etag(identity, answer_form(), etag, size) == 0;
}

/* The validator lines of an answer, when it has a validator. */
void validator_lines(const char *etag) {
    if (etag && *etag) wk_http_validator_lines(etag);
}

void write_article_json(const article &found, const char *etag) {
    cgi_header_json();
    validator_lines(etag);
    cgi_headers_end();
    fputs("{\n  \"title\": \"", stdout);
    json_escape_f(stdout, found.title);
    fputs("\",\n  \"content\": \"", stdout);
    json_escape_f(stdout, found.html);
    fputs("\"\n}\n", stdout);
}

bool is_complete_document(const article &found) {
    for (const char *marker : kDocumentMarkers)
        if (wk_memmem(found.html, found.length, marker, strlen(marker))) return true;
    return false;
}

void write_article_html(const wiki_context &ctx, const article &found, const char *etag) {
    cgi_header_html();
    validator_lines(etag);
    cgi_headers_end();
    if (is_complete_document(found)) {
        fwrite(found.html, 1, found.length, stdout);
        fflush(stdout);
        return;
    }
    page_info info;
    wiki_page_info_from(&ctx, &info);
    wiki_skin_header(stdout, &info, found.title, nullptr);
    fputs("<h1 class=\"firstHeading\">", stdout);
    html_escape_f(stdout, found.title);
    fputs("</h1>\n<div class=\"mw-parser-output\">\n", stdout);
    fwrite(found.html, 1, found.length, stdout);
    fputs("</div>\n", stdout);
    wiki_skin_footer(stdout, &info);
}

void write_not_found(const wiki_context &ctx, const char *title) {
    if (is_json_request())
        write_not_found_json(title);
    else
        write_not_found_html(ctx, title);
}

void write_article(const wiki_context &ctx, const char *title, article *found, const char *etag) {
    if (!found->title[0]) wk_strlcpy(found->title, title, sizeof found->title);
    if (is_json_request())
        write_article_json(*found, etag);
    else
        write_article_html(ctx, *found, etag);
}

void answer_note(const wiki_context &ctx, const char *title) {
    char etag[WK_ETAG_SIZE] = "";
    if (note_etag(ctx, title, etag, sizeof etag) && wk_http_answer_not_modified(etag)) return;
    article found;
    if (look_up_note(ctx, title, &found))
        write_article(ctx, title, &found, etag);
    else
        write_not_found(ctx, title);
}

/* The ETag of entry's page or JSON answer, and whether the browser's copy is current (then the
** 304 answer is written and nothing else is to be done). */
bool entry_answered_not_modified(const wiki_context &ctx, const zim_entry &entry, char *etag,
                                 size_t size) {
    if (wiki_entry_etag(ctx.zim, &entry, answer_form(), etag, size) != 0) etag[0] = '\0';
    return etag[0] && wk_http_answer_not_modified(etag);
}

bool ends_with_slash(const char *path) {
    size_t len = strlen(path);
    return len > 0 && path[len - 1] == '/';
}

/* The index page of folder (a path ending in "/"), by its exact path. */
bool find_folder_index(zim_archive *zim, const std::string &folder, zim_entry *entry) {
    for (const char *name : kFolderIndexNames)
        if (zim_find_exact_url(zim, 'C', (folder + name).c_str(), entry) == 0) return true;
    return false;
}

/* A folder named without its closing slash: redirects to the slash form, where the index page's
** relative references resolve inside the folder as they do on disk. */
void redirect_to_folder(const std::string &folder) {
    std::vector<char> location(sizeof WIKI_ROUTE_PREFIX + 3 * folder.size() + 1);
    wiki_format_article_link(location.data(), location.size(), folder.c_str());
    cgi_header_redirect(location.data());
}

/* A page in the skin or as JSON: as stored (a site's page) or with its namespaced links pointed
** at the server's routes (the older layout). */
void answer_page(const wiki_context &ctx, const char *title, const zim_entry &entry, bool rewrite) {
    char etag[WK_ETAG_SIZE];
    if (entry_answered_not_modified(ctx, entry, etag, sizeof etag)) return;
    unsigned char *data = nullptr;
    size_t length = 0;
    if (zim_read_entry_content(ctx.zim, &entry, &data, &length) != 0) {
        write_not_found(ctx, title);
        return;
    }
    article found;
    if (rewrite) {
        found.html =
            zim_rewrite_wiki_links(reinterpret_cast<const char *>(data), length, &found.length);
        free(data);
    } else {
        found.html = reinterpret_cast<char *>(data);
        found.length = length;
    }
    if (!found.html) {
        write_not_found(ctx, title);
        return;
    }
    wk_strlcpy(found.title, entry.title, sizeof found.title);
    write_article(ctx, title, &found, etag);
}

/* Files come back raw; so do a site's pages, which are documents of their own (no skin, nothing
** rewritten), except in JSON; pages of the older layout are rewritten and framed. */
void answer_entry(const wiki_context &ctx, const char *title, const zim_entry &entry) {
    if (!zim_entry_is_html(ctx.zim, &entry)) {
        if (wiki_answer_entry_raw(ctx.zim, &entry) != 0) write_not_found(ctx, title);
    } else if (entry.namespace_ == 'C' && zim_is_site_layout(ctx.zim)) {
        if (is_json_request())
            answer_page(ctx, title, entry, false);
        else if (wiki_answer_entry_raw(ctx.zim, &entry) != 0)
            write_not_found(ctx, title);
    } else {
        answer_page(ctx, title, entry, true);
    }
}

/* Exact paths come first: a folder's name would otherwise be taken, ignoring case, for the title
** of a page (its own index page's, as often as not). Then the lookup of titles and URLs. */
void answer_archive_path(const wiki_context &ctx, const char *title) {
    zim_entry entry;
    if (ends_with_slash(title)) {
        if (find_folder_index(ctx.zim, title, &entry)) return answer_entry(ctx, title, entry);
    } else {
        if (zim_find_exact_url(ctx.zim, 'C', title, &entry) == 0)
            return answer_entry(ctx, title, entry);
        const std::string folder = std::string(title) + "/";
        if (find_folder_index(ctx.zim, folder, &entry)) return redirect_to_folder(folder);
    }
    if (zim_find_article(ctx.zim, title, &entry) == 0) return answer_entry(ctx, title, entry);
    write_not_found(ctx, title);
}

} // namespace

int handle_wiki(const wiki_context *context, const char *title) {
    if (!title || !*title) return handle_index(context);
    const wiki_context &ctx = *context;
    if (in_archive_mode(ctx))
        answer_archive_path(ctx, title);
    else
        answer_note(ctx, title);
    return WIKI_ANSWERED;
}
