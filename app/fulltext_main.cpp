/*
** fulltext_main.cpp — the front controller of wiki-fulltext: wiki.cgi replaces itself with this
** program for a search the archive's full-text index can answer, so the request (method, path,
** query) is already checked and routed; this program only answers it.
**
** It is a program of its own because the search library is a shared library: loading it costs
** every process that links it, and only full-text searches need it.
*/
#include <cstdio>

#include "app/handlers.h"

namespace {

constexpr size_t kStdoutBufferSize = 64 * 1024;
char s_stdout_buffer[kStdoutBufferSize];

} // namespace

int main() {
    setvbuf(stdout, s_stdout_buffer, _IOFBF, sizeof s_stdout_buffer);
    wiki_context ctx;
    wiki_init_context(&ctx);
    const int rc = handle_search_fulltext(&ctx);
    wiki_free_context(&ctx);
    fflush(stdout);
    return rc;
}
