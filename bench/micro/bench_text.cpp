/*
** bench_text.cpp — micro-benchmarks of the text work every page does: article link rewriting,
** Markdown rendering, full-text search of a notes folder, HTML and JSON escaping,
** percent-decoding.
**
** Escaping writes to a null stream so that the stream's own cost stays small and constant.
** Not for: correctness (the tests own that).
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/zim_reader.h"
#include "micro_fixture.h"
#include "notes/markdown.h"
#include "web/wk_cgi.h"

namespace {

/* A stream that discards what it is given. */
struct null_stream {
    FILE *f = std::fopen("/dev/null", "wb");
    ~null_stream() {
        if (f) std::fclose(f);
    }
};

/* The synthetic article, repeated to the requested size. */
std::string article_of_size(size_t bytes) {
    std::string one = micro::sample_article_html(), html;
    while (html.size() < bytes) html += one;
    return html;
}

void BM_RewriteLinks(benchmark::State &state) {
    std::string html = article_of_size(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        size_t out_len = 0;
        char *out = zim_rewrite_wiki_links(html.data(), html.size(), &out_len);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_RewriteLinks)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_MarkdownToHtml(benchmark::State &state) {
    std::string note = micro::sample_note(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char *html = markdown_to_html(note.data(), note.size());
        benchmark::DoNotOptimize(html);
        free(html);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_MarkdownToHtml)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20);

/* One page of a one-word full-text search over the notes folder, the word cache warm (the first,
** untimed call writes it). */
void BM_NotesSearchOneWord(benchmark::State &state) {
    const std::string &root = micro::notes_path();
    search_result hits[50];
    int total = 0;
    notes_search_page(root.c_str(), "quiet", 0, hits, 50, &total);
    for (auto _ : state) {
        int n = notes_search_page(root.c_str(), "quiet", 0, hits, 50, &total);
        benchmark::DoNotOptimize(n);
    }
    state.counters["hits"] = total;
}
BENCHMARK(BM_NotesSearchOneWord)->Unit(benchmark::kMillisecond);

void BM_HtmlEscapeStream(benchmark::State &state) {
    null_stream out;
    std::string text = micro::sample_note(static_cast<size_t>(state.range(0)));
    for (auto _ : state) html_escape_f(out.f, text.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HtmlEscapeStream)->Arg(256)->Arg(64 << 10);

void BM_JsonEscapeStream(benchmark::State &state) {
    null_stream out;
    std::string text = article_of_size(static_cast<size_t>(state.range(0)));
    for (auto _ : state) json_escape_f(out.f, text.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonEscapeStream)->Arg(256)->Arg(64 << 10);

void BM_HtmlEscapeDup(benchmark::State &state) {
    std::string text = micro::sample_note(256);
    for (auto _ : state) {
        char *copy = html_escape_dup(text.c_str());
        benchmark::DoNotOptimize(copy);
        free(copy);
    }
}
BENCHMARK(BM_HtmlEscapeDup);

void BM_UrlDecode(benchmark::State &state) {
    const char *query = "Golden%20River%2012%3A%20the%20old+road%20%26%20the%20mill";
    char out[256];
    for (auto _ : state) {
        url_decode(query, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_UrlDecode);

} // namespace

BENCHMARK_MAIN();
