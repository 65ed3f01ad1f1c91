/*
** vault_query.h — what the pages of a vault ask its index: a folder's subfolders and notes, the
** notes carrying a tag, search over names, aliases and text, the file an attachment address
** names, a note picked at random. Internal to the notes unit; the wording of the pages is the
** app's.
*/
#ifndef WIKI_VAULT_QUERY_H
#define WIKI_VAULT_QUERY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notes/vault_index.h"

struct vault_entry {
    std::string name;  /* a folder's last name, or a note's title */
    std::string path;  /* the folder's path, or the note's file path */
    bool folder;
    uint32_t file;     /* the note's index into tree.files (kVaultNone for a folder) */
};

/* The subfolders of folder ("" for the top; sorted by name) and then its notes (sorted by
** title), into *out. False when folder is not one of the vault's (it names no folder, or one
** hidden, linked or missing). */
bool vault_list_folder(const vault_index &vi, std::string_view folder, std::vector<vault_entry> *out);

/* The notes directly in folder ("" for the top), in path order. */
std::vector<uint32_t> vault_notes_in(const vault_index &vi, std::string_view folder);

/* Whether folder names a folder of the vault ("A/B", letter case as listed; "" is the top). */
bool vault_has_folder(const vault_index &vi, std::string_view folder);

/* The notes carrying tag (ASCII case ignored, without "#") or a tag nested below it ("a" takes
** "a/b"), in path order. */
std::vector<uint32_t> vault_tagged(const vault_index &vi, std::string_view tag);

/* Every distinct word of a vault's notes once, with the notes that hold it: what a program that
** searches one index many times builds once, so that a search looks each word of the query up
** among the vault's words instead of in every note's. */
struct vault_words {
    std::string all;                           /* "\n" + each distinct word + "\n", sorted */
    std::vector<uint32_t> starts;              /* where each word begins in all */
    std::vector<std::vector<uint32_t>> notes;  /* per word: the notes holding it, in path order */
};

/* The words of every note of vi into *out. */
void vault_words_build(const vault_index &vi, vault_words *out);

/* The notes matching query: first those whose title or file name contains it, then those whose
** aliases do ("-" and "_" counting as spaces in both: "daily-notes" holds "daily note"), then
** those whose text holds every word of it (inside its words); ASCII case ignored, each group in
** path order, no note twice. words, when not null, is vault_words_build's
** table of vi (the same hits, found faster); null reads every note's words. */
std::vector<uint32_t> vault_search(const vault_index &vi, std::string_view query,
                                   const vault_words *words = nullptr);

/* The file an attachment address names: its path in the vault, else a file of that name
** anywhere (as embeds find them). kVaultNone when none. */
uint32_t vault_find_file(const vault_index &vi, std::string_view address);

/* The n-th note of the vault, counting notes only, n taken modulo their number; kVaultNone when
** the vault holds none. */
uint32_t vault_nth_note(const vault_index &vi, uint64_t n);

/* The number of notes. */
size_t vault_note_count(const vault_index &vi);

#endif /* WIKI_VAULT_QUERY_H */
