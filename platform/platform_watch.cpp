/*
** platform_watch.cpp — folder watches of platform.h, with inotify: one descriptor for the watch,
** one inotify watch on each folder added to it, read without waiting; any event at all counts as
** a change.
*/
#include "platform/platform.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <new>

namespace {

constexpr uint32_t kWatchedEvents = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE |
                                    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR;
/* Events that end what the watch can tell: after them every call answers "changed". */
constexpr uint32_t kBlindingEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW |
                                     IN_UNMOUNT;
constexpr size_t kEventBufferSize = 16 * 1024;

/* File systems kept by this machine's kernel, whose changes all pass through it (statfs's f_type):
** ext2/3/4, XFS, Btrfs, tmpfs, overlay, ZFS, F2FS, bcachefs, ReiserFS, JFS, NILFS, FAT, exFAT,
** NTFS (ntfs3). Network (NFS, SMB, Ceph, 9P, AFS) and user-space (FUSE) ones are left out. */
constexpr unsigned long kLocalFileSystems[] = {
    0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0x794C7630, 0x2FC12FC1, 0xF2F52010,
    0xCA451A4E, 0x52654973, 0x3153464A, 0x3434, 0x4D44, 0x2011BAB0, 0x7366746E};

} // namespace

struct plat_watch {
    int fd = -1;
    bool blind = false; /* the watch can no longer tell */
};

plat_watch *plat_watch_open(const char *path) {
    if (!path) return nullptr;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    if (inotify_add_watch(fd, path, kWatchedEvents) < 0) {
        close(fd);
        return nullptr;
    }
    plat_watch *w = new (std::nothrow) plat_watch;
    if (!w) {
        close(fd);
        return nullptr;
    }
    w->fd = fd;
    return w;
}

int plat_watch_add(plat_watch *w, const char *path) {
    if (!w) return -1;
    /* Too many watches for the user's limit, or a folder gone or swapped for a link meanwhile. */
    if (!path || inotify_add_watch(w->fd, path, kWatchedEvents | IN_DONT_FOLLOW) < 0) {
        w->blind = true;
        return -1;
    }
    return 0;
}

int plat_watch_changed(plat_watch *w) {
    if (!w || w->blind) return 1;
    alignas(inotify_event) char buffer[kEventBufferSize];
    bool changed = false;
    for (;;) {
        const ssize_t got = read(w->fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) {
            w->blind = true;
            return 1;
        }
        changed = true;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & kBlindingEvents) w->blind = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed ? 1 : 0;
}

int plat_watch_can_tell(const plat_watch *w) { return w && !w->blind ? 1 : 0; }

int plat_watch_sees_all(const char *path) {
    struct statfs fs;
    if (!path || statfs(path, &fs) != 0) return 0;
    for (unsigned long type : kLocalFileSystems)
        if (static_cast<unsigned long>(fs.f_type) == type) return 1;
    return 0;
}

void plat_watch_close(plat_watch *w) {
    if (!w) return;
    close(w->fd);
    delete w;
}
