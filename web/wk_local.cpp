/*
** wk_local.cpp — questions and answers over a local socket (see wk_local.h).
**
** The answering side keeps every connection in a list and waits on all of them at once: bytes are
** taken from whichever peer sends them, and a peer is dropped when its whole question (or its
** whole answer) has not gone through by its deadline. Only the answering itself is one at a time.
** A connection whose question asked for it is kept after the answer for its peer's next question,
** without a deadline until that question begins; the asking side keeps its own
** (wk_local_ask_kept) and asks again on a new one when the answering side has closed it.
*/
#include "web/wk_local.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/wk_bytes.h"
#include "platform/platform.h"

namespace {

constexpr size_t kMagicSize = 4;
/* The kinds of question, by their first bytes: whether it carries the books a library request
** chose (see wk_local.h; a helper that knows only "WKQ2" drops it, so that the asking side
** answers some other way), and whether its connection stays open for the asking side's next
** question ("WKQ4" and "WKQ5", a helper that does not keep connections drops them: the asking
** side then asks as before). A question that does not ask for it has its connection closed after
** the answer, as it always was. */
struct question_kind {
    char magic[kMagicSize];
    bool chosen;
    bool kept;
};
constexpr question_kind kQuestionKinds[] = {
    {{'W', 'K', 'Q', '2'}, false, false},
    {{'W', 'K', 'Q', '3'}, true, false},
    {{'W', 'K', 'Q', '4'}, false, true},
    {{'W', 'K', 'Q', '5'}, true, true},
};
constexpr char kAnswerMagic[4] = {'W', 'K', 'A', '1'};
constexpr size_t kQuestionHead = kMagicSize + 4;
constexpr size_t kAnswerHead = kMagicSize + 8;
/* A whole question must arrive within this long of the connection: a peer that says nothing, or
** one byte now and then, is dropped then, and never holds anyone else back meanwhile. */
constexpr int64_t kQuestionDeadlineMs = 2000;
/* A whole answer must be taken within this long of being ready. */
constexpr int64_t kAnswerDeadlineMs = 10000;
/* The deadline of a connection kept between questions while its next question has not begun:
** none (its peer may ask again at any time, or close it). */
constexpr int64_t kNoDeadline = -1;
/* Connections held at once; one more is closed at once (all are the same user's). */
constexpr size_t kMaxPeers = 256;
/* The answer is gathered before it is sent, so its length can lead it. */
constexpr size_t kAnswerReserve = 64 * 1024;
/* Bytes taken from a peer per read. */
constexpr size_t kReadChunk = 16 * 1024;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* The answer is gathered behind room for its head, so that it is sent as it was written. */
size_t append_to_answer(void *cookie, const char *data, size_t n) {
    std::string *answer = static_cast<std::string *>(cookie);
    if (answer->size() - kAnswerHead + n > WK_LOCAL_MAX_ANSWER) return 0;
    answer->append(data, n);
    return n;
}

/* One connection of the answering side: reading its question, waiting for its turn, being sent
** its answer, or kept for its next question (no deadline until that question begins). */
struct local_peer {
    int fd = -1;
    int64_t deadline_ms = 0; /* kNoDeadline: kept, and no question begun */
    std::string in;   /* the question's bytes so far */
    std::string out;  /* the answer, head included, once there is one */
    size_t sent = 0;
    bool writing = false;
    bool kept = false; /* its question asked to keep the connection after the answer */
};

/* Where a peer's question stands. */
enum class question_state { partial, whole, malformed };

/* The kind whose magic the question's first bytes are (or begin, while fewer have come); null
** when none. */
const question_kind *kind_of(const std::string &in) {
    const size_t have = in.size() < kMagicSize ? in.size() : kMagicSize;
    for (const question_kind &kind : kQuestionKinds)
        if (memcmp(in.data(), kind.magic, have) == 0) return &kind;
    return nullptr;
}

/* The kind of question that carries chosen (or not) and asks to keep its connection (or not). */
const question_kind &kind_for(bool chosen, bool kept) {
    for (const question_kind &kind : kQuestionKinds)
        if (kind.chosen == chosen && kind.kept == kept) return kind;
    return kQuestionKinds[0];
}

question_state state_of(const std::string &in) {
    if (!kind_of(in)) return question_state::malformed;
    if (in.size() < kQuestionHead) return question_state::partial;
    const uint32_t size = wk_load_le32(reinterpret_cast<const unsigned char *>(in.data()) + kMagicSize);
    if (size > WK_LOCAL_MAX_QUESTION) return question_state::malformed;
    return in.size() >= kQuestionHead + size ? question_state::whole : question_state::partial;
}

} // namespace

