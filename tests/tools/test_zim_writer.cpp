/*
** test_zim_writer.cpp — the archive writer: the layout it produces (parsed independently of the
** engine's reader), its variants, the sample archive, the synthetic archive, and its failures.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include <sys/stat.h>

#include "tests/support/test_support.h"
#include "tests/tools/archive_parse.h"

namespace {

namespace fs = std::filesystem;

// The namespace byte is compared first, as unsigned, because plain char may be signed and would
// put bytes from 0x80 up before ASCII. strcmp also compares as unsigned, so "Apple" < "Zebra" <
// "apple" < "\xC3\x89toile". The order is strict: two entries with the same namespace and URL are
// not less than each other.
bool dir_less(const tp::Entry &a, const tp::Entry &b) {
    unsigned char na = static_cast<unsigned char>(a.ns), nb = static_cast<unsigned char>(b.ns);
    if (na != nb) return na < nb;
    return std::strcmp(a.url.c_str(), b.url.c_str()) < 0;
}

/* Everything that must hold for any archive the writer produces. */
void expect_well_formed(const tp::Archive &a) {
    // The four bytes on disk are 'Z' 'I' 'M' 0x04, read as a little-endian number.
    EXPECT_EQ(a.magic, 0x044D495Au);
    EXPECT_EQ(a.major, 6);
    // The header takes 80 bytes, so the MIME list must follow it with no gap.
    EXPECT_EQ(a.mime_list_pos, 80u);
    // 0xFFFFFFFF is the format's mark for "no such page".
    EXPECT_EQ(a.layout_page, 0xFFFFFFFFu);
    // The 16 digest bytes must be the very end of the file. This is an ASSERT because the substr
    // below throws if checksum_pos lies past the end.
    ASSERT_EQ(a.checksum_pos + 16, a.bytes.size());
    EXPECT_EQ(tp::md5_of(a.bytes, a.checksum_pos), a.bytes.substr(a.checksum_pos))
        << "trailing MD5";
    ASSERT_EQ(a.entries.size(), a.article_count);

    // Comparing neighbours is enough to prove the whole order, and since dir_less is strict, a
    // duplicate URL fails here too.
    for (size_t i = 1; i < a.entries.size(); ++i)
        EXPECT_TRUE(dir_less(a.entries[i - 1], a.entries[i]))
            << "URL order broken at " << i << ": " << a.entries[i].url;
    for (const auto &e : a.entries) {
        EXPECT_EQ(e.parameter_len, 0);
        EXPECT_EQ(e.revision, 0u);
        // A redirect names another directory entry, while a content entry names a MIME type and a
        // cluster, so each kind has its own range checks.
        if (e.is_redirect()) {
            EXPECT_LT(e.redirect_index, a.article_count);
        } else {
            EXPECT_LT(e.mime, a.mimes.size());
            EXPECT_LT(e.cluster, a.cluster_count);
        }
    }
    // The list is empty when the title_list option is off and also when there are no entries. A
    // list that is missing by mistake would pass here, so tests that depend on it must look at it
    // themselves.
    if (!a.title_list.empty()) {
        ASSERT_EQ(a.title_list.size(), a.article_count);
        // Sorting a copy must give exactly 0, 1, 2 and so on. That proves each entry is listed
        // once and that each index is in range before the loop below uses it on a.entries.
        std::vector<uint32_t> sorted = a.title_list;
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i) << "not a permutation";
        for (size_t i = 1; i < a.title_list.size(); ++i) {
            const tp::Entry &p = a.entries[a.title_list[i - 1]], &q = a.entries[a.title_list[i]];
            int c = std::strcmp(p.shown_title().c_str(), q.shown_title().c_str());
            // Entries with equal titles must stand in directory order: if entries 4 and 9 share a
            // title, the list holds 4 before 9. This leaves one valid order, which byte-for-byte
            // comparisons of archives need.
            EXPECT_TRUE(c < 0 || (c == 0 && a.title_list[i - 1] < a.title_list[i]))
                << "title order broken at " << i << ": " << q.shown_title();
        }
    }
    ASSERT_EQ(a.clusters.size(), a.cluster_count);
    for (size_t c = 0; c < a.clusters.size(); ++c) {
        const tp::Cluster &cl = a.clusters[c];
        // Bit 0x10 of the info byte marks an extended cluster, whose blob offsets take 8 bytes
        // instead of 4.
        const size_t width = (cl.info & 0x10) ? 8 : 4;
        // The low four bits give the compression: 1 is stored, 5 is zstd. An xz cluster (4) fails
        // here, so archives written with that codec cannot go through this helper.
        EXPECT_TRUE((cl.info & 0x0F) == 1 || (cl.info & 0x0F) == 5) << int(cl.info);
        // A cluster of n blobs has n + 1 offsets, the last one marking the end of the last blob,
        // so fewer than two means no blob at all.
        ASSERT_GE(cl.offsets.size(), 2u) << "cluster " << c << " holds no blob";
        // The first blob starts right after the offset table, so the first offset is also the
        // table's size: three blobs with 4-byte offsets have four offsets and the first one is 16.
        EXPECT_EQ(cl.offsets.front(), cl.offsets.size() * width);
        // Equal neighbours are allowed, since an empty blob starts and ends at the same offset.
        EXPECT_TRUE(std::is_sorted(cl.offsets.begin(), cl.offsets.end()));
        // A compressed cluster must decode to exactly the length its last offset gives, and the
        // size recorded for it must agree. For a stored cluster only the last offset tells where
        // the content ends, so the parsed data may be longer but not shorter.
        if ((cl.info & 0x0F) == 5) {
            EXPECT_EQ(cl.offsets.back(), cl.data.size());
            EXPECT_EQ(static_cast<uint64_t>(cl.recorded_size), cl.data.size());
        } else {
            EXPECT_LE(cl.offsets.back(), cl.data.size());
        }
        // Clusters must lie in the file in the same order as in the pointer list, and no two may
        // start at the same place.
        if (c > 0) {
            EXPECT_GT(cl.pos, a.clusters[c - 1].pos);
        }
    }
}

