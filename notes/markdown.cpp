/*
** markdown.cpp — the Markdown renderer of personal notes, and the rule that says which file
** names are notes.
**
** One pass, line by line, into one growing heap buffer: fenced code blocks, headings, bullet
** lists and paragraphs, with strong text, inline code and links inside paragraphs. Any byte
** sequence renders to something; only running out of memory fails. Not for: reading notes or
** listing directories (notes_library.cpp), nor full Markdown (no nesting, quotes, tables, images).
*/
#include "notes/markdown.h"

#include <cstdlib>
#include <cstring>

#include "web/wk_cgi.h"

namespace {

/* ---- File names ----------------------------------------------------------------------------- */

constexpr const char *kNoteExtensions[] = {".md", ".markdown", ".txt"};

/* Names this short cannot hold an extension and a character before it. */
constexpr size_t kShortestNoteName = 4;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_nocase(const char *name, size_t len, const char *ext) {
    size_t ext_len = strlen(ext);
    if (len <= ext_len) return false; /* at least one character must precede the extension */
    const char *tail = name + len - ext_len;
    for (size_t i = 0; i < ext_len; i++)
        if (ascii_lower(tail[i]) != ext[i]) return false;
    return true;
}

/* ---- Output buffer -------------------------------------------------------------------------- */

constexpr size_t kBaseCapacity = 4096;
constexpr size_t kCapacityPerInputByte = 4;
/* After a paragraph, the buffer doubles once when no more than this much room is left. */
constexpr size_t kParagraphSlack = 512;

/* The growing result. Invariant: len < cap, so the terminating NUL always fits. Once an
** allocation fails, failed is set, the buffer is gone and every later write does nothing. */
struct html_out {
    char *buf;
    size_t len;
    size_t cap;
    bool failed;
};

void out_fail(html_out &o) {
    free(o.buf);
    o.buf = nullptr;
    o.failed = true;
}

bool out_resize(html_out &o, size_t new_cap) {
    char *grown = static_cast<char *>(realloc(o.buf, new_cap));
    if (!grown) {
        out_fail(o);
        return false;
    }
    o.buf = grown;
    o.cap = new_cap;
    return true;
}

/* Makes room for extra more bytes (plus the NUL) by doubling, in one reallocation. */
bool out_reserve(html_out &o, size_t extra) {
    if (o.failed) return false;
    if (extra < o.cap - o.len) return true;
    size_t cap = o.cap;
    while (extra >= cap - o.len) {
        if (cap > SIZE_MAX / 2) {
            out_fail(o);
            return false;
        }
        cap *= 2;
    }
    return out_resize(o, cap);
}

void put(html_out &o, const char *bytes, size_t n) {
    if (n == 0 || !out_reserve(o, n)) return;
    memcpy(o.buf + o.len, bytes, n);
    o.len += n;
}

void put_byte(html_out &o, char c) { put(o, &c, 1); }

template <size_t N> void put_lit(html_out &o, const char (&text)[N]) { put(o, text, N - 1); }

/* "<hN>" or "</hN>" for a level of 1 to 6. */
void put_heading_tag(html_out &o, bool closing, int level) {
    if (closing)
        put_lit(o, "</");
    else
        put_byte(o, '<');
    const char tag[] = {'h', static_cast<char>('0' + level), '>'};
    put(o, tag, sizeof tag);
}

/* The 512-byte rule: keeps paragraphs from reallocating on every line near the end. */
void grow_after_paragraph(html_out &o) {
    if (o.failed || o.len + kParagraphSlack < o.cap) return;
    if (o.cap > SIZE_MAX / 2) {
        out_fail(o);
        return;
    }
    out_resize(o, o.cap * 2);
}

/* ---- Escaping by context -------------------------------------------------------------------- */

/* "<" and ">" always become entities; "&" only where escape_amp says so (paragraph text and code
** lines, not headings or list items). */
void put_escaped(html_out &o, const char *p, size_t n, bool escape_amp) {
    for (size_t i = 0; i < n; i++) {
        switch (p[i]) {
        case '&':
            if (escape_amp)
                put_lit(o, "&amp;");
            else
                put_byte(o, '&');
            break;
        case '<': put_lit(o, "&lt;"); break;
        case '>': put_lit(o, "&gt;"); break;
        default: put_byte(o, p[i]); break;
        }
    }
}

/* ---- Inline rules (paragraphs only) --------------------------------------------------------- */

constexpr char kBackquote = '`';

const char *find_byte(const char *from, const char *end, char c) {
    return static_cast<const char *>(memchr(from, c, static_cast<size_t>(end - from)));
}

/* The first occurrence of one closing marker at or after a position, within one line. Scans
** only move forward: a remembered answer still holds for any later start that does not pass it
** (and "none" holds for every later start), so a line full of unmatched openers such as "[[[["
** costs one scan instead of one per opener. Results are exactly those of a fresh search. */
struct marker_search {
    const char *marker;
    size_t marker_len;
    const char *end;
    const char *searched_from; /* null until the first search */
    const char *hit;

