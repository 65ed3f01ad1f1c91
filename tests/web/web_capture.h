/*
** web_capture.h — output capture for the web front's tests: what a function writes to a stream,
** and what it writes to standard output in a child process (so that error responses may end the
** process and unflushed bytes can be told apart from flushed ones).
*/
#ifndef WIKI_TESTS_WEB_CAPTURE_H
#define WIKI_TESTS_WEB_CAPTURE_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace webtest {

/* Everything fn writes to the stream it is given. */
inline std::string stream_text(const std::function<void(FILE *)> &fn)
{
    char *data = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&data, &len);
    if (!f)
        return "<open_memstream failed>";
    fn(f);
    std::fclose(f);
    std::string out(data, len);
    std::free(data);
    return out;
}

/* How a child run ended. */
struct ChildRun {
    std::string out;    /* bytes the child wrote to standard output */
    bool exited = false;
    int code = -1;      /* exit status when exited */
};

/* The exit status a child uses when fn returned instead of ending the process. */
constexpr int kReturned = 77;

/* Runs fn in a forked child whose standard output is a pipe. When fn returns the child ends with
** _exit(kReturned) — after flushing standard output only when flush_after is true, so that a test
** can see whether fn flushed by itself. */
inline ChildRun run_in_child(const std::function<void()> &fn, bool flush_after = true)
{
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        fn();
        if (flush_after)
            std::fflush(stdout);
        _exit(kReturned);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        run.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exited = true;
        run.code = WEXITSTATUS(status);
    }
    return run;
}

} // namespace webtest

#endif
