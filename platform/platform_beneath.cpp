/*
** platform_beneath.cpp — opening a file below a folder so that what is checked is what is read
** (platform.h: plat_open_beneath).
**
** The path is resolved from a descriptor of the folder, never by name from the top: with the
** kernel's openat2 and its rules against links and escapes where it has them, else one component
** at a time with openat and O_NOFOLLOW. A name swapped for a link between a check and the open
** cannot lead outside, since there is no separate check: the open itself refuses it.
*/
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

/* Flags of the final open: read-only, never through a link, never waiting on a FIFO, never a
** controlling terminal. */
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
constexpr int kDirFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY;

bool s_single_call_allowed = true;

struct fd_owner {
    int fd;
    explicit fd_owner(int d) : fd(d) {}
    ~fd_owner() {
        if (fd >= 0) close(fd);
    }
    int release() {
        const int d = fd;
        fd = -1;
        return d;
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
};

/* The descriptor when it is a regular file with no other name (a hard link made elsewhere would
** name a file outside the folder); else closed, -1. */
int keep_if_plain_file(int fd) {
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd; /* O_NONBLOCK only kept the open from waiting: reads of a regular file ignore it */
}

/* openat2 beneath dir: the descriptor, -1 when refused, -2 when the kernel cannot do it. */
int open_in_one_call(int dir, const char *rel) {
#ifdef SYS_openat2
    if (!s_single_call_allowed) return -2;
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(kFileFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dir, rel, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL) return -2;
    return -1;
#else
    (void)dir;
    (void)rel;
    return -2;
#endif
}

/* One component at a time, each opened from the one before without following a link. */
int open_by_components(int dir, const char *rel) {
    fd_owner current(dup(dir));
    if (current.fd < 0) return -1;
    const char *at = rel;
    for (;;) {
        while (*at == '/') ++at;
        const char *end = strchr(at, '/');
        const size_t len = end ? static_cast<size_t>(end - at) : strlen(at);
        const std::string name(at, len);
        const char *rest = at + len;
        while (*rest == '/') ++rest;
        const bool last = *rest == '\0';
        if (name == "..") return -1;
        if (name.empty() || name == ".") {
            if (last) return -1; /* the path names a folder */
            at = rest;
            continue;
        }
        const int next = openat(current.fd, name.c_str(), last ? kFileFlags : kDirFlags);
        if (next < 0) return -1;
        close(current.release());
        current.fd = next;
        if (last) return current.release();
        at = rest;
    }
}

} // namespace

int plat_open_beneath(const char *root, const char *rel) {
    if (!root || !*root || !rel || !*rel || rel[0] == '/') return -1;
    fd_owner dir(open(root, O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (dir.fd < 0) return -1;
    int fd = open_in_one_call(dir.fd, rel);
    if (fd == -2) fd = open_by_components(dir.fd, rel);
    return keep_if_plain_file(fd);
}

void plat_open_beneath_allow_single_call(int allow) { s_single_call_allowed = allow != 0; }

FILE *plat_stream_from_descriptor(int fd) {
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}
