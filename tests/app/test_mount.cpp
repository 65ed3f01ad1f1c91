/*
** test_mount.cpp — a site mounted under a prefix (SCRIPT_NAME "/offline"): no link, redirect,
** form, image source or JSON url the engine writes leads outside the prefix, whatever the source
** (an archive of the older layout, a web site archive, a notes folder) and whatever the route.
** And the root: the same requests with an empty SCRIPT_NAME write links that begin at "/" and
** never at the prefix. Requests are answered in this process through the request value.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/request.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);

struct MountFixture {
    wt::TempDir dir;
    std::string legacy, site, notes;
    MountFixture() {
        legacy = wt::build_archive(
            dir.file("legacy.zim"),
            {wt::article('A', "Home", "Home",
                         "<p><a href=\"../A/Other\">other</a> <a href=\"/C/Other\">c</a> "
                         "<img src=\"../I/logo.png\"> <a href=\"A/Other\">a</a></p>"),
             wt::article('A', "Other", "Other", "<p><a href=\"Home\">home</a></p>"),
             wt::article('I', "logo.png", "", kPng, "image/png")});
        std::vector<zw::Item> files = {
            wt::article('C', "index.html", "Home",
                        "<!DOCTYPE html><html><body><a href=\"guide/\">guide</a></body></html>"),
            wt::article('C', "guide/index.html", "Guide",
                        "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"../s.css\">"
                        "</head><body><a href=\"../index.html\">up</a></body></html>"),
            wt::article('C', "s.css", "", "body{}", "text/css"),
            wt::article('M', "Title", "", "Site", "text/plain")};
        zw::Options main_page;
        main_page.main_ns = 'C';
        main_page.main_url = "index.html";
        site = wt::build_archive(dir.file("site.zim"), files, main_page);
        notes = dir.file("notes");
        plat_mkdir(notes.c_str());
        wt::write_file(notes + "/first.md",
                       "# First\n\nSee [second](second.md), [part](#p), ![pic](pic.png), "
                       "[web](https://example.org/x) and <https://example.org/y>.\n");
        wt::write_file(notes + "/second.md", "# Second\n\n[back](first)\n");
        wt::write_file(notes + "/pic.png", kPng);
    }
};

MountFixture &fixture() {
    static MountFixture f;
    return f;
}

/* The answer of one request for path and query to a site mounted at mount, in this process.
** The address asked for is mount, path and query unless uri says otherwise ("-": none given). */
std::string answer(const std::string &content, const std::string &mount, const std::string &path,
                   const std::string &query, const std::string &uri = "") {
    std::vector<std::string> vars = {"REQUEST_METHOD=GET", "PATH_INFO=" + path,
                                     "QUERY_STRING=" + query, "SCRIPT_NAME=" + mount,
                                     "WIKI_PATH=" + content};
    if (uri.empty())
        vars.push_back("REQUEST_URI=" + mount + path + (query.empty() ? "" : "?" + query));
    else if (uri != "-")
        vars.push_back("REQUEST_URI=" + uri);
    std::vector<char *> envp;
    for (std::string &v : vars) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    char *data = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&data, &length);
    const cgi_request req = {envp.data(), out};
    EXPECT_EQ(WIKI_ANSWERED, wiki_answer_request(nullptr, &req));
    fclose(out);
    std::string text(data, length);
    free(data);
    return text;
}

/* Every address the answer carries: attribute values, the Location line, JSON urls and routes. */
std::vector<std::string> addresses(const std::string &text) {
    static const std::regex kPatterns[] = {
        std::regex("(?:href|src|action)=\"([^\"]*)\""),
        std::regex("Location: ([^\r\n]*)"),
        std::regex("\"url\": \"([^\"]*)\""),
        std::regex("\"routes\": \\[([^\\]]*)\\]"),
    };
    std::vector<std::string> found;
    for (const std::regex &pattern : kPatterns)
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            found.push_back((*it)[1]);
    return found;
}

/* The requests of every route, for a source with the named pages and file. */
struct Route {
    const char *path;
    const char *query;
};

