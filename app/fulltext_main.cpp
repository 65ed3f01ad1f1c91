/*
** fulltext_main.cpp — the front controller of wiki-fulltext, which answers full-text queries.
**
** Run without arguments, it answers one request: wiki.cgi replaces itself with this program for
** a search the archive's full-text index can answer, so the request (method, path, query) is
** already checked and routed; this program only answers it.
**
** Run as "wiki-fulltext --serve SOCKET", it is the search server: it stays running, listens on
** the local socket SOCKET (for the same user only) and answers the queries wiki.cgi asks it there
** (WIKI_SEARCH_SOCKET), about the content path wiki.cgi resolved and sends with each question
** (never one a variable names). Several answerer processes share the socket (one per usable
** processor, at most four, or "--answerers N"; one answers alone, in the server's own process),
** each answering one question at a time and keeping, on its own, the search library loaded, the
** last archive open (reopened when the file at its path changes), each archive's index open and
** the answers of the last questions about the kept archive (both used only while the file is the
** same). They answer the searches of a notes folder too (names, aliases, text and tags of a
** vault with folders; names and words of a flat one), from the vault's index and the folder's
** words kept in memory under a watch of its folders (each answerer its own). The server ends on
** SIGTERM or SIGINT, its answerers with it.
**
** It is a program of its own because the search library is a shared library: loading it costs
** every process that links it, and only full-text searches need it.
*/
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/context.h"
#include "app/fulltext_search.h"
#include "app/handlers.h"
#include "app/kept_answers.h"
#include "app/vault_vouch.h"
#include "archive/zim_serving.h"
#include "notes/markdown.h"
#include "notes/vault_cache.h"
#include "notes/vault_watch.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"
#include "web/wk_local.h"

