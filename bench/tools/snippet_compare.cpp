/*
** snippet_compare.cpp — the snippets of our own cutter beside the search library's highlighter
** over the hits of real queries (bench/README.md, "Snippets cut by our own cutter"): for each
** hit's stored abstract, whether both mark the same words, how much of the same text both
** windows show, and what each costs.
**
** Usage: bench_snippet_compare QUERIES.txt ARCHIVE.zim... [-v]   (one query a line)
*/
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/fulltext_snippet.h"
#include "archive/fulltext_layout.h"
#include "archive/zim_fulltext.h"
#include "archive/zim_reader.h"

namespace {

namespace fl = fulltext_layout;

/* The marked words of a snippet, lowered. */
std::multiset<std::string> marked(const std::string &s) {
    std::multiset<std::string> out;
    // The search resumes at the closing tag, which cannot match "<b>" itself, so each pair is
    // taken once. An opening mark without its closing one ends the loop and is left out.
    for (size_t at = s.find("<b>"); at != std::string::npos; at = s.find("<b>", at)) {
        const size_t end = s.find("</b>", at);
        if (end == std::string::npos) break;
        out.insert(Xapian::Unicode::tolower(s.substr(at + 3, end - at - 3)));
        at = end;
    }
    return out;
}

/* The text a snippet shows, unescaped, marks and "..." left out. */
std::string shown(const std::string &s) {
    std::string plain;
    static const std::pair<const char *, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    // Near the end of s, compare looks at fewer bytes and simply fails to match, so no test reads
    // past the string.
    for (size_t at = 0; at < s.size();) {
        if (s.compare(at, 3, "<b>") == 0) { at += 3; continue; }
        if (s.compare(at, 4, "</b>") == 0) { at += 4; continue; }
        if (s.compare(at, 3, "...") == 0) { at += 3; continue; }
        bool entity = false;
        for (const auto &e : entities)
            if (s.compare(at, strlen(e.first), e.first) == 0) {
                plain += e.second;
                // Stepping over the whole entity means its decoded character is never looked at
                // again: "&amp;lt;" becomes "&lt;", not "<".
                at += strlen(e.first);
                entity = true;
                break;
            }
        // A byte that starts no mark and no entity is copied as it is, so a lone "&" stays and
        // UTF-8 sequences pass through whole.
        if (!entity) plain += s[at++];
    }
    return plain;
}

/* Bytes both shown texts share as a share of the bytes either shows (1: the same window). */
double overlap(const std::string &text, const std::string &a, const std::string &b) {
    // The shown texts can be located only because shown() has undone the escaping; text is the raw
    // abstract.
    const size_t pa = text.find(a), pb = text.find(b);
    if (pa == std::string::npos || pb == std::string::npos) return a == b ? 1 : 0;
    // Windows at 0 to 100 and 50 to 150 share 50 bytes of a span of 150, giving 0.33. Windows that
    // do not touch have hi below lo, and the test on the next line keeps the unsigned subtraction
    // from wrapping.
    const size_t lo = std::max(pa, pb), hi = std::min(pa + a.size(), pb + b.size());
    const size_t both = hi > lo ? hi - lo : 0;
    const size_t either = std::max(pa + a.size(), pb + b.size()) - std::min(pa, pb);
    // The span is 0 only when both texts are empty, which counts as the same window.
    return either ? static_cast<double>(both) / either : 1;
}

} // namespace

