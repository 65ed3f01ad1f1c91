/*
** handle_wiki.cpp — the route "/wiki/{title}": one archive article or one Markdown note, inside
** the page skin or as JSON, and the 404 answers when there is none.
**
** Not for: finding or rendering content (archive reader, notes library). Article HTML that is
** already a whole document is passed through untouched.
*/
#include "app/handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_common.h"
#include "app/app_http.h"
#include "archive/zim_serving.h"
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

struct article {
    char *html = nullptr;
    size_t length = 0;
    char title[kTitleSize] = "";
    ~article() { free(html); }
};

bool in_archive_mode(const wiki_context &ctx) { return ctx.is_archive && ctx.zim; }

bool look_up(const wiki_context &ctx, const char *title, article *found) {
    if (in_archive_mode(ctx)) {
        size_t len = 0;
        if (zim_read_article_html(ctx.zim, title, &found->html, &len, found->title,
                                  sizeof found->title) != 0)
            return false;
        found->length = len;
    } else {
        uint64_t len = 0;
        if (notes_find_article(ctx.notes_root, title, &found->html, &len, found->title,
                               sizeof found->title) != 0)
            return false;
        found->length = static_cast<size_t>(len);
    }
    return found->html != nullptr;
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

/* The ETag of the page or JSON answer for title into etag (WK_ETAG_SIZE); false when title names
** nothing. Reads the directory or the note's attributes, never content. */
bool article_etag(const wiki_context &ctx, const char *title, bool json, char *etag, size_t size) {
    const char form = json ? WK_FORM_JSON : WK_FORM_HTML;
    if (in_archive_mode(ctx)) {
        zim_entry entry;
        return zim_find_article(ctx.zim, title, &entry) == 0 &&
               wiki_entry_etag(ctx.zim, &entry, form, etag, size) == 0;
    }
    uint64_t identity[PLAT_IDENTITY_WORDS];
    return notes_article_identity(ctx.notes_root, title, identity) == 0 &&
           wiki_file_etag(identity, form, etag, size) == 0;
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

} // namespace

int handle_wiki(const char *title) {
    if (!title || !*title) return handle_index();

    wiki_context ctx;
    wiki_init_context(&ctx);
    char etag[WK_ETAG_SIZE] = "";
    if (article_etag(ctx, title, is_json_request() != 0, etag, sizeof etag) &&
        wk_http_answer_not_modified(etag)) {
        wiki_free_context(&ctx);
        return 0;
    }
    {
        article found;
        if (!look_up(ctx, title, &found)) {
            if (is_json_request())
                write_not_found_json(title);
            else
                write_not_found_html(ctx, title);
        } else {
            if (!found.title[0]) wk_strlcpy(found.title, title, sizeof found.title);
            if (is_json_request())
                write_article_json(found, etag);
            else
                write_article_html(ctx, found, etag);
        }
    }
    wiki_free_context(&ctx);
    return 0;
}
