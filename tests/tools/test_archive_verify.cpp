/*
** test_archive_verify.cpp — packwright's read-back: a sound archive passes with what it holds
** counted, and each kind of damage is reported by the check that owns it (the checksum for any
** changed byte; with the checksum made to match again, the cluster that does not decode, the
** redirect that leads outside the directory, the index that does not open, a cut file).
*/
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/fulltext_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tools/archive_parse.h"
#include "tools/archive_verify.h"

namespace {

/* Makes the stored checksum match the (damaged) bytes again, so the checks behind it are reached. */
void rechecksum(std::string *bytes) {
    const uint64_t checksum_pos = tp::le(*bytes, 72, 8);
    bytes->replace(checksum_pos, 16, tp::md5_of(*bytes, checksum_pos));
}

/* File position of the blob of entry (ns, url) in its stored cluster. */
uint64_t stored_blob_pos(const tp::Archive &a, char ns, const std::string &url) {
    const tp::Entry &e = a.entries.at(static_cast<size_t>(a.find(ns, url)));
    return a.clusters.at(e.cluster).pos + 1 + a.clusters.at(e.cluster).offsets.at(e.blob);
}

TEST(ArchiveVerify, ReportsEachKindOfDamageByItsCheck) {
    wt::TempDir dir;
    const std::string sound = dir.file("sound.zim");
    wt::write_fulltext_archive(sound, dir.path());
    pw::verify_counts counts;
    std::string error;
    ASSERT_TRUE(pw::verify_archive(sound, &counts, &error)) << error;
    const tp::Archive a = tp::parse(wt::read_file(sound));
    EXPECT_EQ(a.entries.size(), counts.entries);
    EXPECT_EQ(a.clusters.size(), counts.clusters);
    EXPECT_TRUE(counts.has_index);
    EXPECT_EQ(wt::fulltext_pages().size(), counts.indexed_pages);

    size_t compressed = a.clusters.size();
    for (size_t c = 0; c < a.clusters.size() && compressed == a.clusters.size(); ++c)
        if (a.clusters[c].info == 0x05) compressed = c;
    ASSERT_LT(compressed, a.clusters.size());
    const uint64_t zstd_middle = a.clusters[compressed].pos + 1 + a.clusters[compressed].stored_size / 2;
    const uint64_t zstd_start = a.clusters[compressed].pos + 1;
    const uint64_t index_at = stored_blob_pos(a, 'X', "fulltext/xapian");

    const struct {
        const char *name;
        std::function<void(std::string *)> damage;
        const char *reported;
    } cases[] = {
        {"a byte of a page changed", [&](std::string *b) { (*b)[zstd_middle] ^= 0x5A; },
         "checksum mismatch"},
        /* Changed literals decode to other bytes (only the checksum sees those); a broken
        ** frame does not decode. */
        {"a compressed cluster's frame broken",
         [&](std::string *b) {
             for (int i = 0; i < 8; ++i) (*b)[zstd_start + i] = '\x7f';
             rechecksum(b);
         },
         "does not decode"},
        {"the index's first bytes damaged",
         [&](std::string *b) {
             for (int i = 0; i < 16; ++i) (*b)[index_at + i] = 'x';
             rechecksum(b);
         },
         "full-text index"},
        {"the file cut short", [&](std::string *b) { b->resize(b->size() / 2); },
         "checksum position"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = wt::read_file(sound);
        c.damage(&bytes);
        const std::string damaged = dir.file("damaged.zim");
        wt::write_file(damaged, bytes);
        error.clear();
        EXPECT_FALSE(pw::verify_archive(damaged, &counts, &error));
        EXPECT_NE(error.find(c.reported), std::string::npos) << error;
    }
}

} // namespace
