/*
** test_support.h — small fixtures shared by the test programs: a temporary directory that
** removes itself, whole-file reads and writes, byte patches for damaging archives, and the paths
** of the build's own programs.
*/
#ifndef WIKI_TEST_SUPPORT_H
#define WIKI_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zim_writer.h"

namespace wt {

/* A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    /* path() + "/" + name */
    std::string file(const std::string &name) const;

private:
    std::string path_;
};

/* Changes the working directory for the life of the object, and restores it. */
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    std::string previous_;
};

/* Sets (or, with a null value, unsets) an environment variable for the life of the object. */
class ScopedEnv {
public:
    ScopedEnv(const std::string &name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    bool had_;
    std::string old_;
};

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
/* Overwrites bytes at offset of an existing file. */
void patch_file(const std::string &path, uint64_t offset, const std::string &bytes);
/* Little-endian encodings, for patches. */
std::string le32(uint32_t v);
std::string le64(uint64_t v);

/* Writes an archive with the writer library; fails the current test on error. */
std::string build_archive(const std::string &path, const std::vector<zw::Item> &items,
                          const zw::Options &options = zw::Options());

/* Convenience constructors of items. */
zw::Item article(char ns, const std::string &url, const std::string &title,
                 const std::string &html, const std::string &mime = "text/html");
zw::Item redirect(char ns, const std::string &url, const std::string &title, char target_ns,
                  const std::string &target_url);

/* The build directory (holding packwright, wiki.cgi, wiki-selfcheck). */
std::string build_dir();

/* A copy of a notes vault (from) whose every file and folder carries a time an hour past, as a
** vault's do when nobody is writing, with the cache folder (TMPDIR) private to the copy. */
struct AgedVaultCopy {
    TempDir tmp;
    std::string root = tmp.file("vault");
    ScopedEnv cache{"TMPDIR", tmp.path().c_str()};
    explicit AgedVaultCopy(const std::string &from);
    /* Every file and folder's time set an hour back again. */
    void age() const;
    /* A note written (in place when it exists, its folders made when not) with a time half an
    ** hour back: its folder's time is the only other one that may change. */
    void write(const std::string &rel, const std::string &text) const;
};

} // namespace wt

#endif
