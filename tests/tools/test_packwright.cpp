/*
** test_packwright.cpp — the packwright command run through the shell: sample, folder (the site
** layout and the older one), demo and synthetic archives, metadata, progress and summary, and
** its answers to bad command lines, unreadable files and unwritable outputs.
*/
#include <gtest/gtest.h>

#include <xapian.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "archive/zim_reader.h"
#include "archive/zim_serving.h"
#include "tests/support/test_support.h"
#include "tests/tools/archive_parse.h"
#include "tests/tools/packwright_run.h"

namespace {

namespace fs = std::filesystem;
using tpw::leftovers;
using tpw::packwright;
using tpw::RunResult;

/* Bytes zstd cannot shrink, so that an archive holding them is at least n bytes long. */
std::string incompressible(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char &c : s) {
        // The 32-bit state wraps modulo 2^32, which unsigned arithmetic defines. The top byte is
        // taken because the low bits of such a generator repeat after a few steps (bit 0 just
        // alternates) and would give zstd a pattern. From 12345 the first step gives 3554416254,
        // whose top byte is 0xD3.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Builds site/ and, beside it, outside.html as the target of a link that leaves the folder. Needs
// a fresh dir: create_symlink throws when site/link.html already exists. A packable file added
// here also needs a row in the table of OlderLayoutKeepsItsMapping, which compares the entry
// count.
void make_site(const wt::TempDir &dir) {
    fs::create_directories(dir.file("site/sub"));
    fs::create_directories(dir.file("site/img"));
    fs::create_directories(dir.file("site/.git"));
    // The title holds line breaks, an entity and outer spaces; it must come out as "Home & Away",
    // decoded, trimmed and with inner white space run together.
    wt::write_file(dir.file("site/index.html"),
                   "<html><head><title>\n  Home &amp;\n Away </title></head><body>"
                   "<a href=\"../A/Foo_Bar\">x</a></body></html>");
    // Without a title element the page is titled from its file name, "Foo Bar", while its address
    // in the older layout gets an underscore.
    wt::write_file(dir.file("site/Foo Bar.html"), "<p>no title here</p>");
    wt::write_file(dir.file("site/Main_Page.html"), "<title>Not the main page</title>");
    wt::write_file(dir.file("site/sub/Deep.HTM"), "<TITLE>Deep Page</TITLE>");
    wt::write_file(dir.file("site/img/logo.png"), zw::solid_png(3, 3, 9, 9, 9));
    wt::write_file(dir.file("site/pic.SVG"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    wt::write_file(dir.file("site/style.css"), "body { color: black; }");
    // The length is passed because the first byte is NUL; built from the bare literal, the string
    // would be empty.
    wt::write_file(dir.file("site/data.bin"), std::string("\x00\x01\x02", 3));
    wt::write_file(dir.file("site/.hidden.html"), "<title>Hidden</title>");
    wt::write_file(dir.file("site/.git/config"), "x");
    wt::write_file(dir.file("outside.html"), "<title>Outside</title>");
    fs::create_symlink(dir.file("outside.html"), dir.file("site/link.html"));
}

TEST(Packwright, OlderLayoutKeepsItsMapping) {
    wt::TempDir dir;
    make_site(dir);
    const RunResult r = packwright(dir, "--layout A site.zim site");
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of stderr is compared, so the link must be the sole thing reported: hidden files
    // are passed over without a word. canonical() matters where the temporary directory is itself
    // reached through a symbolic link.
    EXPECT_EQ(r.err, "packwright: skipped 'link.html': symbolic link leads outside the folder (to '" +
                         fs::canonical(dir.file("outside.html")).string() +
                         "'; --follow-links packs it)\n");
    const tp::Archive a = tp::parse(wt::read_file(dir.file("site.zim")));
    // Everything from checksum_pos to the end of the file must equal the MD5 of the bytes before
    // it, so stray bytes after the checksum fail too.
    EXPECT_EQ(tp::md5_of(a.bytes, a.checksum_pos), a.bytes.substr(a.checksum_pos));

    struct Expected {
        char ns;
        const char *url, *title, *mime;
    };
    const Expected expected[] = {
        {'A', "index", "Home & Away", "text/html"},
        {'A', "Foo_Bar", "Foo Bar", "text/html"},
        {'A', "Main_Page", "Not the main page", "text/html"},
        {'A', "sub/Deep", "Deep Page", "text/html"},
        {'I', "img/logo.png", "", "image/png"},
        {'I', "pic.SVG", "", "image/svg+xml"},
        {'-', "style.css", "", "text/css"},
        {'-', "data.bin", "", "application/octet-stream"},
        {'X', "fulltext/xapian", "", "application/octet-stream+xapian"},
    };
    ASSERT_EQ(a.entries.size(), std::size(expected)) << "hidden files and links are skipped";
    for (const auto &e : expected) {
        long i = a.find(e.ns, e.url);
        ASSERT_GE(i, 0) << e.ns << "/" << e.url;
        EXPECT_EQ(a.entries[i].title, e.title);
        EXPECT_EQ(a.mime_of(a.entries[i]), e.mime);
    }
    EXPECT_EQ(a.entries.at(a.main_page).url, "index");
    /* The full-text index is read in place: its cluster must not be compressed. */
    const auto &index_entry = a.entries[a.find('X', "fulltext/xapian")];
    // The low four bits of a cluster's information byte hold the compression code: 0 and 1 mean
    // stored, 4 xz and 5 zstd. The mask drops the flag for 64-bit offsets, 0x10, so 0x11 still
    // counts as stored.
    EXPECT_LE(a.clusters.at(index_entry.cluster).info & 0x0F, 1) << "index cluster compressed";
    EXPECT_EQ(a.blob(a.entries[a.find('-', "data.bin")]), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(a.blob(a.entries[a.find('I', "img/logo.png")]), zw::solid_png(3, 3, 9, 9, 9));
}

TEST(Packwright, MainPageFallsBackToMainPageHtml) {
    wt::TempDir dir;
    fs::create_directories(dir.file("site"));
    wt::write_file(dir.file("site/Main_Page.html"), "<title>Welcome</title>");
    wt::write_file(dir.file("site/Other.html"), "<title>Other</title>");
    ASSERT_EQ(packwright(dir, "--layout A out.zim site/").status, 0);
    const tp::Archive a = tp::parse(wt::read_file(dir.file("out.zim")));
    EXPECT_EQ(a.entries.at(a.main_page).url, "Main_Page");
    // Without --layout the site layout applies: the same page keeps its extension and lies in
    // namespace C.
    ASSERT_EQ(packwright(dir, "c.zim site/").status, 0);
    const tp::Archive c = tp::parse(wt::read_file(dir.file("c.zim")));
    EXPECT_EQ(c.entries.at(c.main_page).ns, 'C');
    EXPECT_EQ(c.entries.at(c.main_page).url, "Main_Page.html");
}

TEST(Packwright, SampleCommandWritesTheLibrarySample) {
    wt::TempDir dir;
    const RunResult r = packwright(dir, "sample.zim");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "") << "silent on success";
    zw::Options options;
    // sample_items receives options by pointer so that it can set them, and therefore has to run
    // before build_archive uses them.
    const std::vector<zw::Item> items = zw::sample_items(&options);
    const std::string expected = wt::read_file(wt::build_archive(dir.file("lib.zim"), items, options));
    EXPECT_EQ(wt::read_file(dir.file("sample.zim")), expected);
    EXPECT_TRUE(leftovers(dir, {"sample.zim", "lib.zim"}).empty());
}

TEST(Packwright, DemoSiteLinksOnlyToItsOwnEntries) {
    wt::TempDir dir;
    ASSERT_EQ(packwright(dir, "--demo demo.zim").status, 0);
    const tp::Archive a = tp::parse(wt::read_file(dir.file("demo.zim")));
    const tp::Census census = tp::census_checking_links(a);
    EXPECT_GE(census.pages, 20u); /* main page, a few dozen articles and the index */
    EXPECT_LE(census.pages, 40u);
    EXPECT_GE(census.redirects, 2u);
    EXPECT_GE(census.images, 4u);
    EXPECT_EQ(a.entries.at(a.main_page).url, "Main_Page");
    EXPECT_GT(census.links, 100u);
    EXPECT_GE(census.embeds, 5u);
}

/* The demo carries a full-text index of its pages: a word of a page's text (not of its title)
** finds that page, and every page of the demo is in it. */
TEST(Packwright, DemoIndexFindsWordsOfThePagesText) {
    wt::TempDir dir;
    ASSERT_EQ(packwright(dir, "--demo demo.zim").status, 0);
    const tp::Archive a = tp::parse(wt::read_file(dir.file("demo.zim")));
    const long index = a.find('X', "fulltext/xapian");
    ASSERT_GE(index, 0);
    wt::write_file(dir.file("index.glass"), a.blob(a.entries.at(static_cast<size_t>(index))));
    Xapian::Database db(dir.file("index.glass"));
    // Redirects and entries that are not HTML are no documents of their own, so the index must
    // hold exactly this many.
    size_t pages = 0;
    for (const auto &e : a.entries)
        if (!e.is_redirect() && e.ns == 'A' && a.mime_of(e) == "text/html") ++pages;
    EXPECT_EQ(pages, db.get_doccount());
    const struct {
        const char *word;
        const char *page;
    } cases[] = {
        {"festival", "Driftwood_Festival"}, {"bonfire", "Driftwood_Festival"},
        {"puffins", "Puffin_Cliffs"},       {"nectar", "Glowmoth"},
    };
    for (const auto &c : cases) {
        Xapian::Enquire enquire(db);
        Xapian::QueryParser parser;
        // The query has to be stemmed the way the indexed text was: with the English stemmer and
        // STEM_SOME, "puffins" is looked up as the term Zpuffin. Without a stemmer the literal
        // word would be asked for.
        parser.set_stemmer(Xapian::Stem("english"));
        parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
        enquire.set_query(parser.parse_query(c.word));
        std::set<std::string> found;
        // DemoSiteLinksOnlyToItsOwnEntries allows at most 40 pages, so a limit of 100 cuts off no
        // hit. The document data is the page's address without its namespace.
        Xapian::MSet hits = enquire.get_mset(0, 100);
        for (auto it = hits.begin(); it != hits.end(); ++it) found.insert(it.get_document().get_data());
        EXPECT_EQ(1u, found.count(c.page)) << c.word;
    }
}

/* An interrupted run (Ctrl-C, or a TERM from a service manager), whether it is reading the
** folder and indexing or writing clusters, ends by that signal and leaves neither a partial
** archive nor the index's scratch folder. The signal is sent once the run shows it is in that
** phase (the scratch folder, then the temporary archive, exists). */
TEST(Packwright, InterruptedRunLeavesNothingBehind) {
    wt::TempDir dir;
    fs::create_directories(dir.file("site"));
    std::string words;
    // 7919 and 100003 are different primes, so no number repeats within this loop: i = 13 gives
    // 102947 % 100003 = 2944, hence word2944. Some 4000 distinct words on each of 200 pages keep
    // the indexing busy long enough for the signal to land in it.
    for (int i = 0; words.size() < 40000; ++i) words += "word" + std::to_string(i * 7919 % 100003) + " ";
    for (int i = 0; i < 200; ++i)
        wt::write_file(dir.file("site/p" + std::to_string(i) + ".html"),
                       "<title>Page " + std::to_string(i) + "</title><p>" + words + "</p>");
    /* xz keeps the writing going long enough to be caught in it. */
    const struct {
        const char *phase;
        const char *options;
        // A shell pattern for the file or folder whose appearance proves that the phase has begun.
        // Leading dots are spelled out because a bare * does not match hidden names.
        const char *shows;
        const char *signal;
        // A shell reports death by a signal as 128 plus its number: 130 for INT (2), 143 for TERM
        // (15).
        int status;
    } cases[] = {
        {"reading", "", "fulltext-scratch-*", "INT", 130},
        {"writing", "--no-index --xz", ".out.zim.tmp-*", "TERM", 143},
        {"spilling", "--no-index --xz --memory-budget 1", ".packwright-spill-*", "INT", 130},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.phase);
        // The shell starts packwright in the background, polls for c.shows up to 1200 times at
        // 0.05 s (about a minute), sends the signal and stores what wait returns in run.rc. The
        // pattern stays unquoted so that the shell expands it. A non-interactive shell starts
        // background commands with INT ignored, so the INT cases also need packwright to install
        // its own handler.
        const std::string cmd =
            "cd '" + dir.path() + "' && ('" + wt::build_dir() + "/packwright' --quiet " + c.options + " out.zim site "
            ">run.out 2>run.err & pid=$!; i=0; while [ $i -lt 1200 ] && ! ls -d " + c.shows +
            " >/dev/null 2>&1; do sleep 0.05; i=$((i+1)); done; kill -" + c.signal +
            " $pid; wait $pid; echo $? >run.rc)";
        // This covers the shell's own work alone: its last command is the echo, so how packwright
        // ended shows in run.rc.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(std::atoi(wt::read_file(dir.file("run.rc")).c_str()), c.status)
            << wt::read_file(dir.file("run.err"));
        EXPECT_NE(wt::read_file(dir.file("run.err")).find("interrupted"), std::string::npos);
        // out.zim is not among the names allowed to remain, so a run that finished before the
        // signal fails here as well.
        EXPECT_EQ(leftovers(dir, {"site", "run.rc", "run.out", "run.err"}),
                  std::set<std::string>());
    }
}

TEST(Packwright, SyntheticCommandMatchesTheLibrary) {
    wt::TempDir dir;
    const RunResult r = packwright(dir, "--synthetic 1000 --layout C --stored syn.zim");
    ASSERT_EQ(r.status, 0) << r.err;
    zw::Options stored;
    stored.compress = false;
    std::string error;
    ASSERT_TRUE(zw::write_synthetic(dir.file("lib.zim"), 1000, 'C', stored, &error)) << error;
    EXPECT_EQ(wt::read_file(dir.file("syn.zim")), wt::read_file(dir.file("lib.zim")));
    /* Options may come in any order; layout A is the default. */
    ASSERT_EQ(packwright(dir, "syn2.zim --synthetic 50").status, 0);
    const tp::Archive a = tp::parse(wt::read_file(dir.file("syn2.zim")));
    EXPECT_GE(a.find('A', zw::synthetic_url(49)), 0);
    EXPECT_GE(a.find('I', zw::synthetic_image_url(0)), 0);
    EXPECT_EQ(a.clusters.at(0).info, 0x05);
}

/* --xz: compressed clusters become xz (code 4), stored ones stay stored, and the engine reads the
** same pages and images back as from the zstd archive of the same folder. */
TEST(Packwright, XzSwitchWritesXzClustersTheReaderReads) {
    wt::TempDir dir;
    make_site(dir);
    ASSERT_EQ(packwright(dir, "--quiet zstd.zim site").status, 0);
    const RunResult r = packwright(dir, "--quiet --xz xz.zim site");
    ASSERT_EQ(r.status, 0) << r.err;
    const tp::Archive xz = tp::parse(wt::read_file(dir.file("xz.zim")));
    std::set<int> codes;
    for (const auto &c : xz.clusters) codes.insert(c.info & 0x0F);
    // Exactly these two codes: a 5 would mean that some cluster still went through zstd.
    EXPECT_EQ(codes, (std::set<int>{1, 4}));

    for (const char *url : {"index.html", "Foo Bar.html", "img/logo.png", "style.css"}) {
        SCOPED_TRACE(url);
        std::string bytes[2];
        const char *files[] = {"zstd.zim", "xz.zim"};
        for (int k = 0; k < 2; ++k) {
            zim_archive *a = zim_open(dir.file(files[k]).c_str());
            ASSERT_NE(nullptr, a);
            unsigned char *data = nullptr;
            size_t len = 0;
            // EXPECT rather than ASSERT, so that free and zim_close still run after a failed read.
            // data starts null, which makes free harmless when the read sets nothing.
            EXPECT_EQ(0, zim_read_image(a, url, &data, &len, nullptr, 0)) << zim_archive_error(a);
            if (data) bytes[k].assign(reinterpret_cast<char *>(data), len);
            free(data);
            zim_close(a);
        }
        // Without this, two failed reads would compare equal.
        EXPECT_FALSE(bytes[0].empty());
        EXPECT_EQ(bytes[0], bytes[1]);
    }
    const RunResult syn = packwright(dir, "--synthetic 20 --xz syn.zim");
    ASSERT_EQ(syn.status, 0) << syn.err;
    EXPECT_EQ(tp::parse(wt::read_file(dir.file("syn.zim"))).clusters.at(0).info, 0x04);
}

TEST(Packwright, HelpListsEveryCommandLine) {
    wt::TempDir dir;
    const RunResult r = packwright(dir, "--help");
    EXPECT_EQ(r.status, 0);
    for (const char *form : {"packwright OUT.zim\n", "packwright [OPTIONS] OUT.zim DIR", "--main PATH",
                             "--title TEXT", "--description TEXT", "--language CODES",
                             "--creator TEXT", "--publisher TEXT", "--date YYYY-MM-DD",
                             "--name NAME", "--illustration FILE", "--follow-links", "--layout A",
                             "--quiet", "--no-index", "--no-verify",
                             "packwright --verify ARCHIVE.zim",
                             "packwright --synthetic N [--layout A|C] [--stored | --xz] OUT.zim",
                             "packwright --demo OUT.zim"})
        EXPECT_NE(r.out.find(form), std::string::npos) << form;
}

TEST(Packwright, BadInputFailsClearlyAndLeavesNoArchive) {
    struct Case {
        const char *args;
        // 2 answers a command line that cannot be understood, 1 a run that fails on its input or
        // output. A count of 0 for --synthetic parses as a number and is refused with 1, whereas
        // --index-threads 0 gives 2.
        int status;
        const char *message;
        // Shell text put before the command. ulimit -f 1 caps files at one block, and trap '' XFSZ
        // ignores the signal that would otherwise kill the process, so the write fails with "File
        // too large" and packwright has to report it.
        const char *prefix;
    };
    // The index's scratch folder is made beside the output before the archive is opened, so a
    // missing output folder gives a different message with and without --no-index.
    const Case cases[] = {
        {"out.zim missing_dir", 1, "packwright: cannot read folder 'missing_dir'\n", ""},
        {"out.zim empty", 1, "packwright: no files to pack in 'empty'\n", ""},
        {"no/such/dir/out.zim site", 1,
         "packwright: cannot make a scratch folder for the full-text index in 'no/such/dir'\n", ""},
        {"--no-index no/such/dir/out.zim site", 1,
         "packwright: cannot write 'no/such/dir/out.zim': No such file or directory\n", ""},
        {"out.zim site", 1, "packwright: cannot write the full-text index: ",
         "ulimit -f 1; trap '' XFSZ; "},
        {"--no-index out.zim site", 1, "packwright: cannot write 'out.zim': File too large\n",
         "ulimit -f 1; trap '' XFSZ; "},
        {"", 2, "packwright: no output file given", ""},
        {"--bogus out.zim", 2, "unknown option '--bogus'", ""},
        {"--index-threads 0 out.zim site", 2, "--index-threads takes a number from 1 to", ""},
        {"--index-threads 2x out.zim site", 2, "--index-threads takes a number from 1 to", ""},
        {"--index-threads 9 out.zim site", 2, "--index-threads takes a number from 1 to 8", ""},
        {"out.zim site --index-threads", 2, "--index-threads takes a number from 1 to", ""},
        {"--synthetic out.zim", 2, "--synthetic needs an article count", ""},
        {"--synthetic 12x out.zim", 2, "--synthetic needs an article count", ""},
        {"--synthetic 0 out.zim", 1, "between 1 and", ""},
        {"--synthetic 5 --layout B out.zim", 2, "--layout takes A or C", ""},
        {"--synthetic 5 a.zim b.zim", 2, "more than one output file", ""},
        {"--demo", 2, "--demo takes one output file", ""},
        {"--verify", 2, "--verify takes one archive", ""},
        {"--verify site/Page.html", 1, "is damaged: ", ""},
        {"out.zim site extra", 2, "too many arguments", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        wt::TempDir dir;
        fs::create_directories(dir.file("empty"));
        fs::create_directories(dir.file("site"));
        // 4000 bytes that do not compress exceed the one-block limit, 512 or 1024 bytes depending
        // on the shell; content that shrank below it could let the --no-index ulimit case succeed.
        wt::write_file(dir.file("site/Page.html"), incompressible(4000));
        const RunResult r = packwright(dir, c.args, c.prefix);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(leftovers(dir, {"empty", "site"}), std::set<std::string>{});
    }
}

} // namespace
