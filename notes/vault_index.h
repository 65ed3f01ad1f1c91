/*
** vault_index.h — what the notes of a vault say about each other: every note's title, aliases,
** tags, headings and outgoing links (wiki links, embeds, relative Markdown links), the links
** resolved as the note apps resolve them, and from those the backlinks of every note and the
** notes of every tag. Internal to the notes unit; the renderer asks it through vault_render.h.
**
** Resolving a name: "Folder/Name" is a path from the vault's top (or from the linking note's
** folder, or the end of a longer path); a bare name is the note (or attachment) of that file name
** anywhere in the vault, letter case ignored: when several share it, the one in the linking
** note's folder, else the shortest path; a note's aliases answer for it last. ".md" may be
** written or left out.
*/
#ifndef WIKI_VAULT_INDEX_H
#define WIKI_VAULT_INDEX_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "notes/vault_tree.h"

enum class vault_link_kind : uint8_t { wiki, embed, markdown };

/* One link as written in a note, in the order of the text. */
struct vault_link {
    vault_link_kind kind;
    std::string target;  /* the link's target without fragment (decoded for Markdown links) */
    std::string context; /* the line of text around it, as plain as the scanner makes it */
};

/* What one note says, read from its text (vault_note_facts). */
struct vault_note {
    std::string title;                 /* front matter "title", else the file's stem */
    std::vector<std::string> aliases;
    std::vector<std::string> tags;     /* front matter and inline, lower case, without "#" */
    std::vector<std::string> headings; /* heading texts in order */
    std::vector<vault_link> links;
    std::string words;                 /* "\n" + each distinct lower-cased word + "\n" (search) */
};

/* A note that links to another, and the line around its first link there. */
struct vault_backlink {
    uint32_t from;  /* index into tree.files */
    std::string context;
};

/* An index read in place from its file (vault_map.h). */
struct vault_map;

/* The files a key names, in path order (into the index's own tables: valid while it lives). */
struct vault_ids {
    const uint32_t *ids = nullptr;
    size_t count = 0;
};

/* A backlink as vault_backlinks_of hands it out (the context lives in the index). */
struct vault_backlink_ref {
    uint32_t from;
    std::string_view context;
};

/* An index is either built in memory (vault_index_build, vault_index_open: the fields below are
** filled) or read in place from its file (vault_index_in_place: only root and map are set).
** The functions of this header, vault_query.h and vault_render.h read either; code outside the
** notes unit reads an index through them, never through its fields. */
struct vault_index {
    std::string root;
    std::shared_ptr<const vault_map> map; /* set when read in place; the fields below then empty */
    vault_tree tree;
    std::vector<vault_note> notes;  /* parallel to tree.files (empty records for attachments) */
    std::unordered_map<std::string, std::vector<uint32_t>> by_name;  /* lower stem or file name */
    std::unordered_map<std::string, uint32_t> by_path;  /* lower path, with and without ".md" */
    std::unordered_map<std::string, std::vector<uint32_t>> by_alias; /* lower alias */
    std::vector<std::vector<vault_backlink>> backlinks;  /* parallel to tree.files */
    std::map<std::string, std::vector<uint32_t>> tags;   /* lower tag -> notes, in path order */
};

/* Not a file of the vault. */
constexpr uint32_t kVaultNone = UINT32_MAX;

/* ---- Reading an index of either kind ------------------------------------------------------ */

/* The number of files (notes and attachments), and file i (i below that number; an empty
** record when a map is damaged there). */
size_t vault_file_count(const vault_index &vi);
vault_file_ref vault_file_at(const vault_index &vi, uint32_t i);

/* Note i's title, its aliases, its words ("\n" + each distinct lower-cased word + "\n"). */
std::string_view vault_title_of(const vault_index &vi, uint32_t i);
std::vector<std::string_view> vault_aliases_of(const vault_index &vi, uint32_t i);
bool vault_alias_at(const vault_index &vi, uint32_t i, size_t k, std::string_view *alias); /* false past the last */
std::string_view vault_words_of(const vault_index &vi, uint32_t i);

/* What a search compares of file i, read from its record once: the file, and for a note its
** title, words and aliases (as the functions above give them). */
struct vault_searched {
    vault_file_ref file;
    std::string_view title, words;
    std::vector<std::string_view> aliases; /* refilled by each call, its room reused */
};
void vault_searched_at(const vault_index &vi, uint32_t i, vault_searched *out);

