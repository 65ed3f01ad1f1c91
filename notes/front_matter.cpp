/*
** front_matter.cpp — the front matter block of a note, parsed with libyaml's document loader (see
** front_matter.h).
*/
#include "notes/front_matter.h"

#include <yaml.h>

#include <memory>

#include "base/wk_bytes.h"

namespace {

// An opening line must be this fence. The closing one may also be the three dots, which is YAML's
// own end-of-document marker.
constexpr std::string_view kFence = "---";
constexpr std::string_view kEndDots = "...";
constexpr std::string_view kListJoin = ", ";
/* A front matter block longer than this is read as body text: no note's properties need it. */
constexpr size_t kMaxFrontMatter = 1 << 20;

/* The line of text starting at pos (without its line end) and where the next line starts. */
std::string_view line_at(std::string_view text, size_t pos, size_t *next) {
    // In text without a further line feed, the last line runs to the end and *next becomes
    // text.size(), which ends the caller's loop. For "a\r\nb" at 0, end is 2, *next is 3 and the
    // line is "a".
    size_t end = text.find('\n', pos);
    *next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Blanks after the marker are tolerated, but not before it: "--- " is a fence, " ---" and "----"
// are not.
bool is_fence(std::string_view line, bool closing) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line == kFence || (closing && line == kEndDots);
}

// The document stays uninitialised until a load succeeds, so loaded must be set only then.
// Deleting it earlier would free indeterminate pointers.
struct document_owner {
    yaml_document_t doc;
    bool loaded = false;
    ~document_owner() {
        if (loaded) yaml_document_delete(&doc);
    }
};

struct parser_owner {
    yaml_parser_t parser;
    parser_owner() { yaml_parser_initialize(&parser); }
    ~parser_owner() { yaml_parser_delete(&parser); }
};

// Built from pointer and length because a quoted YAML scalar may contain NUL bytes.
std::string scalar_text(const yaml_node_t *n) {
    return std::string(reinterpret_cast<const char *>(n->data.scalar.value), n->data.scalar.length);
}

/* A scalar or the scalars of a sequence, each one item. */
std::vector<std::string> items_of(yaml_document_t *doc, yaml_node_t *n) {
    std::vector<std::string> items;
    if (!n) return items;
    if (n->type == YAML_SCALAR_NODE) {
        if (n->data.scalar.length > 0) items.push_back(scalar_text(n));
    } else if (n->type == YAML_SEQUENCE_NODE) {
        // A sequence stores node numbers rather than pointers, and top is one past the last. Lists
        // and mappings nested in it are skipped, as are empty scalars.
        for (yaml_node_item_t *i = n->data.sequence.items.start; i < n->data.sequence.items.top; i++) {
            yaml_node_t *item = yaml_document_get_node(doc, *i);
            if (item && item->type == YAML_SCALAR_NODE && item->data.scalar.length > 0)
                items.push_back(scalar_text(item));
        }
    }
    return items;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

/* One string may list several names, split at commas (aliases) or at commas and blanks (tags). */
std::vector<std::string> split_items(const std::vector<std::string> &items, bool at_blanks) {
    std::vector<std::string> out;
    for (const std::string &item : items) {
        size_t start = 0;
        // The loop goes one step past the last character so that the final piece is cut too. With
        // at_blanks, "a, #b c" gives "a", an empty piece that is dropped, "b" and "c".
        for (size_t i = 0; i <= item.size(); i++) {
            bool cut = i == item.size() || item[i] == ',' || (at_blanks && (item[i] == ' ' || item[i] == '\t'));
            if (!cut) continue;
            std::string piece = trimmed(std::string_view(item).substr(start, i - start));
            // Only one "#" goes, so "##x" becomes "#x". A lone "#" turns empty and is dropped by
            // the next check.
            if (at_blanks && !piece.empty() && piece[0] == '#') piece.erase(0, 1);
            if (!piece.empty()) out.push_back(piece);
            start = i + 1;
        }
    }
    return out;
}

std::string joined_items(const std::vector<std::string> &items) {
    std::string s;
    for (const std::string &item : items) {
        if (!s.empty()) s += kListJoin;
        s += item;
    }
    return s;
}

// Known names match in either case, while other properties keep the key's spelling. Repeated keys
// add to the aliases and tags, but a later non-empty title replaces the earlier one.
void take_property(yaml_document_t *doc, const std::string &key, yaml_node_t *value, front_matter *out) {
    std::string lowered = wk_ascii_lowered(key);
    std::vector<std::string> items = items_of(doc, value);
    if (lowered == "title") {
        if (!items.empty()) out->title = items.front();
    } else if (lowered == "aliases" || lowered == "alias") {
        for (std::string &a : split_items(items, false)) out->aliases.push_back(std::move(a));
    } else if (lowered == "tags" || lowered == "tag") {
        for (std::string &t : split_items(items, true)) out->tags.push_back(std::move(t));
    } else if (value && value->type != YAML_MAPPING_NODE) {
        // A property without a value is kept with empty text: "status:" gives the pair "status"
        // and "".
        out->properties.emplace_back(key, joined_items(items));
    }
}

// False means the YAML did not load or its root is not a mapping. In both cases *out is untouched,
// since properties are taken only after the whole document has loaded.
bool load_properties(std::string_view yaml, front_matter *out) {
    parser_owner p;
    // libyaml reads straight from this memory, so the note's text must outlive the parser.
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char *>(yaml.data()), yaml.size());
    document_owner d;
    if (!yaml_parser_load(&p.parser, &d.doc)) return false;
    d.loaded = true;
    yaml_node_t *root = yaml_document_get_root_node(&d.doc);
    if (!root) return true; /* an empty block */
    if (root->type != YAML_MAPPING_NODE) return false;
    for (yaml_node_pair_t *pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; pair++) {
        yaml_node_t *key = yaml_document_get_node(&d.doc, pair->key);
        // YAML allows a list or mapping as a key. Such a pair has no name to store and is skipped.
        if (!key || key->type != YAML_SCALAR_NODE) continue;
        take_property(&d.doc, scalar_text(key), yaml_document_get_node(&d.doc, pair->value), out);
    }
    return true;
}

} // namespace

void front_matter_parse(std::string_view note, front_matter *out) {
    *out = front_matter{};
    size_t mark = 0;
    if (note.size() >= 3 && static_cast<unsigned char>(note[0]) == 0xEF &&
        static_cast<unsigned char>(note[1]) == 0xBB && static_cast<unsigned char>(note[2]) == 0xBF)
        mark = 3; /* a byte-order mark before the fence */
    note.remove_prefix(mark);
    size_t next = 0;
    if (!is_fence(line_at(note, 0, &next), false)) return;
    size_t yaml_start = next;
    // The limit applies to where a line starts. Without a closing fence before it, present stays
    // false and the whole note, opening fence included, counts as body.
    for (size_t pos = next; pos < note.size() && pos < kMaxFrontMatter; pos = next) {
        std::string_view line = line_at(note, pos, &next);
        if (!is_fence(line, true)) continue;
        out->present = true;
        // Positions here count from after the byte-order mark, so its length is added back. For a
        // mark, "---\n", "t: 1\n" and "---\n", next is 13 and the offset 16, and the YAML handed
        // over is the 5 bytes from 4.
        out->body_offset = mark + next;
        if (!load_properties(note.substr(yaml_start, pos - yaml_start), out)) {
            front_matter bad;
            bad.present = true;
            bad.body_offset = out->body_offset;
            *out = std::move(bad);
            return;
        }
        out->valid = true;
        return;
    }
}