std::vector<Route> routes_for(const std::string &page, const std::string &file) {
    static std::vector<std::string> keep;
    keep.push_back("/wiki/" + page);
    keep.push_back("/I/" + file);
    const char *page_path = keep[keep.size() - 2].c_str();
    const char *file_path = keep.back().c_str();
    return {
        {"/", ""},           {"/", "format=json"},       {"/", "start=1"},
        {"/wiki/", ""},      {page_path, ""},            {page_path, "format=json"},
        {"/wiki/Nope", ""},  {"/wiki/Nope", "format=json"}, {"/search", "q="},
        {"/search", "q=o"},  {"/search", "q=o&format=json"}, {"/search", "q=&start=1"},
        {"/random", ""},     {file_path, ""},            {"/nowhere", ""},
    };
}

struct Source {
    const char *name;
    std::string content;
    std::string page;
    std::string file;
};

std::vector<Source> sources() {
    MountFixture &f = fixture();
    return {
        {"archive", f.legacy, "Home", "logo.png"},
        {"site", f.site, "guide", "s.css"}, /* "guide": a folder, redirected to "guide/" */
        {"site page", f.site, "guide/", "s.css"},
        {"notes", f.notes, "first", "pic.png"},
    };
}

bool is_outside(const std::string &address, const std::string &mount) {
    if (address.rfind("//", 0) == 0) return true; /* another host */
    if (address.empty() || address[0] != '/') return false; /* relative, fragment or scheme */
    return address.rfind(mount + "/", 0) != 0;
}

TEST(Mount, NothingTheEngineWritesLeadsOutsideThePrefix) {
    const std::string mount = "/offline";
    size_t checked = 0;
    for (const Source &s : sources()) {
        for (const Route &r : routes_for(s.page, s.file)) {
            SCOPED_TRACE(std::string(s.name) + " " + r.path + "?" + r.query);
            const std::string text = answer(s.content, mount, r.path, r.query);
            for (const std::string &list : addresses(text)) {
                /* A routes list holds several quoted addresses. */
                std::vector<std::string> each = {list};
                if (list.find('"') != std::string::npos) {
                    each.clear();
                    static const std::regex kQuoted("\"([^\"]*)\"");
                    for (std::sregex_iterator it(list.begin(), list.end(), kQuoted), end; it != end;
                         ++it)
                        each.push_back((*it)[1]);
                }
                for (const std::string &a : each) {
                    EXPECT_FALSE(is_outside(a, mount)) << a;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 200u) << "the answers carried the links they should";
}

/* Which SCRIPT_NAME is a prefix: the one the address asked for begins with, followed there by
** PATH_INFO. A server that sends the whole path as SCRIPT_NAME too, or names the program's file
** there although the address does not hold it, serves at the root. */
TEST(Mount, TheAddressAskedForDecidesWhetherScriptNameIsAPrefix) {
    MountFixture &f = fixture();
    const struct {
        const char *script_name;
        const char *uri; /* "": script name, path and query; "-": none given */
        const char *link;
    } cases[] = {
        {"", "", "href=\"/wiki/Other\""},
        {"/offline", "", "href=\"/offline/wiki/Other\""},
        {"/offline/", "/offline/wiki/Home", "href=\"/offline/wiki/Other\""},
        {"/offline", "-", "href=\"/offline/wiki/Other\""},
        {"/offline", "/offline/wiki/H%6Fme?x=1", "href=\"/offline/wiki/Other\""},
        {"/wiki/Home", "/wiki/Home", "href=\"/wiki/Other\""},
        {"/wiki.cgi", "/wiki/Home", "href=\"/wiki/Other\""},
        {"/offline", "/offline/wiki/Homer", "href=\"/wiki/Other\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.script_name) + " " + c.uri);
        const std::string page = answer(f.legacy, c.script_name, "/wiki/Home", "", c.uri);
        EXPECT_NE(std::string::npos, page.find(c.link)) << page.substr(0, 400);
        EXPECT_EQ(std::string::npos, page.find("/wiki/Home/wiki/"));
    }
}

} // namespace
