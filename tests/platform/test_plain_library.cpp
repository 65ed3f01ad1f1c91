/* plat_plain_library_symbol: md4c loaded from its file without the dynamic loader parses exactly
** as the linked md4c does, and a file that is not such a plain library (damaged, another kind,
** calling a function outside the bound set, with a relocation the loader does not carry out) is
** refused, never half loaded. */
#include <gtest/gtest.h>

#include <elf.h>
#include <md4c.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

#if defined(__linux__) && defined(__x86_64__)

namespace {

using md_parse_fn = int (*)(const MD_CHAR *, MD_SIZE, const MD_PARSER *, void *);

/* Every event of a parse, as text: what the parser saw, in order. */
struct events {
    std::string log;
};
int enter_block(MD_BLOCKTYPE type, void *, void *u) { static_cast<events *>(u)->log += "<B" + std::to_string(type); return 0; }
int leave_block(MD_BLOCKTYPE type, void *, void *u) { static_cast<events *>(u)->log += ">B" + std::to_string(type); return 0; }
int enter_span(MD_SPANTYPE type, void *, void *u) { static_cast<events *>(u)->log += "<S" + std::to_string(type); return 0; }
int leave_span(MD_SPANTYPE type, void *, void *u) { static_cast<events *>(u)->log += ">S" + std::to_string(type); return 0; }
int text(MD_TEXTTYPE type, const MD_CHAR *t, MD_SIZE n, void *u) {
    static_cast<events *>(u)->log += "[" + std::to_string(type) + ":" + std::string(t, n) + "]";
    return 0;
}

std::string parsed(md_parse_fn parse, const std::string &markdown) {
    events e;
    const MD_PARSER parser{0, MD_DIALECT_GITHUB | MD_FLAG_WIKILINKS | MD_FLAG_LATEXMATHSPANS,
                           enter_block, leave_block, enter_span, leave_span, text, nullptr, nullptr};
    const int rc = parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &e);
    return std::to_string(rc) + e.log;
}

md_parse_fn loaded_parser() {
    return reinterpret_cast<md_parse_fn>(plat_plain_library_symbol(WIKI_MD4C_PATH, "md_parse"));
}

TEST(PlainLibrary, LoadedMd4cParsesAsTheLinkedOne) {
    md_parse_fn loaded = loaded_parser();
    ASSERT_NE(loaded, nullptr) << WIKI_MD4C_PATH;
    EXPECT_NE(reinterpret_cast<void *>(loaded), reinterpret_cast<void *>(&md_parse)); /* a copy of its own */
    /* Inputs that reach the parser's tables (entities, link references, sorted in qsort) and its
    ** allocations (a long document, deep nesting). */
    std::string long_note;
    for (int i = 0; i < 2000; ++i) long_note += "Line " + std::to_string(i) + " with *emphasis* and [[Link " + std::to_string(i % 7) + "]]\n";
    const std::vector<std::string> notes = {
        "",
        "# Heading {#id}\n\nA paragraph with **strong**, _em_, `code` and ~~gone~~.\n",
        "| a | b |\n|---|:-:|\n| 1 | 2 |\n",
        "- [ ] task\n- [x] done\n  1. nested\n",
        "> [!note] Title\n> callout body\n",
        "[[Note|shown]] and [[Folder/Name#Heading]] and $x^2$ and $$\\sum$$\n",
        "<div class=\"a\"><b>raw</b></div>\n\n<kbd>Ctrl</kbd> &amp; &copy; &#x41;\n",
        "[ref][1] and [other][2]\n\n[1]: http://a.example/ \"T\"\n[2]: <b c> 'U'\n",
        "```c\nint x;\n```\n\n    indented\n",
        std::string(300, '>') + " deep\n",
        long_note,
    };
    for (const std::string &note : notes) EXPECT_EQ(parsed(loaded, note), parsed(&md_parse, note)) << note;
}

