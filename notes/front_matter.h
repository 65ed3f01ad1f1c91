/*
** front_matter.h — the YAML properties at the very top of a note ("---" lines around them), read
** with libyaml: the title, the aliases, the tags and the other properties as text. Internal to
** the notes unit. Not for rendering: the renderer is handed the body that follows them.
*/
#ifndef WIKI_FRONT_MATTER_H
#define WIKI_FRONT_MATTER_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct front_matter {
    bool present = false;  /* the note starts with a closed front matter block */
    bool valid = false;    /* ... and it parsed as YAML (a mapping, or empty) */
    size_t body_offset = 0; /* where the note's body starts (0 without front matter) */
    std::string title;
    std::vector<std::string> aliases;
    std::vector<std::string> tags;  /* without a leading "#" */
    /* Every other property in the order written: name and value as text (a list joined with
    ** ", "; a nested mapping left out). */
    std::vector<std::pair<std::string, std::string>> properties;
};

/* Reads the front matter of note into *out. A note without one gives present false and offset 0;
** one whose YAML does not parse gives present true, valid false, and the offset past it, so that
** the note shows without it. Never throws but std::bad_alloc. */
void front_matter_parse(std::string_view note, front_matter *out);

#endif /* WIKI_FRONT_MATTER_H */
