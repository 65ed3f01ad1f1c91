/*
** test_kept_answers.cpp — the search server's kept answers: found only for the same question about
** a file of the same identity, bounded in count and in bytes with the least recently asked
** dropped first, and a question kept again replaces its old answer.
*/
#include <gtest/gtest.h>

#include <string>

#include "app/kept_answers.h"

namespace {

const uint64_t kFile[PLAT_IDENTITY_WORDS] = {11, 2000, 123456789};

TEST(KeptAnswers, OnlyTheSameQuestionAboutTheSameFile) {
    kept_answers kept(8, 1 << 20);
    kept.keep("q=a", kFile, "answer a");
    ASSERT_NE(nullptr, kept.find("q=a", kFile));
    EXPECT_EQ("answer a", *kept.find("q=a", kFile));
    EXPECT_EQ(nullptr, kept.find("q=b", kFile));
    EXPECT_EQ(nullptr, kept.find(std::string("q=a\0x", 5), kFile)) << "the whole key counts";
    /* Any word of the identity differing is another file: the answer is dropped for good. */
    for (int word = 0; word < PLAT_IDENTITY_WORDS; ++word) {
        kept.keep("q=a", kFile, "answer a");
        uint64_t other[PLAT_IDENTITY_WORDS] = {kFile[0], kFile[1], kFile[2]};
        other[word] += 1;
        EXPECT_EQ(nullptr, kept.find("q=a", other)) << word;
        EXPECT_EQ(nullptr, kept.find("q=a", kFile)) << word;
        EXPECT_EQ(0u, kept.count()) << word;
    }
    kept.keep("q=a", kFile, "first");
    kept.keep("q=a", kFile, "second");
    EXPECT_EQ(1u, kept.count());
    EXPECT_EQ("second", *kept.find("q=a", kFile));
    EXPECT_EQ(3u + 6u, kept.bytes());
    kept.clear();
    EXPECT_EQ(nullptr, kept.find("q=a", kFile));
    EXPECT_EQ(0u, kept.bytes());
}

TEST(KeptAnswers, BoundedInCountAndBytesLeastRecentlyAskedFirst) {
    struct bound_case {
        const char *name;
        size_t count, bytes;
    };
    /* Each question and answer is 2 + 8 bytes: three fit either bound. */
    const bound_case cases[] = {{"by count", 3, 1 << 20}, {"by bytes", 100, 30}};
    for (const bound_case &c : cases) {
        kept_answers kept(c.count, c.bytes);
        kept.keep("q1", kFile, "answer 1");
        kept.keep("q2", kFile, "answer 2");
        kept.keep("q3", kFile, "answer 3");
        ASSERT_NE(nullptr, kept.find("q1", kFile)) << c.name; /* q2 is now the oldest asked */
        kept.keep("q4", kFile, "answer 4");
        EXPECT_EQ(3u, kept.count()) << c.name;
        EXPECT_LE(kept.bytes(), c.bytes) << c.name;
        EXPECT_EQ(nullptr, kept.find("q2", kFile)) << c.name;
        EXPECT_NE(nullptr, kept.find("q1", kFile)) << c.name;
        EXPECT_NE(nullptr, kept.find("q3", kFile)) << c.name;
        EXPECT_NE(nullptr, kept.find("q4", kFile)) << c.name;
    }
    kept_answers small(4, 10);
    small.keep("q", kFile, "an answer larger than all");
    EXPECT_EQ(0u, small.count()) << "never kept";
    kept_answers none(0, 1 << 20);
    none.keep("q", kFile, "a");
    EXPECT_EQ(nullptr, none.find("q", kFile));
}

} // namespace
