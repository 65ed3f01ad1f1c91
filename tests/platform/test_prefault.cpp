/* plat_prefault: a large buffer about to be filled is backed with memory in one call, so that
** filling it costs a handful of page faults instead of one per page. */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t kBufferSize = 8u << 20; /* well above malloc's threshold for a mapping of its own */

long minor_faults() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

/* Page faults taken while filling a fresh buffer of kBufferSize, prefaulted or not. */
long faults_filling(bool prefault) {
    unsigned char *buffer = static_cast<unsigned char *>(malloc(kBufferSize));
    EXPECT_NE(buffer, nullptr);
    if (!buffer) return 0;
    if (prefault) plat_prefault(buffer, kBufferSize);
    const long before = minor_faults();
    memset(buffer, 0x5A, kBufferSize);
    const long taken = minor_faults() - before;
    EXPECT_EQ(buffer[kBufferSize - 1], 0x5A);
    free(buffer);
    return taken;
}

TEST(Prefault, FillingAPrefaultedBufferTakesFarFewerPageFaults) {
    const long plain = faults_filling(false);
    const long prefaulted = faults_filling(true);
    EXPECT_GT(plain, 1000); /* one per 4 KiB page (2,048), or fewer with large pages */
    EXPECT_LT(prefaulted * 8, plain) << "plain " << plain << ", prefaulted " << prefaulted;
}

TEST(Prefault, KeepsContentsAndIgnoresWhatItCannotBack) {
    unsigned char small[100];
    memset(small, 7, sizeof small);
    plat_prefault(small, sizeof small); /* less than a page: nothing to do */
    plat_prefault(small + 3, 0);
    plat_prefault(nullptr, 4096);
    EXPECT_EQ(small[0], 7);
    EXPECT_EQ(small[99], 7);
    unsigned char *odd = static_cast<unsigned char *>(malloc(kBufferSize));
    ASSERT_NE(odd, nullptr);
    memset(odd, 3, kBufferSize);
    plat_prefault(odd + 1, kBufferSize - 2); /* unaligned ends: only whole pages inside */
    EXPECT_EQ(odd[0], 3);
    EXPECT_EQ(odd[kBufferSize / 2], 3);
    EXPECT_EQ(odd[kBufferSize - 1], 3);
    free(odd);
}

} // namespace
