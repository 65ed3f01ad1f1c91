/* The stream a persistent worker points standard output at (plat_writer_stream): what happens
** when the receiving end stops taking bytes, as when a client goes away mid-answer. */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

struct sink {
    std::string taken;
    size_t budget; /* bytes taken before the receiver fails */
};

size_t take_some(void *cookie, const char *data, size_t n) {
    sink *s = static_cast<sink *>(cookie);
    const size_t now = n < s->budget ? n : s->budget;
    s->taken.append(data, now);
    s->budget -= now;
    return now;
}

/* Data that ends right before an inaccessible page: reading one byte past it faults. */
struct guarded_bytes {
    unsigned char *map = nullptr;
    size_t map_size = 0;
    unsigned char *data = nullptr;

    explicit guarded_bytes(size_t n) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (n + page - 1) / page;
        map_size = (pages + 1) * page;
        void *m = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        map = static_cast<unsigned char *>(m);
        mprotect(map + pages * page, page, PROT_NONE);
        data = map + pages * page - n;
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>('a' + i % 26);
    }
    ~guarded_bytes() {
        if (map) munmap(map, map_size);
    }
};

} // namespace

TEST(WriterStream, PassesEveryByteThroughItsBuffer) {
    sink s{{}, SIZE_MAX};
    FILE *f = plat_writer_stream(&s, take_some);
    ASSERT_NE(f, nullptr);
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = "line " + std::to_string(i) + "\n";
        expected += piece;
        ASSERT_GE(std::fputs(piece.c_str(), f), 0);
    }
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(s.taken, expected);
}

/* A receiver that fails part-way through writes larger than the stream's buffer: the stream is
** marked failed, the receiver got a prefix of what was written, and nothing is read past the
** caller's data (which ends at an inaccessible page). */
TEST(WriterStream, ReceiverFailingMidWriteEndsTheWriteShort) {
    const size_t buffer_sizes[] = {0, 4096, 64 * 1024};
    const size_t sizes[] = {64 * 1024, 64 * 1024 + 1, 300 * 1024 + 7};
    const size_t budgets[] = {0, 1, 4096, 70000};
    for (size_t buffer : buffer_sizes)
        for (size_t n : sizes)
            for (size_t budget : budgets) {
                SCOPED_TRACE("buffer " + std::to_string(buffer) + ", " + std::to_string(n) +
                             " bytes, receiver takes " + std::to_string(budget));
                guarded_bytes bytes(n);
                ASSERT_NE(bytes.data, nullptr);
                sink s{{}, budget};
                FILE *f = plat_writer_stream(&s, take_some);
                ASSERT_NE(f, nullptr);
                std::string own(buffer, '\0');
                if (buffer) setvbuf(f, &own[0], _IOFBF, buffer);
                /* More than the receiver takes: the failure shows at the latest when flushed. */
                std::fwrite(bytes.data, 1, n, f);
                std::fwrite(bytes.data, 1, n, f);
                std::fflush(f);
                EXPECT_TRUE(std::ferror(f));
                std::fclose(f);
                EXPECT_LE(s.taken.size(), budget);
                const std::string data(reinterpret_cast<const char *>(bytes.data), n);
                EXPECT_EQ(s.taken, (data + data).substr(0, s.taken.size()));
            }
}
