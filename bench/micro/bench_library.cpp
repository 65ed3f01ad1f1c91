/*
** bench_library.cpp — what the library home pays for its cards: a scan of a folder of 100
** archives that reads every card from its archive (what a process that answers one request does),
** against one that finds every card kept from an earlier scan (a persistent program), and one
** that loads the cards from the user's cache file first (a process per request).
**
** Each archive holds 200 pages of about 2 KB and its metadata in the same compressed cluster, so
** reading a card decompresses that cluster, as it does for archives whose writer mixes them.
*/
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/library.h"
#include "platform/platform.h"
#include "tools/zim_writer.h"

namespace {

constexpr int kBooks = 100;
constexpr int kPagesPerBook = 200;

/* A content entry of the writer. */
zw::Item entry(char ns, const std::string &url, const std::string &title, const std::string &mime,
               const std::string &content) {
    zw::Item item;
    item.ns = ns;
    item.url = url;
    item.title = title;
    item.mime = mime;
    item.content = content;
    return item;
}

/* The folder of kBooks archives, written on first use into a temporary folder. */
const std::string &library_folder() {
    static const std::string folder = [] {
        char tmpl[] = "/tmp/wiki-bench-library.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        const std::string dir = tmpl;
        const std::string body(2000, 'x');
        for (int b = 0; b < kBooks; ++b) {
            std::vector<zw::Item> items;
            for (int p = 0; p < kPagesPerBook; ++p)
                items.push_back(entry('C', "page" + std::to_string(p) + ".html", "Page " + std::to_string(p),
                                      "text/html", "<p>" + std::to_string(b * p) + body + "</p>"));
            for (const char *field : {"Title", "Description", "Creator"})
                items.push_back(entry('M', field, "", "text/plain", std::string(field) + " of book " + std::to_string(b)));
            items.push_back(entry('M', "Language", "", "text/plain", "eng"));
            items.push_back(entry('M', "Date", "", "text/plain", "2025-01-01"));
            items.push_back(entry('M', "Illustration_48x48@1", "", "image/png", zw::solid_png(48, 48, 1, 2, 3)));
            std::string error;
            if (!zw::write_archive(dir + "/book" + std::to_string(b) + ".zim", items, zw::Options(), &error))
                std::abort();
        }
        return dir;
    }();
    return folder;
}

void BM_LibraryScanReadingEveryCard(benchmark::State &state) {
    const std::string &dir = library_folder();
    for (auto _ : state) benchmark::DoNotOptimize(library_scan(dir.c_str(), nullptr));
}
BENCHMARK(BM_LibraryScanReadingEveryCard)->Unit(benchmark::kMillisecond);

void BM_LibraryScanWithKeptCards(benchmark::State &state) {
    const std::string &dir = library_folder();
    library_cards cards;
    library_scan(dir.c_str(), &cards);
    for (auto _ : state) benchmark::DoNotOptimize(library_scan(dir.c_str(), &cards));
}
BENCHMARK(BM_LibraryScanWithKeptCards)->Unit(benchmark::kMillisecond);

/* What a CGI process pays: the cards loaded from the user's cache file, then the scan. */
void BM_LibraryScanWithCardsFromTheCacheFile(benchmark::State &state) {
    const std::string &dir = library_folder();
    {
        library_cards cards;
        library_scan(dir.c_str(), &cards);
        library_cards_save(dir.c_str(), &cards);
    }
    for (auto _ : state) {
        library_cards cards;
        library_cards_load(dir.c_str(), &cards);
        benchmark::DoNotOptimize(library_scan(dir.c_str(), &cards));
    }
}
BENCHMARK(BM_LibraryScanWithCardsFromTheCacheFile)->Unit(benchmark::kMillisecond);

} // namespace