namespace {

/* The question's bytes: its head (of a question whose connection is kept when kept), the content
** path, the chosen books (a field of its own, when chosen is not null), then the variables.
** False when it is larger than any question may be. */
bool make_question(const char *content_path, const char *chosen, char *const envp[], bool kept,
                   std::string *question) {
    question->assign(kQuestionHead, '\0');
    memcpy(&(*question)[0], kind_for(chosen != nullptr, kept).magic, kMagicSize);
    question->append(content_path ? content_path : "");
    question->push_back('\0');
    if (chosen) {
        question->append(chosen);
        question->push_back('\0');
    }
    for (char *const *p = envp; p && *p; ++p) {
        question->append(*p);
        question->push_back('\0');
    }
    if (question->size() - kQuestionHead > WK_LOCAL_MAX_QUESTION) return false;
    wk_store_le(reinterpret_cast<unsigned char *>(&(*question)[kMagicSize]),
                question->size() - kQuestionHead, 4);
    return true;
}

/* How one question on a connection ended. */
enum class exchange {
    answered, /* the whole answer came */
    ended,    /* the other side had closed the connection, or closed it before the answer was
              ** whole: a server restarted, or one that answers one question a connection */
    failed    /* a time-out, or an answer that is no answer: the connection is out of step */
};

exchange exchange_of(int rc) { return rc == PLAT_IO_ENDED ? exchange::ended : exchange::failed; }

/* Sends question on fd and takes its answer into a new malloc'ed buffer *out of *length bytes
** (only when answered). wait_ms, when not 0, is how long to wait for the answer to begin before
** reading it (-1: no limit): a program that asks many questions waits so, and is not woken
** again when its question is read. */
exchange ask_on(int fd, const std::string &question, int wait_ms, char **out, size_t *length) {
    int rc = plat_send_all(fd, question.data(), question.size());
    if (rc != 0) return exchange_of(rc);
    plat_wait_item answer_ready = {fd, PLAT_WAIT_READ, 0};
    if (wait_ms != 0 && plat_wait(&answer_ready, 1, wait_ms) <= 0) return exchange::failed;
    unsigned char head[kAnswerHead];
    if ((rc = plat_receive_all(fd, head, sizeof head)) != 0) return exchange_of(rc);
    if (memcmp(head, kAnswerMagic, kMagicSize) != 0) return exchange::failed;
    const uint64_t size = wk_load_le64(head + kMagicSize);
    if (size == 0 || size > WK_LOCAL_MAX_ANSWER) return exchange::failed;
    char *answer = static_cast<char *>(malloc(size));
    if (!answer) return exchange::failed;
    if ((rc = plat_receive_all(fd, answer, size)) != 0) {
        free(answer);
        return exchange_of(rc);
    }
    *out = answer;
    *length = size;
    return exchange::answered;
}

/* Questions asked one to a connection, after a helper dropped a question that asked to keep its
** connection and answered the same question asked as before (a helper from before connections
** were kept); then keeping is tried again, in case a newer helper has taken its place. */
constexpr int kQuestionsBeforeKeepingAgain = 256;

/* The connection wk_local_ask_kept keeps between questions: to the helper at path, with reads
** and writes giving up after timeout_ms; and how many questions are still to be asked one to a
** connection of the helper at plain_path. */
struct kept_connection {
    int fd = -1;
    std::string path;
    int timeout_ms = -1;
    int plain_left = 0;
    std::string plain_path;
};
kept_connection s_kept;

void close_kept() {
    plat_descriptor_close(s_kept.fd);
    s_kept.fd = -1;
}

/* Asks on a new connection to socket_path (waiting for the answer as ask_on does with wait_ms):
** when answered, the connection is in *fd (the caller closes it); otherwise nothing is open
** (failed too when nothing listens). */
exchange ask_afresh(const char *socket_path, const std::string &question, int timeout_ms,
                    int wait_ms, int *fd, char **out, size_t *length) {
    plat_descriptor_owner peer(plat_local_connect(socket_path, timeout_ms));
    if (peer.fd < 0) return exchange::failed;
    const exchange got = ask_on(peer.fd, question, wait_ms, out, length);
    if (got != exchange::answered) return got;
    *fd = peer.fd;
    peer.fd = -1;
    return got;
}

} // namespace

