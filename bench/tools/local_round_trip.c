/*
** local_round_trip.c — the least a question to another process costs on this machine
** (bench/README.md, "The chain around the search server"): one byte sent back and forth between
** two processes over a Unix stream socket, each side waiting in poll until the other's byte
** comes, as a FastCGI worker and a search server answerer wait for each other. Prints the time a
** round trip takes, the CPU both processes spend on it, and their voluntary context switches.
**
** Usage: bench-local-round-trip [ROUND_TRIPS]   (default 100000; pinned to one core with taskset,
** the two never wait for another processor to wake)
*/
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kDefaultRoundTrips = 100000 };

/* One side of n round trips on fd: the first sends and then waits, the other waits and answers. */
static int take_turns(int fd, int n, int first) {
    char byte = 'x';
    struct pollfd ready = {fd, POLLIN, 0};
    for (int i = 0; i < n; i++) {
        if (first && write(fd, &byte, 1) != 1) return -1;
        if (poll(&ready, 1, -1) != 1 || read(fd, &byte, 1) != 1) return -1;
        if (!first && write(fd, &byte, 1) != 1) return -1;
    }
    return 0;
}

static double microseconds(struct timeval t) { return t.tv_sec * 1e6 + t.tv_usec; }

int main(int argc, char **argv) {
    const int n = argc > 1 ? atoi(argv[1]) : kDefaultRoundTrips;
    int pair[2];
    if (n <= 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        fprintf(stderr, "usage: bench-local-round-trip [ROUND_TRIPS]\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) _exit(take_turns(pair[1], n, 0) == 0 ? 0 : 1);
    const int failed = take_turns(pair[0], n, 1);
    int status = 0;
    waitpid(child, &status, 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    struct rusage self, other;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &other);
    const double wall = (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
    const double cpu = microseconds(self.ru_utime) + microseconds(self.ru_stime) +
                       microseconds(other.ru_utime) + microseconds(other.ru_stime);
    printf("%d round trips: %.1f us each, CPU of both processes %.1f us each, "
           "%.2f voluntary context switches each\n",
           n, wall / n, cpu / n, (double)(self.ru_nvcsw + other.ru_nvcsw) / n);
    return 0;
}