/* The notes linking to note i, in path order, each with the line around its first link there. */
std::vector<vault_backlink_ref> vault_backlinks_of(const vault_index &vi, uint32_t i);

/* The folders below the vault ("A", "A/B"), sorted as vault_tree's. */
size_t vault_folder_count(const vault_index &vi);
std::string_view vault_folder_at(const vault_index &vi, uint32_t i);

/* The tables of keys (all lower-cased): file names and note stems, paths and note addresses,
** aliases, tags. */
enum class vault_key_table : uint8_t { names, paths, aliases, tags };

/* The files of exactly key in table t (none when absent). */
vault_ids vault_ids_of(const vault_index &vi, vault_key_table t, std::string_view key);

/* The tags of the vault in order of their bytes: the place of the first not below key, and the
** k-th tag with its notes (false past the last). */
size_t vault_tag_lower_bound(const vault_index &vi, std::string_view key);
bool vault_tag_at(const vault_index &vi, size_t k, std::string_view *tag, vault_ids *notes);

/* Changes whenever a file or folder of the index's tree changes: a path, a size, a time. */
uint64_t vault_index_fingerprint(const vault_index &vi);

/* Reads the facts of one note's text (front matter included) into *out; title falls back to
** stem. */
void vault_note_facts(std::string_view text, std::string_view stem, vault_note *out);

/* Lists the vault at root, reads every note (through notes_path.h) and resolves every link into
** *out. False when root cannot be listed. */
bool vault_index_build(const char *root, vault_index *out);

/* Reads the facts of the notes of vi->tree whose indexes are listed (vi->notes already sized to
** the tree), on two threads when there are many. */
void vault_read_notes(vault_index *vi, const std::vector<uint32_t> &which);

/* With vi->root, vi->tree and vi->notes filled: the name, path, alias and tag tables and the
** backlinks. */
void vault_index_finish(vault_index *vi);

/* The file a wiki link's target (no fragment) written in a note of folder from_folder leads to,
** or kVaultNone. An empty target is not resolved here (it means the linking note itself). */
uint32_t vault_resolve(const vault_index &vi, std::string_view from_folder, std::string_view target);

/* The file a relative Markdown link (already percent-decoded, no fragment) written in a note of
** from_folder leads to: from that folder ("../x.md" climbs, never above the vault), then from the
** vault's top, then as a bare name. kVaultNone when none. */
uint32_t vault_resolve_relative(const vault_index &vi, std::string_view from_folder,
                                std::string_view target);

/* rel ("../x/./y") taken from folder as a path of the vault, into *out; false when it climbs
** above the vault's top or names nothing. */
bool vault_join_path(std::string_view folder, std::string_view rel, std::string *out);

/* The note a page address names ("Folder/Name", as vault_note_address gives it, letter case
** ignored, "_" read as a space when nothing matches as written), else the note of that bare
** name or alias (flat folders keep their "/wiki/Title" addresses). kVaultNone when none. */
uint32_t vault_find_note(const vault_index &vi, std::string_view address);

/* Whether tag is a tag as written after "#" in text: letters, digits, "_", "-", "/" and any
** non-ASCII byte, not digits alone. */
bool vault_is_tag(std::string_view tag);

/* Whether line is a link reference definition ("[label]: target", up to three blanks in; not a
** footnote's "[^id]:"): its label and target (views into line). */
bool vault_reference_definition(std::string_view line, std::string_view *label, std::string_view *target);

/* The character of a code fence line ("```" or "~~~", three or more, up to three spaces before),
** or 0 when line opens or closes no fence. */
char vault_fence_of(std::string_view line);

/* Tells the lines of a note's body that the renderer shows as code from the others, read one
** line after another from the body's start: fenced code with its fences, and indented code (four
** columns in, after a blank line or a heading, outside a list, as CommonMark has it; a list's
** indented lines are its items' text). Links, tags, comments and embeds are read in text only. */
struct vault_code_lines {
    enum kind { text, code, fence };
    /* What line (with or without its line end) is. */
    kind next(std::string_view line);

private:
    char open_fence_ = 0;
    bool indented_ = false;   /* inside an indented code block */
    bool may_indent_ = true;  /* the line before ends a block: indented code may start */
    bool in_list_ = false;    /* a list began and no paragraph at the margin ended it */
};

/* The whole of the file rel below root, read through the folder's containment (what is checked
** is what is read); false when it is refused, unreadable or larger than 64 MiB. */
bool vault_read_note(const std::string &root, const std::string &rel, std::string *out);

#endif /* WIKI_VAULT_INDEX_H */
