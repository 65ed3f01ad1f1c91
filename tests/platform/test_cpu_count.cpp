/* plat_cpu_count: the processors this process may run on, as its affinity says, not the
** machine's (a container or taskset gives a packing run two of fifteen); and a thread kept off
** one of them (plat_thread_avoid_processor). */
#include <gtest/gtest.h>

#include <thread>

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

/* A thread told to keep off a processor runs on the others only, and nothing else's mask
** changes; a processor it cannot keep off (unknown, outside the mask, or the only one) changes
** nothing. */
TEST(PlatCpuCount, AThreadKeepsOffTheProcessorItAvoids) {
    cpu_set_t before;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof before, &before));
    EXPECT_EQ(-1, plat_thread_avoid_processor(-1));
    EXPECT_EQ(-1, plat_thread_avoid_processor(CPU_SETSIZE));
    int outside = 0;
    while (outside < CPU_SETSIZE && CPU_ISSET(outside, &before)) ++outside;
    if (outside < CPU_SETSIZE) {
        EXPECT_EQ(-1, plat_thread_avoid_processor(outside));
    }
    const int here = plat_current_processor();
    ASSERT_GE(here, 0);
    int rc = 0, there = -1, usable_after = 0;
    std::thread beside([&] {
        rc = plat_thread_avoid_processor(here);
        there = plat_current_processor();
        usable_after = plat_processors_usable();
    });
    beside.join();
    if (CPU_COUNT(&before) < 2) {
        EXPECT_EQ(-1, rc) << "the only processor";
    } else {
        EXPECT_EQ(0, rc);
        EXPECT_NE(here, there);
        EXPECT_EQ(CPU_COUNT(&before) - 1, usable_after);
    }
    cpu_set_t after;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof after, &after));
    EXPECT_TRUE(CPU_EQUAL(&before, &after)) << "the starter's own mask";
}

} // namespace