TEST(PlainLibrary, AMissingSymbolOrPathIsNull) {
    EXPECT_EQ(plat_plain_library_symbol(WIKI_MD4C_PATH, "no_such_function"), nullptr);
    EXPECT_EQ(plat_plain_library_symbol(WIKI_MD4C_PATH, nullptr), nullptr);
    EXPECT_EQ(plat_plain_library_symbol(nullptr, "md_parse"), nullptr);
    EXPECT_EQ(plat_plain_library_symbol("libmd4c.so.0", "md_parse"), nullptr); /* not a path */
    EXPECT_EQ(plat_plain_library_symbol("/nonexistent/libmd4c.so.0", "md_parse"), nullptr);
}

/* The file offset of the dynamic table's entry of tag in a library image, or 0. */
uint64_t file_offset_of(const std::string &image, int64_t tag) {
    Elf64_Ehdr eh;
    memcpy(&eh, image.data(), sizeof eh);
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    memcpy(ph.data(), image.data() + eh.e_phoff, ph.size() * sizeof(Elf64_Phdr));
    auto to_file = [&](uint64_t vaddr) -> uint64_t {
        for (const Elf64_Phdr &p : ph)
            if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr < p.p_vaddr + p.p_filesz)
                return vaddr - p.p_vaddr + p.p_offset;
        return 0;
    };
    for (const Elf64_Phdr &p : ph) {
        if (p.p_type != PT_DYNAMIC) continue;
        for (uint64_t at = p.p_offset; at + sizeof(Elf64_Dyn) <= p.p_offset + p.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            memcpy(&d, image.data() + at, sizeof d);
            if (d.d_tag == tag) return to_file(d.d_un.d_ptr);
        }
    }
    return 0;
}

TEST(PlainLibrary, WhatIsNotAPlainLibraryIsRefused) {
    wt::TempDir dir;
    const std::string md4c = wt::read_file(WIKI_MD4C_PATH);
    ASSERT_GT(md4c.size(), 4096u);

    /* A function outside the bound set: the name of one it calls changed. */
    std::string other_call = md4c;
    const size_t qsort_at = other_call.find(std::string("qsort\0", 6));
    ASSERT_NE(qsort_at, std::string::npos);
    other_call[qsort_at + 4] = 'x';
    /* A relocation the loader does not carry out: the first one's type made a copy relocation. */
    std::string copy_relocation = md4c;
    const uint64_t rela = file_offset_of(md4c, DT_RELA);
    ASSERT_GT(rela, 0u);
    Elf64_Rela r;
    memcpy(&r, copy_relocation.data() + rela, sizeof r);
    r.r_info = ELF64_R_INFO(ELF64_R_SYM(r.r_info), R_X86_64_COPY);
    memcpy(&copy_relocation[rela], &r, sizeof r);
    /* Another library needed besides the C library. */
    std::string other_needed = md4c;
    const size_t libc_at = other_needed.find(std::string("libc.so.6\0", 10));
    ASSERT_NE(libc_at, std::string::npos);
    other_needed[libc_at + 3] = 'x';

    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"cut short", md4c.substr(0, 4096)},
        {"headers only", md4c.substr(0, 600)},
        {"not ELF", "#!/bin/sh\necho hello\n" + std::string(4096, ' ')},
        {"empty", ""},
        {"calls a function outside the set", other_call},
        {"has a copy relocation", copy_relocation},
        {"needs another library", other_needed},
    };
    for (const auto &c : cases) {
        const std::string path = dir.file("lib.so");
        wt::write_file(path, c.bytes);
        EXPECT_EQ(plat_plain_library_symbol(path.c_str(), "md_parse"), nullptr) << c.name;
    }
    /* The C library itself: thread-local storage, an interpreter, other relocations. */
    EXPECT_EQ(plat_plain_library_symbol("/lib/x86_64-linux-gnu/libc.so.6", "malloc"), nullptr);
    /* A folder is no library. */
    EXPECT_EQ(plat_plain_library_symbol(dir.path().c_str(), "md_parse"), nullptr);
    /* The unchanged copy loads. */
    const std::string path = dir.file("copy.so");
    wt::write_file(path, md4c);
    EXPECT_NE(plat_plain_library_symbol(path.c_str(), "md_parse"), nullptr);
}

} // namespace

#endif
