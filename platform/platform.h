/*
** platform.h — the engine's only contact with the operating system beyond the C and C++
** standard libraries.
**
** Everything that differs between operating systems lives behind these functions: random-access
** archive files, textual path resolution, attribute queries that describe a link as itself,
** directory listing, symbolic links, the shell, binary standard output and a per-process seed.
** Nothing outside platform/ includes an operating-system header. This file is not for policy:
** containment rules, limits and messages belong to the callers.
*/
#ifndef WIKI_PLATFORM_H
#define WIKI_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Random-access read-only files ------------------------------------------------------- */

typedef struct plat_file plat_file;

/* Opens path for reading. Returns null when it cannot be opened or is not a regular file (a FIFO
** there is never waited on).
** The size is measured once, at open. The handle is released with plat_file_close. */
plat_file *plat_file_open(const char *path);

/* plat_file_open for a descriptor already open for reading, which the handle takes over: null,
** the descriptor closed, when it is not a regular file or no memory is left. */
plat_file *plat_file_from_descriptor(int fd);

/* The size in bytes measured at open; 0 for a null handle. */
uint64_t plat_file_size(const plat_file *f);

/* Copies up to n bytes starting at pos into buf, through a system call (never through the
** mapping: a read costs no page fault). Returns the number of bytes copied: n, or fewer when the
** range runs past the end of the file (0 when pos is at or past it), or on a read error. */
size_t plat_file_read_at(plat_file *f, uint64_t pos, void *buf, size_t n);

/* The n bytes at pos in place, without copying; they stay valid until the file is closed. The
** first view maps the whole file into memory. Null when the file cannot be mapped (or mapping was
** turned off when it was opened) or the range is not wholly inside it: callers then copy with
** plat_file_read_at. */
const unsigned char *plat_file_view(plat_file *f, uint64_t pos, size_t n);

/* Closes the file; a null handle does nothing. */
void plat_file_close(plat_file *f);

/* Asks the system to back the n bytes at p (memory just allocated, about to be written whole) with
** memory now, in one call, instead of page by page as each is first written: every such page is
** otherwise a page fault of its own. Does nothing where the system cannot. */
void plat_prefault(void *p, size_t n);

/* A new descriptor of the open file whose position is pos, for libraries that read a part of the
** file through a descriptor of their own. The caller owns it (plat_descriptor_close, unless a
** library takes it over). -1 when the handle is null, pos lies past the end, or no descriptor is
** left. Reads through the handle are positioned and never move it. */
int plat_file_descriptor_at(const plat_file *f, uint64_t pos);

/* Closes a descriptor from plat_file_descriptor_at; -1 does nothing. */
void plat_descriptor_close(int fd);

/* Whether later opens may map files into memory (the default). Tests turn it off to run the
** copying path that serves files which cannot be mapped. */
void plat_file_allow_mapping(int allow);

/* ---- Opening below a folder ---------------------------------------------------------------- */

/* Opens for reading the file at rel ("/" between components) below the folder root, resolving
** rel from a descriptor of root so that what is checked is what is opened: no component below
** root may be a symbolic link or "..", every one but the last must be a folder, and the last must
** be a regular file with a single name (a hard link could name a file outside root). Empty and
** "." components are passed over. root itself may be a link. Never waits on a FIFO. Returns the
** descriptor (close it with plat_descriptor_close, or hand it to plat_file_from_descriptor or
** plat_stream_from_descriptor), or -1. */
int plat_open_beneath(const char *root, const char *rel);

/* Whether plat_open_beneath may resolve in one call where the kernel can (the default). Tests
** turn it off to run the component-by-component path that older kernels take. */
void plat_open_beneath_allow_single_call(int allow);

/* A stream reading the open descriptor fd ("rb"), which it takes over (closed with fclose); null,
** the descriptor closed, when it cannot be made. */
FILE *plat_stream_from_descriptor(int fd);

/* ---- Paths and attributes ----------------------------------------------------------------- */

/* The native separator of this platform. */
#define PLAT_SEP '/'

/* Purely textual absolute form of path: a relative path is taken from the current directory,
** "." components vanish, ".." removes its parent (never above the file-system root), doubled
** separators collapse, and a trailing separator is dropped (except for the root itself). The disk
** is not consulted beyond reading the current directory, and links are never resolved.
** Returns the length written (without the NUL) when it fits in out_size; the length it would need
** including the NUL (always larger than out_size - 1) when out is too small; 0 on failure. */
size_t plat_full_path(const char *path, char *out, size_t out_size);

