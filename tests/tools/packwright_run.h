/*
** packwright_run.h — runs the packwright command through the shell for the tests, capturing its
** exit status and both output streams, and lists what a run left in a folder.
*/
#ifndef WIKI_TESTS_PACKWRIGHT_RUN_H
#define WIKI_TESTS_PACKWRIGHT_RUN_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace tpw {

struct RunResult {
    int status = -1;
    std::string out, err;
};

/* Runs packwright with args (already quoted for the shell) inside dir; prefix runs before it in
** the same shell (for limits). */
inline RunResult packwright(const wt::TempDir &dir, const std::string &args,
                            const std::string &prefix = "") {
    const std::string cmd = "cd '" + dir.path() + "' && " + prefix + "'" + wt::build_dir() +
                            "/packwright' " + args + " >run.out 2>run.err; echo $? >run.rc";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    RunResult r;
    r.status = std::atoi(wt::read_file(dir.file("run.rc")).c_str());
    r.out = wt::read_file(dir.file("run.out"));
    r.err = wt::read_file(dir.file("run.err"));
    for (const char *f : {"run.rc", "run.out", "run.err"}) std::filesystem::remove(dir.file(f));
    return r;
}

/* Names in dir other than those listed: what a run left behind. */
inline std::set<std::string> leftovers(const wt::TempDir &dir,
                                       const std::set<std::string> &expected) {
    std::set<std::string> found;
    for (const auto &f : std::filesystem::directory_iterator(dir.path())) {
        std::string name = f.path().filename().string();
        if (!expected.count(name)) found.insert(name);
    }
    return found;
}

} // namespace tpw

#endif
