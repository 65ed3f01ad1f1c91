/*
** note_links.cpp — judging and rewriting the targets of links and images in notes (see
** note_links.h): scheme allowlist, note and file routes, percent-encoding of the address.
*/
#include "notes/note_links.h"

#include <cstdint>

#include "base/wk_bytes.h"
#include "notes/markdown.h" /* is_markdown_file */

namespace {

constexpr std::string_view kAllowedSchemes[] = {"http", "https", "mailto"};

struct named_reference {
    std::string_view name;
    std::string_view text;
};
/* The references a note may use for the characters HTML reserves; others stay literal. */
constexpr named_reference kNamedReferences[] = {
    {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
};
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(uint32_t cp, std::string *out) {
    if (cp == 0 || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out->append(kReplacementCharacter);
    } else if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

/* "#106" or "#x6A" (without "&" and ";") to its code point; false when it is not numeric. */
bool numeric_reference(std::string_view body, uint32_t *cp) {
    if (body.size() < 2 || body[0] != '#') return false;
    bool hex = body[1] == 'x' || body[1] == 'X';
    size_t i = hex ? 2 : 1;
    if (i >= body.size()) return false;
    uint64_t value = 0;
    for (; i < body.size(); i++) {
        char c = wk_ascii_lower(body[i]);
        int digit;
        if (is_digit(c))
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (value > kMaxCodePoint) value = kMaxCodePoint + 1; /* stays out of range, no overflow */
    }
    *cp = static_cast<uint32_t>(value);
    return true;
}

/* The scheme of target ("" when there is none), lower-cased. */
std::string scheme_of(std::string_view target) {
    if (target.empty() || !is_alpha(target[0])) return "";
    size_t i = 1;
    while (i < target.size() &&
           (is_alpha(target[i]) || is_digit(target[i]) || target[i] == '+' || target[i] == '-' ||
            target[i] == '.'))
        i++;
    if (i >= target.size() || target[i] != ':') return "";
    std::string scheme;
    for (size_t k = 0; k < i; k++) scheme.push_back(wk_ascii_lower(target[k]));
    return scheme;
}

/* What browsers drop before reading a URL: leading blanks and controls, tabs and line ends
** anywhere. Judging the cleaned form keeps "java\tscript:" from passing as relative. */
std::string cleaned(std::string_view target) {
    size_t start = 0;
    while (start < target.size() && static_cast<unsigned char>(target[start]) <= 0x20) start++;
    std::string s;
    for (size_t i = start; i < target.size(); i++)
        if (target[i] != '\t' && target[i] != '\n' && target[i] != '\r') s.push_back(target[i]);
    return s;
}

bool kept_in_url(unsigned char c) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c))) return true;
    static constexpr std::string_view kKept = "-._~:/?#[]@!$&'()*+,;=%";
    return kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_encoded(std::string_view s, std::string *out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (kept_in_url(c)) {
            out->push_back(ch);
        } else {
            out->push_back('%');
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 0xF]);
        }
    }
}

bool has_parent_step(std::string_view path) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(pos, end - pos) == "..") return true;
        pos = end + 1;
    }
    return false;
}

/* A note's address: its name without the extension; a name without any extension is taken for
** a note too ("other"), as people link between pages of a wiki. */
bool names_a_note(std::string_view path, std::string_view *stem) {
    size_t slash = path.rfind('/');
    std::string_view last = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    if (last.empty()) return false;
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) {
        *stem = path;
        return true;
    }
    if (!is_markdown_file(std::string(last).c_str())) return false;
    *stem = path.substr(0, path.size() - (last.size() - dot));
    return true;
}

/* A target without scheme: relative to the folder of notes. */
void relative_address(std::string_view target, note_link_kind kind, const notes_link_targets &to,
                      std::string *out) {
    size_t cut = target.find_first_of("?#");
    std::string_view path = target.substr(0, cut == std::string_view::npos ? target.size() : cut);
    std::string_view rest = target.substr(path.size());
    while (path.substr(0, 2) == "./") path.remove_prefix(2);

    if (path.empty() || has_parent_step(path) || path.find('\\') != std::string_view::npos) {
        append_encoded(target, out); /* a bare "#part", or a name the routes would refuse anyway */
        return;
    }
    std::string_view stem;
    if (kind == note_link_kind::link && names_a_note(path, &stem)) {
        out->append(to.page ? to.page : "");
        append_encoded(to.folder ? to.folder : "", out);
        append_encoded(stem, out);
    } else {
        out->append(to.file ? to.file : "");
        append_encoded(to.folder ? to.folder : "", out);
        append_encoded(path, out);
    }
    append_encoded(rest, out);
}

} // namespace

void note_link_decode_reference(std::string_view reference, std::string *out) {
    if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';') {
        out->append(reference);
        return;
    }
    std::string_view body = reference.substr(1, reference.size() - 2);
    uint32_t cp = 0;
    if (numeric_reference(body, &cp)) {
        append_utf8(cp, out);
        return;
    }
    for (const named_reference &r : kNamedReferences)
        if (body == r.name) {
            out->append(r.text);
            return;
        }
    out->append(reference);
}

bool note_link_address(std::string_view target, note_link_kind kind,
                       const notes_link_targets &to, std::string *out) {
    std::string clean = cleaned(target);
    std::string scheme = scheme_of(clean);
    out->clear();
    if (!scheme.empty()) {
        for (std::string_view allowed : kAllowedSchemes)
            if (scheme == allowed) {
                append_encoded(clean, out);
                return true;
            }
        return false;
    }
    if (kind == note_link_kind::external || clean.empty() || clean[0] == '#' || clean[0] == '/') {
        append_encoded(clean, out);
        return true;
    }
    relative_address(clean, kind, to, out);
    return true;
}
