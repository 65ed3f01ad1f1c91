/*
** bench_archive.cpp — micro-benchmarks of the archive reader's hot paths, through its public
** functions: one entry read, a URL lookup that bisects, one that falls back on the
** case-insensitive scan, a title lookup, blob extraction from a cached cluster, a cold article
** read (cluster decompression included), prefix search and the fruitless search's full scan.
**
** Each benchmark opens the fixture archive once and keeps it open, so open/close costs appear
** only in BM_OpenClose. Not for: whole requests (bench/run_bench.py measures those).
*/
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "archive/zim_reader.h"
#include "micro_fixture.h"
#include "tools/zim_writer.h"

namespace {

/* An open fixture archive for the length of one benchmark. */
struct open_archive {
    zim_archive *zim;
    explicit open_archive(char layout) : zim(zim_open(micro::archive_path(layout).c_str())) {
        if (!zim) std::abort();
    }
    ~open_archive() { zim_close(zim); }
};

char layout_of(const benchmark::State &state) { return state.range(0) ? 'C' : 'A'; }

/* A deterministic walk over article numbers that defeats any locality between iterations. */
uint64_t next_article(uint64_t *seed) {
    *seed = *seed * 6364136223846793005ull + 1442695040888963407ull;
    return (*seed >> 33) % micro::article_count();
}

void BM_OpenClose(benchmark::State &state) {
    const std::string &path = micro::archive_path('A');
    for (auto _ : state) {
        zim_archive *zim = zim_open(path.c_str());
        benchmark::DoNotOptimize(zim);
        zim_close(zim);
    }
}
BENCHMARK(BM_OpenClose);

void BM_ReadEntryByIndex(benchmark::State &state) {
    open_archive a('A');
    uint32_t count = zim_article_count(a.zim);
    uint64_t seed = 1;
    zim_entry entry;
    for (auto _ : state) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        benchmark::DoNotOptimize(zim_read_entry_by_index(a.zim, static_cast<uint32_t>((seed >> 33) % count), &entry));
    }
}
BENCHMARK(BM_ReadEntryByIndex);

/* A hit: about log2(entries) entry reads. */
void BM_FindByUrlHit(benchmark::State &state) {
    open_archive a(layout_of(state));
    uint64_t seed = 7;
    zim_entry entry;
    for (auto _ : state) {
        std::string url = zw::synthetic_url(next_article(&seed));
        if (zim_find_by_url(a.zim, layout_of(state), url.c_str(), &entry) != 0) state.SkipWithError("miss");
    }
}
BENCHMARK(BM_FindByUrlHit)->Arg(0)->Arg(1);

/* A miss: the bisection, then the case-insensitive scan of the first 10,000 entries. */
void BM_FindByUrlMiss(benchmark::State &state) {
    open_archive a(layout_of(state));
    zim_entry entry;
    for (auto _ : state)
        benchmark::DoNotOptimize(zim_find_by_url(a.zim, layout_of(state), "No_Such_Article", &entry));
}
BENCHMARK(BM_FindByUrlMiss)->Arg(0)->Arg(1);

void BM_FindByTitle(benchmark::State &state) {
    open_archive a('A');
    uint64_t seed = 11;
    zim_entry entry;
    for (auto _ : state) {
        std::string title = zw::synthetic_title(next_article(&seed));
        if (zim_find_by_title(a.zim, title.c_str(), &entry) != 0) state.SkipWithError("miss");
    }
}
BENCHMARK(BM_FindByTitle);

/* Blob extraction from a cluster the cache already holds: no file access, no decompression. */
void BM_ReadBlobCached(benchmark::State &state) {
    open_archive a('A');
    zim_entry entry;
    if (zim_find_by_url(a.zim, 'A', zw::synthetic_url(micro::article_count() / 2).c_str(), &entry) != 0)
        std::abort();
    unsigned char *data = nullptr;
    size_t len = 0;
    if (zim_read_blob(a.zim, entry.cluster_number, entry.blob_number, &data, &len) != 0) std::abort();
    free(data);
    for (auto _ : state) {
        zim_read_blob(a.zim, entry.cluster_number, entry.blob_number, &data, &len);
        free(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_ReadBlobCached);

/* What one article request costs the reader: open, lookup, decompress one 1 MiB cluster, rewrite. */
void BM_ReadArticleCold(benchmark::State &state) {
    const std::string &path = micro::archive_path(layout_of(state));
    std::string url = zw::synthetic_url(micro::article_count() / 2);
    for (auto _ : state) {
        zim_archive *zim = zim_open(path.c_str());
        char *html = nullptr;
        size_t len = 0;
        char title[256];
        if (zim_read_article_html(zim, url.c_str(), &html, &len, title, sizeof title) != 0)
            state.SkipWithError("miss");
        free(html);
        zim_close(zim);
    }
}
BENCHMARK(BM_ReadArticleCold)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SearchPrefix(benchmark::State &state) {
    open_archive a(layout_of(state));
    search_result results[50];
    for (auto _ : state) benchmark::DoNotOptimize(zim_search(a.zim, "Golden_River_1", results, 50));
}
BENCHMARK(BM_SearchPrefix)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

/* Nothing matches: both bisections, the capitalised retry, then the case-insensitive scan. */
void BM_SearchNoHit(benchmark::State &state) {
    open_archive a(layout_of(state));
    search_result results[50];
    for (auto _ : state) benchmark::DoNotOptimize(zim_search(a.zim, "zzz_no_such_title", results, 50));
}
BENCHMARK(BM_SearchNoHit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RandomArticle(benchmark::State &state) {
    open_archive a(layout_of(state));
    char url[256], title[256];
    for (auto _ : state) benchmark::DoNotOptimize(zim_get_random_article(a.zim, url, sizeof url, title, sizeof title));
}
BENCHMARK(BM_RandomArticle)->Arg(0)->Arg(1);

} // namespace
