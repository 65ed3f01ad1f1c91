/* plat_cpu_count: the processors this process may run on, as its affinity says, not the
** machine's (a container or taskset gives a packing run two of fifteen). */
#include <gtest/gtest.h>

#include <sched.h>

#include "platform/platform.h"

namespace {

TEST(PlatCpuCount, FollowsTheAffinity) {
    cpu_set_t before;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof before, &before));
    EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&before)), plat_cpu_count());
    /* Narrowed to one of them (this thread only; put back afterwards). */
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    EXPECT_EQ(1u, plat_cpu_count());
    ASSERT_EQ(0, sched_setaffinity(0, sizeof before, &before));
}

} // namespace
