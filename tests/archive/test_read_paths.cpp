/*
** test_read_paths.cpp — an archive that is mapped into memory is read in place (names compared
** where they lie, clusters decompressed from their pages); one that cannot be mapped is read by
** copying; one opened to be read mapped (a worker's) is read from memory throughout and learns its
** namespace runs at open. All must give the same answers to every operation, on sound and on
** damaged archives.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/zim_reader.h"
#include "archive/zim_serving.h"
#include "platform/platform.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/test_support.h"

namespace {

const std::string kLongUrl = "Long_" + std::string(600, 'u');     // cut to 511 in the record
const std::string kLongTitle = "Long title " + std::string(600, 't');

// Sorted by namespace and URL, these become Delta and Zulu in 'A' at 0 and 1, then 'C' from Alias
// at 2 and Alpha at 3, and pic.png in 'I' last; the tests below depend on that order. Among them
// are an entry without a title, names too long for a record, a redirect to a page and two
// redirects that lead to each other.
std::vector<zw::Item> items() {
    std::vector<zw::Item> v = {
        wt::article('C', "Alpha", "Alpha", "<a href=\"../C/Beta\">beta</a>"),
        wt::article('C', "Beta", "", "<p>untitled, so the title shows the URL</p>"),
        wt::article('C', "Gamma_Ray", "Gamma ray", "<p>g</p>"),
        wt::article('C', kLongUrl, kLongTitle, "<p>long</p>"),
        wt::redirect('C', "Alias", "Alias", 'C', "Gamma_Ray"),
        wt::redirect('C', "Loop_One", "Loop one", 'C', "Loop_Two"),
        wt::redirect('C', "Loop_Two", "Loop two", 'C', "Loop_One"),
        wt::article('A', "Delta", "Delta in A", "<p>d</p>"),
        wt::article('A', "Zulu", "Zulu", "<p>z</p>"),
        wt::article('I', "pic.png", "pic.png", std::string("\x89PNG\r\n", 6), "image/png"),
        wt::article('C', "_assets_/style.css", "style", "body{}", "text/css"),
    };
    for (int i = 0; i < 40; i++)
        v.push_back(wt::article('C', "Filler_" + std::to_string(i), "Filler " + std::to_string(i),
                                "<p>" + std::to_string(i) + "</p>"));
    return v;
}

/* Everything the reader answers about the archive at path, opened to read as strategy says, as
** text. */
std::string transcript(const std::string &path, zim_read_strategy strategy) {
    std::string t;
    rf::Archive a(zim_open_with(path.c_str(), strategy), &zim_close);
    // A refused file gives its message as the transcript, so archives too damaged to open are
    // compared as well.
    if (!a) return std::string("open failed: ") + zim_last_error();
    const uint32_t count = zim_article_count(a.get());
    t += "count " + std::to_string(count) + "\n";
    zim_entry e;
    // The index equal to count is asked for on purpose, to compare how reading past the end fails.
    // The cap of 200 keeps the text short if an archive claims a large count.
    for (uint32_t i = 0; i <= count && i < 200; i++) {
        int rc = zim_read_entry_by_index(a.get(), i, &e);
        t += "entry " + std::to_string(i) + " " + std::to_string(rc);
        if (rc == 0)
            t += std::string(" ") + e.namespace_ + " " + std::to_string(e.mimetype) + " " + e.url +
                 " | " + e.title + " " + std::to_string(e.cluster_number) + "/" +
                 std::to_string(e.blob_number) + "/" + std::to_string(e.redirect_index);
        t += "\n";
    }
    // The keys cover exact names, other case, a leading namespace path, redirects, a loop, names
    // from another namespace, a miss, the empty key, and long names both whole and cut to the 511
    // bytes a record holds.
    const std::vector<std::string> keys = {"Alpha", "alpha", "ALPHA", "Beta", "/C/Gamma_Ray",
                                           "gamma ray", "Alias", "Loop_One", "Delta", "delta in a",
                                           "Nothing", "", kLongUrl, kLongUrl.substr(0, 511),
                                           kLongTitle.substr(0, 511), "Filler_39", "filler 7"};
    for (const std::string &k : keys) {
        for (char ns : {'C', 'A', 'I'}) {
            int rc = zim_find_by_url(a.get(), ns, k.c_str(), &e);
            t += std::string("url ") + ns + " " + k.substr(0, 40) + " " + std::to_string(rc) +
                 (rc == 0 ? std::string(" ") + e.url + " | " + e.title : "") + "\n";
        }
        int rc = zim_find_by_title(a.get(), k.c_str(), &e);
        t += "title " + k.substr(0, 40) + " " + std::to_string(rc) +
             (rc == 0 ? std::string(" ") + e.url : "") + "\n";
    }
    const std::vector<std::string> queries = {"Fil", "fil", "filler 3", "gAMMA", "zz_none", "Long",
                                              "long_uu", "D", "u"};
    search_result results[25];
    for (const std::string &q : queries) {
        int n = zim_search_names(a.get(), q.c_str(), results, 25);
        t += "search " + q + " " + std::to_string(n) + ":";
        for (int i = 0; i < n; i++) t += std::string(" ") + results[i].name + "|" + results[i].title;
        t += "\n";
    }
    for (const char *url : {"Alpha", "Beta", "Gamma ray", "Alias", "Loop_One", "Delta", "Missing"}) {
        char *html = nullptr;
        size_t length = 0;
        char title[256] = "";
        int rc = zim_read_article_html(a.get(), url, &html, &length, title, sizeof title);
        t += std::string("html ") + url + " " + std::to_string(rc) +
             (rc == 0 ? std::string(" ") + title + " " + std::string(html, length) : "") + "\n";
        std::free(html);
    }
    for (const char *url : {"Alpha", "Delta", "Gamma ray", "Alias", "Missing"}) {
        int found = zim_find_article(a.get(), url, &e);
        t += std::string("article ") + url + " " + std::to_string(found) +
             (found == 0 ? std::string(" ") + e.namespace_ + e.url : "") + "\n";
        found = zim_find_exact_url(a.get(), 'C', url, &e);
        t += std::string("exact C ") + url + " " + std::to_string(found) + "\n";
    }
    uint32_t first[20];
    // Counts on both sides of the sixteen pages the handle keeps. 20 is also the size of first, so
    // a larger count needs a larger array.
    for (int want : {1, 3, 12, 20}) {
        const int n = zim_first_pages(a.get(), 200000, first, want);
        t += "first pages " + std::to_string(want) + ":";
        for (int i = 0; i < n; i++) t += " " + std::to_string(first[i]);
        t += "\n";
    }
    t += "site layout " + std::to_string(zim_is_site_layout(a.get())) + "\n";
    unsigned char *data = nullptr;
    size_t length = 0;
    char mime[64] = "";
    int rc = zim_read_image(a.get(), "pic.png", &data, &length, mime, sizeof mime);
    t += "image " + std::to_string(rc) +
         (rc == 0 ? " " + std::string(mime) + " " + std::to_string(length) : "") + "\n";
    std::free(data);
    for (unsigned seed = 1; seed <= 5; seed++) {
        // Reseeding before each pick gives every transcript the same random numbers. Without it
        // two transcripts would differ by their draws even where the reading agrees.
        std::srand(seed);
        char url[600] = "";
        rc = zim_get_random_article(a.get(), url, sizeof url, nullptr, 0);
        t += "random " + std::to_string(rc) + " " + url + "\n";
    }
    return t;
}