int wk_local_ask(const char *socket_path, const char *content_path, char *const envp[],
                 int timeout_ms, char **out, size_t *length) {
    return wk_local_ask_chosen(socket_path, content_path, nullptr, envp, timeout_ms, out, length);
}

int wk_local_ask_chosen(const char *socket_path, const char *content_path, const char *chosen,
                        char *const envp[], int timeout_ms, char **out, size_t *length) {
    if (!out || !length) return -1;
    *out = nullptr;
    *length = 0;
    std::string question;
    if (!make_question(content_path, chosen, envp, false, &question)) return -1;
    /* Read as it always was: a program that asks once keeps the figures it had. */
    int fd = -1;
    if (ask_afresh(socket_path, question, timeout_ms, 0, &fd, out, length) != exchange::answered)
        return -1;
    plat_descriptor_close(fd);
    return 0;
}

int wk_local_ask_kept(const char *socket_path, const char *content_path, const char *chosen,
                      char *const envp[], int timeout_ms, char **out, size_t *length) {
    if (!out || !length || !socket_path) return -1;
    *out = nullptr;
    *length = 0;
    if (s_kept.plain_left > 0 && s_kept.plain_path == socket_path) {
        --s_kept.plain_left;
        return wk_local_ask_chosen(socket_path, content_path, chosen, envp, timeout_ms, out,
                                   length);
    }
    std::string question;
    if (!make_question(content_path, chosen, envp, true, &question)) return -1;
    const int wait_ms = timeout_ms > 0 ? timeout_ms : -1;
    if (s_kept.fd >= 0 && s_kept.path == socket_path && s_kept.timeout_ms == timeout_ms) {
        const exchange got = ask_on(s_kept.fd, question, wait_ms, out, length);
        if (got == exchange::answered) return 0;
        close_kept();
        /* Only a connection the other side ended is tried again: a server that is there and
        ** does not answer in time is not waited for twice. */
        if (got == exchange::failed) return -1;
    }
    close_kept();
    int fd = -1;
    const exchange got = ask_afresh(socket_path, question, timeout_ms, wait_ms, &fd, out, length);
    if (got == exchange::answered) {
        s_kept.fd = fd;
        s_kept.path = socket_path;
        s_kept.timeout_ms = timeout_ms;
        return 0;
    }
    if (got == exchange::failed) return -1;
    /* Dropped unanswered: a helper that keeps no connection, or one that cannot answer this
    ** question however it is asked. */
    if (wk_local_ask_chosen(socket_path, content_path, chosen, envp, timeout_ms, out, length) != 0)
        return -1;
    s_kept.plain_left = kQuestionsBeforeKeepingAgain;
    s_kept.plain_path = socket_path;
    return 0;
}

void wk_local_forget_kept(void) {
    close_kept();
    s_kept = kept_connection();
}

struct wk_local_session {
    std::string path;
    int listener = -1;
    std::vector<local_peer> peers;     /* in the order they connected */
    int peer = -1;                     /* the open question's connection, or -1 */
    std::string question;              /* its content path and variables, zero-ended */
    long chosen = -1;                  /* where its chosen books start in question, or -1 */
    std::vector<char *> environment;   /* the question's variables, then the program's own */
    char **own_environment = nullptr;  /* the program's environment, put back after */
    std::string answer;
    FILE *answer_stream = nullptr;     /* standard output while the question is open */
    FILE *own_stdout = nullptr;
    bool shared = false;               /* one of several processes on the listener */
    int waiter = -1;                   /* shared: this process's plat_connection_waiter */
    bool no_waiter = false;            /* shared: none could be made, plat_wait serves */
};

