/* plat_stdin_is_listening_socket: how wiki.cgi tells a FastCGI start (standard input is the
** server's listening socket) from a CGI one (a pipe, a connected socket, a terminal). */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

/* Puts fd on standard input for the test's duration, then the original back. */
struct stdin_as {
    int saved;
    explicit stdin_as(int fd) : saved(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~stdin_as() {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
};

int listening_socket(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 1) != 0)
        ADD_FAILURE() << "no listening socket at " << path;
    return fd;
}

TEST(StdinSocket, OnlyAListeningSocketCountsAsAFastCgiStart) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string path = "/tmp/wiki-test-listen-" + std::to_string(getpid());
    const int listener = listening_socket(path);
    struct Case {
        const char *what;
        int fd;
        int expected;
    } cases[] = {{"pipe", pipe_ends[0], 0}, {"connected socket", pair[0], 0}, {"listening socket", listener, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stdin_as in(c.fd);
        EXPECT_EQ(plat_stdin_is_listening_socket(), c.expected);
    }
    for (int fd : {pipe_ends[0], pipe_ends[1], pair[0], pair[1], listener}) close(fd);
    unlink(path.c_str());
}

} // namespace
