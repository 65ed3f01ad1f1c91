/*
** fcgi_floor.c — the floor of the persistent-mode benchmark: the least a FastCGI program can do
** to send a given answer. Started by the web server as its workers, it reads every answer it will
** send once, at start, then answers each request by looking its URI up in memory and writing the
** stored bytes (CGI headers and body, exactly as wiki.cgi wrote them) in one call into the
** request. Its rate through a web server is what a FastCGI answer of that size costs there.
**
** The answers come from the folder named by FLOOR_DIR: a file "manifest" of lines
** "KEY<TAB>FILE", where KEY is the request URI, followed by "<TAB>304" for the answer to a request
** that carries If-None-Match, and FILE the answer's bytes in the same folder. A request whose key
** is not listed gets a 404 of a few bytes.
**
** Not for: anything the wiki does; it reads no archive and formats nothing per request.
*/
#include <fcgiapp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FLOOR_MAX_ANSWERS 64
#define FLOOR_KEY_SIZE 1024
#define FLOOR_PATH_SIZE 4096

static const char k_missing[] = "Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nmissing\n";

typedef struct floor_answer {
    char key[FLOOR_KEY_SIZE];
    char *bytes;
    size_t length;
} floor_answer;

static floor_answer s_answers[FLOOR_MAX_ANSWERS];
static int s_answer_count;

static char *read_whole(const char *path, size_t *length) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    char *bytes = NULL;
    size_t used = 0, capacity = 0, got = 0;
    do {
        if (used == capacity) {
            capacity = capacity ? capacity * 2 : 65536;
            char *grown = realloc(bytes, capacity);
            if (!grown) {
                free(bytes);
                fclose(f);
                return NULL;
            }
            bytes = grown;
        }
        got = fread(bytes + used, 1, capacity - used, f);
        used += got;
    } while (got > 0);
    fclose(f);
    *length = used;
    return bytes;
}

/* Loads the manifest and every answer it names. 0, or -1 when the folder cannot be read. */
static int load_answers(const char *dir) {
    char path[FLOOR_PATH_SIZE];
    snprintf(path, sizeof path, "%s/manifest", dir);
    FILE *manifest = fopen(path, "r");
    if (!manifest) return -1;
    char line[FLOOR_KEY_SIZE + FLOOR_PATH_SIZE];
    while (s_answer_count < FLOOR_MAX_ANSWERS && fgets(line, sizeof line, manifest)) {
        line[strcspn(line, "\n")] = '\0';
        char *file = strrchr(line, '\t');
        if (!file) continue;
        *file++ = '\0';
        /* A key cut to fit would answer another request: such a line is skipped. */
        const size_t key_length = strlen(line);
        if (key_length >= FLOOR_KEY_SIZE) continue;
        floor_answer *a = &s_answers[s_answer_count];
        memcpy(a->key, line, key_length + 1);
        snprintf(path, sizeof path, "%s/%s", dir, file);
        a->bytes = read_whole(path, &a->length);
        if (a->bytes) s_answer_count++;
    }
    fclose(manifest);
    return 0;
}

static const floor_answer *answer_for(const char *uri, int conditional) {
    const size_t uri_len = strlen(uri);
    for (int i = 0; i < s_answer_count; i++) {
        const char *key = s_answers[i].key;
        if (strncmp(key, uri, uri_len) != 0) continue;
        const char *rest = key + uri_len;
        if (conditional ? strcmp(rest, "\t304") == 0 : rest[0] == '\0') return &s_answers[i];
    }
    return NULL;
}

int main(void) {
    const char *dir = getenv("FLOOR_DIR");
    if (!dir || load_answers(dir) != 0) return 1;
    if (FCGX_Init() != 0) return 1;
    FCGX_Request request;
    if (FCGX_InitRequest(&request, 0, 0) != 0) return 1;
    while (FCGX_Accept_r(&request) == 0) {
        const char *uri = FCGX_GetParam("REQUEST_URI", request.envp);
        const int conditional = FCGX_GetParam("HTTP_IF_NONE_MATCH", request.envp) != NULL;
        const floor_answer *a = uri ? answer_for(uri, conditional) : NULL;
        if (a)
            FCGX_PutStr(a->bytes, (int)a->length, request.out);
        else
            FCGX_PutStr(k_missing, (int)sizeof k_missing - 1, request.out);
        FCGX_Finish_r(&request);
    }
    return 0;
}
