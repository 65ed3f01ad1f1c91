/*
** fuzz_markdown.cpp — fuzz target: the input is the text of one note, rendered with
** markdown_to_html, and again as a note of a small vault (wiki links, embeds, front matter,
** callouts, raw HTML through the allowlist) with its facts read as the vault's index reads them.
**
** Besides memory safety it checks that the rendered HTML holds no element or attribute the
** renderer does not write itself, whatever the note: every "<" opens one of the renderer's tags
** with only that tag's attributes, every attribute value is quoted and holds no markup, every
** link or image address has no scheme but http, https or mailto, and no "<", ">" or stray "&"
** appears in text.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "notes/html_allowlist.h"
#include "notes/markdown.h"
#include "notes/vault_index.h"
#include "notes/vault_render.h"

namespace {

struct allowed_tag {
    std::string_view name;
    std::string_view attributes[3];
    bool has_end;
};

/* Every tag the renderer writes, with the attributes it may give it. */
constexpr allowed_tag kTags[] = {
    {"p", {}, true},      {"ul", {}, true},      {"ol", {"start"}, true},
    {"li", {"class"}, true}, {"blockquote", {}, true}, {"hr", {}, false},
    {"h1", {}, true},     {"h2", {}, true},      {"h3", {}, true},
    {"h4", {}, true},     {"h5", {}, true},      {"h6", {}, true},
    {"pre", {"class"}, true}, {"code", {}, true}, {"table", {}, true},
    {"thead", {}, true},  {"tbody", {}, true},   {"tr", {}, true},
    {"th", {"align"}, true}, {"td", {"align"}, true}, {"em", {}, true},
    {"strong", {}, true}, {"del", {}, true},     {"a", {"href", "title", "id"}, true},
    {"img", {"src", "title", "alt"}, false},
    {"input", {"type", "disabled", "checked"}, false},
    {"br", {}, false},    {"kbd", {}, true},     {"sup", {}, true},
    {"sub", {}, true},    {"b", {}, true},       {"i", {}, true},
    {"s", {}, true},
};
constexpr std::string_view kAllowedSchemes[] = {"http", "https", "mailto"};

FUZZ_NO_COVERAGE const allowed_tag *find_tag(std::string_view name) {
    for (const allowed_tag &t : kTags)
        if (t.name == name) return &t;
    return nullptr;
}

FUZZ_NO_COVERAGE bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

FUZZ_NO_COVERAGE bool scheme_allowed(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && ((value[i] >= 'a' && value[i] <= 'z') ||
                                (value[i] >= 'A' && value[i] <= 'Z')))
        i++;
    if (i == 0 || i >= value.size() || value[i] != ':') return true; /* no scheme */
    std::string scheme;
    for (size_t k = 0; k < i; k++) scheme += static_cast<char>(value[k] | 0x20);
    for (std::string_view s : kAllowedSchemes)
        if (scheme == s) return true;
    return false;
}

/* "&amp;", "&#39;", "&copy;", "&#x1F;": a character reference, not a bare ampersand. */
FUZZ_NO_COVERAGE bool reference_at(std::string_view s, size_t i) {
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') j++;
    size_t start = j;
    while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') ||
                            (s[j] >= '0' && s[j] <= '9')))
        j++;
    return j > start && j < s.size() && s[j] == ';';
}

/* Checks the tag that starts at html[i] ("<"); returns the index after its ">", or 0 when the
** tag is not one the renderer writes. */
FUZZ_NO_COVERAGE size_t check_tag(std::string_view html, size_t i) {
    size_t j = i + 1;
    bool closing = j < html.size() && html[j] == '/';
    if (closing) j++;
    size_t name_start = j;
    while (j < html.size() && is_name_char(html[j])) j++;
    const allowed_tag *tag = find_tag(html.substr(name_start, j - name_start));
    if (!tag || (closing && !tag->has_end)) return 0;
    if (closing) return (j < html.size() && html[j] == '>') ? j + 1 : 0;
    while (j < html.size() && html[j] == ' ') {
        j++;
        size_t attr_start = j;
        while (j < html.size() && is_name_char(html[j])) j++;
        std::string_view attr = html.substr(attr_start, j - attr_start);
        bool known = false;
        for (std::string_view a : tag->attributes) known = known || (!a.empty() && a == attr);
        if (!known) return 0;
        if (j < html.size() && html[j] == '=') {
            if (j + 1 >= html.size() || html[j + 1] != '"') return 0;
            size_t end = html.find('"', j + 2);
            if (end == std::string_view::npos) return 0;
            std::string_view value = html.substr(j + 2, end - j - 2);
            if (value.find_first_of("<>") != std::string_view::npos) return 0;
            if ((attr == "href" || attr == "src") && !scheme_allowed(value)) return 0;
            j = end + 1;
        }
    }
    return (j < html.size() && html[j] == '>') ? j + 1 : 0;
}

