/*
** cgi_timer.c — runs a CGI program the way a web server does (a fresh process per request, the
** request in a clean environment, standard output read through a pipe) a given number of times,
** and prints one JSON line with the wall time, CPU time, peak resident memory and minor page
** faults of every run, the response status and the response size.
**
** Part of the benchmark only: it is the "direct execution" column, free of any web server, and
** the source of the per-request memory figures. It uses POSIX process calls directly because it
** measures processes; the engine's platform rules do not apply to it.
**
** Usage: cgi_timer [--runs N] [--warmup N] [--env NAME=VALUE]... -- PROGRAM [ARG]...
*/
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_ENV 64
#define MAX_RUNS 100000
#define DEFAULT_RUNS 50
#define STATUS_LINE_MAX 256

typedef struct run_result {
    double wall_us;
    double cpu_us;
    long maxrss_kib;
    long minflt;     /* page faults served without I/O (mapping archive pages in, first touches) */
    int status;      /* HTTP status the response announces (200 when it has no Status line) */
    long bytes;      /* response bytes, headers included */
    int exit_code;
} run_result;

static double now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static double timeval_us(struct timeval tv) { return tv.tv_sec * 1e6 + tv.tv_usec; }

/* The status a CGI response announces: "Status: NNN" among the header lines, 302 for a bare
** Location header, else 200. Looks at the first STATUS_LINE_MAX bytes only. */
static int response_status(const char *head) {
    const char *s = strstr(head, "Status: ");
    if (s) return atoi(s + 8);
    if (strncmp(head, "Location:", 9) == 0 || strstr(head, "\nLocation:")) return 302;
    return 200;
}

static int run_once(char *const argv[], char *const envp[], run_result *r) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addclose(&actions, pipefd[1]);

    double t0 = now_us();
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, NULL, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        errno = rc;
        return -1;
    }
    char head[STATUS_LINE_MAX + 1];
    size_t head_len = 0;
    long total = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (head_len < STATUS_LINE_MAX) {
            size_t take = (size_t)n < STATUS_LINE_MAX - head_len ? (size_t)n : STATUS_LINE_MAX - head_len;
            memcpy(head + head_len, buf, take);
            head_len += take;
        }
        total += n;
    }
    close(pipefd[0]);
    int wstatus = 0;
    struct rusage ru;
    while (wait4(pid, &wstatus, 0, &ru) < 0)
        if (errno != EINTR) return -1;
    double t1 = now_us();
    head[head_len] = '\0';
    r->wall_us = t1 - t0;
    r->cpu_us = timeval_us(ru.ru_utime) + timeval_us(ru.ru_stime);
    r->maxrss_kib = ru.ru_maxrss;
    r->minflt = ru.ru_minflt;
    r->status = response_status(head);
    r->bytes = total;
    r->exit_code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return 0;
}

static void print_series(const char *name, const run_result *runs, int n, int which) {
    printf("\"%s\":[", name);
    for (int i = 0; i < n; i++) {
        if (which == 0) printf("%s%.1f", i ? "," : "", runs[i].wall_us);
        else if (which == 1) printf("%s%.1f", i ? "," : "", runs[i].cpu_us);
        else if (which == 2) printf("%s%ld", i ? "," : "", runs[i].maxrss_kib);
        else printf("%s%ld", i ? "," : "", runs[i].minflt);
    }
    printf("]");
}

static int usage(void) {
    fprintf(stderr, "usage: cgi_timer [--runs N] [--warmup N] [--env NAME=VALUE]... -- PROGRAM [ARG]...\n");
    return 2;
}

int main(int argc, char **argv) {
    int runs = DEFAULT_RUNS, warmup = 1;
    char *envp[MAX_ENV + 1];
    int envc = 0;
    int i = 1;
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0) { i++; break; }
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--warmup") == 0 && i + 1 < argc) warmup = atoi(argv[++i]);
        else if (strcmp(argv[i], "--env") == 0 && i + 1 < argc && envc < MAX_ENV) envp[envc++] = argv[++i];
        else return usage();
    }
    if (i >= argc || runs < 1 || runs > MAX_RUNS || warmup < 0) return usage();
    envp[envc] = NULL;
    char **child_argv = argv + i;

    run_result *results = calloc((size_t)runs, sizeof *results);
    if (!results) return 1;
    run_result scratch;
    for (int w = 0; w < warmup; w++)
        if (run_once(child_argv, envp, &scratch) != 0) { perror("cgi_timer: spawn"); return 1; }
    for (int k = 0; k < runs; k++)
        if (run_once(child_argv, envp, &results[k]) != 0) { perror("cgi_timer: spawn"); return 1; }

    int bad_exit = 0;
    for (int k = 0; k < runs; k++)
        if (results[k].exit_code != 0) bad_exit = results[k].exit_code;
    printf("{\"runs\":%d,\"status\":%d,\"bytes\":%ld,\"exit\":%d,", runs, results[runs - 1].status,
           results[runs - 1].bytes, bad_exit);
    print_series("wall_us", results, runs, 0);
    printf(",");
    print_series("cpu_us", results, runs, 1);
    printf(",");
    print_series("maxrss_kib", results, runs, 2);
    printf(",");
    print_series("minflt", results, runs, 3);
    printf("}\n");
    free(results);
    return 0;
}
