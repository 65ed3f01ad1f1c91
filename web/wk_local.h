/*
** wk_local.h — requests handed over a local socket to a helper program that stays running (the
** full-text search server): the asking side sends the request's environment and gets the whole
** answer back; the answering side sees each request as a CGI request, like a FastCGI worker does.
**
** On the wire (both sides are this program's, on one machine): the question is "WKQ2", a 32-bit
** little-endian length and that many bytes: the content path the asking side resolved, ended by a
** zero byte (empty when it names none), then "NAME=value" strings, each ended by a zero byte; the
** answer is "WKA1", a 64-bit little-endian length and the answer's bytes (status line, headers,
** body, as a CGI program writes them). A connection carries one question and its answer, unless
** the question is "WKQ4" (or "WKQ5", as "WKQ3" below): the same, asking the helper to keep the
** connection open for the next question, asked once the answer of the one before has come (a
** FastCGI worker asks so; a helper that knows only the others drops it, and the asking side asks
** as before). A question about a library is "WKQ3": the same, with a second zero-ended field after the content
** path, the books the asking side chose; a helper that knows only "WKQ2" drops it unanswered,
** and the asking side answers some other way.
**
** The answering side reads every connection at once (those kept for a next question too), each against one deadline for its whole
** question and another for its whole answer, so a peer that is slow to ask, or slow to take its
** answer, delays nobody else; questions are answered one at a time, in the order they arrived
** whole. Several processes may answer on one socket side by side (wk_local_share), each one
** question at a time. Not for: what is answered (app/).
*/
#ifndef WIKI_WK_LOCAL_H
#define WIKI_WK_LOCAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest question and answer either side accepts. */
#define WK_LOCAL_MAX_QUESTION (64u * 1024u)
#define WK_LOCAL_MAX_ANSWER (16u * 1024u * 1024u)

/* Asks the helper listening at socket_path to answer the request whose environment is envp
** (null-terminated "NAME=value" strings; the first of two equal names wins), about the content at
** content_path (null or empty: none named; the helper then finds it as the request would). On
** success the answer is in a new malloc'ed buffer *out of *length bytes, which the caller frees,
** and 0 is returned. -1 when nothing listens there (or a program of another user does), the
** question is too large, or the answer does not arrive whole within timeout_ms milliseconds of
** silence: then nothing is allocated and the caller answers some other way. */
int wk_local_ask(const char *socket_path, const char *content_path, char *const envp[],
                 int timeout_ms, char **out, size_t *length);

/* wk_local_ask with the books a library request chose, in a field of the question's own (no
** variable of the question can stand for it): chosen is sent as it is (the caller's encoding;
** null sends the question without the field, as wk_local_ask does). */
int wk_local_ask_chosen(const char *socket_path, const char *content_path, const char *chosen,
                        char *const envp[], int timeout_ms, char **out, size_t *length);

/* wk_local_ask_chosen over a connection kept open from one call to the next (one a process: to
** the last socket_path asked, with the last timeout_ms), for a program that asks question after
** question: no connection is made per question. When the kept connection turns out closed by the
** other side (a helper restarted, replaced, or gone), the question is asked once more on a new
** connection, which is then kept; a helper that does not answer in time is not asked again. A
** helper that drops the question but answers it asked as wk_local_ask_chosen asks (one from
** before connections were kept) is asked so for its next 256 questions. Returns as
** wk_local_ask_chosen. */
int wk_local_ask_kept(const char *socket_path, const char *content_path, const char *chosen,
                      char *const envp[], int timeout_ms, char **out, size_t *length);

/* Closes the connection wk_local_ask_kept keeps, if any, and forgets what it learnt of the helper:
** the next question makes a new connection. */
void wk_local_forget_kept(void);

typedef struct wk_local_session wk_local_session;

/* Listens at socket_path (plat_local_listen: the owner alone; a live helper there is not
** displaced). Null when it cannot listen. */
wk_local_session *wk_local_open(const char *socket_path);

/* Makes session one of several processes answering on its socket (forked after wk_local_open,
** each with its own copy): it takes a new connection only while it holds no question (none, or
** only a connection kept with no question begun), one at a time, so that the others take the
** rest (a slow peer holds up the one process that took it: for its question's deadline, 2 s, when
** every process holds one); it keeps one connection at most between questions (another is closed
** after its answer, and its peer connects again); and wk_local_close in it leaves the socket file
** to the process that opened it. */
void wk_local_share(wk_local_session *session);

/* Waits for the next well-formed question, then points the environment (the question's
** variables ahead of the program's own) and standard output (a buffer) at it. A malformed or
** oversized question, or one not whole within its deadline, is dropped without an answer; the
** others go on. Answers of earlier questions still being taken are sent meanwhile. 0, or -1 when
** waiting fails for good (the listening socket broke, or a signal came). */
int wk_local_accept(wk_local_session *session);

/* wk_local_accept, giving up after idle_ms milliseconds without a question (-1: never): then 1,
** with no question open, so that the caller can look after what it keeps and wait again. */
int wk_local_accept_within(wk_local_session *session, int idle_ms);

/* The content path the open question names: what the asking side resolved, to be used as it is,
** never replaced by a variable of the question or of this program. Empty when it names none or no
** question is open. */
const char *wk_local_content_path(const wk_local_session *session);

/* The books the open question chose (a "WKQ3" question's own field, "" when it chose none); null
** for a question without the field, or when no question is open. */
const char *wk_local_chosen(const wk_local_session *session);

/* The open question as it came: the content path, then the chosen books of a "WKQ3" question, then its variables, each ended by a zero
** byte; its byte count in *length. Empty when no question is open. */
const char *wk_local_question(const wk_local_session *session, size_t *length);

/* What has been written to standard output since wk_local_accept (flushed first), its byte count
** in *length: for a helper that keeps answers. Empty when no question is open. */
const char *wk_local_answer_so_far(wk_local_session *session, size_t *length);

/* Sends what was written to standard output since wk_local_accept as the answer, points the
** environment and standard output back at the program's own, and closes the connection. A peer
** that went away loses its answer; nothing else happens. Does nothing when no question is open. */
void wk_local_finish(wk_local_session *session);

/* Ends any open question, gives answers still being taken until their deadlines to finish, stops
** listening (the socket file is removed, unless the session is shared) and releases the session;
** null does nothing. */
void wk_local_close(wk_local_session *session);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_WK_LOCAL_H */