// Turns mapping off for the whole process while it lives and on again when it goes, also on an
// early exit from the scope. It sets the switch to 1 whatever it was before, so nesting two of
// them would allow mapping too early.
struct MappingOff {
    MappingOff() { plat_file_allow_mapping(0); }
    ~MappingOff() { plat_file_allow_mapping(1); }
};

class ReadPaths : public ::testing::Test {
protected:
    wt::TempDir dir_;
    // Built with dir_, so it must stay declared after it: members are initialised in the order of
    // their declaration. The fixture is made anew for each test, so each test has its own archive.
    std::string path_ = wt::build_archive(dir_.file("paths.zim"), items());

    // Takes four transcripts and compares three of them with the first, which is read in place.
    // Each transcript closes its handle before it returns, so a caller can write the next case
    // under the same file name.
    void expect_same_answers(const std::string &path) {
        const std::string mapped = transcript(path, ZIM_READ_POSITIONED);
        std::string copied;
        std::string refused;
        {
            MappingOff off;
            copied = transcript(path, ZIM_READ_POSITIONED);
            refused = transcript(path, ZIM_READ_MAPPED); // falls back on positioned reads
        }
        EXPECT_EQ(mapped, copied);
        EXPECT_EQ(mapped, refused);
        EXPECT_EQ(mapped, transcript(path, ZIM_READ_MAPPED));
    }
};

TEST_F(ReadPaths, SoundArchiveAnswersAlikeAndAsExpected) {
    const std::string mapped = transcript(path_, ZIM_READ_POSITIONED);
    // The transcript must show real answers, or agreeing would prove nothing.
    EXPECT_NE(mapped.find("url C alpha 0 Alpha | Alpha"), std::string::npos) << mapped;
    EXPECT_NE(mapped.find("Beta | Beta"), std::string::npos);
    EXPECT_NE(mapped.find("url C " + kLongUrl.substr(0, 40) + " 0"), std::string::npos);
    EXPECT_NE(mapped.find("search fil 25:"), std::string::npos);
    EXPECT_NE(mapped.find("html Alias 0 Gamma ray"), std::string::npos);
    EXPECT_NE(mapped.find("image 0 image/png 6"), std::string::npos);
    EXPECT_NE(mapped.find("article Delta 0 ADelta"), std::string::npos) << mapped;
    EXPECT_NE(mapped.find("exact C Alpha 0"), std::string::npos);
    // Entry 2 is a redirect; past the sixteen the handle keeps, the walk goes on.
    EXPECT_NE(mapped.find("first pages 3: 0 1 3\n"), std::string::npos) << mapped;
    // Delta and Zulu, then Alpha, Beta and the fillers from 5 up to 20 make twenty pages; index 2,
    // the Alias redirect, is left out. The newline in the text searched for rules out a longer
    // list.
    EXPECT_NE(mapped.find("first pages 20: 0 1 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n"),
              std::string::npos);
    expect_same_answers(path_);
}