// The output is always "out.zim" in the given folder, so a second call with the same folder
// replaces the first file, and a test may stat that name afterwards. A failed write is only an
// EXPECT, so parsing is still tried.
tp::Archive write_and_parse(const wt::TempDir &dir, const std::vector<zw::Item> &items,
                            const zw::Options &options = zw::Options()) {
    const std::string path = dir.file("out.zim");
    std::string error;
    EXPECT_TRUE(zw::write_archive(path, items, options, &error)) << error;
    return tp::parse(wt::read_file(path));
}

/* Every item comes back with its namespace, URL, title, MIME type and bytes. */
void expect_items_round_trip(const tp::Archive &a, const std::vector<zw::Item> &items) {
    // Equal counts, together with finding each item below, also show that the archive has no extra
    // entries, as long as the items have distinct names.
    ASSERT_EQ(a.entries.size(), items.size());
    for (const auto &it : items) {
        // find gives a negative index for an unknown entry, so it must be checked before it is
        // used as a subscript.
        long i = a.find(it.ns, it.url);
        ASSERT_GE(i, 0) << it.ns << "/" << it.url;
        const tp::Entry &e = a.entries[i];
        // This compares the title field itself and not shown_title(), so an item added with an
        // empty title must come back with an empty one.
        EXPECT_EQ(e.title, it.title);
        if (it.redirect) {
            ASSERT_TRUE(e.is_redirect());
            // The writer sorts the entries, so the index must be the target's place in the
            // finished directory and not its place in the input.
            EXPECT_EQ(e.redirect_index, a.find(it.target_ns, it.target_url)) << it.url;
        } else {
            ASSERT_FALSE(e.is_redirect());
            EXPECT_EQ(a.mime_of(e), it.mime);
            EXPECT_EQ(a.blob(e), it.content) << it.url;
        }
    }
}

// Sorted because directory iteration has no defined order. Dot files and subfolders are listed
// too, so a leftover temporary file of any name shows up in the tests that expect an empty folder.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &f : fs::directory_iterator(dir)) names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives 41 items, 38 with content and 3 redirects, deliberately out of directory order. They
// include a non-ASCII URL, an empty blob, empty titles, URLs that differ only in case and a
// redirect into another namespace.
std::vector<zw::Item> mixed_items() {
    std::vector<zw::Item> items = {
        wt::article('A', "Zebra", "Zebra", "<p>stripes</p>"),
        wt::article('A', "apple", "", "<p>lower case sorts after upper case</p>"),
        wt::article('A', "Apple", "Apple", "<p>fruit</p>"),
        wt::article('C', "Cobalt", "Blue metal", "<p>element 27</p>"),
        wt::article('I', "pic.png", "", zw::solid_png(2, 2, 1, 2, 3), "image/png"),
        wt::article('-', "style.css", "", "body{}", "text/css"),
        wt::article('A', "Empty", "Empty", ""),
        wt::article('A', "\xC3\x89toile", "\xC3\x89toile", "<p>star</p>"),
        wt::redirect('A', "Fruit", "Fruit", 'A', "Apple"),
        wt::redirect('C', "Co", "", 'C', "Cobalt"),
        wt::redirect('A', "Cross", "Cross", 'I', "pic.png"),
    };
    // The lengths run from 100 to 129 bytes, so no two pages have the same content even where the
    // letter repeats: Page_0 and Page_26 both use 'a' but hold 100 and 126 bytes. In strcmp order
    // Page_10 comes before Page_2, unlike the order of adding.
    for (int i = 0; i < 30; ++i)
        items.push_back(wt::article('A', "Page_" + std::to_string(i), "Page " + std::to_string(i),
                                    std::string(100 + i, static_cast<char>('a' + i % 26))));
    return items;
}

