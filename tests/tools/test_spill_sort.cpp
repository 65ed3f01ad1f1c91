/*
** test_spill_sort.cpp — the lists packwright's writer spills to a scratch folder: the same
** records in the same order whatever the memory budget, read again as often as asked, and a
** scratch file that cannot be read or a scratch folder that cannot be made failing clearly.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/spill_sort.h"

namespace {

namespace fs = std::filesystem;
using Records = std::vector<std::pair<std::string, std::string>>;

Records read_all(const spill::List &list) {
    Records out;
    spill::List::Reader reader(list);
    std::string_view key, payload;
    std::string error;
    while (reader.next(&key, &payload, &error)) out.emplace_back(key, payload);
    EXPECT_FALSE(reader.failed()) << error;
    return out;
}

/* Keys with repeats (which keep the order they were added in), keys that begin others, bytes
** above 0x7F (sorted unsigned) and an empty key. */
Records fixture() {
    Records r;
    for (int i = 0; i < 150; ++i) {
        const std::string key = i % 7 == 0   ? std::string("same")
                                : i % 11 == 0 ? std::string("\xC3\xA9t\xC3\xA9")
                                : i % 13 == 0 ? std::string()
                                              : "k" + std::to_string((i * 37) % 101);
        r.emplace_back(key, "#" + std::to_string(i));
    }
    r.emplace_back("sam", "prefix of same");
    return r;
}

TEST(SpillList, AnyBudgetYieldsTheSameRecords) {
    const Records added = fixture();
    Records sorted = added;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const bool is_sorted : {true, false}) {
        /* 1: a run per record, more than are merged at once; 200: a few records a run */
        for (const size_t budget : {size_t{1}, size_t{200}, size_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(is_sorted) + " " + std::to_string(budget));
            wt::TempDir dir;
            {
                spill::Scratch scratch(dir.path());
                spill::List list(&scratch, budget, is_sorted);
                std::string error;
                for (const auto &r : added) ASSERT_TRUE(list.add(r.first, r.second, &error)) << error;
                ASSERT_TRUE(list.finish(&error)) << error;
                EXPECT_EQ(list.spilled(), budget < (1u << 20));
                EXPECT_EQ(list.size(), added.size());
                EXPECT_EQ(read_all(list), is_sorted ? sorted : added);
                EXPECT_EQ(read_all(list), is_sorted ? sorted : added) << "read a second time";
            }
            EXPECT_TRUE(fs::is_empty(dir.path())) << "the scratch folder outlived its list";
        }
    }
}

TEST(SpillList, ScratchFailuresAreClearErrors) {
    wt::TempDir dir;
    std::string error;
    {
        spill::Scratch scratch(dir.path());
        spill::List list(&scratch, 1, true);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.add("k" + std::to_string(i), "", &error));
        ASSERT_TRUE(list.finish(&error)) << error;
        for (const auto &folder : fs::directory_iterator(dir.path()))
            for (const auto &run : fs::directory_iterator(folder.path())) fs::remove(run.path());
        spill::List::Reader reader(list);
        std::string_view key, payload;
        EXPECT_FALSE(reader.next(&key, &payload, &error));
        EXPECT_TRUE(reader.failed());
        EXPECT_NE(error.find("cannot read the scratch file"), std::string::npos) << error;
    }
    wt::write_file(dir.file("not-a-folder"), "x");
    spill::Scratch nowhere(dir.file("not-a-folder"));
    spill::List list(&nowhere, 1, true);
    error.clear();
    EXPECT_FALSE(list.add("k", "", &error));
    EXPECT_NE(error.find("cannot make a scratch folder in"), std::string::npos) << error;
    EXPECT_FALSE(list.add("k2", "", &error)) << "a failed list stays failed";
    EXPECT_FALSE(list.finish(&error));
}

} // namespace
