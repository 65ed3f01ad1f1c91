/*
** test_handlers.cpp — the page, random and image routes answered in process for a source of a
** kind of its own (a table of items in memory): what the handler does follows from the kind of
** item the source resolves (a page framed, a document as it is, a file raw, a folder redirected)
** and from its validator, never from which kind of source it is. Links come from the routes.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/handlers.h"
#include "web/wk_http.h"

namespace {

/* One item of the table source: its path, what it is, and its bytes. */
struct TableItem {
    const char *path;
    wiki_item_kind kind;
    const char *title;
    // Null means the item resolves but has no bytes: render and answer_raw then return -1, which
    // is how "Broken" comes to be answered 404.
    const char *content;
    const char *etag; /* "" for none */
};

const TableItem kItems[] = {
    {"Page", WIKI_ITEM_PAGE, "A <Page>", "<p>page body</p>", "\"h-1\""},
    {"Untitled", WIKI_ITEM_PAGE, "", "<p>no title</p>", ""},
    {"Doc", WIKI_ITEM_DOCUMENT, "Doc", "<!DOCTYPE html><html>doc</html>", "\"h-2\""},
    {"file.css", WIKI_ITEM_FILE, "", "body{}", ""},
    {"folder", WIKI_ITEM_FOLDER, "", "", ""},
    {"Broken", WIKI_ITEM_PAGE, "Broken", nullptr, ""}, /* resolves, cannot be read */
};

// Exact, case-sensitive match. The other callbacks look items up again by item->name, so they find
// a row only if resolve left its path unchanged; "folder/" matches none.
const TableItem *item_at(const char *path) {
    for (const TableItem &t : kItems)
        if (strcmp(t.path, path) == 0) return &t;
    return nullptr;
}

int resolve(const wiki_source *, const char *path, wiki_item *item) {
    const TableItem *t = item_at(path);
    if (!t) return -1;
    // Clears the whole item first, so fields this source doesn't fill are zero rather than
    // leftovers from the caller's memory.
    memset(item, 0, sizeof *item);
    item->kind = t->kind;
    // A folder's name gains a slash, "folder" becoming "folder/", and the redirect expected below
    // ends in /m/wiki/folder/.
    snprintf(item->name, sizeof item->name, "%s%s", t->path, t->kind == WIKI_ITEM_FOLDER ? "/" : "");
    snprintf(item->title, sizeof item->title, "%s", t->title);
    return 0;
}

// The unnamed char argument is ignored, so "Doc" has the tag "h-2" in JSON form too. An empty tag
// in the table is reported as -1, meaning no validator.
int etag(const wiki_source *, const wiki_item *item, char, char *tag, size_t size) {
    const TableItem *t = item_at(item->name);
    if (!t || !t->etag[0]) return -1;
    snprintf(tag, size, "%s", t->etag);
    return 0;
}

// Hands out a heap copy made by strdup, so freeing the result never touches the table's literals.
// On -1 neither output is set.
int render(const wiki_source *, const wiki_routes *, const wiki_item *item, char **html,
           size_t *length) {
    const TableItem *t = item_at(item->name);
    if (!t || !t->content) return -1;
    *html = strdup(t->content);
    *length = strlen(t->content);
    return 0;
}

int answer_raw(const wiki_source *, const cgi_request *req, const wiki_item *item) {
    const TableItem *t = item_at(item->name);
    if (!t || !t->content) return -1;
    // "raw" is a marker, not a real media type: finding it in the head proves that the answer came
    // through this callback and not from the page frame.
    fprintf(req->out, "Content-Type: raw\r\n\r\n%s", t->content);
    return 0;
}

int answer_file(const wiki_source *, const cgi_request *req, const char *name) {
    // The name is checked before anything is written, so a failure leaves the output stream
    // untouched for the 404 answer.
    if (strcmp(name, "pic.png") != 0) return -1;
    fputs("Content-Type: image/png\r\n\r\npng", req->out);
    return 0;
}

int random_page(const wiki_source *, char *name, size_t size) {
    // The space and the # are deliberate: both must be percent-encoded in the redirect, giving
    // Page%20%232.
    snprintf(name, size, "%s", "Page #2");
    return 0;
}

void search(const wiki_source *, const char *, int, wiki_hits *hits) { hits->count = 0; }
wiki_search_help search_help(const wiki_source *, const char *) { return WIKI_SEARCH_HERE; }
void frame(const wiki_source *, page_info *info) { info->article_total = 6; }
void about(const wiki_source *, wiki_about *about) {
    memset(about, 0, sizeof *about);
    about->mode = "table";
}
void write_home(const wiki_source *, const cgi_request *req, const wiki_routes *,
                const wiki_about *) {
    fputs("<p>table</p>\n", req->out);
}

// The entries are positional, so their order must follow the declaration of wiki_source_ops; the
// two null slots are operations this source doesn't provide.
const wiki_source_ops kTableOps = {resolve,     etag,   render, answer_raw, answer_file,
                                   random_page, search, nullptr, search_help, frame,
                                   about,       nullptr, write_home};

