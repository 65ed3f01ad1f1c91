/*
** wiki_link.h — the parts of a wiki link as note apps write it ("[[Folder/Name#Heading|shown]]",
** "![[pic.png|300x200]]") and the kind of file a link or embed leads to, by its extension.
** Internal to the notes unit; finding the file a link names is vault_index.h's.
*/
#ifndef WIKI_WIKI_LINK_H
#define WIKI_WIKI_LINK_H

#include <string_view>

struct wiki_link {
    std::string_view target;  /* "Folder/Name", "Name.md", "pic.png"; empty for "[[#Heading]]" */
    std::string_view heading; /* the text after "#" (not a block) */
    std::string_view block;   /* the id after "#^" */
    std::string_view label;   /* the text after "|", empty when none */
    unsigned width = 0;       /* an embed's "|300" or "|300x200" (0 when not given) */
    unsigned height = 0;
};

/* Splits the text between "[[" and "]]" into *out (views into inner, blanks around each part
** trimmed). A label of the form "300" or "300x200" also fills width and height. */
void wiki_link_parse(std::string_view inner, wiki_link *out);

enum class vault_file_kind { note, image, audio, video, pdf, other };

/* What a file is by the extension of its name (ASCII case ignored): a note for the note
** extensions and for a name without one, other for an extension none of the kinds knows. */
vault_file_kind vault_kind_of(std::string_view name);

/* The MIME type an attachment is served with, by its extension; "application/octet-stream" when
** the extension is not known. */
const char *vault_mime_of(std::string_view name);

#endif /* WIKI_WIKI_LINK_H */
