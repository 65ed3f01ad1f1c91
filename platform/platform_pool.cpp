/*
** platform_pool.cpp — a pool of forked processes of platform.h (plat_run_pool): a parent that
** starts N processes running the same function, starts another in the place of one that ends,
** and on SIGTERM or SIGINT ends them all before it returns.
**
** The parent takes its signals synchronously (blocked, then sigtimedwait), so a stop request or a
** process's end can never fall between a check and a wait. Each process ends with its parent
** (PR_SET_PDEATHSIG): a pool whose supervisor was killed leaves nothing running.
**
** Also the processors a process and its threads may run on (their affinity), which a pool and a
** thread working beside its starter ask about.
*/
#include "platform/platform.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

/* A process that ends sooner than this after its start is started again only after the same
** wait: one that cannot start (a broken socket, no memory) must not be forked in a tight loop. */
constexpr int64_t kQuickEndMs = 1000;
/* How long the processes are given to end after SIGTERM before they are killed. */
constexpr int64_t kStopGraceMs = 15000;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct pool_slot {
    pid_t pid = -1;        /* -1: not running */
    int64_t started = 0;   /* when it was started */
    int64_t restart = 0;   /* when a slot not running is to be started again */
};

/* Starts run(arg) in a new process for slot; the slot stays empty (retried later) when fork
** fails. In the new process, never returns. */
void start(pool_slot &slot, int (*run)(void *), void *arg, const sigset_t &own_mask) {
    const pid_t parent = getpid();
    fflush(nullptr); /* nothing buffered is written twice */
    const pid_t pid = fork();
    const int64_t now = now_ms();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(0); /* the parent ended before the line above */
        signal(SIGCHLD, SIG_DFL);
        sigprocmask(SIG_SETMASK, &own_mask, nullptr);
        exit(run(arg));
    }
    slot.pid = pid > 0 ? pid : -1;
    slot.started = now;
    slot.restart = now + kQuickEndMs;
}

/* Waits for one of the signals of set, at most timeout_ms (-1: no limit); the signal, or 0. */
int wait_signal(const sigset_t &set, int64_t timeout_ms) {
    if (timeout_ms < 0) {
        const int sig = sigwaitinfo(&set, nullptr);
        return sig > 0 ? sig : 0;
    }
    timespec ts;
    ts.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    ts.tv_nsec = static_cast<long>((timeout_ms % 1000) * 1000000);
    const int sig = sigtimedwait(&set, nullptr, &ts);
    return sig > 0 ? sig : 0;
}

/* Marks the slots whose processes have ended as empty; their restart time is set by how long
** they ran. */
void reap(std::vector<pool_slot> &slots) {
    for (;;) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) return;
        const int64_t now = now_ms();
        for (pool_slot &slot : slots) {
            if (slot.pid != pid) continue;
            slot.pid = -1;
            slot.restart = now - slot.started < kQuickEndMs ? now + kQuickEndMs : now;
        }
    }
}

/* Asks every running process to end (waking a stopped one so that it can), waits for them all
** until the grace time is out, then kills what is left. */
void stop_all(std::vector<pool_slot> &slots, const sigset_t &set) {
    for (const pool_slot &slot : slots)
        if (slot.pid > 0) {
            kill(slot.pid, SIGTERM);
            kill(slot.pid, SIGCONT);
        }
    const int64_t until = now_ms() + kStopGraceMs;
    for (;;) {
        reap(slots);
        bool running = false;
        for (const pool_slot &slot : slots) running = running || slot.pid > 0;
        if (!running) return;
        const int64_t left = until - now_ms();
        if (left <= 0) break;
        wait_signal(set, left);
    }
    for (pool_slot &slot : slots)
        if (slot.pid > 0) {
            kill(slot.pid, SIGKILL);
            waitpid(slot.pid, nullptr, 0);
            slot.pid = -1;
        }
}

} // namespace

/* The same count as plat_cpu_count (the affinity, at least 1), as the int a pool's callers size by. */
int plat_processors_usable(void) { return static_cast<int>(plat_cpu_count()); }

/* sched_getcpu answers -1 itself when it cannot tell. */
int plat_current_processor(void) { return sched_getcpu(); }

int plat_thread_avoid_processor(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof set, &set) != 0 || !CPU_ISSET(cpu, &set))
        return -1;
    CPU_CLR(cpu, &set);
    if (CPU_COUNT(&set) == 0) return -1;
    /* The calling thread's own mask (Linux: pid 0 is the calling thread, not the process). */
    return sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : -1;
}

int plat_run_pool(size_t n, int (*run)(void *), void *arg) {
    if (n == 0 || !run) return -1;
    sigset_t set, own_mask;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &set, &own_mask) != 0) return -1;
    std::vector<pool_slot> slots(n);
    for (pool_slot &slot : slots) start(slot, run, arg, own_mask);
    for (;;) {
        /* The nearest restart of an empty slot, or no limit when every slot runs. */
        int64_t timeout = -1;
        const int64_t now = now_ms();
        for (pool_slot &slot : slots) {
            if (slot.pid > 0) continue;
            if (slot.restart <= now) start(slot, run, arg, own_mask);
            if (slot.pid > 0) continue;
            const int64_t wait = slot.restart > now ? slot.restart - now : 0;
            if (timeout < 0 || wait < timeout) timeout = wait;
        }
        const int sig = wait_signal(set, timeout);
        if (sig == SIGTERM || sig == SIGINT) break;
        reap(slots);
    }
    stop_all(slots, set);
    sigprocmask(SIG_SETMASK, &own_mask, nullptr);
    return 0;
}