namespace {

void drop_peer(wk_local_session *session, size_t i) {
    plat_descriptor_close(session->peers[i].fd);
    session->peers.erase(session->peers.begin() + static_cast<std::ptrdiff_t>(i));
}

/* Takes the question bytes in (whole) into session->question and its variables into
** session->environment; false when they are not a content path and "NAME=value" strings. */
bool parse_question(const std::string &in, wk_local_session *session) {
    const uint32_t size = wk_load_le32(reinterpret_cast<const unsigned char *>(in.data()) + kMagicSize);
    /* The extra zero ends a last string that came without its own. */
    session->question.assign(in, kQuestionHead, size);
    session->question.push_back('\0');
    session->environment.clear();
    char *bytes = &session->question[0];
    size_t at = strlen(bytes) + 1; /* past the content path */
    session->chosen = -1;
    if (kind_of(in)->chosen) {
        if (at >= session->question.size()) return false;
        session->chosen = static_cast<long>(at);
        at += strlen(bytes + at) + 1;
    }
    while (at < size) {
        char *variable = bytes + at;
        const char *equals = strchr(variable, '=');
        if (!equals || equals == variable) return false;
        session->environment.push_back(variable);
        at += strlen(variable) + 1;
    }
    return true;
}

/* Where sending a peer its answer stands. */
enum class sending { more, done, failed };

/* Sends what the peer can take now. */
sending send_more(local_peer &p) {
    while (p.sent < p.out.size()) {
        const long n = plat_send_some(p.fd, p.out.data() + p.sent, p.out.size() - p.sent);
        if (n == PLAT_IO_AGAIN) return sending::more;
        if (n < 0) return sending::failed;
        p.sent += static_cast<size_t>(n);
    }
    return sending::done;
}

/* Takes what the peer has sent; false when it must be dropped (it ended or failed before its
** question was whole, or sent more than any question holds). A kept connection's next question
** has its deadline from its first bytes. */
bool receive_more(local_peer &p, int64_t now) {
    char chunk[kReadChunk];
    for (;;) {
        const long n = plat_receive_some(p.fd, chunk, sizeof chunk);
        if (n == PLAT_IO_AGAIN) return true;
        if (n <= 0) return state_of(p.in) == question_state::whole;
        if (p.deadline_ms == kNoDeadline) p.deadline_ms = now + kQuestionDeadlineMs;
        p.in.append(chunk, static_cast<size_t>(n));
        if (p.in.size() > kQuestionHead + WK_LOCAL_MAX_QUESTION) return false;
        if (state_of(p.in) != question_state::partial) return true;
    }
}

/* A peer whose answer has gone whole: closed, as its question asked, or kept for its next
** question, unless this process holds
** other connections and shares the socket (it keeps one at most, so that the questions of
** programs that keep their connection are not tied to one process while others are free: a
** connection closed here is made again, and taken by whichever process is free). False when it
** was dropped. */
bool settle(wk_local_session *session, size_t i);

/* True when every connection held is kept with no question begun (or none is held): a shared
** process then takes new connections too. */
bool holds_no_question(const wk_local_session *session);

/* Accepts every connection waiting on the listener (one, in a shared session: the other
** processes take the rest). */
void accept_waiting(wk_local_session *session, int64_t now) {
    for (bool first = true; first || !session->shared; first = false) {
        const int fd = plat_local_accept_now(session->listener);
        if (fd < 0) return;
        if (session->peers.size() >= kMaxPeers) {
            plat_descriptor_close(fd);
            continue;
        }
        local_peer p;
        p.fd = fd;
        p.deadline_ms = now + kQuestionDeadlineMs;
        session->peers.push_back(std::move(p));
    }
}

/* One round: waits (at most until the nearest deadline and until the time until_ms when it is not
** -1, not at all when wait is false) for the listener and the peers, then moves every ready peer
** on and drops those past their deadline. False when the wait failed. */
bool run_round(wk_local_session *session, bool wait, bool with_listener, int64_t until_ms = -1) {
    std::vector<plat_wait_item> items;
    items.reserve(session->peers.size() + 1);
    int64_t now = now_ms();
    int64_t nearest = -1;
    for (const local_peer &p : session->peers) {
        const bool whole = !p.writing && state_of(p.in) == question_state::whole;
        if (whole) continue; /* waiting for its turn: nothing to do with it now */
        items.push_back({p.fd, p.writing ? PLAT_WAIT_WRITE : PLAT_WAIT_READ, 0});
        if (p.deadline_ms == kNoDeadline) continue;
        if (nearest < 0 || p.deadline_ms < nearest) nearest = p.deadline_ms;
    }
    if (with_listener) items.push_back({session->listener, PLAT_WAIT_READ, 0});
    if (until_ms >= 0 && (nearest < 0 || until_ms < nearest)) nearest = until_ms;
    int timeout = -1;
    if (!wait) timeout = 0;
    else if (nearest >= 0) timeout = nearest > now ? static_cast<int>(nearest - now) : 0;
    if (plat_wait(items.data(), items.size(), timeout) < 0) return false;
    now = now_ms();

    size_t k = 0; /* items follow the peers that were waited on, in order */
    for (size_t i = 0; i < session->peers.size();) {
        local_peer &p = session->peers[i];
        const bool whole = !p.writing && state_of(p.in) == question_state::whole;
        if (whole) {
            ++i;
            continue;
        }
        const int found = items[k++].found;
        bool keep = true;
        if (p.writing && found) {
            const sending sent = send_more(p);
            if (sent == sending::done) {
                if (settle(session, i)) ++i;
                continue;
            }
            keep = sent == sending::more;
        } else if (!p.writing && found) {
            keep = receive_more(p, now);
        }
        if (keep && !p.writing && state_of(p.in) == question_state::malformed) keep = false;
        const bool done = keep && !p.writing && state_of(p.in) == question_state::whole;
        if (keep && !done && p.deadline_ms != kNoDeadline && now >= p.deadline_ms) keep = false;
        if (keep) ++i;
        else drop_peer(session, i);
    }
    if (with_listener && items.back().found) accept_waiting(session, now);
    return true;
}

/* The first peer, in arrival order, whose question is whole and not yet answered; -1 if none. */
long first_whole(const wk_local_session *session) {
    for (size_t i = 0; i < session->peers.size(); ++i) {
        const local_peer &p = session->peers[i];
        if (!p.writing && state_of(p.in) == question_state::whole) return static_cast<long>(i);
    }
    return -1;
}

bool settle(wk_local_session *session, size_t i) {
    if (!session->peers[i].kept || (session->shared && session->peers.size() > 1)) {
        drop_peer(session, i);
        return false;
    }
    local_peer &p = session->peers[i];
    p.writing = false;
    p.deadline_ms = kNoDeadline;
    p.in.clear();
    p.sent = 0;
    p.out.clear();
    if (p.out.capacity() > kAnswerReserve) std::string().swap(p.out);
    return true;
}

bool holds_no_question(const wk_local_session *session) {
    for (const local_peer &p : session->peers)
        if (p.deadline_ms != kNoDeadline) return false;
    return true;
}

/* Opens the question of peer i: the environment and standard output now point at it. False when
** it is malformed (the peer is then dropped) or no stream can be made. */
bool open_question(wk_local_session *session, size_t i) {
    local_peer &p = session->peers[i];
    if (!parse_question(p.in, session)) {
        drop_peer(session, i);
        return false;
    }
    session->answer.reserve(kAnswerReserve);
    session->answer.assign(kAnswerHead, '\0');
    session->answer_stream = plat_writer_stream(&session->answer, append_to_answer);
    if (!session->answer_stream) {
        drop_peer(session, i);
        return false;
    }
    session->peer = p.fd;
    p.kept = kind_of(p.in)->kept;
    p.in.clear();
    p.in.shrink_to_fit();
    p.writing = true; /* its turn has come: what it gets next is its answer */
    p.deadline_ms = now_ms() + kAnswerDeadlineMs;
    session->own_stdout = plat_replace_stdout(session->answer_stream);
    char **own = plat_replace_environment(nullptr);
    for (char **p2 = own; p2 && *p2; ++p2) session->environment.push_back(*p2);
    session->environment.push_back(nullptr);
    plat_replace_environment(session->environment.data());
    session->own_environment = own;
    return true;
}

} // namespace

