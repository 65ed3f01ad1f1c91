/*
** fuzz_support.cpp — the shared helpers of the fuzz targets (see fuzz_support.h). Test tooling
** only, so it talks to the operating system directly.
*/
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fz {

MemFile::MemFile() : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (fd_ < 0) {
        perror("memfd_create");
        abort();
    }
    // The path leads back to the descriptor, so it works only in this process and while fd_ stays
    // open.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() { close(fd_); }

// Emptying the file first keeps the tail of a longer earlier input from surviving a shorter one.
// The loop resumes after short writes; size 0 leaves an empty file and returns true.
bool MemFile::assign(const uint8_t *data, size_t size) {
    if (ftruncate(fd_, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t w = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

namespace {

std::vector<std::string> &scratch_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

int remove_one(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

/* Only the process that made the directories removes them: forked children leave them alone. */
pid_t s_owner = 0;

void remove_scratch_dirs() {
    if (getpid() != s_owner) return;
    // FTW_DEPTH visits a folder's content before the folder, since remove needs it empty; FTW_PHYS
    // keeps the walk from following links out of the tree.
    for (const std::string &dir : scratch_dirs())
        nftw(dir.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace

std::string make_scratch_dir(const char *tag) {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/wiki-" + tag + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a mutable, terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        abort();
    }
    // This call constructs the static list before atexit registers the handler, so at exit the
    // handler runs before the list is destroyed.
    if (scratch_dirs().empty()) {
        s_owner = getpid();
        atexit(remove_scratch_dirs);
    }
    scratch_dirs().push_back(buf.data());
    return buf.data();
}

bool write_bytes(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the stream is closed even after a short write, and its flush can still
    // fail.
    return fclose(f) == 0 && ok;
}

bool terminated(const char *s, size_t cap) { return strnlen(s, cap) < cap; }

// With a NUL separator, the bytes a, NUL, NUL, b give "a", "", "b", then "" on every later call.
std::string Splitter::next() {
    const uint8_t *start = p_;
    while (p_ < end_ && *p_ != static_cast<uint8_t>(sep_)) ++p_;
    std::string part(reinterpret_cast<const char *>(start), static_cast<size_t>(p_ - start));
    if (p_ < end_) ++p_;
    return part;
}

} // namespace fz
