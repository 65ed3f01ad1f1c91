/*
** notes_folder.h — the notes of a folder as sorted records, and the word index of a folder: the
** words and plain text of each note, kept in a cache file outside the folder, for the listing,
** the full-text search and the search snippets of the notes library. Internal to the notes unit
** (C++); the notes pages of the app use notes_query_words to mark what search matched.
**
** Only regular files directly in the folder whose names are notes are offered; links, folders
** and anything else never are. The cache file lives in the user's private cache folder
** (platform.h: $TMPDIR/pagewell-cache-UID, or /tmp/pagewell-cache-UID), one file per notes folder,
** and holds the plain text of its notes; WIKI_NOTES_CACHE=off turns it off (every search then
** reads the notes). Files of folders that are gone or long unwritten, and the oldest past a bound
** on the whole, are removed with the other cache files (notes_cache_prune.h). It is trusted for
** a note only while the note's size and modification time are those it recorded, and for the
** list of notes only while the folder's own modification time is (adding, removing or renaming
** a note changes it); a time too close to the moment it was recorded is never trusted, since a
** change within the same tick of the file system's clock would leave it unchanged.
*/
#ifndef WIKI_NOTES_FOLDER_H
#define WIKI_NOTES_FOLDER_H

#include <cstdint>
#include <deque>
#include <memory>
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

/* One note of a word index. The views point into the index that holds the note. */
struct indexed_note {
    std::string_view name;  /* file name in the folder */
    std::string_view words; /* "\n" + each distinct lower-cased word of its text + "\n" */
    std::string_view text;  /* its plain text (markdown_text.h); empty when it could not be read */
};

struct plat_file;
struct notes_cache_closer {
    void operator()(plat_file *f) const;
};

/* The word index of a folder: every note in title order, as notes_scan orders them. */
struct notes_index {
    std::vector<indexed_note> notes;
    /* What the views point into: the mapped cache file or a copy of it, and the notes read now. */
    std::unique_ptr<plat_file, notes_cache_closer> file;
    std::string bytes;
    std::deque<std::string> fresh;
    /* Or, when the index kept in memory answered, that index (notes_keep_index). */
    std::shared_ptr<const notes_index> kept;
};

/* Fills *out with the notes of root, their words and texts as they are now: from the cache file
** when the folder and every note still carry the times it recorded (one attribute query per
** note, no listing), else from a fresh listing, reading only the notes that changed, and then
** the cache file is written anew. False when root cannot be listed. */
bool notes_index_load(const char *root, notes_index *out);

/* Whether every word of words (lower-case, ASCII) occurs in the note, inside one of its words;
** false for no words. */
bool notes_index_matches(const indexed_note &note, const std::vector<std::string> &words);

/* The query cut into lower-cased words at white space and punctuation; empty for none. */
std::vector<std::string> notes_query_words(std::string_view query);

/* s with ASCII letters in lower case. */
std::string notes_lowered(std::string_view s);

/* Whether lowered (in lower case, as notes_lowered makes it) occurs in text, ASCII case ignored;
** true when lowered is empty. */
bool notes_contains_lowered(std::string_view text, std::string_view lowered);

/* A piece of text around the first occurrence of any of words, with "..." where it is cut, at
** most size - 1 bytes and never cutting a UTF-8 character; "" when size is too small. */
std::string notes_snippet(std::string_view text, const std::vector<std::string> &words, size_t size);

#endif /* WIKI_NOTES_FOLDER_H */
