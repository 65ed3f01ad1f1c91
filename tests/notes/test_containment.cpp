/*
** test_containment.cpp — the containment rules of notes_path against a real notes directory with
** links, a FIFO and look-alike names, plus the textual resolution they rely on.
*/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "notes/markdown.h"
#include "notes/notes_path.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"
#include "web/wk_cgi.h"

namespace fs = std::filesystem;

namespace {

/* Layout, inside a fresh directory that is also the working directory:
**   notes/Good.md, photo.png, C:Good.md, 1:x.md, sub\inner.md (one name, a literal backslash)
**   notes/sub/inner.md, notes/.../f.md, notes/..x/f.md, notes/realsub/x.md
**   notes/.git/config, notes/.git/objects/ab/cdef, notes/sub/.hidden.md, notes/.env (hidden)
**   notes/hard.md: a second name of outside/linked_twice.md
**   notes/evil_link.md -> outside/secret.md      notes/linked_sub -> outside (a directory)
**   notes/dangling.md -> nowhere                 notes/pipe.md (a FIFO)
**   notes_link -> notes                          notes_evil/Good.md      outside/secret.md */
class Containment : public ::testing::Test {
protected:
    wt::TempDir tmp;
    wt::ScopedCwd cwd{tmp.path()};
    std::string here = fs::current_path().string();

    void SetUp() override {
        for (const char *dir : {"notes", "notes/sub", "notes/...", "notes/..x", "notes/realsub",
                                "notes/.git", "notes/.git/objects", "notes/.git/objects/ab",
                                "notes_evil", "outside"})
            fs::create_directory(dir);
        for (const char *file : {"notes/Good.md", "notes/photo.png", "notes/C:Good.md",
                                 "notes/1:x.md", "notes/.../f.md", "notes/..x/f.md",
                                 "notes/realsub/x.md", "notes_evil/Good.md", "outside/x.md",
                                 "notes/.git/config", "notes/.git/objects/ab/cdef",
                                 "notes/sub/.hidden.md", "notes/.env"})
            wt::write_file(file, file);
        wt::write_file("outside/linked_twice.md", "SECRET TOO");
        fs::create_hard_link("outside/linked_twice.md", "notes/hard.md");
        wt::write_file("notes/sub/inner.md", "inner by path");
        wt::write_file("notes/sub\\inner.md", "inner by literal name");
        wt::write_file("outside/secret.md", "SECRET");
        fs::create_symlink(here + "/outside/secret.md", "notes/evil_link.md");
        fs::create_directory_symlink(here + "/outside", "notes/linked_sub");
        fs::create_symlink("nowhere", "notes/dangling.md");
        fs::create_directory_symlink("notes", "notes_link");
        ASSERT_EQ(0, ::mkfifo("notes/pipe.md", 0600));
    }

    /* The resolved path, or "REFUSED". */
    std::string contain(const std::string &root, const std::string &rel, size_t size = 8192) {
        char out[8192];
        std::memset(out, 'x', sizeof out);
        int rc = notes_contain_path(root.c_str(), rel.c_str(), out, size);
        if (rc == -1) return "REFUSED";
        EXPECT_EQ(0, rc);
        return out;
    }
};

struct Case {
    const char *root;
    std::string rel;
    const char *expected; /* path below the working directory, or null when refused */
};

std::string decoded(const char *encoded) {
    char buf[256];
    url_decode(encoded, buf, sizeof buf);
    return buf;
}

TEST_F(Containment, AcceptsOnlyRegularFilesInsideTheRoot) {
    const Case cases[] = {
        {"notes", "Good.md", "notes/Good.md"},
        {"notes", "photo.png", "notes/photo.png"},
        {"notes/", "Good.md", "notes/Good.md"},
        {"notes", "./Good.md", "notes/Good.md"},
        {"notes", "sub/./inner.md", "notes/sub/inner.md"},
        {"notes", "sub//inner.md", "notes/sub/inner.md"},
        {"notes", "sub\\inner.md", "notes/sub/inner.md"},
        /* hidden names, wherever they sit: what a folder keeps beside its notes */
        {"notes", ".../f.md", nullptr},
        {"notes", "..x/f.md", nullptr},
        {"notes", ".git/config", nullptr},
        {"notes", ".git/objects/ab/cdef", nullptr},
        {"notes", "sub/.hidden.md", nullptr},
        {"notes", ".env", nullptr},
        {"notes", "sub\\.hidden.md", nullptr},
        {"notes", "./.env", nullptr},
        /* a second name of a file outside (a hard link) */
        {"notes", "hard.md", nullptr},
        {"notes", "1:x.md", "notes/1:x.md"},
        {"notes", "realsub/x.md", "notes/realsub/x.md"},
        /* a root that is a link keeps its own name; so does a root below a linked directory */
        {"notes_link", "Good.md", "notes_link/Good.md"},
        {"notes_link/sub", "inner.md", "notes_link/sub/inner.md"},
        {"notes_evil", "Good.md", "notes_evil/Good.md"},
        /* climbing out, raw, percent-decoded, with backslashes, or back in again */
        {"notes", "../../../../etc/passwd", nullptr},
        {"notes", decoded("..%2f..%2f..%2f..%2fetc%2fpasswd"), nullptr},
        {"notes", "..\\..\\..\\..\\..\\Windows\\System32\\drivers\\etc\\hosts", nullptr},
        {"notes", "sub\\..\\..\\outside\\secret.md", nullptr},
        {"notes", "../notes/Good.md", nullptr},
        {"notes", "../notes_evil/Good.md", nullptr},
        {"notes", "sub/..", nullptr},
        /* absolute and drive-prefixed names */
        {"notes", "/etc/passwd", nullptr},
        {"notes", "\\etc\\passwd", nullptr},
        {"notes", "C:Good.md", nullptr},
        {"notes", "c:/Good.md", nullptr},
        /* links below the root, wherever they sit in the name */
        {"notes", "evil_link.md", nullptr},
        {"notes", "linked_sub/x.md", nullptr},
        {"notes", "linked_sub/secret.md", nullptr},
        {"notes", "dangling.md", nullptr},
        {"notes_link", "evil_link.md", nullptr},
        /* not regular files, or nothing there */
        {"notes", "pipe.md", nullptr},
        {"notes", ".", nullptr},
        {"notes", "sub", nullptr},
        {"notes", "sub/", nullptr},
        {"notes", "Nope.md", nullptr},
        {"notes", "Good.md/x", nullptr},
        {"nowhere", "Good.md", nullptr},
        {"notes", "", nullptr},
    };
    /* Both ways of opening: in one call where the kernel can, and component by component. */
    for (int single_call : {1, 0}) {
        plat_open_beneath_allow_single_call(single_call);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string("root '") + c.root + "', rel '" + c.rel + "', single call " +
                         std::to_string(single_call));
            std::string expected = c.expected ? here + "/" + c.expected : "REFUSED";
            EXPECT_EQ(expected, contain(c.root, c.rel));
        }
    }
    plat_open_beneath_allow_single_call(1);
}