/* Attribute bits returned by plat_attributes. */
#define PLAT_ATTR_MISSING   (-1)
#define PLAT_ATTR_DIRECTORY 0x10
#define PLAT_ATTR_LINK      0x400
#define PLAT_ATTR_SPECIAL   0x40  /* a FIFO, socket or device: not a regular file */

/* Describes the entry at path itself (a symbolic link is reported as a link, never followed):
** PLAT_ATTR_MISSING when nothing exists there, else a combination of PLAT_ATTR_DIRECTORY,
** PLAT_ATTR_LINK and PLAT_ATTR_SPECIAL (0 for a regular file). */
int plat_attributes(const char *path);

/* Words that change whenever a file is replaced or rewritten: its file number (inode), size and
** modification time in nanoseconds. */
#define PLAT_IDENTITY_WORDS 3
/* Which of the words is the size in bytes. */
#define PLAT_IDENTITY_SIZE_WORD 1

/* The identity of the file at path (links followed), into out. 0, or -1 when it cannot be read. */
int plat_path_identity(const char *path, uint64_t out[PLAT_IDENTITY_WORDS]);

/* The identity of the file an open stream reads. 0, or -1. */
int plat_stream_identity(FILE *stream, uint64_t out[PLAT_IDENTITY_WORDS]);

/* The identity of the file an open handle reads (what its descriptors from
** plat_file_descriptor_at read too). 0, or -1 for a null handle. */
int plat_file_identity(const plat_file *f, uint64_t out[PLAT_IDENTITY_WORDS]);

/* The identity of the file a descriptor reads. 0, or -1 when it cannot be read or the file has
** no name left (it was removed, or replaced by a rename): for telling a file that is gone from
** one still in use. */
int plat_descriptor_identity(int fd, uint64_t out[PLAT_IDENTITY_WORDS]);

/* Flushes a stream open for writing and sets the size of its file to size bytes (a file that
** grows this way reads as zeros past its old end, and takes no disk space there where the file
** system allows holes). 0, or the system's error code. */
int plat_stream_set_size(FILE *stream, uint64_t size);

/* ---- Directory listing -------------------------------------------------------------------- */

typedef struct plat_dir plat_dir;

/* Opens a directory listing; null when path is not a readable directory. */
plat_dir *plat_dir_open(const char *path);

/* The next entry's name in the platform's order, "." and ".." included, or null at the end.
** The string stays valid until the next call on the same listing. */
const char *plat_dir_next(plat_dir *d);

/* Like plat_dir_next, and *attributes (as plat_attributes) tells what the entry is when the
** listing itself says so, PLAT_ATTR_UNKNOWN when it does not (then ask plat_dir_stamp). */
#define PLAT_ATTR_UNKNOWN (-2)
const char *plat_dir_next_entry(plat_dir *d, int *attributes);

/* Closes the listing; a null handle does nothing. */
void plat_dir_close(plat_dir *d);

/* What a file-system entry is and when it last changed, as one attribute query tells it. */
typedef struct plat_stamp {
    int attributes;     /* as plat_attributes: 0 for a regular file, PLAT_ATTR_MISSING if none */
    uint64_t size;      /* bytes */
    int64_t mtime_ns;   /* modification time, nanoseconds since the epoch */
    uint64_t names;     /* how many names (hard links) the file has; 0 when it cannot be queried */
    uint64_t identity[PLAT_IDENTITY_WORDS]; /* as plat_path_identity gives it (of a link: the link's) */
} plat_stamp;

/* Describes the entry name of the listed directory itself (a link is reported as a link). name
** is one component, as plat_dir_next yields it, or a relative path below the directory ("A/B":
** cheaper than the full path, since only its own components are looked up; links among its
** folders are followed, the last component is reported as itself). Returns 0, or -1
** (out->attributes set to PLAT_ATTR_MISSING) when it cannot be queried. */
int plat_dir_stamp(plat_dir *d, const char *name, plat_stamp *out);

/* The same for a path; for a directory, mtime_ns changes when entries are added or removed. */
int plat_path_stamp(const char *path, plat_stamp *out);

/* ---- Private cache files -------------------------------------------------------------------- */

/* Writes the folder for this user's cache files into out (creating it, private to the user,
** under the system's temporary folder; one that another user owns or others may write is
** refused). Returns 0, or -1. */
int plat_cache_dir(char *out, size_t out_size);

