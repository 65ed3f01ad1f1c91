/*
** micro_fixture.h — the shared fixture of the micro-benchmarks: one synthetic archive written once
** per run into a temporary directory (removed at exit), and a sample article and note.
**
** The archive holds WIKI_MICRO_ARTICLES articles (default 100,000: enough that a failed lookup
** pays the whole 10,000-entry fallback and a fruitless search most of its 200,000-entry scan).
** Not for correctness checks: the tests own those.
*/
#ifndef WIKI_BENCH_MICRO_FIXTURE_H
#define WIKI_BENCH_MICRO_FIXTURE_H

#include <cstdint>
#include <string>

namespace micro {

/* Path of the layout-A (or layout-C) archive, written on first use; aborts when it cannot be. */
const std::string &archive_path(char layout);

/* Number of articles in the fixture archives. */
uint64_t article_count();

/* A typical article body of the synthetic archive before link rewriting (about 1 KB). */
std::string sample_article_html();

/* A note of the given size: headings, lists, tables, code, links, emphasis. */
std::string sample_note(size_t bytes);

/* A folder of WIKI_MICRO_NOTES notes (default 10,000, as in scripts/bench.sh) in the temporary
** directory, written on first use; aborts when it cannot be. */
const std::string &notes_path();

} // namespace micro

#endif