wk_local_session *wk_local_open(const char *socket_path) {
    const int listener = plat_local_listen(socket_path);
    if (listener < 0) return nullptr;
    wk_local_session *session = new (std::nothrow) wk_local_session;
    if (!session) {
        plat_descriptor_close(listener);
        return nullptr;
    }
    session->path = socket_path;
    session->listener = listener;
    return session;
}

namespace {

/* A shared session with no peer waits for its next connection so that one process is woken for
** it, not every idle one (they would all wake, and all but one find nothing to accept). 0 once
** until_ms (-1: never) has passed without a connection, 2 when one may be waiting (taken without
** waiting again), 1 when the wait is left to plat_wait (no waiter, or it failed: a signal is seen
** there again). */
int wait_alone(wk_local_session *session, int64_t until_ms) {
    if (session->waiter < 0 && !session->no_waiter) {
        session->waiter = plat_connection_waiter(session->listener);
        session->no_waiter = session->waiter < 0;
    }
    if (session->waiter < 0) return 1;
    int timeout = -1;
    if (until_ms >= 0) {
        const int64_t now = now_ms();
        timeout = until_ms > now ? static_cast<int>(until_ms - now) : 0;
    }
    const int got = plat_wait_connection(session->waiter, timeout);
    return got > 0 ? 2 : (got == 0 ? 0 : 1);
}

} // namespace

