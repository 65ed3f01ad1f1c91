/*
** test_replay.cpp — replays the committed inputs of every fuzz target (tests/data/reliability/
** <target>/) through the same target bodies the fuzz programs run, so an input that once crashed
** an engine surface or broke one of its invariants is checked again in the normal and the
** sanitizer build. Add a file to a target's folder to keep a new finding fixed. Findings whose
** harm is time rather than a crash also get a test of their own that runs them under a hang guard.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/handlers.h"
#include "archive/zim_reader.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/test_support.h"

void fuzz_fail(const char *file, int line, const char *what) {
    ADD_FAILURE_AT(file, line) << "fuzz invariant broken: " << what;
}

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const std::string &target) {
    fs::path dir = fs::path(WIKI_SOURCE_DIR) / "tests" / "data" / "reliability" / target;
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

struct Target {
    const char *name;
    int (*body)(const uint8_t *, size_t);
    const char *inputs = nullptr; /* folder of inputs when not the target's name */
};

void PrintTo(const Target &target, std::ostream *os) { *os << target.name; }

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, CommittedInputsKeepEveryInvariant) {
    std::vector<fs::path> files = inputs_of(GetParam().inputs ? GetParam().inputs : GetParam().name);
    ASSERT_FALSE(files.empty()) << "no committed inputs for " << GetParam().name;
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::string bytes = wt::read_file(file.string());
        GetParam().body(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay,
                         ::testing::Values(Target{"archive", fuzz_archive},
                                           Target{"archive_directory", fuzz_archive_directory, "archive"},
                                           Target{"cluster", fuzz_cluster},
                                           Target{"markdown", fuzz_markdown},
                                           Target{"text", fuzz_text}, Target{"path", fuzz_path},
                                           Target{"request", fuzz_request}),
                         [](const ::testing::TestParamInfo<Target> &info) { return std::string(info.param.name); });

/* Runs work in a child that is killed after limit_s seconds; true when it ended by itself. */
bool ends_within(unsigned limit_s, void (*work)(const char *), const char *arg) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(limit_s);
        if (!freopen("/dev/null", "w", stdout)) _exit(2);
        work(arg);
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* An 88-byte archive whose header declares 4,294,967,295 entries. The random pick and the index
** page once walked every declared index, minutes of CPU per request, although the file holds
** none of them. The limit is a hang guard, far above what the work needs, not a speed goal. */
const std::string kHugeCount = std::string(WIKI_SOURCE_DIR) + "/tests/data/reliability/archive/huge-entry-count.zim";

TEST(DamagedHeader, RandomPickEndsOnAHugeDeclaredEntryCount) {
    EXPECT_TRUE(ends_within(20, [](const char *path) {
        zim_archive *a = zim_open(path);
        char url[ZIM_NAME_SIZE];
        if (!a || zim_get_random_article(a, url, sizeof url, nullptr, 0) != -1) _exit(3);
        zim_close(a);
    }, kHugeCount.c_str()));
}

TEST(DamagedHeader, IndexPageEndsOnAHugeDeclaredEntryCount) {
    EXPECT_TRUE(ends_within(20, [](const char *path) {
        const std::string variable = std::string("WIKI_PATH=") + path;
        char *env[] = {const_cast<char *>(variable.c_str()), nullptr};
        const cgi_request req = {env, stdout};
        wiki_context ctx;
        wiki_init_context(&ctx, &req);
        handle_index(&req, &ctx);
        wiki_free_context(&ctx);
    }, kHugeCount.c_str()));
}

} // namespace
