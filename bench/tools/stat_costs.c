/*
** stat_costs.c — what it costs to ask the size and time of every file of a vault, each way the
** kernel offers (bench/README.md, "A vault's freshness under CGI"): fstatat with the path below a
** descriptor of the vault's folder (what the index's checks do), statx with the smallest mask,
** either from a descriptor of the file's own folder (no walk of the folders above it), on one
** thread and on several; and the folders themselves (a stat each, an O_PATH open each, an fstat
** of that descriptor).
**
** Usage: bench-stat-costs VAULT [THREADS]   (run it pinned, e.g. taskset -c 0,1, to see two cores)
*/
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFiles = 200000, kMaxFolders = 20000, kMaxThreads = 16, kRepeats = 3 };

static char *s_paths[kMaxFiles], *s_names[kMaxFiles];
static int s_folder_of[kMaxFiles], s_files;
static char *s_folders[kMaxFolders];
static int s_folder_fds[kMaxFolders], s_folder_count, s_top;

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* Every file below rel, its folder numbered (-1: the top). Hidden names are skipped. */
static void walk(const char *rel, int folder) {
    int fd = openat(s_top, *rel ? rel : ".", O_RDONLY | O_DIRECTORY);
    DIR *d = fd < 0 ? NULL : fdopendir(fd);
    if (!d) return;
    for (struct dirent *e; (e = readdir(d));) {
        if (e->d_name[0] == '.') continue;
        char path[4096];
        snprintf(path, sizeof path, "%s%s%s", rel, *rel ? "/" : "", e->d_name);
        if (e->d_type == DT_DIR && s_folder_count < kMaxFolders) {
            s_folders[s_folder_count] = strdup(path);
            walk(path, s_folder_count++);
        } else if (e->d_type == DT_REG && s_files < kMaxFiles) {
            s_paths[s_files] = strdup(path);
            s_names[s_files] = strdup(e->d_name);
            s_folder_of[s_files++] = folder;
        }
    }
    closedir(d);
}

struct share {
    int first, step, way;
};

static void *stat_share(void *arg) {
    const struct share *s = arg;
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;
    struct stat st;
    struct statx sx;
    for (int i = s->first; i < s_files; i += s->step) {
        int dir = s_folder_of[i] < 0 ? s_top : s_folder_fds[s_folder_of[i]];
        switch (s->way) {
        case 0: fstatat(s_top, s_paths[i], &st, AT_SYMLINK_NOFOLLOW); break;
        case 1: statx(s_top, s_paths[i], flags, mask, &sx); break;
        case 2: fstatat(dir, s_names[i], &st, AT_SYMLINK_NOFOLLOW); break;
        default: statx(dir, s_names[i], flags, mask, &sx); break;
        }
    }
    return NULL;
}

static double timed_ways(int way, int threads) {
    struct share shares[kMaxThreads];
    pthread_t helpers[kMaxThreads];
    double start = now_us();
    for (int k = 1; k < threads; k++) {
        shares[k] = (struct share){k, threads, way};
        pthread_create(&helpers[k], NULL, stat_share, &shares[k]);
    }
    shares[0] = (struct share){0, threads, way};
    stat_share(&shares[0]);
    for (int k = 1; k < threads; k++) pthread_join(helpers[k], NULL);
    return now_us() - start;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s VAULT [THREADS]\n", argv[0]);
        return 2;
    }
    int threads = argc > 2 ? atoi(argv[2]) : 2;
    if (threads < 1 || threads > kMaxThreads) threads = 2;
    s_top = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (s_top < 0) {
        perror(argv[1]);
        return 1;
    }
    walk("", -1);
    printf("%d files in %d folders, %d threads\n", s_files, s_folder_count, threads);
    static const char *const ways[] = {"fstatat, path below the vault", "statx, path below the vault",
                                       "fstatat, name in its folder", "statx, name in its folder"};
    for (int r = 0; r < kRepeats; r++) {
        struct stat st;
        double t0 = now_us();
        for (int i = 0; i < s_folder_count; i++) fstatat(s_top, s_folders[i], &st, AT_SYMLINK_NOFOLLOW);
        double t1 = now_us();
        for (int i = 0; i < s_folder_count; i++)
            s_folder_fds[i] = openat(s_top, s_folders[i], O_PATH | O_DIRECTORY | O_NOFOLLOW);
        double t2 = now_us();
        for (int i = 0; i < s_folder_count; i++) fstat(s_folder_fds[i], &st);
        double t3 = now_us();
        printf("folders: stat %.0f us, O_PATH open %.0f us, fstat of those %.0f us\n", t1 - t0, t2 - t1, t3 - t2);
        for (int way = 0; way < 4; way++) {
            double one = timed_ways(way, 1), several = timed_ways(way, threads);
            printf("  %-32s 1 thread %6.0f us (%.2f us a file), %d threads %6.0f us\n", ways[way], one,
                   one / (s_files ? s_files : 1), threads, several);
        }
        for (int i = 0; i < s_folder_count; i++) close(s_folder_fds[i]);
    }
    return 0;
}
