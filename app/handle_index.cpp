/*
** handle_index.cpp — the home page: what the source is (for an archive also its own Title and
** Description metadata and a link to its main page) and the first of its pages, in HTML, or as a
** JSON self-description of the server.
**
** The source writes its own body (source.h); this page frames it and writes the JSON.
*/
#include "app/handlers.h"

#include <cstdio>
#include <cstring>

#include "app/app_common.h"
#include "web/wiki_skin.h"
#include "web/wk_cgi.h"

namespace {

constexpr const char *kPageTitle = "Main Page";

/* One member "key": "text", or "key": null when text is empty. */
void write_json_text_member(FILE *out, const char *key, const char *text) {
    fprintf(out, "  \"%s\": ", key);
    if (!text[0]) {
        fputs("null,\n", out);
        return;
    }
    fputc('"', out);
    json_escape_f(out, text);
    fputs("\",\n", out);
}

void write_json_main_page(FILE *out, const wiki_routes &routes, const wiki_about &about) {
    if (!about.has_main_page) {
        fputs("  \"main_page\": null,\n", out);
        return;
    }
    fputs("  \"main_page\": {\"url\": \"", out);
    wiki_write_page_url_json(out, &routes, about.main_name);
    fputs("\", \"title\": \"", out);
    json_escape_f(out, about.main_title);
    fputs("\"},\n", out);
}

/* The routes as the site answers them, with their mount. */
void write_json_routes(FILE *out, const wiki_routes &routes) {
    fputs("  \"routes\": [\"", out);
    json_escape_f(out, routes.home);
    fputs("\", \"", out);
    json_escape_f(out, routes.page);
    fputs("{title}\", \"", out);
    json_escape_f(out, routes.search);
    fputs("?q={query}\", \"", out);
    json_escape_f(out, routes.random);
    fputs("\", \"", out);
    json_escape_f(out, routes.file);
    fputs("{image}\"]\n", out);
}

void write_json(FILE *out, const wiki_context &ctx, const wiki_about &about) {
    cgi_header_json_f(out);
    cgi_headers_end_f(out);
    fputs("{\n  \"name\": \"", out);
    json_escape_f(out, WIKI_SITE_NAME);
    fprintf(out, "\",\n  \"mode\": \"%s\",\n  \"archive\": \"", about.mode);
    json_escape_f(out, ctx.source.path);
    fprintf(out, "\",\n  \"articles\": %u,\n", about.article_total);
    write_json_text_member(out, "title", about.title);
    write_json_text_member(out, "description", about.description);
    write_json_main_page(out, ctx.routes, about);
    if (ctx.source.ops->note_count)
        fprintf(out, "  \"notes\": %d,\n", ctx.source.ops->note_count(&ctx.source));
    write_json_routes(out, ctx.routes);
    fputs("}\n", out);
}

void write_html(const cgi_request &req, const wiki_context &ctx, const wiki_about &about) {
    FILE *out = req.out;
    cgi_header_html_f(out);
    cgi_headers_end_f(out);
    page_info info;
    wiki_page_info_from(&ctx, &info);
    wk_strlcpy(info.source_path, ctx.source.path, sizeof info.source_path);
    wiki_skin_header(out, &info, kPageTitle, nullptr);

    fputs("<h1 class=\"firstHeading\">", out);
    html_escape_f(out, WIKI_SITE_NAME);
    fputs("</h1>\n", out);
    ctx.source.ops->write_home(&ctx.source, &req, &ctx.routes, &about);
    wiki_skin_footer(out, &info);
}

} // namespace

int handle_index(const cgi_request *request, const wiki_context *context) {
    const wiki_context &ctx = *context;
    wiki_about about;
    ctx.source.ops->about(&ctx.source, &about);
    if (wiki_wants_json(request))
        write_json(request->out, ctx, about);
    else
        write_html(*request, ctx, about);
    return WIKI_ANSWERED;
}
