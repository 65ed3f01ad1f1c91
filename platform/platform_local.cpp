/*
** platform_local.cpp — local (Unix-domain) sockets of platform.h: a helper program listens, the
** programs of the same user connect. Only the owner may use the socket file, and a peer run by
** another user is refused whatever the file's permissions.
*/
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Sets up Unix-domain stream connections between processes of one user and moves bytes over them.
// A listener is bound, watched through plat_wait or an epoll waiter, and emptied by accepting
// until nothing is left; the other side connects by path. Both ends check the peer's user id
// before a descriptor is handed out. Accepted descriptors are non-blocking and suit the "some"
// calls, while connected ones block up to a timeout and suit the "all" calls.
constexpr int kListenBacklog = 64;

/* The address of path, or false when it does not fit. */
bool address_of(const char *path, sockaddr_un *out) {
    memset(out, 0, sizeof *out);
    out->sun_family = AF_UNIX;
    const size_t len = path ? strlen(path) : 0;
    // The strict bound leaves room for the terminating zero that the memset supplies: with Linux's
    // 108-byte sun_path, 107 characters fit and 108 are refused rather than cut short.
    if (len == 0 || len >= sizeof out->sun_path) return false;
    memcpy(out->sun_path, path, len);
    return true;
}

void set_timeouts(int fd, int timeout_ms) {
    // 1500 ms becomes 1 s and 500000 us. Zero makes both fields zero, which the kernel takes as no
    // timeout.
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int new_socket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool peer_is_same_user(int fd) {
    ucred peer;
    socklen_t len = sizeof peer;
    // Credentials that cannot be read count as another user's.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return false;
    return peer.uid == geteuid();
}

/* True when path holds a socket nobody answers on: what a program that is gone leaves. */
bool is_abandoned_socket(const char *path, const sockaddr_un &address) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link or an ordinary file at path is never
    // reported as abandoned and plat_local_listen does not unlink it.
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    const int fd = new_socket();
    if (fd < 0) return false;
    // Only a refused connection proves that nobody listens; other errors leave the file in place.
    // A live listener sees this probe as a connection that closes at once.
    const bool refused =
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    close(fd);
    return refused;
}

} // namespace

int plat_local_listen(const char *path) {
    sockaddr_un address;
    if (!address_of(path, &address)) return -1;
    if (is_abandoned_socket(path, address)) unlink(path);
    const int fd = new_socket();
    if (fd < 0) return -1;
    /* Created for the owner alone: no moment when another user could connect. */
    const mode_t previous = umask(077);
    // bind creates the socket file and fails if path still exists, so a running helper's socket is
    // not taken over.
    const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    umask(previous);
    if (bound != 0 || listen(fd, kListenBacklog) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int plat_local_accept_now(int listener) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // These errors concern one connection or an interrupted call, so others may still be
            // queued.
            if (errno == ECONNABORTED || errno == EINTR) continue;
            return -1; /* none waiting (EAGAIN), or the listener failed */
        }
        // A refused peer is dropped and the queue tried again, since returning -1 here would look
        // like an empty queue.
        if (!peer_is_same_user(fd)) {
            close(fd);
            continue;
        }
        return fd;
    }
}

int plat_local_connect(const char *path, int timeout_ms) {
    sockaddr_un address;
    if (!address_of(path, &address)) return -1;
    const int fd = new_socket();
    if (fd < 0) return -1;
    // Set before connect because the send timeout also limits how long connect waits on a full
    // backlog.
    set_timeouts(fd, timeout_ms);
    /* The listener's credentials are those it had when it began to listen. */
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        !peer_is_same_user(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

int plat_wait(plat_wait_item *items, size_t n, int timeout_ms) {
    constexpr size_t kMaxItems = 1024;
    if (n > kMaxItems) return -1;
    pollfd fds[kMaxItems];
    for (size_t i = 0; i < n; ++i) {
        // poll skips a negative descriptor, so such an item ends with found equal to 0.
        fds[i].fd = items[i].fd;
        fds[i].events = static_cast<short>(((items[i].want & PLAT_WAIT_READ) ? POLLIN : 0) |
                                           ((items[i].want & PLAT_WAIT_WRITE) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    const int ready = poll(fds, static_cast<nfds_t>(n), timeout_ms);
    if (ready < 0) return -1;
    for (size_t i = 0; i < n; ++i) {
        const short r = fds[i].revents;
        // Bits can combine: a peer that wrote and then closed gives READ with BROKEN, so unread
        // data may remain. A timeout clears found in every item; a failed poll leaves it
        // untouched.
        items[i].found = ((r & POLLIN) ? PLAT_WAIT_READ : 0) | ((r & POLLOUT) ? PLAT_WAIT_WRITE : 0) |
                         ((r & (POLLHUP | POLLERR | POLLNVAL)) ? PLAT_WAIT_BROKEN : 0);
    }
    return ready;
}

long plat_receive_some(int fd, void *data, size_t n) {
    for (;;) {
        const ssize_t got = recv(fd, data, n, MSG_DONTWAIT);
        // With n above zero, 0 means the peer has finished sending, which is distinct from
        // PLAT_IO_AGAIN.
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? PLAT_IO_AGAIN : -1;
    }
}

long plat_send_some(int fd, const void *data, size_t n) {
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
        // process.
        const ssize_t sent = send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) return static_cast<long>(sent);
        if (sent == 0) return PLAT_IO_AGAIN;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? PLAT_IO_AGAIN : -1;
    }
}

int plat_send_all(int fd, const void *data, size_t n) {
    const char *at = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t sent = send(fd, at, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return PLAT_IO_ENDED;
        // An expired send timeout also lands here, and the caller is not told how many bytes went
        // out.
        if (sent <= 0) return -1;
        // After 4 of 10 bytes are taken, the next round sends the remaining 6.
        at += sent;
        n -= static_cast<size_t>(sent);
    }
    return 0;
}

int plat_receive_all(int fd, void *data, size_t n) {
    char *at = static_cast<char *>(data);
    while (n > 0) {
        const ssize_t got = recv(fd, at, n, 0);
        if (got < 0 && errno == EINTR) continue;
        // An end partway through the n bytes is reported the same way as one before the first
        // byte.
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return PLAT_IO_ENDED;
        if (got < 0) return -1;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return 0;
}

int plat_connection_waiter(int listener) {
    const int waiter = epoll_create1(EPOLL_CLOEXEC);
    if (waiter < 0) return -1;
    /* Exclusive: a connection wakes one of the processes in epoll_wait on their own waiters. */
    epoll_event event = {};
    // Without EPOLLET the report is level-triggered: a connection left in the queue is reported
    // again by the next wait.
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.fd = listener;
    if (epoll_ctl(waiter, EPOLL_CTL_ADD, listener, &event) != 0) {
        close(waiter);
        return -1;
    }
    return waiter;
}

int plat_wait_connection(int waiter, int timeout_ms) {
    epoll_event event;
    const int n = epoll_wait(waiter, &event, 1, timeout_ms);
    // 1 is only a hint, as another process may accept first; plat_local_accept_now then returns
    // -1. An interrupting signal also gives -1 here.
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}