/* A writer of the notes folder swaps a note and a link to a file outside, over and over, while
** the note is read: whatever is read is the note, never the file outside. */
TEST_F(Containment, ASwappedLinkIsNeverFollowed) {
    wt::ScopedEnv cache("TMPDIR", here.c_str()); /* the word cache goes into this test's folder */
    wt::write_file("notes/swap.md", "PUBLIC");
    fs::create_symlink(here + "/outside/secret.md", "notes/swap_link");
    std::atomic<bool> stop{false};
    std::atomic<long> exchanges{0};
    std::thread swapper([&] {
        while (!stop) {
            if (renameat2(AT_FDCWD, "notes/swap.md", AT_FDCWD, "notes/swap_link",
                          RENAME_EXCHANGE) == 0)
                ++exchanges;
        }
    });
    int served = 0;
    int leaked = 0;
    for (int single_call : {1, 0}) {
        plat_open_beneath_allow_single_call(single_call);
        for (int i = 0; i < 3000; ++i) {
            std::string content;
            FILE *f = notes_open_contained("notes", "swap.md");
            if (f) {
                char buf[64];
                const size_t n = std::fread(buf, 1, sizeof buf, f);
                std::fclose(f);
                content.assign(buf, n);
                ++served;
            }
            char *html = nullptr;
            if (notes_find_article("notes", "swap", &html, nullptr, nullptr, 0) == 0) {
                content += html;
                std::free(html);
                ++served;
            }
            if (content.find("SECRET") != std::string::npos) ++leaked;
        }
        /* The search reads every changed note into the word cache and cuts snippets from it. */
        for (int i = 0; i < 300; ++i) {
            search_result results[4];
            const int n = notes_search_page("notes", "secret", 0, results, 4, nullptr);
            for (int k = 0; k < n; ++k)
                if (std::strstr(results[k].snippet, "SECRET")) ++leaked;
        }
    }
    plat_open_beneath_allow_single_call(1);
    stop = true;
    swapper.join();
    ASSERT_GT(exchanges.load(), 100) << "the swap must run during the reads";
    EXPECT_GT(served, 0);
    EXPECT_EQ(0, leaked) << "the file outside was read through the swapped link";
}

TEST_F(Containment, RefusesMissingArguments) {
    char out[512];
    EXPECT_EQ(-1, notes_contain_path(nullptr, "Good.md", out, sizeof out));
    EXPECT_EQ(-1, notes_contain_path("", "Good.md", out, sizeof out));
    EXPECT_EQ(-1, notes_contain_path("notes", nullptr, out, sizeof out));
    EXPECT_EQ(-1, notes_contain_path("notes", "Good.md", nullptr, sizeof out));
    EXPECT_EQ(-1, notes_contain_path("notes", "Good.md", out, 0));
}