struct Answer {
    std::string head, body;
    bool has(const std::string &s) const { return body.find(s) != std::string::npos; }
};

/* Answers route (a handler call) for a request with the given variables, mounted at "/m". */
Answer run(const std::vector<std::string> &variables,
           int (*route)(const cgi_request *, const wiki_context *, const char *), const char *arg) {
    // A modifiable copy, since envp holds plain char pointers. It must neither grow nor go away
    // while the route runs, because envp points into its strings.
    std::vector<std::string> vars = variables;
    std::vector<char *> envp;
    for (std::string &v : vars) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    wiki_context ctx;
    memset(&ctx, 0, sizeof ctx);
    wiki_routes_init(&ctx.routes, "/m");
    ctx.source.ops = &kTableOps;
    char *data = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&data, &length);
    const cgi_request req = {envp.data(), out};
    // A non-fatal check, as gtest's ASSERT macros can't be used in a function that returns a
    // value; the stream is still closed and the buffer freed after a mismatch.
    EXPECT_EQ(WIKI_ANSWERED, route(&req, &ctx, arg));
    // open_memstream makes data and length reliable only after a flush or close, so this must come
    // before they are read.
    fclose(out);
    const std::string raw(data, length);
    free(data);
    const size_t end = raw.find("\r\n\r\n");
    // The head keeps the last header's line end, so a test can match a header through its \r\n.
    // For "Content-Type: raw\r\n\r\nbody{}" end is 17: the head is the first 19 bytes and the body
    // starts at 21. Without a blank line everything is head.
    return {raw.substr(0, end == std::string::npos ? raw.size() : end + 2),
            end == std::string::npos ? "" : raw.substr(end + 4)};
}

int page_route(const cgi_request *req, const wiki_context *ctx, const char *path) {
    return handle_wiki(req, ctx, path);
}
// Drops the third argument, which is there only to fit the signature run expects, so the test can
// pass null.
int random_route(const cgi_request *req, const wiki_context *ctx, const char *) {
    return handle_random(req, ctx);
}
int image_route(const cgi_request *req, const wiki_context *ctx, const char *name) {
    return handle_image(req, ctx, name);
}

TEST(Handlers, TheItemsKindDecidesTheAnswer) {
    // Each row is a separate request checked for one piece of head and one of body, hence the
    // repeated paths. An empty body_has, as for "folder", matches any body.
    const struct {
        const char *path;
        const char *query;
        const char *head_has;
        const char *body_has;
    } cases[] = {
        {"Page", "", "ETag: \"h-1\"", "<h1 class=\"firstHeading\">A &lt;Page&gt;</h1>"},
        {"Page", "", "text/html", "<div class=\"mw-parser-output\">\n<p>page body</p>"},
        {"Page", "", "text/html", "action=\"/m/search\""},
        {"Page", "format=json", "application/json", "\"title\": \"A <Page>\""},
        {"Untitled", "", "text/html", "<h1 class=\"firstHeading\">Untitled</h1>"},
        {"Doc", "", "Content-Type: raw", "<!DOCTYPE html><html>doc</html>"},
        {"Doc", "format=json", "ETag: \"h-2\"", "\"content\": \"<!DOCTYPE html><html>doc</html>\""},
        {"file.css", "format=json", "Content-Type: raw", "body{}"},
        {"folder", "", "Location: /m/wiki/folder/", ""},
        {"Broken", "", "Status: 404", "Search for 'Broken'"},
        {"Nope", "", "Status: 404", "href=\"/m/search?q=Nope\""},
        {"Nope", "format=json", "Status: 404", "{\"error\":\"Article 'Nope' not found\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + "?" + c.query);
        Answer a = run({std::string("QUERY_STRING=") + c.query}, page_route, c.path);
        EXPECT_NE(std::string::npos, a.head.find(c.head_has)) << a.head;
        EXPECT_TRUE(a.has(c.body_has)) << a.body.substr(0, 600);
    }
}

TEST(Handlers, ACurrentCopyIsAnswered304BeforeAnythingIsRead) {
    Answer a = run({"HTTP_IF_NONE_MATCH=\"h-1\""}, page_route, "Page");
    // Position 0, not merely found: the status must be the very first header.
    EXPECT_EQ(0u, a.head.find("Status: 304")) << a.head;
    EXPECT_EQ("", a.body);
    // A tag that doesn't match must not give a 304.
    Answer other = run({"HTTP_IF_NONE_MATCH=\"h-9\""}, page_route, "Page");
    EXPECT_EQ(std::string::npos, other.head.find("304")) << other.head;
}

TEST(Handlers, RandomAndImageRoutesAskTheSource) {
    Answer random = run({}, random_route, nullptr);
    EXPECT_NE(std::string::npos, random.head.find("Location: /m/wiki/Page%20%232\r\n")) << random.head;
    Answer image = run({}, image_route, "pic.png");
    EXPECT_EQ("png", image.body);
    Answer missing = run({}, image_route, "nope.png");
    EXPECT_EQ(0u, missing.head.find("Status: 404")) << missing.head;
}

} // namespace