namespace {

constexpr size_t kStdoutBufferSize = 64 * 1024;
char s_stdout_buffer[kStdoutBufferSize];
constexpr const char *kServeOption = "--serve";
constexpr int kUsageStatus = 2;

/* Answers the server keeps (kept_answers.h): enough for the queries several readers are paging
** through at once, a few megabytes at most (an answer is 8-20 KB). */
constexpr size_t kKeptAnswers = 128;
constexpr size_t kKeptAnswerBytes = 4 * 1024 * 1024;

/* The variable of a question that changes with every connection and that no answer reads. */
constexpr std::string_view kPeerPortVariable = "REMOTE_PORT=";

/* What a question's answer depends on: the question as it came, without its peer's port. */
std::string question_key(wk_local_session *session) {
    size_t length = 0;
    const char *bytes = wk_local_question(session, &length);
    std::string key;
    key.reserve(length);
    for (std::string_view rest(bytes, length); !rest.empty();) {
        const std::string_view one = rest.substr(0, rest.find('\0') + 1);
        if (one.substr(0, kPeerPortVariable.size()) != kPeerPortVariable) key.append(one);
        rest.remove_prefix(one.size());
    }
    return key;
}

/* The query now in the environment, against the archive kept between queries (or none), about
** the content at content_path when the asking program named it. A library's search takes its
** books from chosen, the asking program's choice, when the search server answers (kept set); a
** question about a library without that choice (from a program that did not know libraries) is
** left unanswered, so that its program answers it. With session and answers (the search server),
** an answer kept for the same question about the same archive file is sent again, and a fresh
** answer about the kept archive is kept; answers about anything else (notes, a library, a
** failure) are always made afresh. */
int answer_query(wiki_kept_archive *kept, const char *content_path, const char *chosen,
                 wk_local_session *session = nullptr, kept_answers *answers = nullptr) {
    cgi_request_begin();
    zim_clear_error(kept ? kept->zim : nullptr);
    const cgi_request req = {plat_environment(), stdout};
    wiki_context ctx;
    wiki_init_context_at(&ctx, &req, kept, content_path);
    if (ctx.library[0]) {
        const int rc = (!kept || chosen) ? handle_library_search_fulltext(&req, &ctx, chosen)
                                         : WIKI_ANSWERED;
        wiki_free_context(&ctx);
        return rc;
    }
    /* The context has just checked that the kept archive is the file now at its path. */
    const wiki_kept_book *book = wiki_kept_current(kept);
    const bool keepable = session && answers && book && ctx.source.zim &&
                          ctx.source.zim == book->zim && !ctx.library[0];
    const std::string key = keepable ? question_key(session) : std::string();
    if (const std::string *answer = keepable ? answers->find(key, book->identity) : nullptr) {
        fwrite(answer->data(), 1, answer->size(), stdout);
        wiki_free_context(&ctx);
        return WIKI_ANSWERED;
    }
    const int rc = handle_search_fulltext(&req, &ctx);
    wiki_free_context(&ctx);
    size_t length = 0;
    const char *answer = keepable ? wk_local_answer_so_far(session, &length) : "";
    /* Only a whole answer of the page itself: no error's, no redirect's ("Status:" leads them). */
    constexpr std::string_view kStatusLine = "Status:";
    const std::string_view made(answer, length);
    if (keepable && rc == WIKI_ANSWERED && !made.empty() &&
        made.substr(0, kStatusLine.size()) != kStatusLine)
        answers->keep(key, book->identity, made);
    return rc;
}

volatile sig_atomic_t s_stop = 0;
volatile sig_atomic_t s_answering = 0;
/* The socket file this process removes when it stops: only a server answering alone; in a pool
** the supervisor removes it, once, after every answerer has ended. */
const char *s_socket_path = nullptr;

/* Between queries the process ends at once (nothing is lost, and a wait that began just after a
** check of the flag cannot keep it waiting); during one it ends after the answer. */
void on_stop() {
    s_stop = 1;
    if (s_answering) return;
    if (s_socket_path) plat_remove_file(s_socket_path);
    plat_exit_now(0);
}

/* Milliseconds without a question after which an answerer looks at what it keeps. */
constexpr int kIdleLookMs = 5000;

/* A look at a kept vault the clock asks for waits this long without a question: the answers stay
** current meanwhile (its watch holds), and a page's burst of questions is not kept waiting. */
constexpr int kOwedLookMs = 10;

/* Closes what is kept of archives whose file is no longer the one opened: the indexes, and the
** kept archives (all of them, opened again at their next question, when one has changed). */
void look_after_kept(wiki_kept_archive *kept) {
    fulltext_close_gone_indexes();
    for (const wiki_kept_book &book : kept->books) {
        uint64_t now[PLAT_IDENTITY_WORDS];
        if (book.zim && (plat_path_identity(book.path, now) != 0 ||
                         !std::equal(now, now + PLAT_IDENTITY_WORDS, book.identity))) {
            wiki_kept_archive_release(kept);
            return;
        }
    }
}

/* Answers question after question on session until asked to stop, with what it keeps between
** them (the archive, the indexes, the answers, the notes' words) its own. */
int answer_questions(void *opened) {
    wk_local_session *session = static_cast<wk_local_session *>(opened);
    plat_on_stop_request(on_stop);
    wiki_kept_archive kept = {};
    notes_keep_index(1);
    vault_keep_index(1);
    vault_watch_index(1);
    fulltext_keep_indexes(1);
    kept_answers answers(kKeptAnswers, kKeptAnswerBytes);
    for (;;) {
        const bool look_owed = vault_watch_look_owed();
        const int got = s_stop ? -1 : wk_local_accept_within(session, look_owed ? kOwedLookMs : kIdleLookMs);
        if (got < 0) break;
        if (got > 0 && look_owed) {
            vault_watch_catch_up(1);
            continue;
        }
        if (got > 0) {
            /* No question for a while: let go of what was kept of replaced archives, which
            ** would otherwise be held until this answerer's next question, perhaps long after
            ** the others have let go of theirs. */
            look_after_kept(&kept);
            continue;
        }
        s_answering = 1;
        /* A request's question whether a vault is as its index file says is answered from the
        ** watch at once; what it could not vouch for is looked at after the answer is sent, and
        ** a look the clock asks for at the next pause between questions. */
        const bool vouched = vault_vouch_answer(session);
        if (!vouched)
            answer_query(&kept, wk_local_content_path(session), wk_local_chosen(session), session,
                         &answers);
        wk_local_finish(session);
        s_answering = 0;
        vault_watch_catch_up(0);
    }
    wiki_kept_archive_release(&kept);
    wk_local_close(session);
    return 0;
}

/* Answerers started when none is asked for: one per processor this process may run on, at most
** kDefaultAnswerersCap. A question takes one answerer for its whole match (a few hundred
** microseconds to milliseconds); the web server's workers seldom have more questions in flight
** than that, and each answerer keeps its own indexes (up to 32, two descriptors each), answers
** (up to 4 MiB) and notes' words. */
constexpr int kDefaultAnswerersCap = 4;
constexpr int kMaxAnswerers = 64;
constexpr const char *kAnswerersOption = "--answerers";

int serve(const char *socket_path, int answerers) {
    wk_local_session *session = wk_local_open(socket_path);
    if (!session) {
        fprintf(stderr, "wiki-fulltext: cannot listen on %s (in use, or no permission)\n",
                socket_path);
        return 1;
    }
    if (answerers <= 1) {
        /* Only once the socket is this server's: never remove one another server listens on. */
        s_socket_path = socket_path;
        return answer_questions(session);
    }
    /* The answerers share the listening socket, each answering one question at a time; this
    ** process only supervises them, and removes the socket file once they have all ended. */
    wk_local_share(session);
    const int rc = plat_run_pool(static_cast<size_t>(answerers), answer_questions, session);
    wk_local_close(session);
    plat_remove_file(socket_path);
    return rc == 0 ? 0 : 1;
}

/* The answerers an "--answerers N" option asks for (1 to kMaxAnswerers), 0 when text is not
** such a number. */
int parse_answerers(const char *text) {
    int n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || n > kMaxAnswerers) return 0;
        n = n * 10 + (*p - '0');
    }
    return n >= 1 && n <= kMaxAnswerers ? n : 0;
}

} // namespace

int main(int argc, char **argv) {
    if ((argc == 3 || argc == 5) && strcmp(argv[1], kServeOption) == 0) {
        int answerers = std::min(plat_processors_usable(), kDefaultAnswerersCap);
        if (argc == 5) {
            answerers = strcmp(argv[3], kAnswerersOption) == 0 ? parse_answerers(argv[4]) : 0;
            if (answerers == 0) {
                fprintf(stderr, "wiki-fulltext: --answerers takes a number from 1 to %d\n",
                        kMaxAnswerers);
                return kUsageStatus;
            }
        }
        return serve(argv[2], answerers);
    }
    if (argc != 1) {
        fprintf(stderr, "usage: wiki-fulltext              (one query, as a CGI program)\n"
                        "       wiki-fulltext --serve SOCKET [--answerers N]\n"
                        "                                     (the search server)\n");
        return kUsageStatus;
    }
    setvbuf(stdout, s_stdout_buffer, _IOFBF, sizeof s_stdout_buffer);
    const int rc = answer_query(nullptr, nullptr, nullptr);
    fflush(stdout);
    return rc;
}
