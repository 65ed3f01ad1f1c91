/*
** handle_wiki.cpp — the page route: one page of the source (an article, a note, a site's page or
** file), inside the page skin, as the document or file it is, or as JSON, and the 404 answers
** when there is none.
**
** The source resolves the path to an item and says what it is: a page is rendered and framed
** (unless it turns out to be a whole document), a document comes back as it is (its content in
** JSON), a file comes back raw, and a folder named without its closing slash is redirected to the
** slash form, where the index page's relative references resolve inside the folder.
**
** Not for: finding or rendering content (the sources).
*/
#include "app/handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app_common.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"
#include "web/wk_http.h"

namespace {

constexpr int kNotFoundStatus = 404;
constexpr const char *kNotFoundReason = "Not Found";
constexpr const char *kNotFoundTitle = "Article Not Found";
/* Either marker anywhere makes the article a complete document of its own. */
constexpr const char *kDocumentMarkers[] = {"<!DOCTYPE", "<html"};

struct article {
    char *html = nullptr;
    size_t length = 0;
    char title[WIKI_ITEM_TITLE_SIZE] = "";
    ~article() { free(html); }
};

void write_not_found_json(FILE *out, const char *title) {
    cgi_header_status_f(out, kNotFoundStatus, kNotFoundReason);
    cgi_header_json_f(out);
    cgi_headers_end_f(out);
    fputs("{\"error\":\"Article '", out);
    json_escape_f(out, title);
    fputs("' not found\"}\n", out);
}

void write_not_found_html(FILE *out, const wiki_context &ctx, const char *title) {
    page_info info;
    wiki_page_info_from(&ctx, &info);
    cgi_header_status_f(out, kNotFoundStatus, kNotFoundReason);
    cgi_header_html_f(out);
    cgi_headers_end_f(out);
    wiki_skin_header(out, &info, kNotFoundTitle, nullptr);

    fputs("<h1 class=\"firstHeading\">Article Not Found</h1>\n<p>The article <strong>", out);
    html_escape_f(out, title);
    fputs("</strong> does not exist in this archive.</p>\n"
          "<p style=\"margin-top:14px;\"><a href=\"",
          out);
    wiki_write_search_href(out, &ctx.routes, title);
    fputs("\">Search for '", out);
    html_escape_f(out, title);
    fputs("'</a> or <a href=\"", out);
    html_escape_f(out, ctx.routes.home);
    fputs("\">Return to Main Page</a></p>\n", out);
    wiki_skin_footer(out, &info);
}

void write_not_found(const cgi_request &req, const wiki_context &ctx, const char *title) {
    if (wiki_wants_json(&req))
        write_not_found_json(req.out, title);
    else
        write_not_found_html(req.out, ctx, title);
}

/* The validator lines of an answer, when it has a validator. */
void validator_lines(FILE *out, const char *etag) {
    if (etag && *etag) wk_http_validator_lines(out, etag);
}

void write_article_json(FILE *out, const article &found, const char *etag) {
    cgi_header_json_f(out);
    validator_lines(out, etag);
    cgi_headers_end_f(out);
    fputs("{\n  \"title\": \"", out);
    json_escape_f(out, found.title);
    fputs("\",\n  \"content\": \"", out);
    json_escape_f(out, found.html);
    fputs("\"\n}\n", out);
}

bool is_complete_document(const article &found) {
    for (const char *marker : kDocumentMarkers)
        if (wk_memmem(found.html, found.length, marker, strlen(marker))) return true;
    return false;
}

void write_article_html(FILE *out, const wiki_context &ctx, const article &found,
                        const char *etag) {
    cgi_header_html_f(out);
    validator_lines(out, etag);
    cgi_headers_end_f(out);
    if (is_complete_document(found)) {
        fwrite(found.html, 1, found.length, out);
        fflush(out);
        return;
    }
    page_info info;
    wiki_page_info_from(&ctx, &info);
    wiki_skin_header(out, &info, found.title, nullptr);
    fputs("<h1 class=\"firstHeading\">", out);
    html_escape_f(out, found.title);
    fputs("</h1>\n<div class=\"mw-parser-output\">\n", out);
    fwrite(found.html, 1, found.length, out);
    fputs("</div>\n", out);
    wiki_skin_footer(out, &info);
}

/* A folder named without its closing slash: redirects to the slash form. */
void redirect_to_folder(FILE *out, const wiki_routes &routes, const char *folder) {
    std::vector<char> location(sizeof routes.page + 3 * strlen(folder) + 1);
    wiki_format_page_link(location.data(), location.size(), &routes, folder);
    cgi_header_redirect_f(out, location.data());
}

/* A page in the skin or as JSON: 304 when the browser's copy is current (before anything is
** read), else the item rendered. */
void answer_page(const cgi_request &req, const wiki_context &ctx, const char *title,
                 const wiki_item &item, bool json) {
    const wiki_source &source = ctx.source;
    char etag[WK_ETAG_SIZE] = "";
    if (source.ops->etag(&source, &item, json ? WK_FORM_JSON : WK_FORM_HTML, etag,
                         sizeof etag) != 0)
        etag[0] = '\0';
    if (etag[0] && wk_http_answer_not_modified(&req, etag)) return;
    article found;
    if (source.ops->render(&source, &ctx.routes, &item, &found.html, &found.length) != 0 ||
        !found.html) {
        write_not_found(req, ctx, title);
        return;
    }
    wk_strlcpy(found.title, item.title[0] ? item.title : title, sizeof found.title);
    if (json)
        write_article_json(req.out, found, etag);
    else
        write_article_html(req.out, ctx, found, etag);
}

void answer_raw(const cgi_request &req, const wiki_context &ctx, const char *title,
                const wiki_item &item) {
    if (ctx.source.ops->answer_raw(&ctx.source, &req, &item) != 0) write_not_found(req, ctx, title);
}

} // namespace

int handle_wiki(const cgi_request *request, const wiki_context *context, const char *title) {
    if (!title || !*title) return handle_index(request, context);
    const cgi_request &req = *request;
    const wiki_context &ctx = *context;
    wiki_item item;
    if (ctx.source.ops->resolve(&ctx.source, title, &item) != 0) {
        write_not_found(req, ctx, title);
        return WIKI_ANSWERED;
    }
    const bool json = wiki_wants_json(&req) != 0;
    switch (item.kind) {
    case WIKI_ITEM_FOLDER:
        redirect_to_folder(req.out, ctx.routes, item.name);
        break;
    case WIKI_ITEM_FILE:
        answer_raw(req, ctx, title, item);
        break;
    case WIKI_ITEM_DOCUMENT:
        if (json)
            answer_page(req, ctx, title, item, true);
        else
            answer_raw(req, ctx, title, item);
        break;
    case WIKI_ITEM_PAGE:
        answer_page(req, ctx, title, item, json);
        break;
    }
    return WIKI_ANSWERED;
}
