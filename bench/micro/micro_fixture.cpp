/*
** micro_fixture.cpp — writes the micro-benchmarks' archives and sample texts (see the header).
*/
#include "micro_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <system_error>

#include "tools/zim_writer.h"

namespace micro {

namespace {

// Supplies the benchmarks with archives, a notes folder and sample texts, generated when first
// asked for. Everything on disk goes into one scratch folder that lives as long as the process,
// and function-local statics remember each path, so the writing happens once and later calls cost
// a lookup. Two environment variables set the sizes and are read once, at first use. A fixture
// that cannot be written ends the program, since no figure would mean anything without it.
constexpr uint64_t kDefaultArticles = 100000;
constexpr uint64_t kDefaultNotes = 10000;
/* The words the notes are made of, as in the benchmark's notes folder (bench/run_bench.py). */
constexpr const char *kNoteWords[] = {"harbor", "lantern", "river",  "meadow", "forest", "bridge",
                                     "castle", "valley",  "garden", "island", "canyon", "orchard",
                                     "tower",  "market",  "chapel", "lake"};

// Owns a folder with a random number in its name, so that runs side by side do not share files.
// The destructor passes an error_code because a failed removal must not throw during exit;
// std::abort skips the destructor and leaves the folder behind.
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

// Created at the first call and removed at normal exit, so paths below it must not be used by code
// that runs after static destruction.
scratch_dir &scratch() {
    static scratch_dir dir;
    return dir;
}

} // namespace

uint64_t article_count() {
    static const uint64_t count = [] {
        const char *v = std::getenv("WIKI_MICRO_ARTICLES");
        // Unset, zero and text without a leading number all give 0, which selects the default.
        uint64_t n = v ? std::strtoull(v, nullptr, 10) : 0;
        return n ? n : kDefaultArticles;
    }();
    return count;
}

const std::string &archive_path(char layout) {
    // Keyed by layout letter. The returned references stay valid when another layout is added,
    // because a std::map does not move its elements.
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

// Holds three ../A/ links and one ../I/ image, so that link rewriting has something to find in
// every copy of the page.
std::string sample_article_html() {
    return "<html><head><title>Golden River 12</title></head><body>\n<h1>Golden River 12</h1>\n"
           "<p>Golden River 12 is a Misty Castle first recorded in the year 1530. Travellers often "
           "compare it with <a href=\"../A/Hidden_River_12\">Hidden River 12</a> and "
           "<a href=\"../A/Ivory_Bridge_3\">Ivory Bridge 3</a>.</p>\n"
           "<p><img src=\"../I/figure_4.png\" alt=\"Figure 4\"></p>\n"
           "<p>Its masons trade with the brewers of <a href=\"../A/Quiet_Lake_200\">Quiet Lake "
           "200</a>, and the old road between them is said to be 17 miles long.</p>\n</body></html>\n";
}

// Repeats a block of mixed Markdown until it reaches the size, then cuts to exactly that many
// bytes. The cut may fall inside a construct, and 256 bytes hold only the start of one block; the
// text is ASCII, so no character is split.
std::string sample_note(size_t bytes) {
    static const char kBlock[] =
        "# Trip notes\n\nSome **strong** words and `inline code` with a [link](/wiki/Other_note).\n\n"
        "- first item with **bold**\n- second item with `code`\n- third [item](/wiki/Third)\n\n"
        "```\nfenced <code> & more\n```\n\n## Section\n\nA paragraph that runs on for a while "
        "and mentions <html> characters & ampersands that must be escaped,\nwrapped over a "
        "second line with *emphasis* and ~~struck~~ words.\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n"
        "> quoted [note](other.md#part)\n\n";
    std::string note;
    while (note.size() < bytes) note += kBlock;
    note.resize(bytes);
    return note;
}

const std::string &notes_path() {
    static const std::string path = [] {
        const char *v = std::getenv("WIKI_MICRO_NOTES");
        uint64_t n = v ? std::strtoull(v, nullptr, 10) : 0;
        if (!n) n = kDefaultNotes;
        std::filesystem::path dir = scratch().path / "notes";
        std::filesystem::create_directories(dir);
        for (uint64_t k = 0; k < n; k++) {
            // The first word changes with every note and the second every sixteen: note 37 gets
            // bridge (37 % 16 = 5) and river (37 / 16 = 2). The text below also puts "quiet" in
            // every note, the word the notes search benchmark looks for.
            const char *a = kNoteWords[k % 16], *b = kNoteWords[(k / 16) % 16];
            char name[64];
            std::snprintf(name, sizeof name, "Note %05llu %s.md", static_cast<unsigned long long>(k), a);
            std::ofstream f(dir / name);
            for (int part = 0; part < 3; part++)
                f << "# Note " << k << "\n\nNotes about the **" << a << "** near the " << b
                  << ", written on day " << k % 365 << ".\n\n- walked from the `" << a
                  << "` to the " << b << "\n\n```\nroute " << k << "\n```\n\nThe " << a
                  << " was quiet; the " << b << " was not.\n";
            // A failed open leaves the stream in a failed state through the writes, so one check
            // here catches both.
            if (!f) {
                std::fprintf(stderr, "micro: cannot write the notes folder %s\n", dir.c_str());
                std::abort();
            }
        }
        /* Dated an hour back, as a folder of notes written earlier is: the word index trusts only
        ** times older than the moment it records them, so fresh files would be read on every
        ** search until they are a few seconds old. */
        const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto &e : std::filesystem::directory_iterator(dir))
            std::filesystem::last_write_time(e.path(), earlier);
        // Creating the files set the folder's own time to now, so it is dated back only after the
        // last one exists.
        std::filesystem::last_write_time(dir, earlier);
        return dir.string();
    }();
    return path;
}

} // namespace micro
