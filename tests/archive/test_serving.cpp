/*
** test_serving.cpp — what the server needs beyond the exported API: entries found without reading
** a cluster, entry identities for validators (stable for one archive, new for a replaced one), and
** blobs located for range reading: stored blobs left in the file whatever their size, compressed
** blobs copied out once; written xz archives read like zstd ones.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/zim_serving.h"
#include "tests/archive/reader_fixtures.h"

namespace {

std::vector<zw::Item> small_site(const std::string &body) {
    return {wt::article('A', "Page", "Page", body),
            wt::redirect('A', "Alias", "Alias", 'A', "Page"),
            wt::article('A', "Other", "Other", "<p>other</p>"),
            wt::article('I', "pic.png", "", "PNGBYTES", "image/png")};
}

struct Identity {
    uint64_t w[ZIM_IDENTITY_WORDS];
    bool operator==(const Identity &o) const {
        return std::equal(std::begin(w), std::end(w), std::begin(o.w));
    }
};

Identity identity_of(zim_archive *a, const char *url) {
    zim_entry e;
    Identity id = {};
    EXPECT_EQ(0, zim_find_article(a, url, &e)) << url;
    EXPECT_EQ(0, zim_entry_identity(a, &e, id.w));
    return id;
}

TEST(ZimServing, IdentityFollowsTheEntryAndTheArchive) {
    wt::TempDir dir;
    const std::string path = dir.file("a.zim");
    wt::build_archive(path, small_site("<p>one</p>"));
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    const Identity page = identity_of(a.get(), "Page");
    EXPECT_TRUE(page == identity_of(a.get(), "Alias")) << "a redirect is its target";
    EXPECT_FALSE(page == identity_of(a.get(), "Other"));

    /* The same input again: the same archive, the same identity. */
    const std::string again = dir.file("again.zim");
    wt::build_archive(again, small_site("<p>one</p>"));
    rf::Archive b = rf::open(again);
    EXPECT_TRUE(page == identity_of(b.get(), "Page"));
    /* Content changed, even at the same size in a stored cluster: another archive. */
    zw::Options stored;
    stored.compress = false;
    wt::build_archive(dir.file("s1.zim"), small_site("<p>one</p>"), stored);
    wt::build_archive(dir.file("s2.zim"), small_site("<p>two</p>"), stored);
    rf::Archive s1 = rf::open(dir.file("s1.zim"));
    rf::Archive s2 = rf::open(dir.file("s2.zim"));
    EXPECT_FALSE(identity_of(s1.get(), "Page") == identity_of(s2.get(), "Page"));

    zim_entry e;
    EXPECT_EQ(-1, zim_find_article(a.get(), "Missing", &e));
    EXPECT_EQ(0, zim_find_by_url(a.get(), 'I', "pic.png", &e));
    uint64_t words[ZIM_IDENTITY_WORDS];
    EXPECT_EQ(-1, zim_entry_identity(nullptr, &e, words));
}

TEST(ZimServing, LocatesStoredBlobsInTheFileAndCopiesCompressedOnes) {
    wt::TempDir dir;
    for (bool compress : {false, true}) {
        for (zw::Codec codec : {zw::Codec::zstd, zw::Codec::xz}) {
            SCOPED_TRACE(std::string(compress ? "compressed " : "stored ") +
                         (codec == zw::Codec::xz ? "xz" : "zstd"));
            zw::Options options;
            options.compress = compress;
            options.codec = codec;
            const std::string path = dir.file("l.zim");
            wt::build_archive(path, small_site("<p>located</p>"), options);
            rf::Archive a = rf::open(path);
            ASSERT_TRUE(a);
            zim_entry e;
            ASSERT_EQ(0, zim_find_by_url(a.get(), 'I', "pic.png", &e));
            zim_blob_span span = {};
            ASSERT_EQ(0, zim_locate_blob(a.get(), &e, &span));
            ASSERT_EQ(8u, span.length);
            std::string bytes;
            if (compress) {
                ASSERT_NE(nullptr, span.data);
                bytes.assign(reinterpret_cast<char *>(span.data), span.length);
                std::free(span.data);
            } else {
                EXPECT_EQ(nullptr, span.data);
                bytes.resize(span.length);
                EXPECT_EQ(span.length, zim_read_file_at(a.get(), span.file_pos, &bytes[0], bytes.size()));
            }
            EXPECT_EQ("PNGBYTES", bytes);
            char *html = nullptr;
            ASSERT_EQ(0, zim_read_article_html(a.get(), "Alias", &html, nullptr, nullptr, 0));
            EXPECT_STREQ("<p>located</p>", html);
            std::free(html);
        }
    }
}

/* A stored blob larger than the cap on clusters held in memory is located, not refused; the file
** is sparse, so the test costs no disk space. */
TEST(ZimServing, StoredBlobAboveTheCapIsLocated) {
    wt::TempDir dir;
    const uint64_t blob = ZIM_CLUSTER_HARD_CAP + 4096;
    const std::string head =
        rf::cluster_archive_bytes({"\x01" + wt::le32(8) + wt::le32(static_cast<uint32_t>(8 + blob))});
    const std::string path = dir.file("big.zim");
    wt::write_file(path, head);
    std::filesystem::resize_file(path, head.size() + blob);
    wt::patch_file(path, head.size() + blob - 3, "end");

    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    zim_entry e = {};
    e.cluster_number = 0;
    e.blob_number = 0;
    zim_blob_span span = {};
    ASSERT_EQ(0, zim_locate_blob(a.get(), &e, &span));
    EXPECT_EQ(blob, span.length);
    EXPECT_EQ(nullptr, span.data);
    EXPECT_EQ(head.size(), span.file_pos);
    char tail[3];
    EXPECT_EQ(3u, zim_read_file_at(a.get(), span.file_pos + blob - 3, tail, 3));
    EXPECT_EQ("end", std::string(tail, 3));

    /* Reading it whole is still refused. */
    unsigned char *data = nullptr;
    size_t len = 0;
    EXPECT_EQ(-1, zim_read_blob(a.get(), 0, 0, &data, &len));
    EXPECT_EQ("zim_read_blob: uncompressed cluster exceeds hard cap", rf::failure_of(a.get()));

    /* A blob index past the table, or an end past the cluster, is refused as when copying. */
    e.blob_number = 1;
    EXPECT_EQ(-1, zim_locate_blob(a.get(), &e, &span));
    EXPECT_EQ("zim_read_blob: blob index 1 exceeds cluster blob count", rf::failure_of(a.get()));
    wt::patch_file(path, head.size() - 4, wt::le32(static_cast<uint32_t>(8 + blob + 1)));
    rf::Archive b = rf::open(path);
    e.blob_number = 0;
    EXPECT_EQ(-1, zim_locate_blob(b.get(), &e, &span));
    EXPECT_NE(std::string::npos, rf::failure_of(b.get()).find("corrupt blob offset span"));
    e.cluster_number = 1;
    EXPECT_EQ(-1, zim_locate_blob(b.get(), &e, &span));
    EXPECT_EQ("zim_read_blob: invalid parameters", rf::failure_of(b.get()));
}

} // namespace