TEST(ZimWriter, SampleArchiveHasTheFixturesTheSelfCheckNeeds) {
    wt::TempDir dir;
    zw::Options options;
    // Must run before the write because it fills in the options as well: default options give an
    // archive without a main page, and the checks below need one.
    const std::vector<zw::Item> items = zw::sample_items(&options);
    const tp::Archive a = write_and_parse(dir, items, options);
    expect_well_formed(a);
    expect_items_round_trip(a, items);
    EXPECT_GE(a.article_count, 5u);
    EXPECT_EQ(a.major, 6);
    EXPECT_EQ(a.minor, 1);

    // Checked with ASSERT since 0xFFFFFFFF means "no main page" and at() would throw on it.
    ASSERT_NE(a.main_page, 0xFFFFFFFFu);
    EXPECT_EQ(a.entries.at(a.main_page).url, "Main_Page");
    const std::string test_article = a.blob(a.entries[a.find('A', "Test_Article")]);
    EXPECT_NE(test_article.find("verified test article"), std::string::npos);
    // Links go up one level and name the namespace, so they resolve from any page that sits
    // directly under a namespace.
    EXPECT_NE(test_article.find("href=\"../A/Main_Page\""), std::string::npos);

    const tp::Entry &einstein = a.entries[a.find('A', "Einstein")];
    ASSERT_TRUE(einstein.is_redirect());
    EXPECT_EQ(a.entries[einstein.redirect_index].url, "Albert_Einstein");
    EXPECT_EQ(a.entries[einstein.redirect_index].title, "Albert Einstein");

    /* The first 'A' URL beginning with "Albert" must be the article itself (no 'C' entries). */
    for (const auto &e : a.entries) {
        EXPECT_NE(e.ns, 'C');
        if (e.ns == 'A' && e.url.rfind("Albert", 0) == 0) {
            EXPECT_EQ(e.url, "Albert_Einstein");
            break;
        }
    }
    const tp::Entry &png = a.entries[a.find('I', "test.png")];
    EXPECT_EQ(a.mime_of(png), "image/png");
    EXPECT_EQ(a.blob(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(ZimWriter, WritesTheSameBytesForTheSameItems) {
    wt::TempDir dir;
    zw::Options options;
    std::vector<zw::Item> items = zw::sample_items(&options);
    // The two archives have different file names and are written one after the other, so equal
    // bytes also show that neither the path nor the time of writing gets into the file.
    const std::string first = wt::read_file(wt::build_archive(dir.file("a.zim"), items, options));
    std::reverse(items.begin(), items.end()); /* input order does not matter */
    const std::string second = wt::read_file(wt::build_archive(dir.file("b.zim"), items, options));
    EXPECT_EQ(first, second);
}

/* The directory and pointer lists go to the file in pieces of write_buffer bytes: whatever the
** piece, and whether or not the pieces split an entry, a pointer or the MIME list, the file is
** the one a single piece gives (uuid and checksum included), and it reads back whole. */
TEST(ZimWriter, DirectoryWrittenInPiecesGivesTheSameBytes) {
    const std::vector<zw::Item> items = mixed_items();
    for (bool titles : {true, false}) {
        wt::TempDir dir;
        zw::Options whole;
        whole.title_list = titles;
        whole.main_ns = 'A';
        whole.main_url = "Zebra";
        whole.cluster_bytes = 500; /* several clusters: a cluster pointer list to split too */
        // 1 GiB is far more than the directory and pointer lists of 41 items take, so this
        // reference run writes them in one piece.
        whole.write_buffer = size_t{1} << 30;
        const std::string expected =
            wt::read_file(wt::build_archive(dir.file("whole.zim"), items, whole));
        // A piece of 1 byte splits every field. Pieces of 3 and 7 bytes do not divide the 4- and
        // 8-byte pointers, so their cuts fall at shifting places inside them, while 64 and 1000
        // cut between or within whole groups of pointers and entries.
        for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{64}, size_t{1000}}) {
            SCOPED_TRACE("titles " + std::to_string(titles) + ", pieces of " +
                         std::to_string(piece));
            zw::Options options = whole;
            options.write_buffer = piece;
            const std::string name = dir.file("piece" + std::to_string(piece) + ".zim");
            EXPECT_EQ(wt::read_file(wt::build_archive(name, items, options)), expected);
            // Written once more, to out.zim, because the helper both writes and parses. The
            // comparison above shows that the bytes are equal, and this shows that they can be
            // read.
            const tp::Archive a = write_and_parse(dir, items, options);
            expect_well_formed(a);
            expect_items_round_trip(a, items);
        }
    }
}

struct Variant {
    const char *name;
    bool compress;
    bool extended;
    // The info byte expected on each cluster: 1 for stored or 5 for zstd, plus 0x10 when extended,
    // so zstd extended is 0x15.
    uint8_t info;
};

TEST(ZimWriter, ClusterVariantsKeepEveryBlob) {
    const Variant variants[] = {
        {"stored", false, false, 0x01},
        {"zstd", true, false, 0x05},
        {"stored extended", false, true, 0x11},
        {"zstd extended", true, true, 0x15},
    };
    const std::vector<zw::Item> items = mixed_items();
    for (const auto &v : variants) {
        SCOPED_TRACE(v.name);
        // The 30 numbered pages alone hold 3435 bytes. A limit of 1 MiB therefore leaves
        // everything in a single cluster, whatever the MIME types, while a limit of 500 must split
        // the content into more than five.
        for (size_t cluster_bytes : {size_t{1} << 20, size_t{500}}) {
            wt::TempDir dir;
            zw::Options options;
            options.compress = v.compress;
            options.extended = v.extended;
            options.cluster_bytes = cluster_bytes;
            const tp::Archive a = write_and_parse(dir, items, options);
            expect_well_formed(a);
            expect_items_round_trip(a, items);
            if (cluster_bytes == 500) {
                EXPECT_GT(a.cluster_count, 5u);
            } else {
                EXPECT_EQ(a.cluster_count, 1u);
            }
            for (const auto &c : a.clusters) EXPECT_EQ(c.info, v.info);
        }
    }
}

/* Entries marked stored land in uncompressed clusters even in a compressed archive, interleaved
** in directory order with compressed entries, and every blob still reads back. */
TEST(ZimWriter, StoredEntriesGetUncompressedClustersOfTheirOwn) {
    std::vector<zw::Item> items = mixed_items();
    // Marks every second item. A redirect has no content to store, so its flag stays false.
    // Neighbouring pages such as Page_0 and Page_1 end up with different settings, which makes the
    // writer switch between the two kinds of cluster.
    for (size_t i = 0; i < items.size(); i += 2) items[i].stored = !items[i].redirect;
    for (bool compress : {true, false}) {
        for (size_t cluster_bytes : {size_t{1} << 20, size_t{300}}) {
            SCOPED_TRACE(std::string(compress ? "zstd" : "stored") + " archive, cluster bytes " +
                         std::to_string(cluster_bytes));
            wt::TempDir dir;
            zw::Options options;
            options.compress = compress;
            options.cluster_bytes = cluster_bytes;
            const tp::Archive a = write_and_parse(dir, items, options);
            expect_well_formed(a);
            expect_items_round_trip(a, items);
            size_t stored_seen = 0;
            for (const auto &item : items) {
                if (item.redirect) continue;
                const tp::Entry &e = a.entries[a.find(item.ns, item.url)];
                const uint8_t info = a.clusters.at(e.cluster).info;
                // In an uncompressed archive the flag makes no difference: all the clusters are
                // stored.
                const bool want_stored = item.stored || !compress;
                EXPECT_EQ(info, want_stored ? 0x01 : 0x05) << item.url;
                stored_seen += item.stored;
            }
            // Guards against the loop passing without having met a single stored entry.
            EXPECT_GT(stored_seen, 0u);
            // With a limit that the content cannot reach, there is exactly one open cluster of
            // each kind, one zstd and one stored. More than two would mean that a change of kind
            // closes a cluster early.
            if (compress && cluster_bytes > 1000) {
                EXPECT_EQ(a.cluster_count, 2u);
            }
        }
    }
}

/* The last cluster ends where the checksum begins, and its frame decodes exactly. */
TEST(ZimWriter, LastZstdClusterEndsAtTheChecksum) {
    wt::TempDir dir;
    zw::Options options;
    options.cluster_bytes = 200;
    const tp::Archive a = write_and_parse(dir, mixed_items(), options);
    ASSERT_GT(a.cluster_count, 1u);
    const tp::Cluster &last = a.clusters.back();
    // The 1 is the info byte in front of the cluster's data. Any padding between the last cluster
    // and the checksum would break this equality.
    EXPECT_EQ(last.pos + 1 + last.stored_size, a.checksum_pos);
    EXPECT_EQ(a.checksum_pos + 16, a.bytes.size());
    EXPECT_EQ(last.offsets.back(), last.data.size());
}

TEST(ZimWriter, TitleListServesAStrcmpBisectionOverAllNamespaces) {
    wt::TempDir dir;
    const std::vector<zw::Item> items = mixed_items();
    const tp::Archive a = write_and_parse(dir, items);
    expect_well_formed(a);
    for (const auto &e : a.entries) {
        const std::string key = e.shown_title();
        // The bounds are signed because hi becomes -1 when the key sorts before the first title,
        // and also starts at -1 for an empty list. An unsigned type would wrap and keep the loop
        // going.
        long lo = 0, hi = static_cast<long>(a.title_list.size()) - 1, found = -1;
        while (lo <= hi) {
            long mid = lo + (hi - lo) / 2;
            int c = std::strcmp(a.entries[a.title_list[mid]].shown_title().c_str(), key.c_str());
            // Any entry with this title will do, since titles can be shared. That is why the check
            // after the loop compares titles and not entry indexes.
            if (c == 0) { found = mid; break; }
            if (c < 0) lo = mid + 1; else hi = mid - 1;
        }
        ASSERT_GE(found, 0) << "title not found by bisection: " << key;
        EXPECT_EQ(a.entries[a.title_list[found]].shown_title(), key);
    }
}

TEST(ZimWriter, OptionsWithoutTitleListOrMainPage) {
    wt::TempDir dir;
    zw::Options options;
    options.title_list = false;
    const tp::Archive a = write_and_parse(dir, mixed_items(), options);
    expect_well_formed(a);
    // A position of 0 means that there is no title list. expect_well_formed skips its title checks
    // in that case, so the absence has to be checked here.
    EXPECT_EQ(a.title_ptr_pos, 0u);
    EXPECT_EQ(a.main_page, 0xFFFFFFFFu);
}

TEST(ZimWriter, EmptyArchiveIsWellFormed) {
    wt::TempDir dir;
    // With no items, the loops in expect_well_formed have nothing to visit, but the header values,
    // the counts and the trailing checksum are still checked.
    const tp::Archive a = write_and_parse(dir, {});
    expect_well_formed(a);
    EXPECT_EQ(a.article_count, 0u);
    EXPECT_EQ(a.cluster_count, 0u);
}

TEST(ZimWriter, ClusterGapLeavesAHoleBeforeTheFirstCluster) {
    wt::TempDir dir;
    constexpr uint64_t kGap = 3u << 20;
    zw::Options options;
    options.cluster_bytes = 300;
    const std::vector<zw::Item> items = mixed_items();
    // This result keeps its own copy of the bytes, so it stays usable after the next call
    // overwrites out.zim.
    const tp::Archive plain = write_and_parse(dir, items, options);
    options.cluster_gap = kGap;
    const tp::Archive gapped = write_and_parse(dir, items, options);
    expect_well_formed(gapped);
    expect_items_round_trip(gapped, items);
    // The cluster pointers, 8 bytes each, are the last of the metadata, so their end is where the
    // first cluster would start without a gap. Ten clusters would put it 80 bytes after
    // cluster_ptr_pos.
    const uint64_t meta_end = gapped.cluster_ptr_pos + 8ull * gapped.cluster_count;
    EXPECT_EQ(gapped.clusters.front().pos, meta_end + kGap);
    // Pointers have a fixed width, so moving the clusters changes their values but not their size,
    // and the file grows by exactly the 3 MiB of the gap.
    EXPECT_EQ(gapped.bytes.size(), plain.bytes.size() + kGap);
    EXPECT_EQ(gapped.bytes.substr(meta_end, kGap), std::string(kGap, '\0'));
}

/* Long zero runs in an entry become holes in the file: the archive takes far less disk space
** than its size and still reads back byte for byte (trailing checksum included). Zeros at the
** start, middle and end of a blob, runs shorter than the skipped block, and zeros in a
** compressed cluster all keep their bytes. */
TEST(ZimWriter, LongZeroRunsBecomeHolesAndReadBackIdentically) {
    constexpr size_t kRun = 6u << 20;
    struct Case {
        const char *name;
        std::string content;
        bool sparse; /* the file must take clearly less space than its size */
    };
    std::string short_runs;
    // 40 runs of 60000 zeros, each ended by an "x", make 2400040 bytes. The marks keep the runs
    // from joining into a longer one, so this case only checks the bytes and not the disk space.
    for (int i = 0; i < 40; ++i) short_runs += std::string(60000, '\0') + "x";
    const Case cases[] = {
        {"zeros between marks", "HEAD" + std::string(kRun, '\0') + "TAIL", true},
        {"zeros open the blob", std::string(kRun, '\0') + "TAIL", true},
        {"zeros close the blob", "HEAD" + std::string(kRun + 12345, '\0'), true},
        {"runs shorter than a skipped block", short_runs, false},
    };
    for (const Case &c : cases) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (compress ? ", zstd" : ", stored"));
            std::vector<zw::Item> items = mixed_items();
            items.push_back(wt::article('C', "video.webm", "", c.content, "video/webm"));
            // Clearing the flag lets the blob go into a compressed cluster, so the two rounds take
            // the zeros through both kinds of cluster.
            items.back().stored = !compress;
            zw::Options options;
            options.cluster_bytes = 500;
            wt::TempDir dir;
            const tp::Archive a = write_and_parse(dir, items, options);
            expect_well_formed(a);
            expect_items_round_trip(a, items);
            struct stat st = {};
            ASSERT_EQ(::stat(dir.file("out.zim").c_str(), &st), 0);
            ASSERT_EQ(static_cast<uint64_t>(st.st_size), a.bytes.size());
            // st_blocks counts units of 512 bytes that are really allocated, whatever the block
            // size of the file system, while st_size includes the holes.
            const uint64_t on_disk = static_cast<uint64_t>(st.st_blocks) * 512;
            if (c.sparse && !compress) {
                // Only half of the 6 MiB run has to be missing from the disk, which leaves 3 MiB
                // of slack for block rounding and for zeros that are written out. The compressed
                // round is left out because there the zeros shrink before they reach the file.
                EXPECT_LT(on_disk, a.bytes.size() - kRun / 2) << "no hole for the zero run";
            }
        }
    }
}

