/*
** test_watch.cpp — folder watches: quiet means 0, each kind of change in the folder means 1 once,
** and a folder that went away means 1 from then on; folders added to a watch are watched alike,
** and one that cannot be added leaves the watch answering 1.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Each test starts from a fresh temporary folder holding a.md and changes it through dir, then
// asks plat_watch_changed what it saw. The watch is opened last, so the setup itself is not
// reported as a change. tmp must stay declared before dir, whose initializer uses it, and the
// destructor closes the watch while the folder's parent still exists.
struct Watched {
    wt::TempDir tmp;
    std::string dir = tmp.file("folder");
    plat_watch *watch = nullptr;
    Watched() {
        fs::create_directory(dir);
        wt::write_file(dir + "/a.md", "a");
        watch = plat_watch_open(dir.c_str());
    }
    ~Watched() { plat_watch_close(watch); }
};

TEST(FolderWatch, EachChangeIsSeenOnce) {
    const struct {
        const char *what;
        void (*change)(const std::string &dir);
    } cases[] = {
        {"a file written in place", [](const std::string &d) { wt::write_file(d + "/a.md", "b"); }},
        {"a file added", [](const std::string &d) { wt::write_file(d + "/new.md", "n"); }},
        {"a file removed", [](const std::string &d) { fs::remove(d + "/a.md"); }},
        {"a file renamed",
         [](const std::string &d) { fs::rename(d + "/a.md", d + "/renamed.md"); }},
        {"a file's mode changed", [](const std::string &d) { chmod((d + "/a.md").c_str(), 0600); }},
        {"a folder added inside", [](const std::string &d) { fs::create_directory(d + "/sub"); }},
    };
    // A new Watched per case brings a.md back after the cases that remove or rename it, and leaves
    // no earlier change pending.
    for (const auto &c : cases) {
        Watched w;
        ASSERT_NE(nullptr, w.watch) << c.what;
        EXPECT_EQ(0, plat_watch_changed(w.watch)) << c.what << ": nothing yet";
        c.change(w.dir);
        EXPECT_EQ(1, plat_watch_changed(w.watch)) << c.what;
        // The call before must use up everything the change caused, such as both names of a
        // rename, or this one would report 1 again.
        EXPECT_EQ(0, plat_watch_changed(w.watch)) << c.what << ": told once";
    }
}

TEST(FolderWatch, AFolderGoneIsAlwaysChanged) {
    Watched w;
    ASSERT_NE(nullptr, w.watch);
    fs::rename(w.dir, w.tmp.file("elsewhere"));
    EXPECT_EQ(1, plat_watch_changed(w.watch));
    EXPECT_EQ(1, plat_watch_changed(w.watch)) << "the watch no longer sees the path";
    EXPECT_EQ(0, plat_watch_can_tell(w.watch));
    EXPECT_EQ(0, plat_watch_can_tell(nullptr));

    Watched removed;
    fs::remove_all(removed.dir);
    EXPECT_EQ(1, plat_watch_changed(removed.watch));
    EXPECT_EQ(1, plat_watch_changed(removed.watch));
}

TEST(FolderWatch, SeesTheFoldersAddedToIt) {
    Watched w;
    ASSERT_NE(nullptr, w.watch);
    const std::string sub = w.dir + "/sub";
    fs::create_directory(sub);
    EXPECT_EQ(1, plat_watch_changed(w.watch)) << "the folder added inside";
    wt::write_file(sub + "/b.md", "b");
    EXPECT_EQ(0, plat_watch_changed(w.watch)) << "a subfolder is not watched unless added";
    ASSERT_EQ(0, plat_watch_add(w.watch, sub.c_str()));
    EXPECT_EQ(0, plat_watch_changed(w.watch));
    wt::write_file(sub + "/b.md", "changed");
    EXPECT_EQ(1, plat_watch_changed(w.watch)) << "a file written in the added folder";
    EXPECT_EQ(0, plat_watch_changed(w.watch));
    fs::rename(sub + "/b.md", w.dir + "/b.md");
    EXPECT_EQ(1, plat_watch_changed(w.watch)) << "a file moved out of it";

    /* A folder that cannot be added (missing, a link, not a folder): the watch can no longer
    ** tell, so it reports a change from then on. */
    fs::create_directory_symlink(sub, w.dir + "/link");
    for (const std::string &bad : {w.dir + "/missing", w.dir + "/link", w.dir + "/a.md"}) {
        Watched other;
        EXPECT_EQ(1, plat_watch_can_tell(other.watch)) << bad;
        EXPECT_EQ(-1, plat_watch_add(other.watch, bad.c_str())) << bad;
        EXPECT_EQ(0, plat_watch_can_tell(other.watch)) << bad << ": known before any event is read";
        EXPECT_EQ(1, plat_watch_changed(other.watch)) << bad;
        EXPECT_EQ(1, plat_watch_changed(other.watch)) << bad;
    }
    EXPECT_EQ(-1, plat_watch_add(nullptr, sub.c_str()));
}

TEST(FolderWatch, OnlyFoldersCanBeWatched) {
    wt::TempDir tmp;
    wt::write_file(tmp.file("file"), "x");
    EXPECT_EQ(nullptr, plat_watch_open(tmp.file("file").c_str()));
    EXPECT_EQ(nullptr, plat_watch_open(tmp.file("missing").c_str()));
    EXPECT_EQ(nullptr, plat_watch_open(nullptr));
    // A caller whose open failed can pass the null on and is told to look again.
    EXPECT_EQ(1, plat_watch_changed(nullptr)) << "no watch can tell nothing changed";
    // ~Watched relies on this when its open failed.
    plat_watch_close(nullptr);
}

/* A watch sees every change on the machine's own file systems (the tests' temporary folder is on
** one: a disk's, memory's or an overlay), never on one whose changes bypass this kernel's watches
** or that cannot be asked. */
TEST(FolderWatch, SeesAllOnlyOnTheMachinesOwnFileSystems) {
    wt::TempDir tmp;
    EXPECT_EQ(1, plat_watch_sees_all(tmp.path().c_str()));
    struct Case {
        const char *path;
        const char *why;
    } cases[] = {
        {"/proc/self", "the kernel's own view, of which no watch hears"},
        {"/no/such/folder", "cannot be asked"},
    };
    for (const Case &c : cases) EXPECT_EQ(0, plat_watch_sees_all(c.path)) << c.why;
    EXPECT_EQ(0, plat_watch_sees_all(nullptr));
}

} // namespace
