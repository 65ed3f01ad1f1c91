/*
** notes_folder.h — the notes of a folder as sorted records, and the words of each note kept in a
** cache file outside the folder, for the listing and the full-text search of the notes library.
** Internal to the notes unit (C++); the notes pages of the app use notes_query_words to mark
** what search matched.
**
** Only regular files directly in the folder whose names are notes are offered; links, folders
** and anything else never are. The word cache lives in the user's private cache folder
** (platform.h), one file per notes folder, and is trusted for a note only while the note's size
** and modification time are those it recorded; any other note is read again.
*/
#ifndef WIKI_NOTES_FOLDER_H
#define WIKI_NOTES_FOLDER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct note_entry {
    std::string name;      /* file name in the folder */
    std::string stem;      /* the name without its last extension: the note's title */
    std::string key;       /* the stem in lower case (ASCII): what the order compares first */
    uint64_t size = 0;     /* set when stamps were asked for */
    int64_t mtime_ns = 0;
};

/* Every note of root, sorted by title (ASCII case ignored, then byte order). with_stamps asks
** each note's size and time (one attribute query per note); without, the listing's own entry
** types decide where it gives them. False when root cannot be listed. */
bool notes_scan(const char *root, bool with_stamps, std::vector<note_entry> *out);

/* For each note of notes (scanned with stamps), whether every word of words (lower-case, ASCII)
** occurs in its text, inside one of its words. Uses and refreshes the cache file of root. */
std::vector<bool> notes_text_matches(const char *root, const std::vector<note_entry> &notes,
                                     const std::vector<std::string> &words);

/* The query cut into lower-cased words at white space and punctuation; empty for none. */
std::vector<std::string> notes_query_words(std::string_view query);

/* A piece of the note's plain text around the first occurrence of any of words, with "..."
** where it is cut, at most size - 1 bytes and never cutting a UTF-8 character; "" when the note
** cannot be read. */
std::string notes_snippet(const char *root, const note_entry &note,
                          const std::vector<std::string> &words, size_t size);

#endif /* WIKI_NOTES_FOLDER_H */