// Runs every query against every archive, cuts each hit's abstract with both cutters, and adds
// marks, overlap and time into totals that span all archives; the averages are taken only when
// printing.
int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s QUERIES.txt ARCHIVE.zim... [-v]\n", argv[0]);
        return 2;
    }
    bool verbose = false;
    std::vector<std::string> queries;
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) queries.push_back(line);
    size_t hits = 0, same_marks = 0, more_marks = 0, fewer_marks = 0, other_marks = 0,
           own_refused = 0;
    double overlap_sum = 0, old_ns = 0, new_ns = 0;
    size_t same_window = 0, marked_hits = 0, marked_same = 0;
    double marked_overlap = 0;
    // The flag is looked for before any archive is opened, so it applies to all of them wherever
    // it stands among the arguments.
    for (int a = 2; a < argc; ++a)
        if (std::string(argv[a]) == "-v") verbose = true;
    for (int a = 2; a < argc; ++a) {
        if (std::string(argv[a]) == "-v") continue;
        zim_archive *archive = zim_open(argv[a]);
        const int fd = archive ? zim_fulltext_descriptor(archive) : -1;
        // A failed open and an archive without an index both arrive here as a negative descriptor,
        // and either ends the run before any totals are printed.
        if (fd < 0) { fprintf(stderr, "%s: no index\n", argv[a]); return 1; }
        Xapian::Database db(fd);
        std::string language = db.get_metadata(fl::kLanguageKey);
        const Xapian::Stem plain_stem(language.empty() ? std::string(fl::kNoStemmer) : language);
        /* Both remember stems, as the search server's snippets do. */
        const Xapian::Stem stem = fulltext_remembering_stem(plain_stem);
        for (const std::string &q : queries) {
            // The parser needs the database before it parses, because FLAG_PARTIAL expands an
            // unfinished last word from the indexed terms: "quiet har" can match "harbor".
            Xapian::QueryParser parser;
            parser.set_database(db);
            parser.set_stemmer(plain_stem);
            parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
            parser.set_default_op(Xapian::Query::OP_AND);
            const Xapian::Query query = parser.parse_query(
                q, Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_PARTIAL);
            snippet_terms terms;
            // Counted once per query and archive; such a query adds no hits, so it affects none of
            // the averages.
            if (!fulltext_snippet_terms(query, &terms)) { ++own_refused; continue; }
            Xapian::Enquire enquire(db);
            enquire.set_query(query);
            const Xapian::MSet mset = enquire.get_mset(0, 20);
            for (auto it = mset.begin(); it != mset.end(); ++it) {
                const std::string abstract = it.get_document().get_value(fl::kSlotAbstract);
                std::string before, after;
                // Each cutter runs 20 times per abstract to even out the clock's noise. The sums
                // take the mean of one run: 400,000 ns for a batch adds 20,000.
                constexpr int kRounds = 20;
                auto t0 = std::chrono::steady_clock::now();
                for (int r = 0; r < kRounds; ++r)
                    before = mset.snippet(abstract, kFulltextSnippetLength, stem, 0, "<b>",
                                          "</b>", "...");
                auto t1 = std::chrono::steady_clock::now();
                for (int r = 0; r < kRounds; ++r) after = fulltext_snippet(abstract, terms, stem);
                auto t2 = std::chrono::steady_clock::now();
                old_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / kRounds;
                new_ns += std::chrono::duration<double, std::nano>(t2 - t1).count() / kRounds;
                ++hits;
                const auto mb = marked(before), ma = marked(after);
                // Sets drop repeats, so a word marked twice equals the same word marked once, and
                // they give std::includes the sorted ranges it requires.
                const std::set<std::string> sb(mb.begin(), mb.end()), sa(ma.begin(), ma.end());
                // With old marks {harbor} and new marks {amber, harbor}, sup holds and sub does
                // not, so the hit counts as "more". Two snippets without marks satisfy both and
                // count as the same.
                const bool sup = std::includes(sa.begin(), sa.end(), sb.begin(), sb.end());
                const bool sub = std::includes(sb.begin(), sb.end(), sa.begin(), sa.end());
                if (sup && sub) ++same_marks;
                else if (sup) ++more_marks;
                else if (sub) ++fewer_marks;
                else ++other_marks;
                const double o = overlap(abstract, shown(before), shown(after));
                overlap_sum += o;
                // One differing byte in a span of up to 1,000 bytes still fails this test, as
                // 999/1000 is not above 0.999.
                if (o > 0.999) ++same_window;
                // Hits where the library marked something are also tallied apart, since only there
                // does a matched word guide its choice of window.
                if (!mb.empty()) {
                    ++marked_hits;
                    marked_overlap += o;
                    if (o > 0.999) ++marked_same;
                }
                if (verbose && (!(sup && sub) || o < 0.5))
                    printf("query %s\n  old %s\n  new %s\n", q.c_str(), before.c_str(),
                           after.c_str());
            }
        }
        zim_close(archive);
    }
    printf("hits %zu (queries left to the library: %zu)\n", hits, own_refused);
    printf("marked words: same %zu, new marks more %zu, new marks fewer %zu, other %zu\n",
           same_marks, more_marks, fewer_marks, other_marks);
    printf("windows: same text %zu, mean overlap %.3f\n", same_window,
           hits ? overlap_sum / hits : 0);
    printf("hits whose abstract holds a word of the query (the library marks one): %zu, same "
           "text %zu, mean overlap %.3f\n",
           marked_hits, marked_same, marked_hits ? marked_overlap / marked_hits : 0);
    // Both sums already hold per-snippet means, so dividing by hits is enough. The factor is
    // library time over ours: 20,000 ns against 5,000 ns prints 4.0x, and below 1 ours is the
    // slower.
    printf("time per snippet: library %.0f ns, ours %.0f ns (%.1fx)\n", hits ? old_ns / hits : 0,
           hits ? new_ns / hits : 0, new_ns > 0 ? old_ns / new_ns : 0);
    return 0;
}