void wk_local_share(wk_local_session *session) {
    if (session) session->shared = true;
}

int wk_local_accept(wk_local_session *session) { return wk_local_accept_within(session, -1); }

int wk_local_accept_within(wk_local_session *session, int idle_ms) {
    if (!session) return -1;
    wk_local_finish(session);
    const int64_t until = idle_ms < 0 ? -1 : now_ms() + idle_ms;
    for (;;) {
        /* A question already whole is answered after one look at the others, without waiting. */
        const long ready = first_whole(session);
        int alone = 1;
        if (session->shared && session->peers.empty() && (alone = wait_alone(session, until)) == 0)
            return 1;
        /* Shared: a connection is taken only by a process that holds no question (the others
        ** take the rest), so that a question never waits behind another while a process is
        ** free. */
        if (!run_round(session, ready < 0 && alone != 2,
                       !session->shared || holds_no_question(session), until))
            return -1;
        const long next = first_whole(session);
        if (next >= 0 && open_question(session, static_cast<size_t>(next))) return 0;
        if (until >= 0 && now_ms() >= until) return 1;
    }
}

const char *wk_local_content_path(const wk_local_session *session) {
    if (!session || session->peer < 0) return "";
    return session->question.c_str();
}

const char *wk_local_chosen(const wk_local_session *session) {
    if (!session || session->peer < 0 || session->chosen < 0) return nullptr;
    return session->question.c_str() + session->chosen;
}

const char *wk_local_question(const wk_local_session *session, size_t *length) {
    const bool open = session && session->peer >= 0;
    if (length) *length = open ? session->question.size() : 0;
    return open ? session->question.data() : "";
}

const char *wk_local_answer_so_far(wk_local_session *session, size_t *length) {
    /* An answer that did not fit is no answer: the empty one is never sent (wk_local_finish). */
    const bool open = session && session->peer >= 0 && session->answer_stream &&
                      fflush(session->answer_stream) == 0 && !ferror(session->answer_stream);
    if (length) *length = open ? session->answer.size() - kAnswerHead : 0;
    return open ? session->answer.data() + kAnswerHead : "";
}

void wk_local_finish(wk_local_session *session) {
    if (!session || session->peer < 0) return;
    plat_replace_environment(session->own_environment);
    plat_replace_stdout(session->own_stdout);
    const bool whole = fflush(session->answer_stream) == 0 && !ferror(session->answer_stream);
    fclose(session->answer_stream);
    session->answer_stream = nullptr;
    size_t i = 0;
    while (i < session->peers.size() && session->peers[i].fd != session->peer) ++i;
    session->peer = -1;
    if (i == session->peers.size()) return;
    local_peer &p = session->peers[i];
    /* An answer that did not fit is not sent at all: the asking side then answers itself. */
    if (!whole || session->answer.size() == kAnswerHead) {
        drop_peer(session, i);
        return;
    }
    memcpy(&session->answer[0], kAnswerMagic, kMagicSize);
    wk_store_le(reinterpret_cast<unsigned char *>(&session->answer[kMagicSize]),
                session->answer.size() - kAnswerHead, 8);
    p.out.swap(session->answer); /* sent as it was written, head and all */
    p.sent = 0;
    const sending sent = send_more(p);
    if (sent == sending::failed) drop_peer(session, i);
    else if (sent == sending::done) settle(session, i);
}

void wk_local_close(wk_local_session *session) {
    if (!session) return;
    wk_local_finish(session);
    /* Answers still being taken get until their deadlines; questions not answered, and
    ** connections kept for more, are dropped. */
    for (;;) {
        for (size_t i = 0; i < session->peers.size();) {
            if (session->peers[i].writing) ++i;
            else drop_peer(session, i);
        }
        if (session->peers.empty() || !run_round(session, true, false)) break;
    }
    while (!session->peers.empty()) drop_peer(session, session->peers.size() - 1);
    plat_descriptor_close(session->listener);
    if (session->waiter >= 0) plat_descriptor_close(session->waiter);
    if (!session->shared) plat_remove_file(session->path.c_str());
    delete session;
}
