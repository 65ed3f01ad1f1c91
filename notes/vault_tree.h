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

struct vault_tree {
    std::vector<vault_file> files;    /* sorted by path, ASCII case ignored */
    std::vector<std::string> folders; /* every folder below the vault ("A", "A/B"), sorted */
    int64_t newest_folder_ns = 0;     /* the latest modification time of the vault's folders */
};

/* Folders deeper than this are not entered (a guard against pathological trees). */
constexpr int kVaultMaxDepth = 32;

/* Lists the vault at root into *out. False when root itself cannot be listed. */
bool vault_scan(const char *root, vault_tree *out);

/* The folder part of a file's path ("" at the top), its file name, and the name without its last
** extension (the note's title). */
std::string_view vault_folder_of(const vault_file &f);
std::string_view vault_name_of(const vault_file &f);
std::string_view vault_stem_of(const vault_file &f);

/* The address of a note under the note route: its path without the last extension. */
std::string_view vault_note_address(const vault_file &f);

/* Whether name is one the vault never shows (it starts with "."). */
bool vault_hidden_name(std::string_view name);

#endif /* WIKI_VAULT_TREE_H */