/* Index of the first byte that breaks the rule, or html.size() when the whole text keeps it; each
** tag is judged by check (check_tag, or check_vault_tag for a vault's note). */
FUZZ_NO_COVERAGE size_t first_foreign_markup(std::string_view html,
                                             size_t (*check)(std::string_view, size_t)) {
    size_t i = 0;
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            size_t next = check(html, i);
            if (next == 0) return i;
            i = next;
        } else if (c == '>' || (c == '&' && !reference_at(html, i))) {
            return i;
        } else {
            i++;
        }
    }
    return html.size();
}

/* ---- A vault's note ------------------------------------------------------------------------ */

/* The page of a vault's note keeps to the allowlist: every tag and attribute one it keeps, every
** value quoted without markup, every address of an allowed scheme, no markup in text. */
FUZZ_NO_COVERAGE size_t check_vault_tag(std::string_view html, size_t i) {
    size_t j = i + 1;
    bool closing = j < html.size() && html[j] == '/';
    if (closing) j++;
    size_t name_start = j;
    while (j < html.size() && is_name_char(html[j])) j++;
    std::string_view tag = html.substr(name_start, j - name_start);
    if (!html_allowed_tag(tag)) return 0;
    if (closing) return (j < html.size() && html[j] == '>') ? j + 1 : 0;
    while (j < html.size() && html[j] == ' ') {
        j++;
        size_t attr_start = j;
        while (j < html.size() && (is_name_char(html[j]) || html[j] == '-')) j++;
        std::string_view attr = html.substr(attr_start, j - attr_start);
        if (!html_allowed_attribute(tag, attr) && attr != "disabled") return 0;
        if (j < html.size() && html[j] == '=') {
            if (j + 1 >= html.size() || html[j + 1] != '"') return 0;
            size_t end = html.find('"', j + 2);
            if (end == std::string_view::npos) return 0;
            std::string_view value = html.substr(j + 2, end - j - 2);
            if (value.find_first_of("<>") != std::string_view::npos) return 0;
            if ((attr == "href" || attr == "src") && !scheme_allowed(value)) return 0;
            j = end + 1;
        }
    }
    return (j < html.size() && html[j] == '>') ? j + 1 : 0;
}


/* A vault of a few notes (one the input is written into) and attachments, indexed once. */
struct VaultFixture {
    std::string root;
    vault_index index;
    uint32_t note = kVaultNone;
    VaultFixture() {
        root = fz::make_scratch_dir("fuzz-vault");
        fz::write_bytes(root + "/Fuzz.md", "");
        fz::write_bytes(root + "/Other.md", "---\naliases: [Alias]\n---\n# Head\n\nText ^blk\n\n![[Fuzz]]\n");
        if (system(("mkdir -p '" + root + "/Sub/Deeper'").c_str()) != 0) abort();
        fz::write_bytes(root + "/Sub/Other.md", "# Other in Sub\n[[Fuzz]] ![[Other#Head]]\n");
        fz::write_bytes(root + "/Sub/Deeper/pic.png", "\x89PNG");
        fz::write_bytes(root + "/Sub/a.pdf", "%PDF");
        if (!vault_index_build(root.c_str(), &index)) abort();
        note = vault_find_note(index, "Fuzz");
        if (note == kVaultNone) abort();
    }
};

FUZZ_NO_COVERAGE VaultFixture &vault_fixture() {
    static VaultFixture f;
    return f;
}

void check_vault_note(std::string_view text) {
    VaultFixture &v = vault_fixture();
    vault_note facts;
    vault_note_facts(text, "Fuzz", &facts);
    for (const vault_link &l : facts.links) {
        uint32_t to = vault_resolve(v.index, "", l.target);
        FUZZ_CHECK(to == kVaultNone || to < v.index.tree.files.size());
    }
    if (!fz::write_bytes(v.root + "/Fuzz.md", std::string(text))) return;
    vault_page page;
    if (!vault_render_page(v.index, v.note, vault_routes{}, &page)) return;
    size_t bad = first_foreign_markup(page.html, check_vault_tag);
    if (bad != page.html.size())
        fprintf(stderr, "foreign markup in a vault's note at %zu: %.60s\n", bad, page.html.c_str() + bad);
    FUZZ_CHECK(bad == page.html.size());
}

} // namespace

int fuzz_markdown(const uint8_t *data, size_t size) {
    char *html = markdown_to_html(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(html != nullptr);
    if (!html) return 0;
    std::string_view out(html);
    size_t bad = first_foreign_markup(out, check_tag);
    if (bad != out.size()) fprintf(stderr, "foreign markup at %zu: %.60s\n", bad, html + bad);
    FUZZ_CHECK(bad == out.size());
    free(html);
    check_vault_note(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
