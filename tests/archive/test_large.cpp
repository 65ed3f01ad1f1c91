/*
** test_large.cpp — archives beyond 4 GiB: positions are 64-bit, so entries, pointer lists and
** clusters placed past 4 GiB (in a sparse file, which costs no disk space) read like any other.
*/
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/archive/reader_fixtures.h"

namespace {

constexpr uint64_t k_4gib = uint64_t{1} << 32;
/* Where the directory is moved: inside the writer's hole, past 4 GiB. */
constexpr uint64_t k_moved_to = k_4gib + 4096;
constexpr uint64_t k_gap = k_4gib + (uint64_t{1} << 20);

std::string read_prefix(const std::string &path, uint64_t n) {
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(&s[0], static_cast<std::streamsize>(n));
    EXPECT_EQ(static_cast<uint64_t>(f.gcount()), n);
    return s;
}

std::string content_of(int i) { return "<p>article " + std::to_string(i) + "</p>" + std::string(300, 'a' + i % 26); }

/* Writes a zstd archive whose clusters lie past 4 GiB, then moves its MIME list, pointer lists
** and directory entries into the hole past 4 GiB too, so that every read happens there. */
std::string build_large_archive(const wt::TempDir &dir) {
    std::vector<zw::Item> items;
    for (int i = 0; i < 40; i++) {
        const std::string n = std::to_string(100 + i);
        items.push_back(wt::article('A', "Page_" + n, "Page " + n, content_of(i)));
    }
    items.push_back(wt::redirect('A', "Alias", "", 'A', "Page_120"));
    zw::Options options;
    options.cluster_bytes = 2000; /* several clusters */
    options.cluster_gap = k_gap;
    const std::string path = wt::build_archive(dir.file("large.zim"), items, options);

    const std::string head = read_prefix(path, ZIM_HEADER_SIZE);
    const uint32_t count = static_cast<uint32_t>(rf::load_le(head, rf::k_article_count_at, 4));
    const uint32_t clusters = static_cast<uint32_t>(rf::load_le(head, rf::k_cluster_count_at, 4));
    const uint64_t url_list = rf::load_le(head, rf::k_url_ptr_pos_at, 8);
    const uint64_t cluster_list = rf::load_le(head, rf::k_cluster_ptr_pos_at, 8);
    const uint64_t meta_end = cluster_list + 8 * uint64_t{clusters};
    EXPECT_LT(k_moved_to + meta_end, k_gap) << "the directory must fit in the hole";

    std::string meta = read_prefix(path, meta_end);
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t at = url_list + 8 * uint64_t{i};
        meta.replace(at, 8, wt::le64(rf::load_le(meta, at, 8) + k_moved_to));
    }
    wt::patch_file(path, k_moved_to, meta);
    for (uint64_t field : {rf::k_url_ptr_pos_at, rf::k_title_ptr_pos_at, rf::k_cluster_ptr_pos_at,
                           rf::k_mime_list_pos_at})
        wt::patch_file(path, field, wt::le64(rf::load_le(head, field, 8) + k_moved_to));
    return path;
}

TEST(LargeArchive, LookupsAndBlobsBeyondFourGiB) {
    wt::TempDir dir;
    const std::string path = build_large_archive(dir);
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a) << zim_last_error();
    ASSERT_GT(a->file_size, k_gap);
    ASSERT_GT(a->header.url_ptr_pos, k_4gib);
    ASSERT_GT(a->header.mime_list_pos, k_4gib);
    ASSERT_GE(zim_cluster_count(a.get()), 3u);

    for (int i = 0; i < 40; i++) {
        const std::string n = std::to_string(100 + i);
        SCOPED_TRACE(n);
        zim_entry e;
        ASSERT_EQ(zim_find_by_url(a.get(), 'A', ("Page_" + n).c_str(), &e), 0);
        EXPECT_EQ(std::string(e.title), "Page " + n);
        EXPECT_STREQ(zim_get_mimetype(a.get(), e.mimetype), "text/html");
        unsigned char *data = nullptr;
        size_t len = 0;
        ASSERT_EQ(zim_read_blob(a.get(), e.cluster_number, e.blob_number, &data, &len), 0)
            << zim_last_error();
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), len), content_of(i));
        free(data);

        zim_entry by_title;
        ASSERT_EQ(zim_find_by_title(a.get(), ("Page " + n).c_str(), &by_title), 0);
        EXPECT_EQ(std::string(by_title.url), "Page_" + n);
    }
    zim_entry e;
    ASSERT_EQ(zim_find_by_url(a.get(), 'A', "alias", &e), 0);
    EXPECT_STREQ(e.url, "Page_120");

    /* Positions must still lie inside the file: a cluster pointer one byte past it is refused. */
    const uint64_t last_slot = a->header.cluster_ptr_pos + 8 * uint64_t{zim_cluster_count(a.get()) - 1};
    wt::patch_file(path, last_slot, wt::le64(a->file_size));
    rf::Archive b = rf::open(path);
    ASSERT_TRUE(b);
    unsigned char *data = nullptr;
    size_t len = 0;
    EXPECT_EQ(zim_read_blob(b.get(), zim_cluster_count(b.get()) - 1, 0, &data, &len), -1);
    EXPECT_EQ(rf::failure_of(b.get()), "zim_read_blob: corrupt cluster bounds");
}

} // namespace
