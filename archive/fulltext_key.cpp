/*
** fulltext_key.cpp — the exact-title key shared by the indexer and the search.
*/
#include "archive/fulltext_key.h"

#include <xapian.h>

#include "archive/fulltext_layout.h"

namespace {

/* Separators between the parts of a qualified name, longest first. */
constexpr std::string_view kScopeSeparators[] = {"::", "->", ".", "/", "#"};

/* name without its bracketed groups ("<...>", "(...)"), or false when a bracket is unbalanced.
** The arrow "->" is a separator, not a bracket: it is kept whole. */
bool without_brackets(std::string_view name, std::string *out) {
    int angle = 0;
    int round = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Tested before the brackets: otherwise the '>' of "a->b" would take angle below zero and
        // the whole name would be refused.
        if (c == '-' && i + 1 < name.size() && name[i + 1] == '>' && angle == 0 && round == 0) {
            out->append("->");
            ++i;
            continue;
        }
        if (c == '<' || c == '(') {
            ++(c == '<' ? angle : round);
            continue;
        }
        if (c == '>' || c == ')') {
            // Refused at once, since "a>b<c" would end with both counts back at zero and pass the
            // final test.
            if (--(c == '>' ? angle : round) < 0) return false;
            continue;
        }
        if (angle == 0 && round == 0) out->push_back(c);
    }
    return angle == 0 && round == 0;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

std::string fulltext_scoped_name_key(std::string_view name) {
    while (!name.empty() && is_ascii_space(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_ascii_space(name.back())) name.remove_suffix(1);
    std::string bare;
    if (!without_brackets(name, &bare)) return std::string();
    // Checked after the brackets are gone, so the space in "a::f(int, int)" does no harm, while
    // "see a.b" is two words and gets no key.
    for (Xapian::Utf8Iterator it(bare); it != Xapian::Utf8Iterator(); ++it)
        if (Xapian::Unicode::is_whitespace(*it)) return std::string();
    size_t cut = std::string::npos;
    size_t separator = 0;
    // Keeps the separator that ends furthest right, whatever its kind: in "a.b::c" the "." ends at
    // 2 and the "::" at 5, leaving "c".
    for (std::string_view sep : kScopeSeparators) {
        const size_t at = bare.rfind(sep);
        if (at != std::string::npos && (cut == std::string::npos || at + sep.size() > cut + separator)) {
            cut = at;
            separator = sep.size();
        }
    }
    // A cut at 0, as in ".profile", means nothing qualifies the last part.
    if (cut == std::string::npos || cut == 0) return std::string();
    const std::string last = bare.substr(cut + separator);
    if (last.empty() || (last[0] >= '0' && last[0] <= '9')) return std::string();
    return fulltext_scoped_query_key(last);
}

std::string fulltext_scoped_query_key(std::string_view query) {
    const std::string key = fulltext_title_key(query);
    if (key.empty()) return key;
    // Swaps one prefix for the other: "Vector" gives "XTvector", then "XQvector". The empty key
    // has returned already, as substr past its end would throw.
    return fulltext_layout::kScopedNamePrefix +
           key.substr(std::char_traits<char>::length(fulltext_layout::kTitleKeyPrefix));
}

std::string fulltext_title_key(std::string_view text) {
    std::string key;
    bool pending_space = false;
    Xapian::Utf8Iterator it(text.data(), text.size());
    for (; it != Xapian::Utf8Iterator(); ++it) {
        const unsigned ch = *it;
        if (Xapian::Unicode::is_whitespace(ch)) {
            // Only noted here and written before the next character, so leading and trailing white
            // space never reach the key.
            pending_space = !key.empty();
            continue;
        }
        std::string folded;
        Xapian::Unicode::append_utf8(folded, Xapian::Unicode::tolower(ch));
        // Measured after folding, which can change a character's byte length, and together with
        // its space: at 199 bytes, a space and one letter make 201, so neither is added.
        const size_t extra = folded.size() + (pending_space ? 1 : 0);
        if (key.size() + extra > fulltext_layout::kFulltextTitleKeyBytes) break;
        if (pending_space) key.push_back(' ');
        key += folded;
        pending_space = false;
    }
    return key.empty() ? std::string() : fulltext_layout::kTitleKeyPrefix + key;
}
