/*
** test_fulltext_span.cpp — finding the full-text index in an archive: its bytes found in place,
** a descriptor positioned at them, and every way the entry can be unusable (absent, compressed,
** damaged cluster offsets or info byte, a cluster past the end of the file).
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include "archive/zim_fulltext.h"
#include "tests/support/test_support.h"
#include "tools/fulltext_index.h"

namespace {

constexpr uint64_t kClusterPtrPosField = 48;

/* Stand-in bytes: this unit never looks inside the database. */
const std::string kIndexBytes = "single-file index bytes \x01\x02\x03 end";

std::vector<zw::Item> items_with(const std::string &index, bool stored) {
    std::vector<zw::Item> items = {
        wt::article('C', "a.html", "A", "<p>a</p>"),
        /* Another stored blob before the index in the same cluster. */
        wt::article('C', "b.png", "", "PNGDATA", "image/png"),
    };
    items.back().stored = true;
    if (!index.empty()) {
        items.push_back(pw::fulltext_item(index));
        items.back().stored = stored;
    }
    return items;
}

/* File position where the cluster holding the index starts. */
uint64_t index_cluster_start(const std::string &path) {
    zim_archive *zim = zim_open(path.c_str());
    zim_entry entry;
    EXPECT_EQ(0, zim_find_by_url(zim, ZIM_FULLTEXT_NS, ZIM_FULLTEXT_URL, &entry));
    zim_close(zim);
    const std::string bytes = wt::read_file(path);
    auto le64 = [&](uint64_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return le64(le64(kClusterPtrPosField) + 8 * entry.cluster_number);
}

struct span_result {
    int rc;
    uint64_t offset;
    uint64_t size;
};

span_result span_of(const std::string &path) {
    zim_archive *zim = zim_open(path.c_str());
    EXPECT_NE(nullptr, zim);
    span_result r = {-1, 0, 0};
    r.rc = zim_fulltext_span(zim, &r.offset, &r.size);
    zim_close(zim);
    return r;
}

TEST(FulltextSpan, FoundInPlaceAndReadThroughADescriptor) {
    wt::TempDir dir;
    const std::string path = wt::build_archive(dir.file("a.zim"), items_with(kIndexBytes, true));
    span_result r = span_of(path);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(kIndexBytes, wt::read_file(path).substr(r.offset, r.size));

    zim_archive *zim = zim_open(path.c_str());
    const int fd = zim_fulltext_descriptor(zim);
    ASSERT_GE(fd, 0);
    std::string got(kIndexBytes.size(), '\0');
    EXPECT_EQ(static_cast<ssize_t>(got.size()), read(fd, &got[0], got.size()));
    EXPECT_EQ(kIndexBytes, got);
    close(fd);
    /* The handle's own reads are unaffected by the descriptor's position. */
    zim_entry entry;
    EXPECT_EQ(0, zim_find_by_url(zim, 'C', "a.html", &entry));
    zim_close(zim);
}

TEST(FulltextSpan, UnusableIndexEntries) {
    wt::TempDir dir;
    const struct {
        const char *name;
        std::string index;
        bool stored;
        int64_t patch_at; /* from the start of the index's cluster; -1: none */
        std::string patch;
    } cases[] = {
        {"no index", "", true, -1, ""},
        {"compressed cluster", kIndexBytes, false, -1, ""},
        {"info byte says zstd", kIndexBytes, true, 0, std::string(1, '\x05')},
        {"unknown compression", kIndexBytes, true, 0, std::string(1, '\x0F')},
        {"blob end past the cluster", kIndexBytes, true, 1 + 8, wt::le32(0x7FFFFFF0)},
        {"blob end before its start", kIndexBytes, true, 1 + 8, wt::le32(1)},
        {"offset table too long", kIndexBytes, true, 1, wt::le32(0x7FFFFFF0)},
    };
    /* The index is blob 1 of its cluster (after the image): its offsets are the second and
    ** third 4-byte slots after the info byte. */
    for (const auto &c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".zim");
        wt::build_archive(path, items_with(c.index, c.stored));
        if (c.patch_at >= 0) wt::patch_file(path, index_cluster_start(path) + c.patch_at, c.patch);
        EXPECT_EQ(-1, span_of(path).rc) << c.name;
        zim_archive *zim = zim_open(path.c_str());
        EXPECT_EQ(-1, zim_fulltext_descriptor(zim)) << c.name;
        zim_close(zim);
    }
    EXPECT_EQ(-1, zim_fulltext_descriptor(nullptr));
}

} // namespace
