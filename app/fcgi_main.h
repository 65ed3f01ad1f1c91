/*
** fcgi_main.h — wiki.cgi as a FastCGI worker: request after request in one process, the archive
** kept open between them (context.h) and reopened when the file at its path changes.
*/
#ifndef WIKI_FCGI_MAIN_H
#define WIKI_FCGI_MAIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Answers requests from the FastCGI server on standard input until it closes the socket or asks
** the worker to stop. No request ends the loop: a failing one answers its error. Returns the exit
** status of the program: 0, or 1 when the FastCGI library could not start. */
int wiki_serve_fastcgi(void);

#ifdef __cplusplus
}
#endif

#endif /* WIKI_FCGI_MAIN_H */
