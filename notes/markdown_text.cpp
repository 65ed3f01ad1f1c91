/*
** markdown_text.cpp — the plain text of a note (see markdown_text.h), on the md4c parser's
** callbacks like the HTML renderer. Not for HTML (markdown.cpp).
*/
#include "notes/markdown_text.h"

#include <md4c.h>

#include <cstdint>
#include <new>

#include "notes/md_input.h"
#include "notes/note_links.h"

namespace {

// Turns a note into one run of plain text by letting the parser feed its events to a collector.
// markdown_plain_text starts the parse, blocks and text pieces append to the collected string, and
// spans add nothing. The callbacks append through append_folded, which looks at the last character
// already written, so white space folds across events as well as within one.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

/* Appends s with white space runs folded into one space, none at the start of the text. */
void append_folded(std::string *out, std::string_view s) {
    for (char c : s) {
        if (is_space(c)) {
            if (!out->empty() && out->back() != ' ') out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
}

struct collector {
    std::string *out;
    bool failed = false;
};

// An exception must not unwind through the C parser, so a failed allocation becomes a flag and a
// nonzero return, which stops the parse.
template <typename F> int guarded(void *userdata, F &&step) {
    collector &c = *static_cast<collector *>(userdata);
    try {
        step(c);
        return 0;
    } catch (const std::bad_alloc &) {
        c.failed = true;
        return -1;
    }
}

// Serves both the start and the end of a block; the repeated spaces fold, so paragraphs "a" and
// "b" give "a b".
int on_block(MD_BLOCKTYPE, void *, void *userdata) {
    return guarded(userdata, [](collector &c) { append_folded(c.out, " "); });
}

int on_span(MD_SPANTYPE, void *, void *) { return 0; }

int on_text(MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size, void *userdata) {
    return guarded(userdata, [&](collector &c) {
        std::string_view s(data, size);
        switch (type) {
        case MD_TEXT_HTML: break;
        case MD_TEXT_NULLCHAR: append_folded(c.out, "\xEF\xBF\xBD"); break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR: append_folded(c.out, " "); break;
        // "&nbsp;" decodes to the bytes C2 A0, which is_space does not match, so it is kept
        // unfolded.
        case MD_TEXT_ENTITY: {
            std::string decoded;
            note_link_decode_reference(s, &decoded);
            append_folded(c.out, decoded);
            break;
        }
        default: append_folded(c.out, s);
        }
    });
}

} // namespace

bool markdown_plain_text(std::string_view note, std::string *out) {
    if (note.size() > UINT32_MAX) return false;
    const MD_PARSER parser{0, 0, on_block, on_block, on_span, on_span, on_text, nullptr, nullptr};
    try {
        // Collected apart from *out, since folding and the trailing trim would otherwise act on
        // text the caller already had there.
        std::string text;
        collector c{&text};
        if (md_parse_note(note, parser, &c) != 0 || c.failed) return false;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out->append(text);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