struct BadCase {
    const char *name;
    std::vector<zw::Item> items;
    zw::Options options;
    const char *message_part;
};

TEST(ZimWriter, RefusedInputLeavesNothingBehind) {
    zw::Options main_missing;
    main_missing.main_ns = 'A';
    main_missing.main_url = "Nowhere";
    const zw::Item page = wt::article('A', "Page", "Page", "<p>x</p>");
    // Targets are looked up by namespace and URL together, so 'C/Page' is missing even though
    // 'A/Page' exists. The URL with a NUL is built with an explicit length of 3, as the literal
    // alone would end at "a".
    const BadCase cases[] = {
        {"missing redirect target", {page, wt::redirect('A', "R", "", 'A', "Gone")}, {},
         "redirect 'A/R' points at missing entry 'A/Gone'"},
        {"redirect target in another namespace", {page, wt::redirect('A', "R", "", 'C', "Page")},
         {}, "missing entry 'C/Page'"},
        {"duplicate URL", {page, page}, {}, "duplicate entry 'A/Page'"},
        {"missing main page", {page}, main_missing, "main page 'A/Nowhere'"},
        {"NUL in a URL", {wt::article('A', std::string("a\0b", 3), "", "x")}, {}, "NUL byte"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wt::TempDir dir;
        std::string error;
        EXPECT_FALSE(zw::write_archive(dir.file("out.zim"), c.items, c.options, &error));
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
        // The folder must be completely empty, so a refused write may leave neither an archive nor
        // a temporary file.
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

TEST(ZimWriter, UnwritableOutputFailsWithOneLineAndKeepsOldFile) {
    wt::TempDir dir;
    zw::Options options;
    const std::vector<zw::Item> items = zw::sample_items(&options);
    std::string error;

    const std::string missing_dir = dir.file("no/such/dir/out.zim");
    EXPECT_FALSE(zw::write_archive(missing_dir, items, options, &error));
    EXPECT_EQ(error, "cannot write '" + missing_dir + "': No such file or directory");

    fs::create_directory(dir.file("taken.zim")); /* the name is held by a directory */
    // Cleared so that the text of the previous failure cannot satisfy the checks below.
    error.clear();
    EXPECT_FALSE(zw::write_archive(dir.file("taken.zim"), items, options, &error));
    // rfind with position 0 tests for a prefix. Only the start is fixed here, because the reason
    // after the colon comes from the system and depends on how the replacement fails.
    EXPECT_EQ(error.rfind("cannot write '" + dir.file("taken.zim") + "': ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir.file("taken.zim")));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken.zim"});

    /* A failed rewrite leaves the previous archive untouched. */
    wt::write_file(dir.file("old.zim"), "previous");
    // The list is valid except for its last redirect, so the refusal has to come from checking the
    // entries and not from the output path.
    std::vector<zw::Item> bad = items;
    bad.push_back(wt::redirect('A', "Broken", "", 'A', "Missing"));
    EXPECT_FALSE(zw::write_archive(dir.file("old.zim"), bad, options, &error));
    EXPECT_EQ(wt::read_file(dir.file("old.zim")), "previous");
}

TEST(ZimWriter, ContentSourceFailuresAbortTheWrite) {
    zw::EntryList list;
    // Each entry declares 3 bytes, and the last argument is the id that the source is later asked
    // for.
    list.add_content('A', "One", "One", "text/html", 3, 1);
    list.add_content('A', "Two", "Two", "text/html", 3, 2);
    // Delivers the right number of bytes even when it reports failure for id 2, so only the return
    // value can stop the write.
    const zw::ContentSource failing = [](uint64_t id, std::string_view, std::string *out) {
        out->append("abc");
        return id != 2;
    };
    // Reports success but gives 4 bytes where 3 were declared. Accepting them would make the
    // stored content disagree with the entry's size.
    const zw::ContentSource wrong_size = [](uint64_t, std::string_view, std::string *out) {
        out->append("abcd");
        return true;
    };
    const zw::ContentSource good = [](uint64_t, std::string_view, std::string *out) {
        out->append("abc");
        return true;
    };
    wt::TempDir dir;
    std::string error;
    EXPECT_FALSE(zw::write_entries(dir.file("x.zim"), list, failing, zw::Options(), &error));
    EXPECT_NE(error.find("'A/Two'"), std::string::npos) << error;
    EXPECT_FALSE(zw::write_entries(dir.file("x.zim"), list, wrong_size, zw::Options(), &error));
    EXPECT_NE(error.find("declared size"), std::string::npos) << error;
    EXPECT_TRUE(names_in(dir.path()).empty());
    // The same list is used for a third time, which shows that a failed write leaves it intact and
    // that only the source decided the outcome.
    EXPECT_TRUE(zw::write_entries(dir.file("x.zim"), list, good, zw::Options(), &error)) << error;
    expect_well_formed(tp::parse(wt::read_file(dir.file("x.zim"))));
}

/* Entries with the same blob key and MIME type share one blob: its bytes are produced and stored
** once, from the first entry added with the key (not the first in URL order), and each entry
** keeps its own URL and title. The same key under another MIME type is another blob. */
TEST(ZimWriter, CopiesShareOneBlob) {
    zw::EntryList list;
    // The id 7 is added first with this key but sorts after the copies a/logo.png (10) and
    // b/logo.png (9). If the writer chose by URL order, it would ask for 10 instead.
    list.add_content('C', "img/logo.png", "", "image/png", 5, 7, true, "logo");
    list.add_content('C', "a.html", "A", "text/html", 3, 8);
    list.add_content('C', "b/logo.png", "", "image/png", 5, 9, true, "logo");
    list.add_content('C', "a/logo.png", "Zed", "image/png", 5, 10, true, "logo");
    list.add_content('C', "logo.txt", "", "text/plain", 5, 11, false, "logo");
    std::map<uint64_t, int> asked;
    const zw::ContentSource source = [&asked](uint64_t id, std::string_view source,
                                              std::string *out) {
        ++asked[id];
        EXPECT_TRUE(id != 8 || source == "a.html") << "the URL stands in for a source";
        out->append(id == 8 ? "<p>" : "PNG!!");
        return true;
    };
    wt::TempDir dir;
    std::string error;
    zw::WriteReport report;
    ASSERT_TRUE(zw::write_entries(dir.file("x.zim"), list, source, zw::Options(), &error, nullptr,
                                  &report))
        << error;
    // Each blob is asked for exactly once, and ids 9 and 10 not at all. Id 11 is asked for
    // although its key is also "logo", because its MIME type is different.
    EXPECT_EQ(asked, (std::map<uint64_t, int>{{7, 1}, {8, 1}, {11, 1}}));
    EXPECT_EQ(report.copies, 2u);
    const tp::Archive a = tp::parse(wt::read_file(dir.file("x.zim")));
    expect_well_formed(a);
    ASSERT_EQ(a.entries.size(), 5u);
    const tp::Entry &first = a.entries[a.find('C', "img/logo.png")];
    for (const char *url : {"b/logo.png", "a/logo.png"}) {
        const tp::Entry &copy = a.entries[a.find('C', url)];
        EXPECT_EQ(copy.cluster, first.cluster) << url;
        EXPECT_EQ(copy.blob, first.blob) << url;
        EXPECT_EQ(a.mime_of(copy), "image/png") << url;
        EXPECT_EQ(a.blob(copy), "PNG!!") << url;
    }
    EXPECT_EQ(a.entries[a.find('C', "a/logo.png")].title, "Zed");
    // Two offsets mean one blob: the three logo entries add a single blob to the stored cluster.
    EXPECT_EQ(a.clusters.at(first.cluster).offsets.size(), 2u) << "one blob in the stored cluster";
    // logo.txt is not marked stored, so it goes to a compressed cluster and cannot share the
    // logo's.
    EXPECT_NE(a.entries[a.find('C', "logo.txt")].cluster, first.cluster);
}

/* Fills a list with what every spilled list of the writer holds: redirects (one to an entry
** added later), titles in another order than their URLs, copies whose first entry comes late in
** URL order and far from them in the order of adding, stored and compressed content, an empty
** title. */
void fill_spill_fixture(zw::EntryList *list) {
    list->add_content('C', "img/logo.png", "", "image/png", 5, 1, true, "logo");
    list->add_content('C', "b.html", "Zebra crossing", "text/html", 3, 2, false, "page");
    list->add_content('C', "a.html", "Middle", "text/html", 3, 3);
    list->add_redirect('C', "old/b", "Alpha", 'C', "b.html");
    list->add_redirect('C', "old/z", "", 'C', "z/last.html");
    for (int i = 0; i < 40; ++i) {
        // The numbers fall from 1000 to 961 while the titles rise from "Page 0" to "Page 39", so
        // the order of adding, the URL order and the title order all differ. In strcmp order
        // "1000" comes before "961".
        const std::string n = std::to_string(1000 - i);
        list->add_content('C', "p/" + n + ".html", "Page " + std::to_string(i), "text/html", 3,
                          100 + static_cast<uint64_t>(i), false, i % 3 ? "" : "page");
        if (i % 5 == 0) list->add_redirect('C', "r/" + n, "Redirect " + n, 'C', "a.html");
    }
    list->add_content('C', "copy/logo.png", "Logo again", "image/png", 5, 4, true, "logo");
    list->add_content('C', std::string(40, 'x') + ".html", "", "text/html", 3, 5);
    // Resolves the redirect old/z that was added near the start, and is also one more copy under
    // the "page" key.
    list->add_content('C', "z/last.html", "Beta", "text/html", 3, 6, false, "page");
}

/* Any memory budget gives the same archive: a budget of a byte puts every record of every list
** in a run of its own on disk (more runs than are read at once, so they are merged in stages),
** a few hundred bytes makes runs of a few records, the default keeps everything in memory. The
** scratch folder lives while the list does and goes with it; a scratch folder that cannot be
** made fails the write with a clear message and no archive. */
TEST(ZimWriter, AnyMemoryBudgetWritesTheSameArchive) {
    const zw::ContentSource source = [](uint64_t id, std::string_view, std::string *out) {
        // The lengths have to match the sizes declared in the fixture: 5 bytes for the two logos,
        // ids 1 and 4, and 3 bytes for the rest.
        out->append(id == 1 || id == 4 ? "PNG!!" : "<p>");
        return true;
    };
    wt::TempDir dir;
    zw::Options options;
    options.main_ns = 'C';
    options.main_url = "a.html";
    std::string error;
    zw::EntryList plain;
    fill_spill_fixture(&plain);
    ASSERT_TRUE(zw::write_entries(dir.file("plain.zim"), plain, source, options, &error)) << error;
    const std::string expected = wt::read_file(dir.file("plain.zim"));
    const tp::Archive a = tp::parse(expected);
    expect_well_formed(a);
    EXPECT_EQ(a.entries[a.find('C', "copy/logo.png")].blob,
              a.entries[a.find('C', "img/logo.png")].blob);
    for (const size_t budget : {size_t{1}, size_t{300}, size_t{4096}}) {
        SCOPED_TRACE(budget);
        const std::string scratch = dir.file("scratch-" + std::to_string(budget));
        fs::create_directory(scratch);
        {
            // This list and the broken one live in an inner block, so both are destroyed before
            // the check that the scratch folder is empty.
            zw::EntryList list(budget, scratch);
            fill_spill_fixture(&list);
            ASSERT_EQ(plain.size(), list.size());
            zw::WriteReport report;
            ASSERT_TRUE(zw::write_entries(dir.file("x.zim"), list, source, options, &error,
                                          nullptr, &report))
                << error;
            // The "logo" key has 2 entries, which makes 1 copy. The "page" key has b.html,
            // z/last.html and the 14 pages whose i is a multiple of 3, so 16 entries and 15
            // copies.
            EXPECT_EQ(report.copies, 16u);
            // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two
            // binary files.
            EXPECT_TRUE(wt::read_file(dir.file("x.zim")) == expected) << "archives differ";
            // Has to be checked before the second list is filled, since that one uses the same
            // parent folder and would add a scratch folder of its own.
            EXPECT_EQ(names_in(scratch).size(), 1u) << "the entries wait in a scratch folder";
            zw::EntryList broken(budget, scratch);
            fill_spill_fixture(&broken);
            // '0' sorts before the other URLs, so the bad redirect is the first entry of the
            // directory, while it is the last one added.
            broken.add_redirect('C', "0-first", "", 'C', "nowhere");
            EXPECT_FALSE(zw::write_entries(dir.file("y.zim"), broken, source, options, &error));
            EXPECT_NE(error.find("'C/0-first' points at missing entry 'C/nowhere'"),
                      std::string::npos)
                << error;
        }
        EXPECT_TRUE(names_in(scratch).empty()) << "the scratch folder outlived its list";
    }
    // Neither the constructor nor adding entries reports the problem here; it comes out as the
    // error of write_entries.
    zw::EntryList nowhere(1, dir.file("plain.zim")); /* a file, not a folder */
    fill_spill_fixture(&nowhere);
    EXPECT_FALSE(zw::write_entries(dir.file("z.zim"), nowhere, source, options, &error));
    EXPECT_NE(error.find("cannot make a scratch folder in"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.file("z.zim")));
}

/* Clusters go to the file as they fill: by the time the last blob is asked for, the clusters
** before it are on disk, so memory never holds more than one cluster of content. */
TEST(ZimWriter, ClustersAreWrittenAsTheyFill) {
    constexpr size_t kBlob = 256 * 1024, kBlobs = 40;
    zw::EntryList list;
    // Starting the names at 100 keeps them all at three digits, so URL order equals id order and
    // the last blob asked for is the last one added. Every second blob is stored, which keeps both
    // kinds of cluster in use.
    for (size_t i = 0; i < kBlobs; ++i)
        list.add_content('C', "b" + std::to_string(100 + i), "", "image/png", kBlob, i, i % 2);
    wt::TempDir dir;
    uint64_t on_disk_at_last = 0;
    const zw::ContentSource source = [&](uint64_t id, std::string_view, std::string *out) {
        uint64_t total = 0;
        // Adds up every file in the folder, since the unfinished archive may have another name
        // than x.zim. Each call overwrites the total, so the value from the last request is what
        // remains.
        for (const auto &f : fs::directory_iterator(dir.path())) total += fs::file_size(f.path());
        on_disk_at_last = total;
        std::string bytes(kBlob, '\0');
        // Fills the blob with pseudo-random bytes, seeded by the id, that zstd can hardly shrink;
        // compressible content would make the file small even if all clusters were written in
        // time. The top byte is taken because the low bits of such a generator repeat quickly.
        uint32_t x = static_cast<uint32_t>(id) * 2654435761u + 1;
        for (char &c : bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        out->append(bytes);
        return true;
    };
    std::string error;
    ASSERT_TRUE(zw::write_entries(dir.file("x.zim"), list, source, zw::Options(), &error)) << error;
    // When the last blob is asked for, 39 have been handed over. More than 32 of them, 8 MiB, must
    // be in the file, which leaves room for fewer than 7 blobs still waiting in open clusters.
    EXPECT_GT(on_disk_at_last, (kBlobs - 8) * kBlob) << "clusters held back in memory";
    expect_well_formed(tp::parse(wt::read_file(dir.file("x.zim"))));
}

/* With a range source, a large blob is asked for in pieces of at most 1 MiB and compressed as it
** comes (zstd, xz) or copied (stored); it reads back byte for byte, small blobs beside it still
** come whole, and a short piece fails the write. */
TEST(ZimWriter, LargeBlobsAreStreamedInPieces) {
    constexpr uint64_t kLarge = zw::kStreamedCluster + 1234567;
    // Each byte is computed from the id and the offset alone, so the range source can start at any
    // position and the final check needs no second copy of the blob.
    const auto byte_at = [](uint64_t id, uint64_t i) {
        return static_cast<char>((i * 2654435761u + id * 97) >> 7);
    };
    const struct {
        const char *name;
        bool compress;
        zw::Codec codec;
        bool stored;
        uint8_t info;
    } cases[] = {
        {"stored", true, zw::Codec::zstd, true, 0x01},
        {"zstd", true, zw::Codec::zstd, false, 0x05},
        {"xz", true, zw::Codec::xz, false, 0x04},
        {"uncompressed archive", false, zw::Codec::zstd, false, 0x01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zw::EntryList list;
        list.add_content('C', "big.bin", "", "application/octet-stream", kLarge, 7, c.stored);
        list.add_content('C', "small.txt", "", "text/plain", 5, 8);
        size_t largest_piece = 0, whole_asks = 0;
        const zw::ContentSource whole = [&](uint64_t id, std::string_view, std::string *out) {
            ++whole_asks;
            out->append(id == 8 ? "small" : "");
            // Asking for the large blob through this source returns false and would fail the
            // write, so success proves that it came through the range source.
            return id == 8;
        };
        bool short_piece = false;
        const zw::ContentRange range = [&](uint64_t id, std::string_view, uint64_t offset,
                                           size_t size, std::string *out) {
            largest_piece = std::max(largest_piece, size);
            for (uint64_t i = offset; i < offset + size; ++i) out->push_back(byte_at(id, i));
            // The first piece stays complete and the later ones lose a byte, so the shortage
            // appears when part of the blob has already been written. The blob is longer than 1
            // MiB, so there is a second piece.
            if (short_piece && offset > 0) out->pop_back();
            return true;
        };
        wt::TempDir dir;
        zw::Options options;
        options.compress = c.compress;
        options.codec = c.codec;
        std::string error;
        ASSERT_TRUE(zw::write_entries(dir.file("x.zim"), list, whole, options, &error, &range))
            << error;
        EXPECT_LE(largest_piece, size_t{1} << 20);
        // The one request is for small.txt. It is counted here, before the second write below can
        // add to it.
        EXPECT_EQ(1u, whole_asks);
        const tp::Archive a = tp::parse(wt::read_file(dir.file("x.zim")));
        if (c.codec == zw::Codec::zstd) expect_well_formed(a); /* which knows zstd and stored */
        const auto &big = a.entries.at(static_cast<size_t>(a.find('C', "big.bin")));
        EXPECT_EQ(c.info, a.clusters.at(big.cluster).info);
        const std::string bytes = a.blob(big);
        ASSERT_EQ(kLarge, bytes.size());
        // Mismatches are counted and checked once, so a damaged blob gives one failure line
        // instead of one for each byte.
        uint64_t wrong = 0;
        for (uint64_t i = 0; i < kLarge; ++i) wrong += bytes[i] != byte_at(7, i);
        EXPECT_EQ(0u, wrong);
        EXPECT_EQ("small", a.blob(a.entries.at(static_cast<size_t>(a.find('C', "small.txt")))));

        // The range lambda holds this flag by reference, so the same sources now deliver short
        // pieces.
        short_piece = true;
        EXPECT_FALSE(zw::write_entries(dir.file("y.zim"), list, whole, options, &error, &range));
        EXPECT_NE(error.find("declared size"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(dir.file("y.zim")));
    }
}

TEST(ZimWriter, SolidPngIsAWellFormedImage) {
    const std::string png = zw::solid_png(300, 300, 10, 20, 30); /* needs several deflate blocks */
    // 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk: length 4, type 4, data 13 and
    // CRC 4. The checks below read inside that range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(tp::le(png, 16, 1), 0u); /* width 300, big-endian */
    // The width takes bytes 16 to 19, and 300 is 00 00 01 2C: byte 18 gives 1 * 256 and byte 19
    // gives 44.
    EXPECT_EQ(static_cast<unsigned char>(png[18]) * 256 + static_cast<unsigned char>(png[19]), 300);
    // The last chunk has no data, so it takes 12 bytes: a zero length, the type and the CRC. The
    // explicit length is needed because the literal begins with NUL bytes.
    EXPECT_EQ(png.substr(png.size() - 12),
              std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12)); /* IEND and its fixed CRC */
    // One flat colour would normally shrink to very little. A file above 270000 bytes shows that
    // the pixels are kept uncompressed, which also makes it a usable incompressible-size fixture.
    EXPECT_GT(png.size(), 300u * 300u * 3u);
}

TEST(ZimWriter, SyntheticArchiveFollowsItsNamingScheme) {
    constexpr uint64_t kArticles = 1000;
    wt::TempDir dir;
    std::string error;
    ASSERT_TRUE(zw::write_synthetic(dir.file("s.zim"), kArticles, 'A', zw::Options(), &error))
        << error;
    const tp::Archive a = tp::parse(wt::read_file(dir.file("s.zim")));
    expect_well_formed(a);
    // For 1000 articles this is 1000 pages, 100 redirects, the images and the main page.
    EXPECT_EQ(a.article_count, kArticles + kArticles / 10 + zw::kSyntheticImages + 1);
    EXPECT_EQ(a.entries.at(a.main_page).url, "Main_Page");
    // Fixed samples that pin the naming scheme. The word pair of number 0 comes back at 4096 with
    // the counter raised from 0 to 1, which keeps the two titles distinct.
    EXPECT_EQ(zw::synthetic_title(0), "Amber Harbor 0");
    EXPECT_EQ(zw::synthetic_url(65), "Brisk_Lantern_0");
    EXPECT_EQ(zw::synthetic_title(4096), "Amber Harbor 1");
    EXPECT_EQ(zw::synthetic_redirect_url(3), "Harbor_Dusky_0");

    const tp::Census census = tp::census_checking_links(a);
    EXPECT_EQ(census.pages, kArticles + 1); /* and the main page */
    EXPECT_EQ(census.redirects, kArticles / 10);
    EXPECT_EQ(census.images, zw::kSyntheticImages);
    // 3100 links in total: three for each article and 100 more.
    EXPECT_EQ(census.links, 3 * kArticles + 100);
    EXPECT_EQ(census.embeds, kArticles / 5);
    for (uint64_t i = 0; i < kArticles; ++i) {
        long at = a.find('A', zw::synthetic_url(i));
        ASSERT_GE(at, 0) << i;
        EXPECT_EQ(a.entries[at].title, zw::synthetic_title(i));
        // Numbers 3, 13, 23 and so on up to 993 have a redirect, which gives the 100 counted
        // above. Each must lead to its own article's index.
        if (i % 10 == 3) {
            long r = a.find('A', zw::synthetic_redirect_url(i));
            ASSERT_GE(r, 0);
            EXPECT_EQ(a.entries[r].redirect_index, at);
        }
    }
}

TEST(ZimWriter, SyntheticArchiveIsDeterministicAndHonoursLayoutC) {
    wt::TempDir dir;
    std::string error;
    zw::Options stored;
    stored.compress = false;
    ASSERT_TRUE(zw::write_synthetic(dir.file("a.zim"), 300, 'C', stored, &error)) << error;
    ASSERT_TRUE(zw::write_synthetic(dir.file("b.zim"), 300, 'C', stored, &error)) << error;
    const std::string bytes = wt::read_file(dir.file("a.zim"));
    EXPECT_EQ(bytes, wt::read_file(dir.file("b.zim")));
    const tp::Archive a = tp::parse(bytes);
    expect_well_formed(a);
    // With layout 'C' the images, the redirects and the main page must use that namespace as well
    // as the articles.
    for (const auto &e : a.entries) EXPECT_EQ(e.ns, 'C') << e.url;
    for (const auto &c : a.clusters) EXPECT_EQ(c.info, 0x01);
    // Article 5 is one of those that embed an image, so a single page shows both its links and its
    // image source using the chosen namespace.
    const std::string html = a.blob(a.entries[a.find('C', zw::synthetic_url(5))]);
    EXPECT_NE(html.find("href=\"../C/"), std::string::npos);
    EXPECT_NE(html.find("src=\"../C/figure_5.png\""), std::string::npos);

    // An archive of no articles is refused, and so is a namespace other than the 'A' and 'C' used
    // above, here 'B'.
    EXPECT_FALSE(zw::write_synthetic(dir.file("c.zim"), 0, 'A', stored, &error));
    EXPECT_FALSE(zw::write_synthetic(dir.file("c.zim"), 10, 'B', stored, &error));
}

} // namespace
