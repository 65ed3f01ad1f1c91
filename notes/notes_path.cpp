/*
** notes_path.cpp — the containment check in front of every file access below a notes directory.
**
** A relative name is first judged as text (no component beginning with "." but "." itself, so
** neither ".." nor a hidden file; no absolute or drive-prefixed name; bounded length), then joined to the root,
** resolved textually and compared with the resolved root, and finally opened from a descriptor of
** the root, one component at a time without following links: a file swapped for a link after any
** look at it cannot lead the open outside. Readers take the open file from here, never a path to
** open again; the path is returned for display and for callers that only ask.
**
** Paths stay UTF-8 throughout. The fixed path buffers hold PATH_CAP bytes (terminator included),
** so the joined and resolved path limits count bytes; names are copied byte for byte, so names
** outside ASCII resolve to their files. Both "/" and "\" separate components of a relative name;
** "\" becomes "/" before resolution. The root is a native path and is used as written.
*/
#include "notes/notes_path.h"

#include <stdio.h>
#include <string.h>

#include "base/wk_bytes.h"
#include "platform/platform.h"

namespace {

/* Capacity of each path buffer, terminator included. */
constexpr size_t PATH_CAP = 520;
/* Longest relative name considered at all. */
constexpr size_t REL_MAX = 4096;
/* Scratch buffer of the wrappers, large enough for any accepted path. */
constexpr size_t WRAPPER_PATH_SIZE = 8192;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* The checks that need no file-system call: a relative, bounded name with no component that
** begins with "." other than "." itself — so no "..", and no hidden file or folder (".git",
** ".obsidian", ".env": what a notes folder keeps beside its notes is never served). */
bool rel_text_acceptable(const char *rel) {
    if (rel[0] == '\0' || is_separator(rel[0])) return false;
    if (is_ascii_letter(rel[0]) && rel[1] == ':') return false;
    if (strnlen(rel, REL_MAX + 1) > REL_MAX) return false;
    const char *comp = rel;
    for (const char *p = rel;; ++p) {
        if (*p == '\0' || is_separator(*p)) {
            if (comp[0] == '.' && p - comp != 1) return false;
            if (*p == '\0') return true;
            comp = p + 1;
        }
    }
}

/* Copies root into buf and drops one trailing separator. */
bool copy_root(const char *root, char *buf) {
    size_t len = strlen(root);
    if (len + 1 > PATH_CAP) return false;
    memcpy(buf, root, len + 1);
    if (buf[len - 1] == PLAT_SEP) buf[len - 1] = '\0';
    return true;
}

/* Builds root + "/" + rel with every "\" of rel turned into "/". */
bool join_root_and_rel(const char *root, const char *rel, char *joined) {
    size_t root_len = strlen(root);
    size_t rel_len = strlen(rel);
    if ((root_len + 1) + rel_len + 1 > PATH_CAP) return false;
    memcpy(joined, root, root_len);
    joined[root_len] = PLAT_SEP;
    char *dst = joined + root_len + 1;
    for (size_t i = 0; i < rel_len; ++i) dst[i] = rel[i] == '\\' ? PLAT_SEP : rel[i];
    dst[rel_len] = '\0';
    return true;
}

/* Textual full path of path into buf (PATH_CAP bytes); false unless 1 to PATH_CAP - 1 bytes. */
bool resolve(const char *path, char *buf) {
    size_t n = plat_full_path(path, buf, PATH_CAP);
    return n >= 1 && n <= PATH_CAP - 1;
}

/* The candidate lies inside the resolved root (whose length is root_len): same leading text,
** ignoring ASCII letter case, followed by the end or a separator — so "notes_evil" is not inside
** "notes". */
bool inside_root(const char *candidate, const char *root, size_t root_len) {
    if (strlen(candidate) < root_len || !wk_ascii_equal_nocase(candidate, root, root_len))
        return false;
    return candidate[root_len] == '\0' || candidate[root_len] == PLAT_SEP;
}

/* Judges rel and opens it: the descriptor, with the resolved path in out; -1 at the first failed
** rule. The file is opened from a descriptor of the root, component by component without
** following links (plat_open_beneath), so that what was judged is what is read. */
int open_contained(const char *root, const char *rel, char *out, size_t out_size) {
    if (!root || !*root || !out || out_size == 0 || !rel) return -1;
    if (!rel_text_acceptable(rel)) return -1;

    char root_buf[PATH_CAP];
    char joined[PATH_CAP];
    char candidate[PATH_CAP];
    char resolved_root[PATH_CAP];

    if (!copy_root(root, root_buf)) return -1;
    if (!join_root_and_rel(root_buf, rel, joined)) return -1;
    if (!resolve(joined, candidate)) return -1;
    if (!resolve(root_buf, resolved_root)) return -1;
    size_t root_len = strlen(resolved_root);
    if (resolved_root[root_len - 1] == PLAT_SEP) resolved_root[--root_len] = '\0';

    if (!inside_root(candidate, resolved_root, root_len)) return -1;
    if (candidate[root_len] != PLAT_SEP) return -1; /* the root itself */
    size_t len = strlen(candidate);
    if (len + 1 > out_size) return -1;
    const int fd = plat_open_beneath(resolved_root, candidate + root_len + 1);
    if (fd < 0) return -1;
    memcpy(out, candidate, len + 1);
    return fd;
}

} // namespace

/* All buffers are on the stack; out is written only on success. */
extern "C" int notes_contain_path(const char *root, const char *rel, char *out, size_t out_size) {
    const int fd = open_contained(root, rel, out, out_size);
    if (fd < 0) return -1;
    plat_descriptor_close(fd);
    return 0;
}

extern "C" FILE *notes_open_contained(const char *root, const char *rel) {
    char path[WRAPPER_PATH_SIZE];
    return plat_stream_from_descriptor(open_contained(root, rel, path, sizeof path));
}

extern "C" plat_file *notes_open_contained_file(const char *root, const char *rel) {
    char path[WRAPPER_PATH_SIZE];
    return plat_file_from_descriptor(open_contained(root, rel, path, sizeof path));
}

extern "C" int notes_is_safe_entry(const char *root, const char *name) {
    char path[WRAPPER_PATH_SIZE];
    return notes_contain_path(root, name, path, sizeof path) == 0 ? 1 : 0;
}
