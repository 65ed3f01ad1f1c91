/*
** zim_sample.cpp — the sample archive of the self-check program and the tests: three articles in
** 'A' with links between them, a redirect and a small image in 'I'. Its texts and names are what
** the self-check looks for, so they change only together with it.
*/
#include "tools/zim_writer.h"

namespace zw {

namespace {

Item content_item(char ns, const std::string &url, const std::string &title,
                  const std::string &mime, const std::string &content) {
    Item it;
    it.ns = ns;
    it.url = url;
    it.title = title;
    it.mime = mime;
    it.content = content;
    return it;
}

const char kSampleMainPage[] =
    "<html><head><title>Main Page</title></head><body>\n"
    "<h1>Main Page</h1>\n"
    "<p>Welcome to the sample archive. Read the <a href=\"../A/Test_Article\">test article</a>\n"
    "or the article about <a href=\"../A/Albert_Einstein\">Albert Einstein</a>.</p>\n"
    "</body></html>\n";

const char kSampleTestArticle[] =
    "<html><head><title>Test Article</title></head><body>\n"
    "<h1>Test Article</h1>\n"
    "<p>This is a verified test article used by the self-check.</p>\n"
    "<p>Back to the <a href=\"../A/Main_Page\">main page</a>.</p>\n"
    "<p><img src=\"../I/test.png\" alt=\"test image\"></p>\n"
    "</body></html>\n";

const char kSampleEinstein[] =
    "<html><head><title>Albert Einstein</title></head><body>\n"
    "<h1>Albert Einstein</h1>\n"
    "<p>Albert Einstein was a theoretical physicist known for the theory of relativity.</p>\n"
    "<p>See also the <a href=\"../A/Test_Article\">test article</a>.</p>\n"
    "</body></html>\n";

} // namespace

std::vector<Item> sample_items(Options *options) {
    if (options) {
        *options = Options();
        options->main_ns = 'A';
        options->main_url = "Main_Page";
    }
    std::vector<Item> items;
    items.push_back(content_item('A', "Main_Page", "Main Page", "text/html", kSampleMainPage));
    items.push_back(
        content_item('A', "Test_Article", "Test Article", "text/html", kSampleTestArticle));
    items.push_back(
        content_item('A', "Albert_Einstein", "Albert Einstein", "text/html", kSampleEinstein));
    Item redirect;
    redirect.ns = 'A';
    redirect.url = "Einstein";
    redirect.title = "Einstein";
    redirect.redirect = true;
    redirect.target_ns = 'A';
    redirect.target_url = "Albert_Einstein";
    items.push_back(redirect);
    items.push_back(content_item('I', "test.png", "", "image/png", solid_png(4, 4, 200, 60, 40)));
    return items;
}

} // namespace zw
