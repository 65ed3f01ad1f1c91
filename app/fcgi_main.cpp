/*
** fcgi_main.cpp — the FastCGI loop of wiki.cgi (see fcgi_main.h): accept, answer through the one
** request path, finish; the archive stays open between requests while its file stays the same.
**
** Full-text queries are answered by wiki-fulltext (the search library is a shared library and
** wiki.cgi is static): a worker cannot replace itself with it, so it runs the program for each
** such query and copies its answer into the request.
*/
#include "app/fcgi_main.h"

#include "app/request.h"
#include "notes/markdown.h"
#include "notes/vault_cache.h"
#include "notes/vault_watch.h"
#include "web/wk_cgi.h"
#include "web/wk_fcgi.h"

int wiki_serve_fastcgi(void) {
    wk_fcgi_session *session = wk_fcgi_open();
    if (!session) return 1;
    wiki_kept_archive kept = {};
    notes_keep_index(1);
    vault_keep_index(1);
    vault_watch_index(1);
    const wiki_front persistent = {&kept, WIKI_HANDOVER_PIPE};
    cgi_request req;
    while (wk_fcgi_accept(session, &req) == 0) {
        wiki_answer_request(&persistent, &req);
        wk_fcgi_finish(session);
        vault_watch_catch_up(1); /* a look at the vault the clock asked for, once the answer is out */
    }
    wiki_kept_archive_release(&kept);
    wk_fcgi_close(session);
    return 0;
}
