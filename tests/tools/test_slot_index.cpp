/*
** test_slot_index.cpp — the open-addressing index under packwright's blob table and the
** indexer's set of pages: every key added is found as its own item, and no other, across the
** index's growth and under hashes that collide.
*/
#include "tools/slot_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HashCase {
    const char *name;
    uint64_t (*hash)(const std::string &);
};

uint64_t good_hash(const std::string &s) { return std::hash<std::string>()(s); }
uint64_t few_buckets(const std::string &s) { return s.size() % 3; } /* long probe runs */
uint64_t one_bucket(const std::string &) { return 7; }               /* every key collides */

TEST(SlotIndex, FindsEveryKeyAddedAndNoOtherAcrossGrowth) {
    const HashCase cases[] = {{"good hash", good_hash},
                              {"three buckets", few_buckets},
                              {"one bucket", one_bucket}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pw::SlotIndex index;
        std::vector<std::string> keys;
        const auto find = [&](const std::string &key) {
            return index.find(c.hash(key), [&](uint32_t n) { return keys.at(n) == key; });
        };
        const size_t count = c.hash == one_bucket ? 1500 : 5000; /* past two growths */
        for (size_t i = 0; i < count; ++i) {
            const std::string key = "page/" + std::to_string(i) + ".html";
            ASSERT_EQ(pw::SlotIndex::kNone, find(key)) << key;
            keys.push_back(key);
            index.add(c.hash(key), static_cast<uint32_t>(i),
                      [&](uint32_t n) { return c.hash(keys.at(n)); });
        }
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(i, find(keys[i])) << keys[i];
        EXPECT_EQ(pw::SlotIndex::kNone, find("page/5000x.html"));
        EXPECT_EQ(pw::SlotIndex::kNone, find(""));
        index.clear();
        EXPECT_EQ(pw::SlotIndex::kNone, find(keys[0])) << "cleared";
    }
}

} // namespace
