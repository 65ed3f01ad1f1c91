/*
** bench_vault.cpp — micro-benchmarks of a vault of 10,000 notes in 1,000 folders with 100,000
** wiki links (the layout of bench/tools/make_vault.py): building its index from nothing, opening
** it from the cache file, checking a kept index, rendering one note with its links resolved, and
** a search over names, aliases and text; what a program that stays running does instead: the
** index kept under a watch of the vault's folders, the table of words it keeps for searches, and
** searches with that table.
**
** Not for: correctness (the tests own that). The vault is written once per run under $TMPDIR.
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "notes/vault_cache.h"
#include "notes/vault_index.h"
#include "notes/vault_query.h"
#include "notes/vault_render.h"
#include "notes/vault_watch.h"
#include "platform/platform.h"

namespace {

// Times the vault's index and the work built on it, over one generated vault that every benchmark
// here shares. vault_root writes that vault on first use and returns its path. The benchmarks then
// either open the index through vault_index_open, after setting vault_keep_index, or build their
// own for rendering and searching. Preparatory opens and builds stand before the timed loop, so
// they stay out of the figures.
constexpr int kNotes = 10000;
constexpr int kFolders = 1000;
constexpr int kLinksPerNote = 10;
// vault_root picks from this list with a literal 12, so adding or removing a word means changing
// that number too.
const char *const kWords[] = {"quiet", "harbor", "amber", "signal", "meadow", "copper", "lantern",
                              "river", "orbit", "willow", "garnet", "summit"};

// Gives the path below the vault root without .md, the form vault_find_note is called with. Fifty
// folders make an area: note 1234 falls in folder 234, area 234 / 50 = 4, hence Area 04/Folder
// 234/Note 01234.
std::string note_path(int k) {
    char buf[96];
    int f = k % kFolders;
    snprintf(buf, sizeof buf, "Area %02d/Folder %03d/Note %05d", f / 50, f, k);
    return buf;
}

const std::string &vault_root() {
    static std::string root = [] {
        const char *tmp = getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/wiki-micro-vault-10k";
        std::filesystem::path done = dir + "/.written";
        // The marker is written after the last note, so an interrupted run's vault is written
        // again and a finished one is reused, by later runs too. Changed constants or text take
        // effect only once the folder is deleted.
        if (std::filesystem::exists(done)) return dir;
        std::mt19937 rng(1);
        for (int k = 0; k < kNotes; k++) {
            std::filesystem::path p = dir + "/" + note_path(k) + ".md";
            std::filesystem::create_directories(p.parent_path());
            std::ofstream out(p);
            out << "---\ntitle: Note " << k << "\naliases: [N" << k << "]\ntags: [bench]\n---\n# Note " << k << "\n\n";
            for (int i = 0; i < kLinksPerNote; i++) {
                for (int w = 0; w < 12; w++) out << kWords[rng() % 12] << ' ';
                char target[16];
                snprintf(target, sizeof target, "%05d", static_cast<int>(rng() % kNotes));
                // Five digits match the file names, so every link has a target. Links 0, 3, 6 and
                // 9 also name the Section heading that each note ends with.
                out << "[[Note " << target << (i % 3 == 0 ? "#Section|section" : "") << "]] #tag" << i << ".\n\n";
            }
            out << "> [!note] Remember\n> the harbor.\n\n## Section\n\nText.\n";
        }
        std::ofstream(done) << "ok\n";
        return dir;
    }();
    return root;
}

void BM_VaultIndexBuild(benchmark::State &state) {
    const std::string &root = vault_root();
    for (auto _ : state) {
        vault_index vi;
        benchmark::DoNotOptimize(vault_index_build(root.c_str(), &vi));
    }
}
BENCHMARK(BM_VaultIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_VaultIndexOpenFromCacheFile(benchmark::State &state) {
    const std::string &root = vault_root();
    // Keeping is off so that the timed opens use the cache file, not an index held in memory.
    vault_keep_index(0);
    vault_index_open(root.c_str()); /* writes the cache file */
    for (auto _ : state) benchmark::DoNotOptimize(vault_index_open(root.c_str()));
}
BENCHMARK(BM_VaultIndexOpenFromCacheFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VaultIndexCheckKept(benchmark::State &state) {
    const std::string &root = vault_root();
    vault_keep_index(1);
    vault_index_open(root.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(vault_index_open(root.c_str()));
    vault_keep_index(0);
}
BENCHMARK(BM_VaultIndexCheckKept)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VaultRenderNote(benchmark::State &state) {
    vault_index vi;
    vault_index_build(vault_root().c_str(), &vi);
    uint32_t note = vault_find_note(vi, note_path(1234));
    vault_routes routes;
    for (auto _ : state) {
        vault_page page;
        benchmark::DoNotOptimize(vault_render_page(vi, note, routes, &page));
    }
}
BENCHMARK(BM_VaultRenderNote)->Unit(benchmark::kMicrosecond);

void BM_VaultSearchOneWord(benchmark::State &state) {
    vault_index vi;
    vault_index_build(vault_root().c_str(), &vi);
    // Each note holds 120 words drawn from twelve, so the chance of one lacking "lantern" is
    // (11/12)^120, about 0.00003: nearly every note matches.
    for (auto _ : state) benchmark::DoNotOptimize(vault_search(vi, "lantern"));
}
BENCHMARK(BM_VaultSearchOneWord)->Unit(benchmark::kMillisecond);

void BM_VaultWatchedIndexKept(benchmark::State &state) {
    const std::string &root = vault_root();
    vault_keep_index(1);
    vault_watch_index(1);
    vault_watched_index(root.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(vault_watched_index(root.c_str()));
    vault_watch_index(0);
    vault_keep_index(0);
}
BENCHMARK(BM_VaultWatchedIndexKept)->Unit(benchmark::kMicrosecond);

void BM_VaultWordsBuild(benchmark::State &state) {
    vault_index vi;
    vault_index_build(vault_root().c_str(), &vi);
    for (auto _ : state) {
        vault_words words;
        vault_words_build(vi, &words);
        benchmark::DoNotOptimize(words.starts.size());
    }
}
BENCHMARK(BM_VaultWordsBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

/* A search of query over names, aliases and text, with the table of words a search server keeps
** or reading every note's words. */
void BM_VaultSearch(benchmark::State &state, const char *query, bool with_table) {
    vault_index vi;
    vault_index_build(vault_root().c_str(), &vi);
    vault_words words;
    vault_words_build(vi, &words);
    for (auto _ : state) benchmark::DoNotOptimize(vault_search(vi, query, with_table ? &words : nullptr));
}
BENCHMARK_CAPTURE(BM_VaultSearch, word_in_many_notes, "lantern", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VaultSearch, word_in_many_notes_table, "lantern", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VaultSearch, name_and_number, "Note 05000", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VaultSearch, name_and_number_table, "Note 05000", true)->Unit(benchmark::kMicrosecond);

} // namespace
