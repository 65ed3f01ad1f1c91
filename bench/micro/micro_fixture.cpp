/*
** micro_fixture.cpp — writes the micro-benchmarks' archives and sample texts (see the header).
*/
#include "micro_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <system_error>

#include "tools/zim_writer.h"

namespace micro {

namespace {

constexpr uint64_t kDefaultArticles = 100000;

struct scratch_dir {
    std::filesystem::path path;
    scratch_dir() {
        path = std::filesystem::temp_directory_path() /
               ("wiki-micro-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

scratch_dir &scratch() {
    static scratch_dir dir;
    return dir;
}

} // namespace

uint64_t article_count() {
    static const uint64_t count = [] {
        const char *v = std::getenv("WIKI_MICRO_ARTICLES");
        uint64_t n = v ? std::strtoull(v, nullptr, 10) : 0;
        return n ? n : kDefaultArticles;
    }();
    return count;
}

const std::string &archive_path(char layout) {
    static std::map<char, std::string> written;
    auto it = written.find(layout);
    if (it != written.end()) return it->second;
    std::string path = (scratch().path / (std::string("synthetic-") + layout + ".zim")).string();
    std::string error;
    if (!zw::write_synthetic(path, article_count(), layout, zw::Options{}, &error)) {
        std::fprintf(stderr, "micro: cannot write %s: %s\n", path.c_str(), error.c_str());
        std::abort();
    }
    return written.emplace(layout, path).first->second;
}

std::string sample_article_html() {
    return "<html><head><title>Golden River 12</title></head><body>\n<h1>Golden River 12</h1>\n"
           "<p>Golden River 12 is a Misty Castle first recorded in the year 1530. Travellers often "
           "compare it with <a href=\"../A/Hidden_River_12\">Hidden River 12</a> and "
           "<a href=\"../A/Ivory_Bridge_3\">Ivory Bridge 3</a>.</p>\n"
           "<p><img src=\"../I/figure_4.png\" alt=\"Figure 4\"></p>\n"
           "<p>Its masons trade with the brewers of <a href=\"../A/Quiet_Lake_200\">Quiet Lake "
           "200</a>, and the old road between them is said to be 17 miles long.</p>\n</body></html>\n";
}

std::string sample_note(size_t bytes) {
    static const char kBlock[] =
        "# Trip notes\n\nSome **strong** words and `inline code` with a [link](/wiki/Other_note).\n\n"
        "- first item with **bold**\n- second item with `code`\n- third [item](/wiki/Third)\n\n"
        "```\nfenced <code> & more\n```\n\n## Section\n\nA paragraph that runs on for a while "
        "and mentions <html> characters & ampersands that must be escaped.\n\n";
    std::string note;
    while (note.size() < bytes) note += kBlock;
    note.resize(bytes);
    return note;
}

} // namespace micro