/* Replaces the file at path with the n bytes of data in one step: readers see the old file or
** the whole new one, never a part. Returns 0, or -1 (nothing replaced). */
int plat_replace_file(const char *path, const void *data, size_t n);

/* ---- File-system changes (used by the self-check program and tests) ---------------------- */

/* Each returns 0 on success or the system's error code. */
int plat_mkdir(const char *path);
int plat_rmdir(const char *path);
int plat_remove_file(const char *path);
/* Creates a symbolic link named link_path pointing at target; is_directory tells the kind of the
** target (some platforms need it). */
int plat_symlink(const char *target, const char *link_path, int is_directory);

/* ---- Shared libraries loaded on demand ------------------------------------------------------ */

/* The address of symbol in the shared library named library (e.g. "libmd4c.so.0"), loading it
** on first use; the library stays loaded for the life of the process. Null when the library or
** the symbol cannot be found. */
void *plat_library_symbol(const char *library, const char *symbol);

/* The address of the function symbol in the shared library at path (absolute), loaded without
** the system's dynamic loader, so that a static program does not take in a second C library to
** use it. Only a plain library is taken: one that needs no library but the C library, calls
** nothing of it but memory, string and sorting functions (bound to this program's own), has no
** thread-local storage and only the common relocations. Its initialisers run; it stays loaded for
** the life of the process, and each call loads it anew (callers keep the address). Null when the
** file is missing or is not such a library, or symbol is not one of its functions: the caller
** then loads it with plat_library_symbol. */
void *plat_plain_library_symbol(const char *path, const char *symbol);

/* ---- Process ------------------------------------------------------------------------------- */

/* Switches standard output to untranslated binary mode; nothing to do where streams never
** translate line ends. */
void plat_stdout_binary(void);

/* 1 when standard error is a terminal (a person is watching: progress lines are welcome),
** else 0. */
int plat_stderr_is_terminal(void);

/* Runs a command line through the system shell; returns its exit status, or -1. */
int plat_run_shell(const char *command);

/* Writes the directory holding the running executable (no trailing separator) into out.
** Returns 0, or -1 when it cannot be found or does not fit. */
int plat_executable_dir(char *out, size_t out_size);

/* Replaces the running process with the program at path, arguments argv (null-terminated) and
** environment envp (null-terminated; null: the process's own). Returns only on failure, with -1. */
int plat_exec(const char *path, char *const argv[], char *const envp[]);

/* Runs the program at path with arguments argv (null-terminated) and environment envp
** (null-terminated; null: the process's own), its
** standard input empty, and gathers what it writes to standard output (at most 16 MiB) into a new
** malloc'ed buffer *out of *length bytes, which the caller frees. Returns 0 when the program ran,
** exited with status 0 and wrote something; else -1 with *out null. */
int plat_run_captured(const char *path, char *const argv[], char *const envp[], char **out,
                      size_t *length);

/* ---- Watching a folder (programs that stay running) ------------------------------------------ */
/* A program that keeps what it learnt about a folder between requests asks here whether the
** folder's entries may have changed since it last looked, instead of querying every entry. Some
** changes escape any watch (a file written through a hard link elsewhere, or through a mapping,
** or on a network file system by another machine), so a keeper still looks for itself now and
** then. */

typedef struct plat_watch plat_watch;

/* Starts watching the entries directly in the folder at path: files created, removed, renamed,
** written or changed in their attributes, and the folder itself removed or renamed. Null when the
** folder cannot be watched. */
plat_watch *plat_watch_open(const char *path);

/* Adds the entries directly in the folder at path (a subfolder of a tree being watched, say) to
** what w watches; a link is not followed. 0, or -1 when it cannot be watched: w then answers
** "changed" from now on, since it no longer sees all it was asked to. */
int plat_watch_add(plat_watch *w, const char *path);

/* 1 when something in a watched folder may have changed since the last call (or since
** plat_watch_open), also when the watch can no longer tell (the folder went away, too many
** events were missed); 0 when nothing did. Never waits. */
int plat_watch_changed(plat_watch *w);

/* 0 when w can no longer tell (plat_watch_changed answers 1 for good: a folder could not be added,
** events were lost, a watched folder went away) or is null; 1 while it can. Reads no event. */
int plat_watch_can_tell(const plat_watch *w);

/* Stops the watch; null does nothing. */
void plat_watch_close(plat_watch *w);

/* 1 when the folder at path is on a file system of this machine whose every change a watch sees
** as it is made (a disk's, memory's, an overlay of them); 0 for a network file system (another
** machine's changes reach no watch here), one in user space, or one not known, or when path
** cannot be asked. */
int plat_watch_sees_all(const char *path);

