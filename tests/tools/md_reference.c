/*
** md_reference.c — test-only: renders Markdown files with md4c's own HTML renderer (libmd4c-html),
** as the reference rendering that the notes renderer is compared against by hand and by
** scripts/notes_trial.py. Not part of any deliverable.
**
** Usage: md-reference FILE.md...   writes the HTML of each file to standard output, each
** preceded by a line "<!-- FILE -->".
*/
#include <md4c-html.h>
#include <stdio.h>
#include <stdlib.h>

static void put(const MD_CHAR *text, MD_SIZE size, void *out) { fwrite(text, 1, size, (FILE *)out); }

static int render_file(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    size_t cap = 1 << 16, len = 0;
    char *buf = malloc(cap);
    size_t n;
    while (buf && (n = fread(buf + len, 1, cap - len, f)) > 0) {
        len += n;
        if (len == cap) {
            char *grown = realloc(buf, cap *= 2);
            if (!grown) {
                free(buf);
                buf = NULL;
            }
            buf = grown;
        }
    }
    fclose(f);
    if (!buf) return -1;
    printf("<!-- %s -->\n", path);
    int rc = md_html(buf, (MD_SIZE)len, put, stdout, MD_DIALECT_GITHUB, 0);
    free(buf);
    return rc;
}

int main(int argc, char **argv) {
    int failed = 0;
    for (int i = 1; i < argc; i++)
        if (render_file(argv[i]) != 0) {
            fprintf(stderr, "md-reference: cannot render %s\n", argv[i]);
            failed = 1;
        }
    return failed;
}
