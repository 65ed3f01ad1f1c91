/*
** vault_tree.h — every file of a notes vault, at any depth, as one sorted list: the notes (by
** their path without extension) and the other files (attachments: images, sound, video, PDF).
** Internal to the notes unit.
**
** Names that start with "." (an app's settings folder, ".git", hidden files) are skipped with
** everything below them; links (to files or folders) and special files are never listed. Paths
** are relative to the vault and use "/" whatever the platform. Not for reading files: every open
** goes through notes_path.h.
*/
#ifndef WIKI_VAULT_TREE_H
#define WIKI_VAULT_TREE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct vault_file {
    std::string path;    /* "Folder/Sub/Name.md", relative to the vault */
    size_t folder_len;   /* bytes of path before the file name, without the last "/" (0 at top) */
    bool is_note;        /* a Markdown note (is_markdown_file) */
    uint64_t size;
    int64_t mtime_ns;
};

/* A file's record without owning its path: what an index read in place hands out (the path
** lives in the index), and what a vault_file converts to. */
struct vault_file_ref {
    std::string_view path;
    size_t folder_len = 0;
    bool is_note = false;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    vault_file_ref() = default;
    vault_file_ref(const vault_file &f) /* NOLINT: converts, as a string_view does */
        : path(f.path), folder_len(f.folder_len), is_note(f.is_note), size(f.size), mtime_ns(f.mtime_ns) {}
};

struct vault_tree {
    std::vector<vault_file> files;    /* sorted by path, ASCII case ignored */
    std::vector<std::string> folders; /* every folder below the vault ("A", "A/B"), sorted */
    int64_t newest_folder_ns = 0;     /* the latest modification time of the vault's folders */
    /* Each folder's modification time (parallel to folders), and the vault's own folder's: an
    ** entry added, removed or renamed in a folder changes its time. */
    std::vector<int64_t> folder_mtime_ns;
    int64_t top_mtime_ns = 0;
    /* The moment the listing began (system clock, ns): a time too close to it is not trusted,
    ** since a second change within the same tick of the file system's clock would not show. */
    int64_t read_ns = 0;
};

/* Now on the clock of read_ns (system clock, ns), for comparing a moment with it. */
int64_t vault_clock_ns();

/* Folders deeper than this are not entered (a guard against pathological trees). */
constexpr int kVaultMaxDepth = 32;

/* Lists the vault at root into *out. False when root itself cannot be listed. */
bool vault_scan(const char *root, vault_tree *out);

/* Hands every file vault_scan would list to visit, in the order the folders are read (not
** sorted), keeping none of them: deciding something about a large tree costs no memory per
** file. Stops at the first file visit answers false for. False when root cannot be listed. */
bool vault_scan_each(const char *root, const std::function<bool(const vault_file &)> &visit);

/* The folder part of a file's path ("" at the top), its file name, and the name without its last
** extension (the note's title). */
std::string_view vault_folder_of(vault_file_ref f);
std::string_view vault_name_of(vault_file_ref f);
std::string_view vault_stem_of(vault_file_ref f);

/* The address of a note under the note route: its path without the last extension. */
std::string_view vault_note_address(vault_file_ref f);

/* The order of vault_tree's files and folders: paths compared with ASCII case ignored, then (when
** alike but for case) by their bytes. The paths that begin with a given prefix, case ignored,
** follow one another in it. */
bool vault_path_before(std::string_view a, std::string_view b);

/* Whether name is one the vault never shows (it starts with "."). */
bool vault_hidden_name(std::string_view name);

#endif /* WIKI_VAULT_TREE_H */