    const char *from(const char *start) {
        if (searched_from && start >= searched_from && (!hit || hit >= start)) return hit;
        searched_from = start;
        hit = start >= end ? nullptr
                           : static_cast<const char *>(wk_memmem(
                                 start, static_cast<size_t>(end - start), marker, marker_len));
        return hit;
    }
};

/* The closing markers of one paragraph line. */
struct line_markers {
    marker_search strong_close;
    marker_search backquote;
    marker_search bracket_close;
    marker_search paren_close;

    explicit line_markers(const char *end)
        : strong_close{"**", 2, end, nullptr, nullptr}, backquote{"`", 1, end, nullptr, nullptr},
          bracket_close{"]", 1, end, nullptr, nullptr}, paren_close{")", 1, end, nullptr, nullptr} {}
};

/* Each span renderer either writes its span and returns the position after it, or returns null
** and writes nothing, so the caller copies the opening byte literally. */

const char *render_strong(html_out &o, line_markers &m, const char *p, const char *end) {
    /* Needs an opening "**" and room for its closing pair; a single "*" is never emphasis. */
    if (end - p <= 3 || p[1] != '*') return nullptr;
    const char *inner = p + 2;
    const char *close = m.strong_close.from(inner);
    if (!close) return nullptr;
    put_lit(o, "<strong>");
    put(o, inner, static_cast<size_t>(close - inner));
    put_lit(o, "</strong>");
    return close + 2;
}

const char *render_code_span(html_out &o, line_markers &m, const char *p) {
    const char *close = m.backquote.from(p + 1);
    if (!close) return nullptr;
    put_lit(o, "<code>");
    put(o, p + 1, static_cast<size_t>(close - (p + 1)));
    put_lit(o, "</code>");
    return close + 1;
}

const char *render_link(html_out &o, line_markers &m, const char *p, const char *end) {
    const char *text_end = m.bracket_close.from(p + 1);
    if (!text_end || text_end + 1 >= end || text_end[1] != '(') return nullptr;
    const char *target = text_end + 2;
    const char *target_end = m.paren_close.from(target);
    if (!target_end) return nullptr;
    put_lit(o, "<a href=\"");
    put(o, target, static_cast<size_t>(target_end - target));
    put_lit(o, "\">");
    put(o, p + 1, static_cast<size_t>(text_end - (p + 1)));
    put_lit(o, "</a>");
    return target_end + 1;
}

void render_inline(html_out &o, const char *line, size_t len) {
    const char *p = line;
    const char *end = line + len;
    line_markers m(end);
    while (p < end && !o.failed) {
        const char *next = nullptr;
        switch (*p) {
        case '*': next = render_strong(o, m, p, end); break;
        case kBackquote: next = render_code_span(o, m, p); break;
        case '[': next = render_link(o, m, p, end); break;
        case '&': put_lit(o, "&amp;"); next = p + 1; break;
        case '<': put_lit(o, "&lt;"); next = p + 1; break;
        case '>': put_lit(o, "&gt;"); next = p + 1; break;
        default: break;
        }
        if (!next) {
            put_byte(o, *p);
            next = p + 1;
        }
        p = next;
    }
}

/* ---- Block rules ---------------------------------------------------------------------------- */

constexpr char kEmptyNote[] = "<p></p>";
constexpr char kCodeOpen[] = "<pre class=\"wiki-code\"><code>";
constexpr char kCodeClose[] = "</code></pre>";
constexpr int kMaxHeadingLevel = 6;

struct render_state {
    bool in_code;
    bool in_list;
};

void close_list(html_out &o, render_state &st) {
    if (!st.in_list) return;
    put_lit(o, "</ul>\n");
    st.in_list = false;
}

bool is_fence(const char *line, size_t len) {
    return len >= 3 && line[0] == kBackquote && line[1] == kBackquote && line[2] == kBackquote;
}

/* The heading level (1 to 6) when the line is a heading, else 0. */
int heading_level(const char *line, size_t len) {
    int n = 0;
    while (n < kMaxHeadingLevel && static_cast<size_t>(n) < len && line[n] == '#') n++;
    if (n == 0 || static_cast<size_t>(n) >= len || line[n] != ' ') return 0;
    return n;
}

bool is_bullet(const char *line, size_t len) {
    return len >= 2 && (line[0] == '-' || line[0] == '*') && line[1] == ' ';
}

void render_fence(html_out &o, render_state &st) {
    if (st.in_code) {
        put_lit(o, kCodeClose);
        st.in_code = false;
        return;
    }
    close_list(o, st);
    put_lit(o, kCodeOpen);
    st.in_code = true;
}

void render_heading(html_out &o, render_state &st, const char *line, size_t len, int level) {
    close_list(o, st);
    put_heading_tag(o, false, level);
    size_t skip = static_cast<size_t>(level) + 1; /* the signs and the one space */
    put_escaped(o, line + skip, len - skip, false);
    put_heading_tag(o, true, level);
    put_byte(o, '\n');
}

void render_bullet(html_out &o, render_state &st, const char *line, size_t len) {
    if (!st.in_list) {
        put_lit(o, "<ul>\n");
        st.in_list = true;
    }
    put_lit(o, "<li>");
    put_escaped(o, line + 2, len - 2, false);
    put_lit(o, "</li>\n");
}

void render_paragraph(html_out &o, render_state &st, const char *line, size_t len) {
    close_list(o, st);
    put_lit(o, "<p>");
    render_inline(o, line, len);
    put_lit(o, "</p>\n");
    grow_after_paragraph(o);
}

/* Classifies one line (without its line end) and writes its whole output. */
void render_line(html_out &o, render_state &st, const char *line, size_t len) {
    if (len == 0) {
        if (st.in_code)
            put_byte(o, '\n');
        else
            close_list(o, st);
        return;
    }
    if (is_fence(line, len)) {
        render_fence(o, st);
        return;
    }
    if (st.in_code) {
        put_escaped(o, line, len, true);
        put_byte(o, '\n');
        return;
    }
    int level = heading_level(line, len);
    if (level > 0)
        render_heading(o, st, line, len, level);
    else if (is_bullet(line, len))
        render_bullet(o, st, line, len);
    else
        render_paragraph(o, st, line, len);
}

char *copy_of(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

} // namespace

/* 1 for "x.md", "x.markdown", "x.txt" in any ASCII case; "." and ".." and bare extensions are
** not notes. */
int is_markdown_file(const char *name) {
    if (!name) return 0;
    size_t len = strlen(name);
    if (len < kShortestNoteName) return 0;
    for (const char *ext : kNoteExtensions)
        if (ends_with_nocase(name, len, ext)) return 1;
    return 0;
}

/* Renders length bytes of text to a new malloc'ed HTML string (caller frees); "<p></p>" for null
** text or length 0. Reads only the given bytes. Returns null only when memory runs out, with
** nothing leaked. */
char *markdown_to_html(const char *text, uint64_t length) {
    if (!text || length == 0) return copy_of(kEmptyNote);
    if (length > (SIZE_MAX - kBaseCapacity) / kCapacityPerInputByte) return nullptr;

    const size_t n = static_cast<size_t>(length);
    html_out o{nullptr, 0, 0, false};
    o.buf = static_cast<char *>(malloc(kCapacityPerInputByte * n + kBaseCapacity));
    if (!o.buf) return nullptr;
    o.cap = kCapacityPerInputByte * n + kBaseCapacity;

    render_state st{false, false};
    const char *end = text + n;
    for (const char *start = text; start < end && !o.failed;) {
        const char *lf = find_byte(start, end, '\n');
        const char *line_end = lf ? lf : end;
        size_t len = static_cast<size_t>(line_end - start);
        if (len > 0 && start[len - 1] == '\r') len--;
        render_line(o, st, start, len);
        /* A final line feed ends the last line; it does not start an empty one. */
        start = lf ? lf + 1 : end;
    }

    if (st.in_code) put_lit(o, kCodeClose);
    close_list(o, st); /* only a bullet on the last line leaves a list open */
    if (o.failed) return nullptr;
    o.buf[o.len] = '\0'; /* len < cap always holds */
    return o.buf;
}
