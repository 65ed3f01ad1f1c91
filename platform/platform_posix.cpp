/*
** platform_posix.cpp — the POSIX implementation of platform.h.
**
** A file is mapped into memory when a view of it is first asked for (a scan then reads entries
** in place, without a system call); copies always go through pread. A page of a mapping costs a
** page fault when first touched, several times a pread of a few bytes, so a program that only
** looks a few things up (a conditional request) never maps the file at all. Path resolution is
** textual, as the containment rules require: it never asks the disk whether a component is a
** link.
*/
#include "platform/platform.h"

#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

struct plat_file {
    int fd;
    uint64_t size;
    bool may_map;             /* mapping was allowed at open and the size fits in memory */
    bool map_tried;           /* a view was asked for: map is what came of mapping the file */
    const unsigned char *map; /* whole file, or null when not (yet) mapped */
};

static bool s_mapping_allowed = true;

void plat_file_allow_mapping(int allow) { s_mapping_allowed = allow != 0; }

plat_file *plat_file_open(const char *path) {
    if (!path || !*path) return nullptr;
    /* Without waiting: opening a FIFO would wait for a writer. Reads of a regular file ignore
    ** the flag, and anything else is closed at once. */
    return plat_file_from_descriptor(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

plat_file *plat_file_from_descriptor(int fd) {
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    plat_file *f = static_cast<plat_file *>(calloc(1, sizeof(plat_file)));
    if (!f) {
        close(fd);
        return nullptr;
    }
    f->fd = fd;
    f->size = static_cast<uint64_t>(st.st_size);
    f->may_map = s_mapping_allowed && f->size > 0 && f->size <= SIZE_MAX;
    return f;
}

/* Maps the whole file on the first call that may; the map (or null) afterwards. */
static const unsigned char *file_map(plat_file *f) {
    if (f->map_tried || !f->may_map) return f->map;
    f->map_tried = true;
    void *m = mmap(nullptr, static_cast<size_t>(f->size), PROT_READ, MAP_SHARED, f->fd, 0);
    if (m == MAP_FAILED) return nullptr;
    /* Scans and lookups jump around the pointer lists; let the kernel fault in small windows. */
    madvise(m, static_cast<size_t>(f->size), MADV_RANDOM);
    f->map = static_cast<const unsigned char *>(m);
    return f->map;
}

uint64_t plat_file_size(const plat_file *f) { return f ? f->size : 0; }

size_t plat_file_read_at(plat_file *f, uint64_t pos, void *buf, size_t n) {
    if (!f || !buf || pos >= f->size) return 0;
    uint64_t avail = f->size - pos;
    size_t want = avail < n ? static_cast<size_t>(avail) : n;
    size_t done = 0;
    while (done < want) {
        ssize_t r = pread(f->fd, static_cast<char *>(buf) + done, want - done,
                          static_cast<off_t>(pos + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

const unsigned char *plat_file_view(plat_file *f, uint64_t pos, size_t n) {
    if (!f || pos > f->size || n > f->size - pos) return nullptr;
    const unsigned char *map = file_map(f);
    return map ? map + pos : nullptr;
}

void plat_file_close(plat_file *f) {
    if (!f) return;
    if (f->map) munmap(const_cast<unsigned char *>(f->map), static_cast<size_t>(f->size));
    close(f->fd);
    free(f);
}

/* MADV_POPULATE_WRITE (Linux 5.14) where the headers predate it; older kernels refuse it. */
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void plat_prefault(void *p, size_t n) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (!p || end <= begin) return;
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
}

int plat_file_descriptor_at(const plat_file *f, uint64_t pos) {
    if (!f || pos > f->size) return -1;
    /* A fresh open description, not a dup: a dup would share the position with f. */
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", f->fd);
    int fd = open(self, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (lseek(fd, static_cast<off_t>(pos), SEEK_SET) != static_cast<off_t>(pos)) {
        close(fd);
        return -1;
    }
    return fd;
}

void plat_descriptor_close(int fd) {
    if (fd >= 0) close(fd);
}

/* Calls keep(component, length) for every component that survives folding, last one first.
** Walking backwards lets ".." be counted and applied to the components before it without storing
** any of them, so resolution needs no heap and no length limit. ".." beyond the top is dropped,
** as the file-system root has no parent. The text is dir (may be null) followed by path. */
template <typename Keep>
static void fold_components_backwards(const char *dir, const char *path, Keep keep) {
    size_t pending_up = 0;
    const char *texts[2] = {path, dir};
    for (const char *text : texts) {
        if (!text) continue;
        size_t end = strlen(text);
        while (end > 0) {
            size_t begin = end;
            while (begin > 0 && text[begin - 1] != '/') --begin;
            size_t len = end - begin;
            const char *comp = text + begin;
            if (len == 0 || (len == 1 && comp[0] == '.')) {
                /* doubled separator or "." */
            } else if (len == 2 && comp[0] == '.' && comp[1] == '.') {
                ++pending_up;
            } else if (pending_up > 0) {
                --pending_up;
            } else {
                keep(comp, len);
            }
            end = begin > 0 ? begin - 1 : 0;
        }
    }
}

size_t plat_full_path(const char *path, char *out, size_t out_size) {
    if (!path || !*path) return 0;
    char cwd[PATH_MAX];
    const char *dir = nullptr;
    if (path[0] != '/') {
        if (!getcwd(cwd, sizeof cwd)) return 0;
        dir = cwd;
    }

    size_t total = 0;
    fold_components_backwards(dir, path, [&](const char *, size_t len) { total += 1 + len; });
    if (total == 0) total = 1; /* everything folded away: the file-system root */
    if (!out || total + 1 > out_size) return total + 1;

    out[0] = '/';
    out[total] = '\0';
    size_t pos = total;
    fold_components_backwards(dir, path, [&](const char *comp, size_t len) {
        pos -= len;
        memcpy(out + pos, comp, len);
        out[--pos] = '/';
    });
    return total;
}

static void identity_of(const struct stat &st, uint64_t out[PLAT_IDENTITY_WORDS]) {
    constexpr uint64_t kNanosPerSecond = 1000000000ull;
    out[0] = static_cast<uint64_t>(st.st_ino);
    out[1] = static_cast<uint64_t>(st.st_size);
    out[2] = static_cast<uint64_t>(st.st_mtim.tv_sec) * kNanosPerSecond +
             static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

int plat_path_identity(const char *path, uint64_t out[PLAT_IDENTITY_WORDS]) {
    struct stat st;
    if (!path || !out || stat(path, &st) != 0) return -1;
    identity_of(st, out);
    return 0;
}

int plat_stream_identity(FILE *stream, uint64_t out[PLAT_IDENTITY_WORDS]) {
    struct stat st;
    if (!stream || !out || fstat(fileno(stream), &st) != 0) return -1;
    identity_of(st, out);
    return 0;
}

int plat_file_identity(const plat_file *f, uint64_t out[PLAT_IDENTITY_WORDS]) {
    struct stat st;
    if (!f || !out || fstat(f->fd, &st) != 0) return -1;
    identity_of(st, out);
    return 0;
}

int plat_descriptor_identity(int fd, uint64_t out[PLAT_IDENTITY_WORDS]) {
    struct stat st;
    if (fd < 0 || !out || fstat(fd, &st) != 0 || st.st_nlink == 0) return -1;
    identity_of(st, out);
    return 0;
}

int plat_stream_set_size(FILE *stream, uint64_t size) {
    if (!stream || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EINVAL;
    if (fflush(stream) != 0) return errno ? errno : EIO;
    return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int plat_attributes(const char *path) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return PLAT_ATTR_MISSING;
    if (S_ISLNK(st.st_mode)) return PLAT_ATTR_LINK;
    if (S_ISDIR(st.st_mode)) return PLAT_ATTR_DIRECTORY;
    return S_ISREG(st.st_mode) ? 0 : PLAT_ATTR_SPECIAL;
}

struct plat_dir {
    DIR *dir;
};

plat_dir *plat_dir_open(const char *path) {
    if (!path || !*path) return nullptr;
    DIR *d = opendir(path);
    if (!d) return nullptr;
    plat_dir *pd = static_cast<plat_dir *>(malloc(sizeof(plat_dir)));
    if (!pd) {
        closedir(d);
        return nullptr;
    }
    pd->dir = d;
    return pd;
}

const char *plat_dir_next(plat_dir *d) {
    if (!d) return nullptr;
    struct dirent *e = readdir(d->dir);
    return e ? e->d_name : nullptr;
}

const char *plat_dir_next_entry(plat_dir *d, int *attributes) {
    if (attributes) *attributes = PLAT_ATTR_UNKNOWN;
    if (!d) return nullptr;
    struct dirent *e = readdir(d->dir);
    if (!e) return nullptr;
    if (attributes) {
        switch (e->d_type) {
        case DT_REG: *attributes = 0; break;
        case DT_DIR: *attributes = PLAT_ATTR_DIRECTORY; break;
        case DT_LNK: *attributes = PLAT_ATTR_LINK; break;
        case DT_UNKNOWN: break;
        default: *attributes = PLAT_ATTR_SPECIAL;
        }
    }
    return e->d_name;
}

void plat_dir_close(plat_dir *d) {
    if (!d) return;
    closedir(d->dir);
    free(d);
}

static int attributes_of(const struct stat &st) {
    if (S_ISLNK(st.st_mode)) return PLAT_ATTR_LINK;
    if (S_ISDIR(st.st_mode)) return PLAT_ATTR_DIRECTORY;
    if (!S_ISREG(st.st_mode)) return PLAT_ATTR_SPECIAL;
    return 0;
}

static int fill_stamp(int rc, const struct stat &st, plat_stamp *out) {
    if (rc != 0) {
        out->attributes = PLAT_ATTR_MISSING;
        out->size = 0;
        out->mtime_ns = 0;
        out->names = 0;
        memset(out->identity, 0, sizeof out->identity);
        return -1;
    }
    identity_of(st, out->identity);
    out->attributes = attributes_of(st);
    out->names = static_cast<uint64_t>(st.st_nlink);
    out->size = static_cast<uint64_t>(st.st_size);
    out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
}

int plat_dir_stamp(plat_dir *d, const char *name, plat_stamp *out) {
    if (!out) return -1;
    struct stat st;
    int rc = (d && name) ? fstatat(dirfd(d->dir), name, &st, AT_SYMLINK_NOFOLLOW) : -1;
    return fill_stamp(rc, st, out);
}

int plat_path_stamp(const char *path, plat_stamp *out) {
    if (!out) return -1;
    struct stat st;
    int rc = path ? lstat(path, &st) : -1;
    return fill_stamp(rc, st, out);
}

int plat_cache_dir(char *out, size_t out_size) {
    const char *tmp = getenv("TMPDIR");
    if (!tmp || tmp[0] != '/') tmp = "/tmp";
    char path[PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/pagewell-cache-%u", tmp, static_cast<unsigned>(getuid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || static_cast<size_t>(n) + 1 > out_size)
        return -1;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 0077) != 0)
        return -1;
    memcpy(out, path, static_cast<size_t>(n) + 1);
    return 0;
}

int plat_replace_file(const char *path, const void *data, size_t n) {
    if (!path || (!data && n)) return -1;
    char tmp[PATH_MAX];
    int len = snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, static_cast<int>(getpid()));
    if (len < 0 || static_cast<size_t>(len) >= sizeof tmp) return -1;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const char *p = static_cast<const char *>(data);
    size_t left = n;
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (close(fd) != 0 || left != 0 || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

int plat_mkdir(const char *path) { return mkdir(path, 0755) == 0 ? 0 : errno; }
int plat_rmdir(const char *path) { return rmdir(path) == 0 ? 0 : errno; }
int plat_remove_file(const char *path) { return unlink(path) == 0 ? 0 : errno; }

int plat_symlink(const char *target, const char *link_path, int is_directory) {
    (void)is_directory; /* POSIX links do not record the kind of their target */
    return symlink(target, link_path) == 0 ? 0 : errno;
}

void plat_stdout_binary(void) {}

int plat_stderr_is_terminal(void) { return isatty(STDERR_FILENO) ? 1 : 0; }

int plat_run_shell(const char *command) {
    if (!command) return -1;
    int status = system(command);
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int plat_executable_dir(char *out, size_t out_size) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return -1;
    buf[n] = '\0';
    char *slash = strrchr(buf, '/');
    if (!slash) return -1;
    *slash = '\0';
    size_t len = strlen(buf);
    if (!out || len + 1 > out_size) return -1;
    memcpy(out, buf, len + 1);
    return 0;
}

namespace {
void (*s_on_stop)(void) = nullptr;
void call_on_stop(int) {
    if (s_on_stop) s_on_stop();
}
} // namespace

void plat_on_stop_request(void (*on_stop)(void)) {
    s_on_stop = on_stop;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = call_on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void plat_exit_now(int status) { _exit(status); }

int plat_exec(const char *path, char *const argv[], char *const envp[]) {
    if (!path || !argv) return -1;
    execve(path, argv, envp ? envp : environ);
    return -1;
}

namespace {
constexpr size_t kCapturedOutputLimit = 16u << 20;
constexpr int kExecFailedStatus = 127;

/* In the child: standard input from /dev/null, standard output to the pipe, then the program. */
[[noreturn]] void run_child(int out_fd, const char *path, char *const argv[], char *const envp[]) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    execve(path, argv, envp ? envp : environ);
    _exit(kExecFailedStatus);
}

/* Everything readable from fd until its end, at most kCapturedOutputLimit bytes. */
bool read_all(int fd, std::string *text) {
    char chunk[16 * 1024];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (text->size() + static_cast<size_t>(got) > kCapturedOutputLimit) return false;
        text->append(chunk, static_cast<size_t>(got));
    }
}
} // namespace

int plat_run_captured(const char *path, char *const argv[], char *const envp[], char **out,
                      size_t *length) {
    if (!out || !length) return -1;
    *out = nullptr;
    *length = 0;
    if (!path || !argv) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) run_child(fds[1], path, argv, envp);
    close(fds[1]);
    std::string text;
    bool complete = read_all(fds[0], &text);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
    *out = static_cast<char *>(malloc(text.size()));
    if (!*out) return -1;
    memcpy(*out, text.data(), text.size());
    *length = text.size();
    return 0;
}

int plat_stdin_is_listening_socket(void) {
    struct sockaddr_storage peer;
    socklen_t length = sizeof peer;
    errno = 0;
    return getpeername(STDIN_FILENO, reinterpret_cast<struct sockaddr *>(&peer), &length) != 0 &&
           errno == ENOTCONN;
}

FILE *plat_writer_stream(void *cookie, plat_write_fn write) {
    if (!write) return nullptr;
    cookie_io_functions_t io = {};
    /* glibc's cookie streams pass the write function back its cookie; the pair is kept here. */
    struct writer {
        void *cookie;
        plat_write_fn write;
    };
    writer *w = static_cast<writer *>(malloc(sizeof(writer)));
    if (!w) return nullptr;
    *w = {cookie, write};
    io.write = [](void *c, const char *data, size_t n) -> ssize_t {
        writer *self = static_cast<writer *>(c);
        /* A short count, never -1: glibc takes a cookie's -1 as a count of bytes in parts of
        ** fwrite and then copies past the caller's data. A short count marks the stream failed. */
        size_t taken = self->write(self->cookie, data, n);
        return static_cast<ssize_t>(taken < n ? taken : n);
    };
    io.close = [](void *c) -> int {
        free(c);
        return 0;
    };
    FILE *stream = fopencookie(w, "w", io);
    if (!stream) free(w);
    return stream;
}

FILE *plat_replace_stdout(FILE *stream) {
    FILE *previous = stdout;
    stdout = stream;
    return previous;
}

char *const *plat_environment(void) { return environ; }

char **plat_replace_environment(char **envp) {
    char **previous = environ;
    environ = envp;
    return previous;
}

void *plat_library_symbol(const char *library, const char *symbol) {
    if (!library || !symbol) return nullptr;
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return handle ? dlsym(handle, symbol) : nullptr; /* never closed: the process is short */
}

int plat_random_bytes(void *out, size_t n) {
    unsigned char *at = static_cast<unsigned char *>(out);
    while (n > 0) {
        const ssize_t got = getrandom(at, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return 0;
}

unsigned plat_cpu_count(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

void plat_map_large_allocations(size_t bytes) {
#if defined(__GLIBC__)
    /* Left to itself glibc raises this threshold after the first large free. */
    mallopt(M_MMAP_THRESHOLD, bytes > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes));
#else
    (void)bytes;
#endif
}

unsigned plat_entropy_seed(void) {
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
        return seed;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<unsigned>(tv.tv_usec) ^ (static_cast<unsigned>(tv.tv_sec) << 12) ^
           (static_cast<unsigned>(getpid()) << 20);
}
