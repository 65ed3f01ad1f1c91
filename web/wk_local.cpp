/*
** wk_local.cpp — questions and answers over a local socket (see wk_local.h).
*/
#include "web/wk_local.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/wk_bytes.h"
#include "platform/platform.h"

namespace {

constexpr char kQuestionMagic[4] = {'W', 'K', 'Q', '1'};
constexpr char kAnswerMagic[4] = {'W', 'K', 'A', '1'};
constexpr size_t kMagicSize = 4;
constexpr size_t kQuestionHead = kMagicSize + 4;
constexpr size_t kAnswerHead = kMagicSize + 8;
/* A question must arrive within this long of silence: the helper answers one at a time, so a
** peer that connects and says nothing must not hold the others back for long. */
constexpr int kQuestionTimeoutMs = 2000;
/* The answer is gathered before it is sent, so its length can lead it. */
constexpr size_t kAnswerReserve = 64 * 1024;

size_t append_to_answer(void *cookie, const char *data, size_t n) {
    std::string *answer = static_cast<std::string *>(cookie);
    if (answer->size() + n > WK_LOCAL_MAX_ANSWER) return 0;
    answer->append(data, n);
    return n;
}

} // namespace

int wk_local_ask(const char *socket_path, char *const envp[], int timeout_ms, char **out,
                 size_t *length) {
    if (!out || !length) return -1;
    *out = nullptr;
    *length = 0;
    std::string question(kQuestionHead, '\0');
    memcpy(&question[0], kQuestionMagic, kMagicSize);
    for (char *const *p = envp; p && *p; ++p) {
        question.append(*p);
        question.push_back('\0');
        if (question.size() - kQuestionHead > WK_LOCAL_MAX_QUESTION) return -1;
    }
    wk_store_le(reinterpret_cast<unsigned char *>(&question[kMagicSize]),
             question.size() - kQuestionHead, 4);

    plat_descriptor_owner peer(plat_local_connect(socket_path, timeout_ms));
    if (peer.fd < 0) return -1;
    if (plat_send_all(peer.fd, question.data(), question.size()) != 0) return -1;
    unsigned char head[kAnswerHead];
    if (plat_receive_all(peer.fd, head, sizeof head) != 0) return -1;
    if (memcmp(head, kAnswerMagic, kMagicSize) != 0) return -1;
    const uint64_t size = wk_load_le64(head + kMagicSize);
    if (size == 0 || size > WK_LOCAL_MAX_ANSWER) return -1;
    char *answer = static_cast<char *>(malloc(size));
    if (!answer) return -1;
    if (plat_receive_all(peer.fd, answer, size) != 0) {
        free(answer);
        return -1;
    }
    *out = answer;
    *length = size;
    return 0;
}

struct wk_local_session {
    std::string path;
    int listener = -1;
    int peer = -1;                     /* the open question's connection, or -1 */
    std::vector<char> question;        /* its variables, zero-ended */
    std::vector<char *> environment;   /* the question's variables, then the program's own */
    char **own_environment = nullptr;  /* the program's environment, put back after */
    std::string answer;
    FILE *answer_stream = nullptr;     /* standard output while the question is open */
    FILE *own_stdout = nullptr;
};

namespace {

/* Reads one question from fd into session->question; false when it is not well formed. */
bool read_question(int fd, wk_local_session *session) {
    unsigned char head[kQuestionHead];
    if (plat_receive_all(fd, head, sizeof head) != 0) return false;
    if (memcmp(head, kQuestionMagic, kMagicSize) != 0) return false;
    const uint32_t size = wk_load_le32(head + kMagicSize);
    if (size > WK_LOCAL_MAX_QUESTION) return false;
    session->question.assign(size + 1, '\0');
    if (size > 0 && plat_receive_all(fd, session->question.data(), size) != 0) return false;
    /* The variables must be "NAME=value" strings; a last one without its zero byte is ended by
    ** the extra byte above. */
    session->environment.clear();
    for (size_t at = 0; at < size;) {
        char *variable = session->question.data() + at;
        const size_t len = strlen(variable);
        const char *equals = strchr(variable, '=');
        if (!equals || equals == variable) return false;
        session->environment.push_back(variable);
        at += len + 1;
    }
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

int wk_local_accept(wk_local_session *session) {
    if (!session) return -1;
    wk_local_finish(session);
    for (;;) {
        const int fd = plat_local_accept(session->listener, kQuestionTimeoutMs);
        if (fd < 0) return -1;
        if (!read_question(fd, session)) {
            plat_descriptor_close(fd);
            continue;
        }
        session->answer.clear();
        session->answer.reserve(kAnswerReserve);
        session->answer_stream = plat_writer_stream(&session->answer, append_to_answer);
        if (!session->answer_stream) {
            plat_descriptor_close(fd);
            continue;
        }
        session->peer = fd;
        session->own_stdout = plat_replace_stdout(session->answer_stream);
        char **own = plat_replace_environment(nullptr);
        for (char **p = own; p && *p; ++p) session->environment.push_back(*p);
        session->environment.push_back(nullptr);
        plat_replace_environment(session->environment.data());
        session->own_environment = own;
        return 0;
    }
}

void wk_local_finish(wk_local_session *session) {
    if (!session || session->peer < 0) return;
    plat_replace_environment(session->own_environment);
    plat_replace_stdout(session->own_stdout);
    const bool whole = fflush(session->answer_stream) == 0 && !ferror(session->answer_stream);
    fclose(session->answer_stream);
    session->answer_stream = nullptr;
    /* An answer that did not fit is not sent at all: the asking side then answers itself. */
    if (whole && !session->answer.empty()) {
        unsigned char head[kAnswerHead];
        memcpy(head, kAnswerMagic, kMagicSize);
        wk_store_le(head + kMagicSize, session->answer.size(), 8);
        if (plat_send_all(session->peer, head, sizeof head) == 0)
            plat_send_all(session->peer, session->answer.data(), session->answer.size());
    }
    plat_descriptor_close(session->peer);
    session->peer = -1;
}

void wk_local_close(wk_local_session *session) {
    if (!session) return;
    wk_local_finish(session);
    plat_descriptor_close(session->listener);
    plat_remove_file(session->path.c_str());
    delete session;
}
