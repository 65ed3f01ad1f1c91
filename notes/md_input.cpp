/*
** md_input.cpp — md4c over a padded copy of a note, text pieces cut at its end (md_input.h).
*/
#include "notes/md_input.h"

#if WIKI_MD4C_ON_DEMAND
#include "platform/platform.h"
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

/* More than md4c's look-ahead past the end. */
constexpr size_t kPadding = 16;
/* What notes are written in: CommonMark with the GitHub tables, strikethrough, task lists and
** autolinks; raw HTML is recognised so that the renderer can judge it. */
constexpr unsigned kNotesDialect = MD_DIALECT_GITHUB;

struct bounded_call {
    const MD_PARSER *inner;
    void *userdata;
    const char *begin;
    const char *end;
};

int on_enter_block(MD_BLOCKTYPE type, void *detail, void *userdata) {
    auto *b = static_cast<bounded_call *>(userdata);
    return b->inner->enter_block(type, detail, b->userdata);
}
int on_leave_block(MD_BLOCKTYPE type, void *detail, void *userdata) {
    auto *b = static_cast<bounded_call *>(userdata);
    return b->inner->leave_block(type, detail, b->userdata);
}
int on_enter_span(MD_SPANTYPE type, void *detail, void *userdata) {
    auto *b = static_cast<bounded_call *>(userdata);
    return b->inner->enter_span(type, detail, b->userdata);
}
int on_leave_span(MD_SPANTYPE type, void *detail, void *userdata) {
    auto *b = static_cast<bounded_call *>(userdata);
    return b->inner->leave_span(type, detail, b->userdata);
}
/* Pieces that start outside the note are md4c's own texts (line breaks, "http://", ...). */
int on_text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *userdata) {
    auto *b = static_cast<bounded_call *>(userdata);
    if (text >= b->begin && text <= b->end && size > static_cast<size_t>(b->end - text))
        size = static_cast<MD_SIZE>(b->end - text);
    return b->inner->text(type, text, size, b->userdata);
}

using md_parse_fn = int (*)(const MD_CHAR *, MD_SIZE, const MD_PARSER *, void *);

#if WIKI_MD4C_ON_DEMAND
/* wiki.cgi is a static program: it loads libmd4c only when a request renders a note, so the
** archive routes start without the dynamic loader (bench/README.md, "Linking wiki.cgi"). It is
** taken from its file bound to the program's own C library, which spares a note page the
** dynamic loader and a second C library (bench/README.md, "A note page's fixed cost"); dlopen
** remains for a library that is not plain enough for that. */
constexpr char kMd4cLibrary[] = "libmd4c.so.0";
md_parse_fn load_parser() {
    if (void *entry = plat_plain_library_symbol(WIKI_MD4C_PATH, "md_parse"))
        return reinterpret_cast<md_parse_fn>(entry);
    return reinterpret_cast<md_parse_fn>(plat_library_symbol(kMd4cLibrary, "md_parse"));
}
md_parse_fn parser_entry() {
    static md_parse_fn entry = load_parser();
    return entry;
}
#else
md_parse_fn parser_entry() { return md_parse; }
#endif

} // namespace

int md_parse_note(std::string_view note, const MD_PARSER &parser, void *userdata) {
    return md_parse_note_with(note, parser, userdata, 0);
}

int md_parse_note_with(std::string_view note, const MD_PARSER &parser, void *userdata, unsigned extra_flags) {
    md_parse_fn parse = parser_entry();
    if (!parse || note.size() > UINT32_MAX) return -1;
    std::vector<char> copy(note.size() + kPadding, '\0');
    if (!note.empty()) std::copy(note.begin(), note.end(), copy.begin());
    bounded_call call{&parser, userdata, copy.data(), copy.data() + note.size()};
    MD_PARSER bounded = parser;
    bounded.flags = kNotesDialect | extra_flags;
    bounded.enter_block = on_enter_block;
    bounded.leave_block = on_leave_block;
    bounded.enter_span = on_enter_span;
    bounded.leave_span = on_leave_span;
    bounded.text = on_text;
    return parse(copy.data(), static_cast<MD_SIZE>(note.size()), &bounded, &call);
}
