/*
** notes_path.cpp — the containment check in front of every file access below a notes directory.
**
** A relative name is first judged as text (no "..", no absolute or drive-prefixed name, bounded
** length), then joined to the root, resolved textually, compared with the resolved root, and
** finally checked on disk component by component so that no link below the root is crossed.
** This file is not for reading files or listing directories; callers do that with the path it
** returns.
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

/* The checks that need no file-system call: a relative, bounded name without a ".." component.
** Components with more dots ("...", "..x") are ordinary names. */
bool rel_text_acceptable(const char *rel) {
    if (rel[0] == '\0' || is_separator(rel[0])) return false;
    if (is_ascii_letter(rel[0]) && rel[1] == ':') return false;
    if (strnlen(rel, REL_MAX + 1) > REL_MAX) return false;
    const char *comp = rel;
    for (const char *p = rel;; ++p) {
        if (*p == '\0' || is_separator(*p)) {
            if (p - comp == 2 && comp[0] == '.' && comp[1] == '.') return false;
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

/* Every directory on the way to the candidate exists, and none below the root is a link. The
** root itself and the directories above it may be links: a linked notes root works. */
bool directories_on_the_way_acceptable(const char *candidate, size_t root_len, char *scratch) {
    for (size_t i = 0; candidate[i] != '\0'; ++i) {
        if (candidate[i] != PLAT_SEP) continue;
        size_t len = i == 0 ? 1 : i; /* the part before the first separator is the top itself */
        memcpy(scratch, candidate, len);
        scratch[len] = '\0';
        int attr = plat_attributes(scratch);
        if (attr == PLAT_ATTR_MISSING) return false;
        if ((attr & PLAT_ATTR_LINK) && len > root_len) return false;
    }
    return true;
}

/* The candidate itself is an existing regular file, not a link to one. */
bool is_plain_file(const char *path) {
    int attr = plat_attributes(path);
    return attr != PLAT_ATTR_MISSING &&
           (attr & (PLAT_ATTR_DIRECTORY | PLAT_ATTR_LINK | PLAT_ATTR_SPECIAL)) == 0;
}

} // namespace

/* Refuses with -1 at the first failed rule; out is written only on success. All buffers are on
** the stack. */
extern "C" int notes_contain_path(const char *root, const char *rel, char *out, size_t out_size) {
    if (!root || !*root || !out || out_size == 0 || !rel) return -1;
    if (!rel_text_acceptable(rel)) return -1;

    char root_buf[PATH_CAP];
    char joined[PATH_CAP];
    char candidate[PATH_CAP];
    char resolved_root[PATH_CAP];
    char scratch[PATH_CAP];

    if (!copy_root(root, root_buf)) return -1;
    if (!join_root_and_rel(root_buf, rel, joined)) return -1;
    if (!resolve(joined, candidate)) return -1;
    if (!resolve(root_buf, resolved_root)) return -1;
    size_t root_len = strlen(resolved_root);
    if (resolved_root[root_len - 1] == PLAT_SEP) resolved_root[--root_len] = '\0';

    if (!inside_root(candidate, resolved_root, root_len)) return -1;
    if (!directories_on_the_way_acceptable(candidate, root_len, scratch)) return -1;
    if (!is_plain_file(candidate)) return -1;

    size_t len = strlen(candidate);
    if (len + 1 > out_size) return -1;
    memcpy(out, candidate, len + 1);
    return 0;
}

extern "C" FILE *notes_open_contained(const char *root, const char *rel) {
    char path[WRAPPER_PATH_SIZE];
    if (notes_contain_path(root, rel, path, sizeof path) != 0) return nullptr;
    return fopen(path, "rb");
}

extern "C" int notes_is_safe_entry(const char *root, const char *name) {
    char path[WRAPPER_PATH_SIZE];
    return notes_contain_path(root, name, path, sizeof path) == 0 ? 1 : 0;
}