/* ---- Local sockets: a helper program that stays running on this machine ---------------------- */
/* A program that keeps something costly open (the search library and its index, say) listens on
** a local socket; short-lived programs of the same user ask it instead of loading it themselves.
** Descriptors from here are closed with plat_descriptor_close. */

/* Listens on a new local socket at path, which only the owner may use. A socket file left there
** by a program that is gone is replaced; one that still answers is not, and neither is any other
** kind of file. Returns the listening descriptor, which never waits (plat_local_accept_now), or
** -1 (path too long, in use, no permission). */
int plat_local_listen(const char *path);

/* Takes a connection waiting on listener, without waiting for one: its descriptor, on which
** reads and writes never wait (plat_receive_some, plat_send_some), or -1 when none is waiting.
** A peer run by another user is refused (closed) and the next waiting one is taken. Call it when
** plat_wait reports the listener readable. */
int plat_local_accept_now(int listener);

/* Connects to the local socket at path, reads and writes giving up after timeout_ms
** milliseconds. Returns the descriptor, or -1: nothing listens there, or what listens was started
** by another user (nothing is sent to it, so a request's variables never reach a stranger). */
int plat_local_connect(const char *path, int timeout_ms);

/* What plat_wait watches a descriptor for, and what it found. */
#define PLAT_WAIT_READ 1   /* bytes (or an end) to read, or a connection to accept */
#define PLAT_WAIT_WRITE 2  /* room to write */
#define PLAT_WAIT_BROKEN 4 /* (found only) the peer hung up or the descriptor failed */

typedef struct plat_wait_item {
    int fd;
    int want;  /* PLAT_WAIT_READ and/or PLAT_WAIT_WRITE */
    int found; /* set by plat_wait */
} plat_wait_item;

/* Waits until one of the n descriptors is ready as wanted, or timeout_ms milliseconds pass (-1:
** no limit). Sets each item's found. Returns the number of ready items, 0 at the time-out, or -1
** when waiting failed (a signal included). */
int plat_wait(plat_wait_item *items, size_t n, int timeout_ms);

/* For processes that share listener, each waiting for its next connection: a descriptor of this
** process's own (made after the processes were forked; closed with plat_descriptor_close) on
** which plat_wait_connection wakes one waiting process per connection, not all of them. -1 when
** the system cannot (the caller waits with plat_wait then). */
int plat_connection_waiter(int listener);

/* Waits on a plat_connection_waiter descriptor until a connection may be waiting (1; another
** process may have taken it meanwhile: plat_local_accept_now then finds none), timeout_ms
** passes (0; -1: no limit), or waiting fails, a signal included (-1). */
int plat_wait_connection(int waiter, int timeout_ms);

/* Reads what is there now, up to n bytes, from a descriptor that never waits: the count (> 0),
** 0 when the peer ended, PLAT_IO_AGAIN when nothing is there yet, -1 on an error. */
#define PLAT_IO_AGAIN (-2)
long plat_receive_some(int fd, void *data, size_t n);

/* Writes what fits now, up to n bytes, to a descriptor that never waits: the count taken (> 0),
** PLAT_IO_AGAIN when nothing fits yet, -1 on an error (the peer gone included). */
long plat_send_some(int fd, const void *data, size_t n);

/* What plat_send_all and plat_receive_all return when the peer has closed or reset the
** connection: a connection kept between questions whose other side has gone, which a new
** connection may replace (a time-out is -1: the other side is there and did not answer). */
#define PLAT_IO_ENDED (-3)

/* Sends the n bytes of data whole: 0, PLAT_IO_ENDED (the peer gone), or -1 (an error, a
** time-out). */
int plat_send_all(int fd, const void *data, size_t n);

/* Receives exactly n bytes into data: 0, PLAT_IO_ENDED (an early end, or the peer gone), or -1
** (an error, a time-out). A read blocked here is also woken each time the peer takes bytes this
** side sent (a question being read), only to find nothing and wait again: a caller that can
** waits with plat_wait first, which only something to read wakes. */
int plat_receive_all(int fd, void *data, size_t n);

/* Has on_stop called when the process is asked to stop (SIGTERM, SIGINT; Ctrl-C), from the
** signal itself: it may only set flags, remove a file and end the process. A wait it interrupts
** is not resumed: it fails, so a loop around it can check its flag. */
void plat_on_stop_request(void (*on_stop)(void));

/* Ends the process at once with status, without any clean-up; safe inside on_stop. */
void plat_exit_now(int status);

