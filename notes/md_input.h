/*
** md_input.h — running the md4c parser over a note so that no byte outside the note is ever
** read, by the parser or by the callbacks it feeds. Internal to the notes unit.
**
** md4c 0.4.8 may look one byte past the end of its input, and may then hand a text callback a
** piece that runs past the end too (found by fuzzing). The note is therefore parsed from a copy
** followed by NUL bytes, and every piece of text that starts inside the note is cut at its end.
*/
#ifndef WIKI_MD_INPUT_H
#define WIKI_MD_INPUT_H

#include <md4c.h>

#include <string_view>

/* md_parse over a padded copy of note in the notes' dialect (CommonMark with the GitHub
** extensions; parser's flags are not used) with parser's callbacks and userdata, each text piece
** cut at the end of the note. The result of md_parse, or -1 when the note is longer than md4c takes
** (4 GiB) or the parser library cannot be loaded (programs built to load it on demand). Throws
** std::bad_alloc when the copy cannot be made. */
int md_parse_note(std::string_view note, const MD_PARSER &parser, void *userdata);

/* The same with extra md4c flags added to the notes' dialect (a vault's wiki links and math). */
int md_parse_note_with(std::string_view note, const MD_PARSER &parser, void *userdata, unsigned extra_flags);

#endif /* WIKI_MD_INPUT_H */
