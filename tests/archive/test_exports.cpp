/*
** test_exports.cpp — the shared library's export table: exactly the fifteen zim_ functions, and
** nothing else, are defined global symbols of libbrindlex-wiki-engine.so; and what a program that
** loads the library gets from its search.
*/
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "archive/zim_reader.h"
#include "tests/support/test_support.h"

namespace {

const std::set<std::string> k_exports = {
    "zim_open",           "zim_close",          "zim_last_error",
    "zim_article_count",  "zim_cluster_count",  "zim_get_main_page_index",
    "zim_get_mimetype",   "zim_read_entry_by_index", "zim_find_by_url",
    "zim_find_by_title",  "zim_read_blob",      "zim_read_article_html",
    "zim_read_image",     "zim_search",         "zim_get_random_article",
};

/* Defined symbols of the dynamic symbol table with their nm type letter (upper case: global). */
struct DynamicSymbol {
    std::string name;
    char type;
};

bool read_dynamic_symbols(const std::string &library, std::vector<DynamicSymbol> *out,
                          std::string *error) {
    const std::string command = "nm -D --defined-only '" + library + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *error = "cannot run nm";
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = pclose(pipe);
    if (status != 0) {
        *error = "nm failed: " + text;
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        /* "<address> <type> <name>", where the address may be blank for absolute symbols. */
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        DynamicSymbol symbol;
        if (!c.empty() && b.size() == 1) {
            symbol.type = b[0];
            symbol.name = c;
        } else if (c.empty() && a.size() == 1 && !b.empty()) {
            symbol.type = a[0];
            symbol.name = b;
        } else {
            *error = "unexpected nm line: " + line;
            return false;
        }
        /* nm appends the version ("@@VERS") of versioned symbols; the name is what counts. */
        symbol.name = symbol.name.substr(0, symbol.name.find('@'));
        out->push_back(symbol);
    }
    return true;
}

TEST(Exports, SharedLibraryExportsExactlyTheFifteenArchiveFunctions) {
    const std::string library = wt::build_dir() + "/libbrindlex-wiki-engine.so";
    ASSERT_TRUE(std::ifstream(library).good())
        << library << " is missing: build the brindlex-wiki-engine target first";
    std::vector<DynamicSymbol> symbols;
    std::string error;
    ASSERT_TRUE(read_dynamic_symbols(library, &symbols, &error)) << error;

    std::set<std::string> global_functions;
    for (const DynamicSymbol &s : symbols) {
        const bool global = s.type >= 'A' && s.type <= 'Z';
        /* Everything exported must be one of the fifteen, and a function (text). */
        EXPECT_TRUE(global && s.type == 'T' && k_exports.count(s.name))
            << "unexpected dynamic symbol " << s.type << " " << s.name;
        if (global && s.type == 'T') global_functions.insert(s.name);
    }
    EXPECT_EQ(global_functions, k_exports);
}

TEST(Exports, LoadedLibrarySearchGivesLinksAndSentences) {
    // A program that links the engine displays the record as it comes: it must hold the link and
    // the sentence, not the bare entry name the server builds its own links from.
    const std::string library = wt::build_dir() + "/libbrindlex-wiki-engine.so";
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using open_fn = zim_archive *(*)(const char *);
    using close_fn = void (*)(zim_archive *);
    using search_fn = int (*)(zim_archive *, const char *, search_result *, int);
    auto do_open = reinterpret_cast<open_fn>(dlsym(handle, "zim_open"));
    auto do_close = reinterpret_cast<close_fn>(dlsym(handle, "zim_close"));
    auto do_search = reinterpret_cast<search_fn>(dlsym(handle, "zim_search"));
    ASSERT_TRUE(do_open && do_close && do_search);

    wt::TempDir dir;
    const std::string path = wt::build_archive(
        dir.file("export.zim"), {wt::article('A', "Albert_Einstein", "Albert Einstein", "<p>E</p>"),
                                 wt::article('C', "Alb/Sub page", "Alb sub", "<p>S</p>")});
    zim_archive *archive = do_open(path.c_str());
    ASSERT_NE(archive, nullptr);
    const struct {
        const char *query;
        const char *url;
        const char *snippet;
    } cases[] = {
        {"Albert", "/wiki/Albert_Einstein", "Wikipedia article for Albert Einstein"},
        {"Alb/", "/wiki/Alb/Sub page", "Wikipedia article for Alb sub"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        search_result results[4];
        ASSERT_EQ(do_search(archive, c.query, results, 4), 1);
        EXPECT_STREQ(results[0].url, c.url);
        EXPECT_STREQ(results[0].snippet, c.snippet);
    }
    do_close(archive);
    dlclose(handle);
}

} // namespace