/* ---- A pool of processes answering side by side ----------------------------------------------- */

/* The processors this process may run on (its affinity), at least 1. */
int plat_processors_usable(void);

/* The processor the calling thread runs on at this moment; -1 when that cannot be told. */
int plat_current_processor(void);

/* Keeps the calling thread off processor cpu from now on: it may run on any other this process
** may run on. For a thread started to work beside its starter, which the scheduler may otherwise
** leave on the starter's processor for the whole of a short task. 0, or -1 (nothing changed) when
** cpu is unknown or is the only processor usable. */
int plat_thread_avoid_processor(int cpu);

/* Runs run(arg) in n processes of its own at once (forked: each starts with a copy of the
** caller's memory and descriptors, e.g. a listening socket they share) and supervises them: one
** that ends is started again (after a second when it ran less than that); each ends when the
** caller's process does. Returns 0 once SIGTERM or SIGINT came and every process has ended (asked
** with SIGTERM, killed when still running 15 s later); -1 when nothing could be started. The
** process's other children must not be waited for meanwhile. In a pool process, run's return
** value is its exit status (exit: its static objects are destroyed). */
int plat_run_pool(size_t n, int (*run)(void *), void *arg);

/* ---- Standard streams and environment of a persistent program --------------------------------- */
/* A program that answers many requests in one process points the standard output and the
** environment at each request in turn; these do the pointing. */

/* 1 when standard input is a listening socket, as it is for a program a FastCGI server starts
** (the socket has no peer: asking for it fails with "not connected"); 0 otherwise (CGI, a
** terminal, a pipe). One system call. */
int plat_stdin_is_listening_socket(void);

/* Writes n bytes of data for the stream made by plat_writer_stream; returns the number taken
** (fewer means a write error). */
typedef size_t (*plat_write_fn)(void *cookie, const char *data, size_t n);

/* A new write-only stream whose bytes go to write(cookie, ...), fully buffered. Close it with
** fclose (which flushes). Null when it cannot be made. */
FILE *plat_writer_stream(void *cookie, plat_write_fn write);

/* Makes stream the process's standard output (what stdout, printf and puts write to) and returns
** the one it replaces. */
FILE *plat_replace_stdout(FILE *stream);

/* Makes envp (null-terminated "NAME=value" strings, kept by the caller) the environment that
** getenv reads and programs started from here inherit; returns the one it replaces. */
char **plat_replace_environment(char **envp);

/* The environment getenv reads now (null-terminated "NAME=value" strings); not to be changed. */
char *const *plat_environment(void);

/* A value that differs between processes started in quick succession, for seeding rand(). */
unsigned plat_entropy_seed(void);

/* The processors this process may run on (its affinity, which a container or taskset narrows),
** at least 1. */
unsigned plat_cpu_count(void);

/* Asks the allocator to give every allocation of at least bytes a mapping of its own, returned
** whole to the system when freed, for a program whose large blocks must not stay resident as
** holes in the heap after they are freed. Does nothing where the allocator has no such setting. */
void plat_map_large_allocations(size_t bytes);

/* Fills out with n bytes from the system's cryptographic random source, for values an outsider
** must not guess. 0, or -1 when the source cannot give them (out is then undefined). */
int plat_random_bytes(void *out, size_t n);

#ifdef __cplusplus
}

/* RAII owners for the handles above, for use inside C++ functions. */
struct plat_file_owner {
    plat_file *f;
    explicit plat_file_owner(plat_file *file) : f(file) {}
    ~plat_file_owner() { plat_file_close(f); }
    plat_file_owner(const plat_file_owner &) = delete;
    plat_file_owner &operator=(const plat_file_owner &) = delete;
};

struct plat_dir_owner {
    plat_dir *d;
    explicit plat_dir_owner(plat_dir *dir) : d(dir) {}
    ~plat_dir_owner() { plat_dir_close(d); }
    plat_dir_owner(const plat_dir_owner &) = delete;
    plat_dir_owner &operator=(const plat_dir_owner &) = delete;
};

struct plat_descriptor_owner {
    int fd;
    explicit plat_descriptor_owner(int descriptor) : fd(descriptor) {}
    ~plat_descriptor_owner() { plat_descriptor_close(fd); }
    plat_descriptor_owner(const plat_descriptor_owner &) = delete;
    plat_descriptor_owner &operator=(const plat_descriptor_owner &) = delete;
};
#endif

#endif /* WIKI_PLATFORM_H */
