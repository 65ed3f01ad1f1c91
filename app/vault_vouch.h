/*
** vault_vouch.h — the search server's word on a vault's freshness, asked by wiki.cgi instead of
** looking at every folder of the vault (notes/vault_cache.h, vault_voucher): the server keeps the
** vault's index under a watch of every folder (notes/vault_watch.h), so its answer to a question
** asked during a request covers every change made before that request began.
**
** On the wire (web/wk_local.h): a question about the vault's full path whose only variable is
** WIKI_VAULT_VOUCH=<the index's fingerprint, 16 hex digits>; the answer is "vault fresh <the same
** digits>\n" when the server's watch vouches for it, "vault changed <the same digits>\n" when its
** watch is current and its tree is another, "vault unknown\n" when it cannot tell (it then brings
** its kept index up to date after answering). Any other answer (a server of an older version
** answers a page) is no word at all.
*/
#ifndef WIKI_VAULT_VOUCH_H
#define WIKI_VAULT_VOUCH_H

#include <cstdint>
#include <string>

#include "notes/vault_cache.h"
#include "web/wk_local.h"

/* The variable that names the search server's socket (scripts/serve.sh sets it for wiki.cgi);
** unset or empty: there is none. */
#define WIKI_SEARCH_SOCKET_VARIABLE "WIKI_SEARCH_SOCKET"

/* Asks the server at socket_path whether the vault at full_root is now the tree of that
** fingerprint. None on any doubt: no server there, no answer within a short wait, any answer but
** the two above. */
vault_word vault_vouch_ask(const char *socket_path, const std::string &full_root, uint64_t fingerprint);

/* The voucher of a request (vault_index_in_place) that asks the server at socket_path; none
** (null) when socket_path is null or empty. */
vault_voucher vault_vouch_asking(const char *socket_path);

/* In the server: when the open question of session is such a question, its answer written to
** standard output, and true; false, with nothing written, for any other question. */
bool vault_vouch_answer(wk_local_session *session);

#endif /* WIKI_VAULT_VOUCH_H */
