/*
** test_cluster.cpp — blob reading: stored and zstd clusters, the 64 MiB caps, every damage
** message (and the failures that leave none), cluster bounds, and the eight-slot LRU cache.
*/
#include <gtest/gtest.h>

#include <lzma.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/archive/reader_fixtures.h"

namespace {

// A zero info byte needs a string of explicit length: joining the literal "\0" would add nothing,
// as a C string ends at its first NUL.
const std::string k_nul(1, '\0');
// 64 * 1024 * 1024 bytes, written as a number so that the tests do not take the limit from the
// code they check.
constexpr uint64_t k_cap = 67108864;

/* A message no blob read writes, to show that a failure left the text alone. */
void plant_marker() {
    // A null path fails before there is a handle, so the text lands in the thread's last error and
    // not in that of an archive under test.
    zim_open(nullptr);
    ASSERT_STREQ(zim_last_error(), "zim_open: empty path");
}

// Compresses content into one zstd frame. With record_size false the frame header leaves out the
// content size, so the reader cannot learn from it how large a buffer it needs.
std::string zstd_frame(const std::string &content, bool record_size) {
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, record_size ? 1 : 0);
    // The bound is the worst case for one-shot compression, so the output always fits; the string
    // is cut to the real length afterwards.
    std::string out(ZSTD_compressBound(content.size()), '\0');
    const size_t n = ZSTD_compress2(cctx, &out[0], out.size(), content.data(), content.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

/* One xz stream of content (the CRC32 check, as the writer uses). */
std::string xz_stream(const std::string &content, uint32_t preset = 6) {
    // As with zstd, the buffer starts at the worst-case size and is trimmed to n, the number of
    // bytes the encoder wrote.
    std::string out(lzma_stream_buffer_bound(content.size()), '\0');
    size_t n = 0;
    EXPECT_EQ(LZMA_OK, lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, nullptr,
                                               reinterpret_cast<const uint8_t *>(content.data()),
                                               content.size(), reinterpret_cast<uint8_t *>(&out[0]),
                                               &n, out.size()));
    out.resize(n);
    return out;
}

/* An xz stream whose index does not tell the size: the raw LZMA2 data in a stream written
** block by block without sizes in the block header is what lzma_stream_encoder produces. */
std::string xz_stream_unsized(const std::string &content) {
    lzma_stream s = LZMA_STREAM_INIT;
    // This stream carries a CRC64 check where xz_stream uses CRC32, so the reader meets both
    // kinds.
    EXPECT_EQ(LZMA_OK, lzma_easy_encoder(&s, 1, LZMA_CHECK_CRC64));
    std::string out(lzma_stream_buffer_bound(content.size()), '\0');
    s.next_in = reinterpret_cast<const uint8_t *>(content.data());
    s.avail_in = content.size();
    s.next_out = reinterpret_cast<uint8_t *>(&out[0]);
    s.avail_out = out.size();
    // All the input and enough room for the output are given at once, so a single call with
    // LZMA_FINISH has to reach the end of the stream.
    EXPECT_EQ(LZMA_STREAM_END, lzma_code(&s, LZMA_FINISH));
    // avail_out is what remains unused, so the buffer size less avail_out is the length of the
    // stream.
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    return out;
}

/* Reads one blob; returns the message on failure, else the blob prefixed with "ok:". */
std::string read_blob(zim_archive *a, uint32_t cluster, uint32_t blob) {
    // Recognisable values that a successful read would replace. The pointer 0x1 is compared but
    // never followed; finding both values unchanged proves that a failed read left its outputs
    // alone.
    unsigned char *data = reinterpret_cast<unsigned char *>(0x1);
    size_t len = 12345;
    if (zim_read_blob(a, cluster, blob, &data, &len) != 0) {
        EXPECT_EQ(data, reinterpret_cast<unsigned char *>(0x1)) << "outputs touched on failure";
        EXPECT_EQ(len, 12345u);
        return rf::failure_of(a);
    }
    // The reader puts a NUL after the blob that len does not count, so the buffer holds at least
    // len + 1 bytes and text can be used as a C string.
    EXPECT_EQ(data[len], '\0');
    std::string blob_bytes(reinterpret_cast<char *>(data), len);
    // The blob is a copy owned by the caller and released with free, not with delete.
    free(data);
    return "ok:" + blob_bytes;
}

class ClusterFiles : public ::testing::Test {
protected:
    // The serial number gives each archive its own file (c0.zim, c1.zim and so on), so a test can
    // write a second archive while the first is still open. An assertion that returns cannot be
    // used in a function with a result, so the callers check the handle again before using it.
    rf::Archive write_and_open(const std::string &bytes) {
        const std::string path = dir_.file("c" + std::to_string(serial_++) + ".zim");
        wt::write_file(path, bytes);
        rf::Archive a = rf::open(path);
        EXPECT_TRUE(a);
        return a;
    }
    // The fixture's directory outlives the handles, which are locals of the test bodies.
    wt::TempDir dir_;
    int serial_ = 0;
};

TEST_F(ClusterFiles, StoredAndZstdClustersYieldTheirBlobs) {
    const std::vector<std::string> blobs = {"", "hello"};
    const std::string narrow = rf::cluster_body(4, blobs);
    const std::string wide = rf::cluster_body(8, blobs);
    // Two blobs need three offsets, the last marking the end of the data. With 4-byte offsets the
    // table is 12 bytes: the empty blob runs from 12 to 12 and "hello" from 12 to 17. With 8-byte
    // offsets the same blobs lie at 24, 24 and 29.
    ASSERT_EQ(narrow.substr(0, 12), wt::le32(12) + wt::le32(12) + wt::le32(17));
    ASSERT_EQ(wide.substr(0, 24), wt::le64(24) + wt::le64(24) + wt::le64(29));
    // The low four bits of the info byte select the compression (0 and 1 stored, 4 xz, 5 zstd) and
    // 0x10 selects 8-byte offsets. In 0xE1 the low bits give 1 and 0x10 is clear, so it reads as a
    // stored cluster with 4-byte offsets, whatever the top three bits hold.
    struct Case {
        const char *name;
        std::string cluster;
    } cases[] = {
        {"stored 0x01", "\x01" + narrow},
        {"stored 0x00", k_nul + narrow},
        {"stored extended 0x11", "\x11" + wide},
        {"stored 0x01, high bits ignored", "\xE1" + narrow},
        {"zstd with size", "\x05" + zstd_frame(narrow, true)},
        {"zstd without size", "\x05" + zstd_frame(narrow, false)},
        {"zstd extended", "\x15" + zstd_frame(wide, true)},
        {"xz", "\x04" + xz_stream(narrow)},
        {"xz extended", "\x14" + xz_stream(wide)},
        {"xz, stream encoder", "\x04" + xz_stream_unsized(narrow)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rf::Archive a = write_and_open(rf::cluster_archive_bytes({c.cluster}));
        ASSERT_TRUE(a);
        EXPECT_EQ(read_blob(a.get(), 0, 0), "ok:");
        EXPECT_EQ(read_blob(a.get(), 0, 1), "ok:hello");
        // Three offsets delimit two blobs, so index 2 is the first one out of range.
        EXPECT_EQ(read_blob(a.get(), 0, 2), "zim_read_blob: blob index 2 exceeds cluster blob count");
    }
}

TEST_F(ClusterFiles, ZstdFrameWithoutSizeLargerThanTheFirstGuessGrowsTheBuffer) {
    /* Compresses to a few hundred bytes, so the first capacity is 256 KiB; needs two doublings. */
    std::string big(900000, 'a');
    // One byte in every 4096 is changed, cycling through 20 letters. The text still compresses
    // very well, but a block lost or misplaced while the buffer grows would show up in the
    // comparison.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('b' + i % 20);
    // The body is 12 + 900000 + 4 = 900016 bytes, so the capacity goes from 262144 to 524288 and
    // then to 1048576. "tail" sits at the very end and shows that decoding went all the way.
    const std::string body = rf::cluster_body(4, {big, "tail"});
    rf::Archive a = write_and_open(rf::cluster_archive_bytes({"\x05" + zstd_frame(body, false)}));
    ASSERT_TRUE(a);
    EXPECT_EQ(read_blob(a.get(), 0, 0), "ok:" + big);
    EXPECT_EQ(read_blob(a.get(), 0, 1), "ok:tail");
}

TEST_F(ClusterFiles, XzClusterLargerThanTheFirstGuessGrowsTheBuffer) {
    std::string big(3000000, 'a');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('b' + i % 20);
    // The decoded size is 12 + 3000000 + 4 = 3000016 bytes. Both encoders are tried because the
    // reader may learn the size in a different way for each.
    const std::string body = rf::cluster_body(4, {big, "tail"});
    for (const std::string &stream : {xz_stream(body), xz_stream_unsized(body)}) {
        rf::Archive a = write_and_open(rf::cluster_archive_bytes({"\x04" + stream}));
        ASSERT_TRUE(a);
        EXPECT_EQ(read_blob(a.get(), 0, 0), "ok:" + big);
        EXPECT_EQ(read_blob(a.get(), 0, 1), "ok:tail");
    }
}

TEST_F(ClusterFiles, XzBoundsAreThoseOfZstd) {
    /* Exactly the cap decodes; one byte more is refused, however the size is learnt. */
    std::string body = rf::cluster_body(4, {std::string(ZIM_CLUSTER_HARD_CAP - 8, 'q')});
    // One blob needs two 4-byte offsets, so 8 bytes of table and a blob of the cap less 8 make
    // exactly the cap.
    ASSERT_EQ(body.size(), ZIM_CLUSTER_HARD_CAP);
    rf::Archive a = write_and_open(rf::cluster_archive_bytes({"\x04" + xz_stream(body, 0)}));
    ASSERT_TRUE(a);
    // The 3 is the length of the "ok:" prefix. Comparing sizes also avoids printing 64 MiB of text
    // on a mismatch.
    EXPECT_EQ(read_blob(a.get(), 0, 0).size(), 3 + ZIM_CLUSTER_HARD_CAP - 8);
    body += "!";
    // The end offset in bytes 4 to 7 grows along with the data. The table stays consistent, which
    // leaves the size as the one reason to refuse the cluster.
    body.replace(4, 4, wt::le32(ZIM_CLUSTER_HARD_CAP + 1));
    rf::Archive b = write_and_open(rf::cluster_archive_bytes({"\x04" + xz_stream(body, 0)}));
    ASSERT_TRUE(b);
    EXPECT_EQ(read_blob(b.get(), 0, 0), "zim_read_blob: xz content size 67108865 exceeds hard cap 67108864");
    rf::Archive c = write_and_open(rf::cluster_archive_bytes({"\x04" + xz_stream_unsized(body)}));
    ASSERT_TRUE(c);
    // Either message is right here: the refusal may come from a size known beforehand or from
    // reaching the cap during decoding.
    const std::string unsized = read_blob(c.get(), 0, 0);
    EXPECT_TRUE(unsized == "zim_read_blob: xz content size 67108865 exceeds hard cap 67108864" ||
                unsized == "zim_read_blob: xz decompress failed (cap 67108864 reached)")
        << unsized;
}

/* A cluster decoded from memory (as the fuzz target does) gives what the same cluster read from
** an archive file gives: the same bytes, or the same message. */
TEST_F(ClusterFiles, DecodingInMemoryMatchesReadingTheFile) {
    const std::string body = rf::cluster_body(4, {"first", std::string(5000, 'z')});
    const std::string xz = xz_stream(body);
    const std::string zstd = zstd_frame(body, true);
    // Sound zstd and xz clusters stand beside cut ones, an unsupported compression type and stored
    // bytes marked as xz, so both the success and the failure path are compared.
    const std::string clusters[] = {
        "\x05" + zstd, "\x05" + zstd.substr(0, zstd.size() / 2), "\x04" + xz,
        "\x04" + xz_stream_unsized(body), "\x04" + xz.substr(0, 30), "\x03" + body,
        "\x04" + body,
    };
    for (const std::string &cluster : clusters) {
        SCOPED_TRACE(testing::PrintToString(cluster.substr(0, 8)));
        rf::Archive a = write_and_open(rf::cluster_archive_bytes({cluster}));
        ASSERT_TRUE(a);
        // Taken as a string before decoding in memory, because a later failure on this thread
        // replaces the last error.
        const std::string from_file = read_blob(a.get(), 0, 1);
        unsigned char *data = nullptr;
        uint64_t size = 0;
        // The info byte is passed separately, so the payload starts one byte further on and is one
        // byte shorter than the cluster.
        const auto *payload = reinterpret_cast<const unsigned char *>(cluster.data()) + 1;
        if (zim_decompress_cluster(static_cast<unsigned char>(cluster[0]), payload,
                                   cluster.size() - 1, cluster.size(), &data, &size) != 0) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(from_file, zim_last_error());
            // A failed decode leaves data null, so there is nothing to free.
            continue;
        }
        // Decoding in memory returns the whole body, offset table included, whereas reading from
        // the archive picks out one blob.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), body);
        EXPECT_EQ(from_file, "ok:" + std::string(5000, 'z'));
        free(data);
    }
}

TEST_F(ClusterFiles, DamagedClustersReportTheirOwnMessage) {
    const std::string hello = rf::cluster_body(4, {"", "hello"});
    std::string span_past_end = hello;
    // The offsets of hello are 12, 12 and 17. Replacing the third, at byte 8, with 99 makes blob 1
    // end beyond the 17 bytes of data; with 10 it would end before its start at 12.
    span_past_end.replace(8, 4, wt::le32(99));
    std::string span_reversed = hello;
    span_reversed.replace(8, 4, wt::le32(10));
    const std::string full_frame = zstd_frame(hello, true);
    // The cut takes bytes from the end, so the frame header with its recorded size stays readable
    // and the failure comes from decompression, not from the size lookup.
    const std::string cut_frame = full_frame.substr(0, full_frame.size() - 3);
    // Flips bits in a copy of the bytes; XOR with 0x55 always changes the value. Position 20 lies
    // behind the 12-byte xz stream header, so the stream is still recognised as xz and fails as
    // corrupt data.
    auto flip = [](std::string bytes, size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        return bytes;
    };

    // The blob index matters for the damaged spans, since blob 0 of those clusters is still sound.
    // In the single-offset case the first offset is 4, which at 4 bytes per offset means a table
    // of one entry and therefore no blobs, so even index 0 is too large.
    struct Case {
        const char *name;
        std::string cluster;
        uint32_t blob;
        std::string message;
    } cases[] = {
        {"compression 3", "\x03" + hello, 0, "zim_read_blob: unsupported compression type 3"},
        {"stored bytes marked xz", "\x04" + hello, 0, "zim_read_blob: xz decompress error (not an xz stream)"},
        {"empty xz payload", "\x04", 0, "zim_read_blob: xz decompress error (stream cut off)"},
        {"cut-off xz stream", "\x04" + xz_stream(hello).substr(0, 30), 0,
         "zim_read_blob: xz decompress error (stream cut off)"},
        {"xz with a flipped byte", "\x04" + flip(xz_stream(hello), 20), 0,
         "zim_read_blob: xz decompress error (corrupt data)"},
        {"compression 2", "\x02" + hello, 0, "zim_read_blob: unsupported compression type 2"},
        {"compression 15 extended", "\x1F" + hello, 0,
         "zim_read_blob: unsupported compression type 15"},
        {"end offset past the data", "\x01" + span_past_end, 1,
         "zim_read_blob: corrupt blob offset span 12..99 (cluster len 17)"},
        {"end before start", "\x01" + span_reversed, 1,
         "zim_read_blob: corrupt blob offset span 12..10 (cluster len 17)"},
        {"a single offset", "\x01" + wt::le32(4) + "abcd", 0,
         "zim_read_blob: blob index 0 exceeds cluster blob count"},
        {"not a zstd frame", "\x05" + std::string("not zstd at all"), 0,
         "zim_read_blob: zstd frame content size error"},
        {"empty zstd payload", "\x05", 0, "zim_read_blob: zstd frame content size error"},
        {"cut-off zstd frame", "\x05" + cut_frame, 0,
         "zim_read_blob: zstd decompress failed (cap 67108864 reached)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rf::Archive a = write_and_open(rf::cluster_archive_bytes({c.cluster}));
        ASSERT_TRUE(a);
        // On the way to the message, read_blob also checks that the outputs were left alone and
        // that the handle and the thread report the same text.
        EXPECT_EQ(read_blob(a.get(), 0, c.blob), c.message);
    }
}

TEST_F(ClusterFiles, DamageWithoutAMessageLeavesTheLastErrorAlone) {
    const std::string hello = rf::cluster_body(4, {"", "hello"});
    std::string misaligned = hello;
    // The first offset doubles as the length of the table, so it must be a multiple of the offset
    // width; 13 is not a multiple of 4.
    misaligned.replace(0, 4, wt::le32(13));
    std::string first_past_end = hello;
    // A first offset of 40 would put the end of the table beyond the 17 bytes there are.
    first_past_end.replace(0, 4, wt::le32(40));
    // The short payloads cannot hold even one offset: three bytes where 4 are needed, seven where
    // the extended form needs 8. The last case is a valid zstd frame that decodes to zero bytes.
    struct Case {
        const char *name;
        std::string cluster;
        uint32_t blob;
    } cases[] = {
        {"empty stored payload", "\x01", 0},
        {"three bytes", "\x01" + wt::le32(12).substr(0, 3), 0},
        {"extended of seven bytes", "\x11" + wt::le64(8).substr(0, 7), 0},
        {"misaligned first offset", "\x01" + misaligned, 0},
        {"first offset past the data", "\x01" + first_past_end, 0},
        {"zstd decompressing to nothing", "\x05" + zstd_frame("", true), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rf::Archive a = write_and_open(rf::cluster_archive_bytes({c.cluster}));
        ASSERT_TRUE(a);
        // Planted afresh for each case, so finding it after the read proves that the failure wrote
        // no message. The read is made directly because read_blob expects the handle and the
        // thread to hold the same text, and the marker belongs to the thread alone.
        plant_marker();
        unsigned char *data = nullptr;
        size_t len = 0;
        EXPECT_EQ(zim_read_blob(a.get(), 0, c.blob, &data, &len), -1);
        EXPECT_EQ(data, nullptr);
        EXPECT_STREQ(zim_last_error(), "zim_open: empty path");
    }
}

TEST_F(ClusterFiles, InvalidParameters) {
    rf::Archive a = write_and_open(rf::cluster_archive_bytes({"\x01" + rf::cluster_body(4, {"x"})}));
    ASSERT_TRUE(a);
    unsigned char *data = nullptr;
    size_t len = 0;
    // In turn: a cluster number equal to the cluster count, a null archive, a null data pointer
    // and a null length pointer. The marker is planted each time, so the message cannot be left
    // over from the round before.
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        plant_marker();
        int r = i == 0   ? zim_read_blob(a.get(), 1, 0, &data, &len)
                : i == 1 ? zim_read_blob(nullptr, 0, 0, &data, &len)
                : i == 2 ? zim_read_blob(a.get(), 0, 0, nullptr, &len)
                         : zim_read_blob(a.get(), 0, 0, &data, nullptr);
        EXPECT_EQ(r, -1);
        EXPECT_STREQ(zim_last_error(), "zim_read_blob: invalid parameters");
    }
    // The refused calls leave the handle usable.
    EXPECT_EQ(read_blob(a.get(), 0, 0), "ok:x");
}

TEST_F(ClusterFiles, ClusterBoundsComeFromThePointerList) {
    const std::string one = "\x01" + rf::cluster_body(4, {"one"});
    const std::string two = "\x01" + rf::cluster_body(4, {"two"});
    // The header takes 80 bytes and the two pointers 16, so cluster 0 starts at 96. Each cluster
    // is 1 + 8 + 3 = 12 bytes, which puts cluster 1 at 108 and the end of the file at 120.
    const std::string clean = rf::cluster_archive_bytes({one, two});
    const uint64_t size = clean.size();
    const uint64_t list = ZIM_HEADER_SIZE;
    // Each damaged case overwrites 8 bytes at one position. Setting the second pointer to list +
    // 16 = 96 gives cluster 0 no length. A list at size - 4 = 116 has room for half a pointer. A
    // list at 2^64 - 8 makes the address of pointer 1 wrap round to 0, which must fail and not
    // read the start of the header as an offset.
    struct Case {
        const char *name;
        uint64_t at;
        std::string bytes;
        uint32_t cluster;
        std::string result;
    } cases[] = {
        {"sound", 0, "", 0, "ok:one"},
        {"start equals next", list + 8, wt::le64(list + 16), 0, "zim_read_blob: corrupt cluster bounds"},
        {"next beyond the file", list + 8, wt::le64(size + 1), 0,
         "zim_read_blob: corrupt cluster bounds"},
        {"last starts at the end", list + 8, wt::le64(size), 1, "zim_read_blob: corrupt cluster bounds"},
        {"last starts far away", list + 8, wt::le64(~uint64_t{0}), 1,
         "zim_read_blob: corrupt cluster bounds"},
        {"list past the end", rf::k_cluster_ptr_pos_at, wt::le64(size - 4), 0,
         "zim_read_blob: failed to read cluster 0 offset"},
        {"list far away", rf::k_cluster_ptr_pos_at, wt::le64(~uint64_t{0} - 7), 1,
         "zim_read_blob: failed to read cluster 1 offset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = clean;
        // The sound case has no replacement bytes and runs on the unchanged archive, showing that
        // the others fail because of their patch.
        if (!c.bytes.empty()) bytes.replace(c.at, c.bytes.size(), c.bytes);
        rf::Archive a = write_and_open(bytes);
        ASSERT_TRUE(a);
        EXPECT_EQ(read_blob(a.get(), c.cluster, 0), c.result);
    }
}

TEST_F(ClusterFiles, LastClusterRunsToTheEndOfTheFile) {
    const std::string one = "\x01" + rf::cluster_body(4, {"one"});
    const std::string last = "\x01" + rf::cluster_body(4, {"ab", "cd"});
    /* Trailing bytes belong to the stored last cluster's payload but to none of its blobs. */
    rf::Archive a = write_and_open(rf::cluster_archive_bytes({one, last}, "TRAILING"));
    ASSERT_TRUE(a);
    EXPECT_EQ(read_blob(a.get(), 1, 0), "ok:ab");
    EXPECT_EQ(read_blob(a.get(), 1, 1), "ok:cd");
    EXPECT_EQ(read_blob(a.get(), 1, 2), "zim_read_blob: blob index 2 exceeds cluster blob count");
    // The cache keeps the payload without its info byte: 16 bytes of table and blobs and the 8 of
    // "TRAILING", 24 in all. It is in slot 0 because this is the first cluster the handle has
    // read.
    EXPECT_EQ(a->cache[0].size, last.size() - 1 + 8);

    /* Two clusters, but the pointer list ends the file after the first pointer: with no next
    ** pointer to read, cluster 0 runs to the end of the file, over the list itself. */
    rf::RawHeader h;
    h.cluster_count = 2;
    // The list follows the 17-byte cluster at 97 and holds the single pointer 80, so the file ends
    // at 105. Cluster 0 then covers 25 bytes, or 24 after the info byte, the last 8 of which are
    // the pointer.
    h.cluster_ptr_pos = ZIM_HEADER_SIZE + last.size();
    rf::Archive b = write_and_open(h.bytes() + last + wt::le64(ZIM_HEADER_SIZE));
    ASSERT_TRUE(b);
    EXPECT_EQ(read_blob(b.get(), 0, 1), "ok:cd");
    EXPECT_EQ(b->cache[0].size, last.size() - 1 + 8);
}

/* The 64 MiB cap: a payload or recorded size of exactly 64 MiB is read, one byte more is not. */
TEST_F(ClusterFiles, HardCapOnStoredPayloadAndRecordedSize) {
    /* Stored: the payload is a sparse file region; only its offset table is written. */
    for (uint64_t payload : {k_cap, k_cap + 1}) {
        SCOPED_TRACE(payload);
        // Both offsets are 8, which describes one empty blob, so the expected answer is a bare
        // "ok:" however large the payload is.
        std::string head = rf::cluster_archive_bytes({"\x01" + wt::le32(8) + wt::le32(8)});
        const std::string path = dir_.file("stored_cap.zim");
        wt::write_file(path, head);
        // The head already contains the 8 bytes of the table, which count towards the payload.
        // Taking them off before adding payload makes the cluster's data exactly that long.
        std::filesystem::resize_file(path, head.size() - 8 + payload);
        rf::Archive a = rf::open(path);
        ASSERT_TRUE(a);
        EXPECT_EQ(read_blob(a.get(), 0, 0),
                  payload == k_cap ? "ok:" : "zim_read_blob: uncompressed cluster exceeds hard cap");
    }
    /* zstd: 64 MiB of content recorded in the frame header. */
    for (uint64_t content : {k_cap, k_cap + 1}) {
        SCOPED_TRACE(content);
        std::string body(content, '\0');
        // The offsets 8 and 16 describe one blob of 8 bytes. The zeros behind it belong to no
        // blob, yet they count towards the decompressed size that is tested.
        body.replace(0, 8, wt::le32(8) + wt::le32(16));
        body.replace(8, 8, "ABCDEFGH");
        rf::Archive a = write_and_open(rf::cluster_archive_bytes({"\x05" + zstd_frame(body, true)}));
        ASSERT_TRUE(a);
        EXPECT_EQ(read_blob(a.get(), 0, 0),
                  content == k_cap
                      ? "ok:ABCDEFGH"
                      : "zim_read_blob: zstd content size 67108865 exceeds hard cap 67108864");
    }
    /* A frame without recorded size whose content exceeds the cap fails once the cap is reached. */
    std::string huge(k_cap + 1, '\0');
    // The offset table is valid, so the failure can come only from the size of the content.
    huge.replace(0, 8, wt::le32(8) + wt::le32(8));
    rf::Archive a = write_and_open(rf::cluster_archive_bytes({"\x05" + zstd_frame(huge, false)}));
    ASSERT_TRUE(a);
    EXPECT_EQ(read_blob(a.get(), 0, 0), "zim_read_blob: zstd decompress failed (cap 67108864 reached)");
}

/* Archives end with a 16-byte checksum right after the last cluster: a compressed last cluster
** must still decode, and a damaged checksum position must not widen the cluster. */
TEST_F(ClusterFiles, ChecksumAfterTheLastClusterIsNotPartOfIt) {
    // One blob from 8 to 13, the five bytes of "tail!".
    const std::string body = wt::le32(8) + wt::le32(13) + "tail!";
    const std::string head = rf::cluster_archive_bytes({"\x05" + zstd_frame(body, true)});
    const std::string checksum(16, '\x5A');
    const std::string path = dir_.file("checksum.zim");
    wt::write_file(path, head + checksum);
    // The checksum position is the last 8-byte field of the 80-byte header, at 72. Pointing it at
    // head.size() ends the last cluster where the checksum begins.
    wt::patch_file(path, 72, wt::le64(head.size()));
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(read_blob(a.get(), 0, 0), "ok:tail!");

    /* Without the checksum position the trailing bytes join the frame and decoding fails. */
    wt::patch_file(path, 72, wt::le64(0));
    // The file is opened again so that the handle works from the patched header and starts with an
    // empty cache.
    rf::Archive b = rf::open(path);
    ASSERT_TRUE(b);
    EXPECT_EQ(read_blob(b.get(), 0, 0), "zim_read_blob: zstd decompress failed (cap 67108864 reached)");
}

/* A zstd last cluster runs to the end of the file; a damaged archive with gigabytes after it
** (a sparse hole costs nothing) must fail without reading or allocating the whole span. */
TEST_F(ClusterFiles, OversizedZstdPayloadIsRefusedBeforeItIsRead) {
    const std::string body = wt::le32(8) + wt::le32(10) + "ok";
    const std::string head = rf::cluster_archive_bytes({"\x05" + zstd_frame(body, true)});
    const std::string path = dir_.file("zstd_tail.zim");
    wt::write_file(path, head);
    rf::Archive sound = rf::open(path);
    ASSERT_TRUE(sound);
    EXPECT_EQ(read_blob(sound.get(), 0, 0), "ok:ok");

    // Extends the file by 5 GiB. The operand is made 64 bits wide before the shift, as 5 << 30
    // does not fit in an int.
    std::filesystem::resize_file(path, head.size() + (uint64_t{5} << 30));
    // A new handle is needed: the sound one already holds the decoded cluster in its cache and
    // would answer from there.
    rf::Archive damaged = rf::open(path);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(read_blob(damaged.get(), 0, 0),
              "zim_read_blob: zstd decompress failed (cap 67108864 reached)");
}

TEST_F(ClusterFiles, TwoBlobsOfOneClusterReadItOnce) {
    const std::string frame = zstd_frame(rf::cluster_body(4, {"first", "second"}), true);
    const std::string path = dir_.file("once.zim");
    wt::write_file(path, rf::cluster_archive_bytes({"\x05" + frame}));
    rf::Archive a = rf::open(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(read_blob(a.get(), 0, 0), "ok:first");
    /* Wreck the cluster on disk: a second read of the file would now fail. */
    wt::patch_file(path, ZIM_HEADER_SIZE + 8, std::string(1 + frame.size(), 'X'));
    EXPECT_EQ(read_blob(a.get(), 0, 1), "ok:second");
    EXPECT_EQ(read_blob(a.get(), 0, 0), "ok:first");
    /* A blob copy outlives the handle. */
    unsigned char *data = nullptr;
    size_t len = 0;
    ASSERT_EQ(zim_read_blob(a.get(), 0, 1, &data, &len), 0);
    // Closing the archive drops its cache, so the comparison that follows reads memory the caller
    // owns.
    a.reset();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), len), "second");
    free(data);
}

/* The clusters held in the cache, whatever slots they occupy. */
std::set<uint32_t> cached(const zim_archive *a) {
    // A slot of kind 0 is empty and its cluster number means nothing. Returning a set keeps the
    // tests independent of which slot a cluster landed in.
    std::set<uint32_t> held;
    for (const cluster_cache_slot &slot : a->cache)
        if (slot.kind != 0) held.insert(slot.cluster_number);
    return held;
}

TEST_F(ClusterFiles, CacheEvictsTheLeastRecentlyUsedOfEight) {
    std::vector<std::string> clusters;
    // Nine clusters for eight slots, so reading them all forces exactly one eviction. The blob
    // names its cluster, which would reveal an answer taken from the wrong slot.
    for (int i = 0; i < 9; i++) clusters.push_back("\x01" + rf::cluster_body(4, {"blob" + std::to_string(i)}));
    const std::string bytes = rf::cluster_archive_bytes(clusters);

    rf::Archive a = write_and_open(bytes);
    ASSERT_TRUE(a);
    for (uint32_t c = 0; c < 9; c++) EXPECT_EQ(read_blob(a.get(), c, 0), "ok:blob" + std::to_string(c));
    // Cluster 8 found the cache full and took the place of cluster 0, the one read longest ago.
    EXPECT_EQ(cached(a.get()), (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    rf::Archive b = write_and_open(bytes);
    ASSERT_TRUE(b);
    for (uint32_t c = 0; c < 8; c++) EXPECT_EQ(read_blob(b.get(), c, 0), "ok:blob" + std::to_string(c));
    // Reading cluster 0 again is a hit that makes it the newest, leaving cluster 1 the oldest.
    // Cluster 8 therefore replaces 1 and not 0, which tells this order apart from plain first in,
    // first out.
    EXPECT_EQ(read_blob(b.get(), 0, 0), "ok:blob0");
    EXPECT_EQ(read_blob(b.get(), 8, 0), "ok:blob8");
    EXPECT_EQ(cached(b.get()), (std::set<uint32_t>{0, 2, 3, 4, 5, 6, 7, 8}));
    /* The cluster stays cached even when the blob asked for does not exist. */
    EXPECT_EQ(read_blob(b.get(), 1, 5), "zim_read_blob: blob index 5 exceeds cluster blob count");
    // Before this read the order from oldest to newest was 2, 3, 4, 5, 6, 7, 0, 8. Loading cluster
    // 1 evicts 2, although the blob index then proves too large.
    EXPECT_EQ(cached(b.get()), (std::set<uint32_t>{0, 1, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ClusterFiles, FailedClusterReadsStayOutOfTheCache) {
    // The first cluster fails on its compression type and the second while decompressing, so both
    // points of failure are covered; the third is sound.
    rf::Archive a = write_and_open(rf::cluster_archive_bytes(
        {"\x03" + rf::cluster_body(4, {"x"}), "\x05" + std::string("junk"), "\x01" + rf::cluster_body(4, {"y"})}));
    ASSERT_TRUE(a);
    EXPECT_EQ(read_blob(a.get(), 0, 0), "zim_read_blob: unsupported compression type 3");
    EXPECT_EQ(read_blob(a.get(), 1, 0), "zim_read_blob: zstd frame content size error");
    EXPECT_TRUE(cached(a.get()).empty());
    EXPECT_EQ(read_blob(a.get(), 2, 0), "ok:y");
    // The failures neither took a slot nor kept the next good cluster from being cached.
    EXPECT_EQ(cached(a.get()), (std::set<uint32_t>{2}));
}

} // namespace