TEST_F(Containment, AbsoluteRootGivesTheSamePath) {
    EXPECT_EQ(here + "/notes/Good.md", contain(here + "/notes", "Good.md"));
    EXPECT_EQ(here + "/notes/Good.md", contain(here + "//notes//", "Good.md"));
}

TEST_F(Containment, OutputMustHoldThePathAndItsTerminator) {
    std::string full = here + "/notes/Good.md";
    EXPECT_EQ("REFUSED", contain("notes", "Good.md", full.size()));
    EXPECT_EQ(full, contain("notes", "Good.md", full.size() + 1));
}

/* The joined path root + "/" + rel + terminator may take 520 bytes, not one more; a longer name
** is refused before anything is resolved, however short it would fold. */
TEST_F(Containment, JoinedPathLimit) {
    const std::string root = "notes";
    const size_t rel_room = 520 - (root.size() + 1) - 1;
    std::string padding;
    while (padding.size() + std::strlen("Good.md") < rel_room) padding += "/";
    std::string fits = "." + padding.substr(1) + "Good.md";
    ASSERT_EQ(rel_room, fits.size());
    EXPECT_EQ(here + "/notes/Good.md", contain(root, fits));
    EXPECT_EQ(here + "/notes/Good.md", contain(root + "/", fits)); /* one trailing "/" is dropped */
    EXPECT_EQ("REFUSED", contain(root, "./" + fits.substr(1)));
}

TEST_F(Containment, OverlongNamesAreRefused) {
    EXPECT_EQ("REFUSED", contain("notes", std::string(4097, 'a')));
    std::string deep;
    while (deep.size() <= 4096) deep += "./";
    EXPECT_EQ("REFUSED", contain("notes", deep + "Good.md"));
}

TEST_F(Containment, OpenContainedReadsExactlyTheResolvedFile) {
    struct {
        const char *rel;
        const char *content; /* null: refused */
    } cases[] = {
        {"sub\\inner.md", "inner by path"},
        {"sub/inner.md", "inner by path"},
        {"evil_link.md", nullptr},
        {"linked_sub/secret.md", nullptr},
        {"Nope.md", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rel);
        FILE *f = notes_open_contained("notes", c.rel);
        if (!c.content) {
            EXPECT_EQ(nullptr, f);
            if (f) std::fclose(f);
            continue;
        }
        ASSERT_NE(nullptr, f);
        char buf[64] = {0};
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(c.content), std::string(buf, n));
    }
}

TEST_F(Containment, SafeEntriesAreThePlainFilesOfTheListing) {
    struct {
        const char *name;
        int safe;
    } cases[] = {
        {"Good.md", 1},      {"photo.png", 1},  {"sub\\inner.md", 1}, {"evil_link.md", 0},
        {"linked_sub", 0},   {"dangling.md", 0}, {"pipe.md", 0},      {"sub", 0},
        {".", 0},            {"..", 0},          {"Nope.md", 0},     {".env", 0},
        {".git", 0},         {"hard.md", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.safe, notes_is_safe_entry("notes", c.name));
    }
    EXPECT_EQ(1, notes_is_safe_entry("notes_link", "Good.md"));
    EXPECT_EQ(0, notes_is_safe_entry("nowhere", "Good.md"));
}

/* Resolution is purely textual: links are kept by name, ".." removes the text before it. */
TEST_F(Containment, FullPathIsTextual) {
    struct {
        const char *path;
        std::string expected;
    } cases[] = {
        {"/a/./b//c/../d/", "/a/b/d"},
        {"/x/..", "/"},
        {"/../../..", "/"},
        {"//", "/"},
        {".", here},
        {"notes_link/../x", here + "/x"},
        {"a/../../b", fs::path(here).parent_path().string() + "/b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char out[4096];
        size_t n = plat_full_path(c.path, out, sizeof out);
        ASSERT_EQ(c.expected.size(), n);
        EXPECT_EQ(c.expected, std::string(out));
    }
    char small[4];
    EXPECT_EQ(std::strlen("/a/b/d") + 1, plat_full_path("/a/b/d", small, sizeof small));
    EXPECT_EQ(std::strlen("/a/b") + 1, plat_full_path("/a/b", nullptr, 0));
    EXPECT_EQ(0u, plat_full_path("", small, sizeof small));
}

TEST_F(Containment, AttributesDescribeTheEntryItself) {
    EXPECT_EQ(0, plat_attributes("notes/Good.md"));
    EXPECT_EQ(PLAT_ATTR_DIRECTORY, plat_attributes("notes/sub"));
    EXPECT_EQ(PLAT_ATTR_LINK, plat_attributes("notes/linked_sub"));
    EXPECT_EQ(PLAT_ATTR_LINK, plat_attributes("notes/dangling.md"));
    EXPECT_EQ(PLAT_ATTR_SPECIAL, plat_attributes("notes/pipe.md"));
    EXPECT_EQ(PLAT_ATTR_MISSING, plat_attributes("notes/Nope.md"));
}

} // namespace
