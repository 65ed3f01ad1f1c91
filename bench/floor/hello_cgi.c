/*
** hello_cgi.c — the lower floor of the benchmark: the least a CGI program can do. It answers every
** request with a fixed page, so its rate through a web server is the cost of starting a
** dynamically linked C process and nothing else.
**
** Not for: anything the wiki does; it deliberately reads nothing and allocates nothing.
*/
#include <stdio.h>

static const char k_response[] =
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<!DOCTYPE html><html><head><title>Hello</title></head><body><p>Hello, world.</p></body></html>\n";

int main(void) {
    fwrite(k_response, 1, sizeof k_response - 1, stdout);
    return 0;
}
