/*
** test_errors.cpp — where failures are kept: each handle's own last error, which no other handle's
** failure or success touches, and each thread's (zim_last_error), which another thread's failures
** never reach. Also the messages the buffer-only steps (decoders, blob extraction) hand on to the
** handle, the failures that leave no message, and starting afresh with zim_clear_error.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/archive/reader_fixtures.h"

namespace {

constexpr const char *k_blob_seven = "zim_read_blob: blob index 7 exceeds cluster blob count";
constexpr const char *k_empty_path = "zim_open: empty path";

/* Cluster numbers of the fixture archive and what reading blob 0 of each does. */
constexpr uint32_t k_good = 0;        /* stored: blobs "" and "hello" */
constexpr uint32_t k_codec_three = 1; /* unknown codec: refused by the cluster reader */
constexpr uint32_t k_bad_zstd = 2;    /* refused by the zstd decoder, which sees bytes only */
constexpr uint32_t k_bad_xz = 3;      /* refused by the xz decoder, likewise */
constexpr uint32_t k_too_short = 4;   /* two stored bytes: fails without a message */
constexpr uint32_t k_missing = 99;    /* past the cluster count */

/* 0 when the blob was read, else -1 (the blob is freed). */
int read_blob(zim_archive *a, uint32_t cluster, uint32_t blob) {
    unsigned char *data = nullptr;
    size_t len = 0;
    const int rc = zim_read_blob(a, cluster, blob, &data, &len);
    free(data);
    return rc;
}

class LastError : public ::testing::Test {
protected:
    void SetUp() override {
        wt::write_file(path_, rf::cluster_archive_bytes({
                                  "\x01" + rf::cluster_body(4, {"", "hello"}),
                                  "\x03" + std::string("abc"),
                                  "\x05" + std::string("not a frame"),
                                  "\x04" + std::string("not a stream"),
                                  "\x01" + std::string("ab"),
                              }));
        a_ = rf::open(path_);
        b_ = rf::open(path_);
        ASSERT_TRUE(a_ && b_) << zim_last_error();
    }
    wt::TempDir dir_;
    const std::string path_ = dir_.file("errors.zim");
    /* Two handles on the archive, open at once. */
    rf::Archive a_{nullptr, &zim_close};
    rf::Archive b_{nullptr, &zim_close};
};

TEST_F(LastError, AFailureOnOneHandleLeavesTheOtherHandlesMessage) {
    zim_archive *a = a_.get();
    zim_archive *b = b_.get();
    EXPECT_STREQ(zim_archive_error(a), "") << "a fresh handle has no failure";
    ASSERT_EQ(read_blob(b, k_good, 7), -1);
    ASSERT_EQ(rf::failure_of(b), k_blob_seven);

    const struct {
        const char *name;
        uint32_t cluster;
        uint32_t blob;
        const char *message;
    } cases[] = {
        {"parameters", k_missing, 0, "zim_read_blob: invalid parameters"},
        {"blob past the table", k_good, 5, "zim_read_blob: blob index 5 exceeds cluster blob count"},
        {"unknown codec", k_codec_three, 0, "zim_read_blob: unsupported compression type 3"},
        {"zstd decoder", k_bad_zstd, 0, "zim_read_blob: zstd frame content size error"},
        {"xz decoder", k_bad_xz, 0, "zim_read_blob: xz decompress error (not an xz stream)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_blob(a, c.cluster, c.blob), -1);
        EXPECT_EQ(rf::failure_of(a), c.message) << "the latest failure, on the handle and thread";
        EXPECT_STREQ(zim_archive_error(b), k_blob_seven);

        EXPECT_EQ(read_blob(b, k_good, 1), 0) << "a success on the other handle";
        EXPECT_STREQ(zim_archive_error(a), c.message);
        EXPECT_STREQ(zim_last_error(), c.message) << "no success clears the thread's message";
    }
}

TEST_F(LastError, AFailureWithoutMessageTakesNoneFromElsewhere) {
    zim_archive *a = a_.get();
    zim_archive *b = b_.get();
    ASSERT_EQ(read_blob(a, k_good, 7), -1);

    EXPECT_EQ(read_blob(b, k_too_short, 0), -1);
    EXPECT_STREQ(zim_archive_error(b), "") << "not a's message";
    EXPECT_STREQ(zim_last_error(), k_blob_seven) << "the thread keeps its last message";

    EXPECT_EQ(zim_open(""), nullptr);
    EXPECT_STREQ(zim_last_error(), k_empty_path);
    EXPECT_STREQ(zim_archive_error(a), k_blob_seven) << "a failed open has no handle to tell";
    EXPECT_STREQ(zim_archive_error(b), "");
}

TEST_F(LastError, AnotherThreadsFailureIsNotThisThreadsLastError) {
    zim_archive *a = a_.get();
    ASSERT_EQ(read_blob(a, k_good, 7), -1);

    std::string before;
    std::string after;
    std::string on_handle;
    std::thread other([&] {
        before = zim_last_error();
        rf::Archive own = rf::open(path_);
        if (!own || read_blob(own.get(), k_codec_three, 0) != -1) return;
        after = zim_last_error();
        on_handle = zim_archive_error(own.get());
    });
    other.join();

    EXPECT_EQ(before, "") << "a new thread starts without a failure";
    EXPECT_EQ(after, "zim_read_blob: unsupported compression type 3");
    EXPECT_EQ(on_handle, after);
    EXPECT_STREQ(zim_last_error(), k_blob_seven);
    EXPECT_STREQ(zim_archive_error(a), k_blob_seven);
}

TEST_F(LastError, ClearingStartsOneHandleAndTheThreadAfresh) {
    zim_archive *a = a_.get();
    zim_archive *b = b_.get();
    ASSERT_EQ(read_blob(b, k_good, 7), -1);
    ASSERT_EQ(read_blob(a, k_missing, 0), -1);

    zim_clear_error(a);
    EXPECT_STREQ(zim_archive_error(a), "");
    EXPECT_STREQ(zim_last_error(), "");
    EXPECT_STREQ(zim_archive_error(b), k_blob_seven);

    EXPECT_EQ(zim_open(""), nullptr);
    zim_clear_error(nullptr);
    EXPECT_STREQ(zim_last_error(), "") << "no handle: the thread's alone";
    EXPECT_STREQ(zim_archive_error(b), k_blob_seven);
    EXPECT_STREQ(zim_archive_error(nullptr), "");
}

} // namespace