TEST_F(ReadPaths, TheStrategyIsTheOneAskedForUnlessTheFileCannotBeMapped) {
    struct Case {
        zim_read_strategy asked;
        bool mapping_allowed;
        zim_read_strategy got;
    };
    const Case cases[] = {
        {ZIM_READ_POSITIONED, true, ZIM_READ_POSITIONED},
        {ZIM_READ_MAPPED, true, ZIM_READ_MAPPED},
        {ZIM_READ_MAPPED, false, ZIM_READ_POSITIONED},
    };
    for (const Case &c : cases) {
        plat_file_allow_mapping(c.mapping_allowed ? 1 : 0);
        rf::Archive a(zim_open_with(path_.c_str(), c.asked), &zim_close);
        // Restored before the assertion, which leaves the test at once on failure and would
        // otherwise keep mapping off for the tests after it. The strategy asked for below was
        // settled at the open, so this change does not alter it.
        plat_file_allow_mapping(1);
        ASSERT_TRUE(a);
        EXPECT_EQ(c.got, zim_reading(a.get())) << c.asked << " " << c.mapping_allowed;
    }
    EXPECT_EQ(ZIM_READ_POSITIONED, zim_reading(nullptr));
}

TEST_F(ReadPaths, NamespacesOutOfOrderAnswerAlike) {
    // The directory lists 'A', then 'C', then 'A' again: no run can be learned for 'A', and a
    // mapped handle must answer as one that bisects the whole directory.
    std::string bytes = wt::read_file(path_);
    rf::Archive a = rf::open(path_);
    ASSERT_TRUE(a);
    const uint32_t count = zim_article_count(a.get());
    const uint64_t pointers = rf::load_le(bytes, 32, 8);
    // The pointer list holds 8 bytes an entry, so the last pointer lies 8 * (count - 1) bytes into
    // it: for 51 entries, 400.
    const uint64_t last = rf::load_le(bytes, pointers + 8ull * (count - 1), 8);
    // An entry begins with two bytes of type number and one of parameter length, so byte 3 is its
    // namespace. The assertion makes sure that the picture is the last entry. Changing one byte in
    // place keeps the positions stored in the archive valid.
    ASSERT_EQ('I', bytes[last + 3]);
    bytes[last + 3] = 'A';
    const std::string shuffled = dir_.file("shuffled.zim");
    wt::write_file(shuffled, bytes);
    expect_same_answers(shuffled);
}

TEST_F(ReadPaths, StoredAndExtendedClustersAnswerAlike) {
    zw::Options options;
    options.compress = false;
    options.extended = true;
    options.cluster_bytes = 64;
    expect_same_answers(wt::build_archive(dir_.file("stored.zim"), items(), options));
}

TEST_F(ReadPaths, DamagedArchivesAnswerAlike) {
    const std::string whole = wt::read_file(path_);
    // Cut at several places: inside the clusters, the directory, the pointer lists.
    for (size_t keep : {whole.size() - 17, whole.size() * 3 / 4, whole.size() / 2, whole.size() / 4,
                        size_t{300}, size_t{100}}) {
        SCOPED_TRACE(keep);
        const std::string cut = dir_.file("cut.zim");
        // The smallest cuts, 100 and 300 bytes, still hold the whole 80-byte header, so the loss
        // shows up after the header has been read.
        wt::write_file(cut, whole.substr(0, keep));
        expect_same_answers(cut);
    }
    // Names that never end: the NULs after every URL and title turned into letters, so each name
    // runs on into the next entry and the last one to the end of the file.
    std::string endless = whole;
    // Adding '\0' to the name puts the NUL into the text searched for, so at + name.size() is the
    // byte that ended the name. One byte replaces one, so the pointers in the archive still lead
    // to the entries.
    for (const std::string &name : {std::string("Alpha"), std::string("Gamma ray"), kLongTitle}) {
        for (size_t at = endless.find(name + '\0'); at != std::string::npos;
             at = endless.find(name + '\0', at + 1))
            endless[at + name.size()] = 'x';
    }
    const size_t directory_end = whole.find("Zulu");
    ASSERT_NE(directory_end, std::string::npos);
    // From the first Zulu to the end of the file each zero byte is replaced, also those inside
    // numbers, not just the ends of names.
    for (size_t i = directory_end; i < endless.size(); i++)
        if (endless[i] == '\0') endless[i] = 'n';
    const std::string damaged = dir_.file("endless.zim");
    wt::write_file(damaged, endless);
    expect_same_answers(damaged);
}

} // namespace
