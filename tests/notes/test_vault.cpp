/*
** test_vault.cpp — a vault of notes (tests/data/vault): the tree at every depth, front matter,
** wiki link parts, the resolver, backlinks and tags, and the rendered pages with their links,
** embeds, callouts and allowlisted HTML.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "notes/front_matter.h"
#include "notes/vault_cache.h"
#include "notes/html_allowlist.h"
#include "notes/vault_index.h"
#include "notes/vault_query.h"
#include "notes/vault_render.h"
#include "notes/vault_tree.h"
#include "notes/wiki_link.h"
#include "tests/support/test_support.h"

namespace {

// Built as a std::string first because the macro's literal and the suffix are joined with +, which
// two plain literals would not allow. The tests that change files work on a VaultCopy of this
// folder, so the folder itself stays as it is on disk.
const std::string kVault = std::string(WIKI_SOURCE_DIR) + "/tests/data/vault";

// The fixture index is built on the first call and shared by the tests that only read it. It is
// handed out as a const reference, so one test cannot change what the next one sees; a test that
// needs edits builds or opens an index of its own.
const vault_index &fixture() {
    static vault_index vi;
    // A function-local static, so its initialiser runs once, after vi has been constructed. The
    // result is kept because the check below runs at each call: after a failed build, each test
    // that uses the fixture reports it, not just the first.
    static bool built = vault_index_build(kVault.c_str(), &vi);
    EXPECT_TRUE(built);
    return vi;
}

// A linear search for the exact path, letter case included, which keeps it independent of the
// resolver under test. The number returned also indexes vi.notes and vi.backlinks. An unknown path
// gives kVaultNone, so a caller that subscripts with the result directly must name a file that is
// in the tree.
uint32_t file_at(const vault_index &vi, const std::string &path) {
    for (uint32_t i = 0; i < vi.tree.files.size(); i++)
        if (vi.tree.files[i].path == path) return i;
    return kVaultNone;
}

// Turns "no file" into the text "(none)", so that tables can compare a miss and a hit in the same
// way and a failure prints a readable path instead of a number.
std::string path_of(const vault_index &vi, uint32_t i) {
    return i == kVaultNone ? "(none)" : vi.tree.files[i].path;
}

std::string rendered(const std::string &path) {
    const vault_index &vi = fixture();
    vault_page page;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a string. After a failure the caller still gets whatever
    // html the page holds.
    EXPECT_TRUE(vault_render_page(vi, file_at(vi, path), vault_routes{}, &page)) << path;
    return page.html;
}

/* ---- The tree ------------------------------------------------------------------------------ */

TEST(VaultTree, ListsEveryNoteAtAnyDepthAndSkipsHiddenNamesAndLinks) {
    // The rows cover both reasons for leaving a file out, a hidden name and a symbolic link, next
    // to a file that is listed without being a note.
    vault_tree t;
    ASSERT_TRUE(vault_scan(kVault.c_str(), &t));
    struct Case {
        const char *path;
        bool listed;
        bool note;
    } cases[] = {
        {"Home.md", true, true},
        {"Projects/Alpha.md", true, true},
        {"Archive/Old/Alpha.md", true, true},
        {"Café Notes/Crème brûlée.md", true, true},
        {"assets/pic.png", true, false},
        {".obsidian/Hidden.md", false, false},
        {".obsidian/app.json", false, false},
        {"Secret Link.md", false, false},        /* a link to a file outside */
        {"Linked Folder/secret.md", false, false}, /* through a link to a folder outside */
    };
    for (const Case &c : cases) {
        auto it = std::find_if(t.files.begin(), t.files.end(), [&](const vault_file &f) { return f.path == c.path; });
        EXPECT_EQ(it != t.files.end(), c.listed) << c.path;
        // The kind is compared just for files that were found, so the "note" column of a row that
        // is not listed has no effect.
        if (it != t.files.end()) {
            EXPECT_EQ(it->is_note, c.note) << c.path;
        }
    }
    // Folders are a list of their own, with paths relative to the vault and no trailing slash. A
    // skipped folder must be missing here as well as from the files, or it would still show up as
    // an empty folder.
    EXPECT_NE(std::find(t.folders.begin(), t.folders.end(), "Archive/Old"), t.folders.end());
    EXPECT_EQ(std::find(t.folders.begin(), t.folders.end(), "Linked Folder"), t.folders.end());
    EXPECT_EQ(std::find(t.folders.begin(), t.folders.end(), ".obsidian"), t.folders.end());
    // A root that does not exist is a failure, not an empty vault. The tree from the first scan is
    // reused here because nothing reads it afterwards.
    EXPECT_FALSE(vault_scan((kVault + "/missing").c_str(), &t));
}

TEST(VaultTree, EachFileHandedOverAsTheScanListsItAndTheWalkStopsWhenAsked) {
    vault_tree t;
    ASSERT_TRUE(vault_scan(kVault.c_str(), &t));
    std::vector<std::string> listed, seen;
    // Path and kind are joined into one string, so the comparison below catches a file that both
    // walks report but classify differently.
    for (const vault_file &f : t.files) listed.push_back(f.path + (f.is_note ? " note" : ""));
    ASSERT_TRUE(vault_scan_each(kVault.c_str(), [&](const vault_file &f) {
        seen.push_back(f.path + (f.is_note ? " note" : ""));
        return true;
    }));
    // Both lists are sorted because the test asks for the same set of files and leaves the order
    // of the walk open.
    std::sort(listed.begin(), listed.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, listed);
    // The walk below stops at its second file. With more than two files in the vault, that stop
    // really cuts the walk short and does not just coincide with its end.
    ASSERT_GT(listed.size(), 2u);
    size_t visits = 0;
    // The callback returns true to go on. The first visit gives 1 < 2 and continues, the second
    // gives 2 < 2 and stops. The scan still returns true, since a stop the caller asked for is not
    // an error; false is what the missing root below gives.
    EXPECT_TRUE(vault_scan_each(kVault.c_str(), [&](const vault_file &) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2u);
    EXPECT_FALSE(vault_scan_each((kVault + "/missing").c_str(), [](const vault_file &) { return true; }));
}

TEST(VaultTree, NamesOfAFile) {
    // The name has two dots to pin down that just the last extension comes off: the stem is
    // "Name.v2", not "Name". The address is the folder and the stem joined by a slash.
    vault_file f{"A/B/Name.v2.md", 3, true, 0, 0};
    EXPECT_EQ(vault_folder_of(f), "A/B");
    EXPECT_EQ(vault_name_of(f), "Name.v2.md");
    EXPECT_EQ(vault_stem_of(f), "Name.v2");
    EXPECT_EQ(vault_note_address(f), "A/B/Name.v2");
    // A file at the top of the vault has an empty folder, and its address must then start with the
    // name and not with a slash.
    vault_file top{"Top.md", 0, true, 0, 0};
    EXPECT_EQ(vault_folder_of(top), "");
    EXPECT_EQ(vault_note_address(top), "Top");
}

/* ---- Front matter -------------------------------------------------------------------------- */

TEST(FrontMatter, ReadsPropertiesAndFindsTheBody) {
    // "present" means that a block was opened on the first line and closed; "valid" means that its
    // content could also be read as properties. A closed but unreadable block gives true and
    // false, and the body still starts after it. A block never closed is no block, so the whole
    // note is body. "properties" counts what is left once title, aliases and tags are taken out,
    // hence 1 for the row with "status".
    struct Case {
        const char *note;
        bool present, valid;
        const char *body;
        const char *title;
        std::vector<std::string> aliases, tags;
        size_t properties;
    } cases[] = {
        {"# No front matter\n", false, false, "# No front matter\n", "", {}, {}, 0},
        {"---\ntitle: T\naliases: [A, B]\ntags: [x, '#y']\nstatus: ok\n---\nBody\n", true, true, "Body\n", "T",
         {"A", "B"}, {"x", "y"}, 1},
        {"---\naliases: One, Two\ntags: a b, c/d\n---\n", true, true, "", "", {"One", "Two"}, {"a", "b", "c/d"}, 0},
        {"---\r\ntitle: CRLF\r\n---\r\nBody", true, true, "Body", "CRLF", {}, {}, 0},
        {"\xEF\xBB\xBF---\ntitle: Marked\n---\nB", true, true, "B", "Marked", {}, {}, 0},
        {"---\ntitle: [unclosed\n---\nBody stays\n", true, false, "Body stays\n", "", {}, {}, 0},
        {"---\n- a list\n---\nBody\n", true, false, "Body\n", "", {}, {}, 0},
        {"---\ntitle: never closed\nBody\n", false, false, "---\ntitle: never closed\nBody\n", "", {}, {}, 0},
        {"text\n---\ntitle: late\n---\n", false, false, "text\n---\ntitle: late\n---\n", "", {}, {}, 0},
        {"---\n---\nEmpty block\n", true, true, "Empty block\n", "", {}, {}, 0},
    };
    for (const Case &c : cases) {
        // A fresh record for each row, so that a title or tag from the row before cannot make a
        // later one pass.
        front_matter fm;
        front_matter_parse(c.note, &fm);
        std::string note = c.note;
        EXPECT_EQ(fm.present, c.present) << note;
        EXPECT_EQ(fm.valid, c.valid) << note;
        // body_offset counts bytes of the original text, byte order mark and carriage returns
        // included. For the "Marked" row that is 3 for the mark, 4 for the opening line, 14 for
        // the title line and 4 for the closing line, so the body "B" starts at 25. An offset past
        // the end would make substr throw.
        EXPECT_EQ(note.substr(fm.body_offset), c.body) << note;
        EXPECT_EQ(fm.title, c.title) << note;
        EXPECT_EQ(fm.aliases, c.aliases) << note;
        EXPECT_EQ(fm.tags, c.tags) << note;
        EXPECT_EQ(fm.properties.size(), c.properties) << note;
    }
}

/* ---- Wiki link parts ----------------------------------------------------------------------- */

TEST(WikiLink, SplitsTargetFragmentLabelAndSize) {
    // The text is split at the first "|" and later bars stay in the label, as in "a|b". A "#"
    // starts a heading and "#^" a block, and the fields that do not apply stay empty. A label that
    // reads as a size is kept as the label too: "300x200" gives 300 and 200, "300" gives a width
    // and leaves the height 0, and "x200" gives neither because the width has to come first.
    struct Case {
        const char *inner, *target, *heading, *block, *label;
        unsigned w, h;
    } cases[] = {
        {"Name", "Name", "", "", "", 0, 0},
        {"Name|shown text", "Name", "", "", "shown text", 0, 0},
        {"Folder/Name#Heading", "Folder/Name", "Heading", "", "", 0, 0},
        {"Name#^block-id", "Name", "", "block-id", "", 0, 0},
        {"#Heading only", "", "Heading only", "", "", 0, 0},
        {"pic.png|300", "pic.png", "", "", "300", 300, 0},
        {"pic.png|300x200", "pic.png", "", "", "300x200", 300, 200},
        {"pic.png|x200", "pic.png", "", "", "x200", 0, 0},
        {" Name.md | a|b ", "Name.md", "", "", "a|b", 0, 0},
    };
    for (const Case &c : cases) {
        wiki_link w;
        wiki_link_parse(c.inner, &w);
        EXPECT_EQ(w.target, c.target) << c.inner;
        EXPECT_EQ(w.heading, c.heading) << c.inner;
        EXPECT_EQ(w.block, c.block) << c.inner;
        EXPECT_EQ(w.label, c.label) << c.inner;
        EXPECT_EQ(w.width, c.w) << c.inner;
        EXPECT_EQ(w.height, c.h) << c.inner;
    }
}

// A name without an extension counts as a note, which is how wiki links usually name one.
// Extensions are compared without regard to letter case, and an unknown one falls back to "other"
// here and to the generic byte stream type below.
TEST(WikiLink, KindsByExtension) {
    struct Case {
        const char *name;
        vault_file_kind kind;
    } cases[] = {{"Note", vault_file_kind::note},     {"Note.md", vault_file_kind::note},
                 {"a/b.PNG", vault_file_kind::image}, {"x.mp3", vault_file_kind::audio},
                 {"x.webm", vault_file_kind::video},  {"x.pdf", vault_file_kind::pdf},
                 {"x.zip", vault_file_kind::other}};
    for (const Case &c : cases) EXPECT_EQ(vault_kind_of(c.name), c.kind) << c.name;
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(vault_mime_of("a.JPG"), "image/jpeg");
    EXPECT_STREQ(vault_mime_of("a.bin"), "application/octet-stream");
}

/* ---- Resolving ----------------------------------------------------------------------------- */

TEST(VaultResolve, AsTheAppsResolve) {
    // "from" is the folder of the linking note, not the note's own path, and the empty string is
    // the top of the vault. It decides between equal names: "Alpha" from the top gives the note in
    // Projects, and from Archive/Old the one beside the linking note. Names that the scan skipped
    // resolve to nothing, even though files stand behind them on disk.
    const vault_index &vi = fixture();
    struct Case {
        const char *from, *target, *expected;
    } cases[] = {
        {"", "Alpha", "Projects/Alpha.md"},                 /* shortest path of two */
        {"Archive/Old", "Alpha", "Archive/Old/Alpha.md"},   /* the linking note's folder first */
        {"Projects", "alpha", "Projects/Alpha.md"},         /* letter case ignored */
        {"", "Alpha.md", "Projects/Alpha.md"},
        {"", "Projects/Plan", "Projects/Plan.md"},
        {"", "Projects/Plan.md", "Projects/Plan.md"},
        {"", "Old/Alpha", "Archive/Old/Alpha.md"},          /* the end of a longer path */
        {"", "Start", "Home.md"},                           /* an alias */
        {"", "front door", "Home.md"},
        {"", "Project Alpha", "Projects/Alpha.md"},
        {"", "pic.png", "assets/pic.png"},                  /* attachments by file name */
        {"", "Café Notes/Crème brûlée", "Café Notes/Crème brûlée.md"},
        {"", "Not Yet Written", nullptr},
        {"", "Hidden", nullptr},
        {"", "Secret Link", nullptr},
        {"", "../vault-outside/secret", nullptr},
    };
    // A null "expected" becomes "(none)", the text path_of gives for kVaultNone, so found and not
    // found go through one comparison.
    for (const Case &c : cases)
        EXPECT_EQ(path_of(vi, vault_resolve(vi, c.from, c.target)), c.expected ? c.expected : "(none)")
            << c.from << " -> " << c.target;
}

TEST(VaultResolve, RelativeMarkdownTargetsAndPageAddresses) {
    // Two other ways to name a file. A Markdown target is walked as a path from the linking
    // folder: "../Home.md" from Projects lands on Home.md, while one more ".." leaves the vault
    // and finds nothing. A page address has no ".md", accepts "_" for a space, any letter case and
    // an alias, and leads to notes alone, so attachments, folders and the empty address find
    // nothing.
    const vault_index &vi = fixture();
    struct Case {
        const char *from, *target, *expected;
    } relative[] = {
        {"Projects", "../Home.md", "Home.md"},
        {"Projects", "Alpha.md", "Projects/Alpha.md"},
        {"Projects", "../assets/pic.png", "assets/pic.png"},
        {"", "Projects/Plan.md", "Projects/Plan.md"},
        {"Projects", "../../Home.md", nullptr}, /* never above the vault */
    };
    for (const Case &c : relative)
        EXPECT_EQ(path_of(vi, vault_resolve_relative(vi, c.from, c.target)), c.expected ? c.expected : "(none)")
            << c.target;
    struct Address {
        const char *address, *expected;
    } addresses[] = {
        {"Projects/Alpha", "Projects/Alpha.md"}, {"projects/alpha", "Projects/Alpha.md"},
        {"Archive/Old/Alpha", "Archive/Old/Alpha.md"}, {"Home", "Home.md"},
        {"Café_Notes/Crème_brûlée", "Café Notes/Crème brûlée.md"}, {"Start", "Home.md"},
        {"assets/pic", nullptr}, {"assets/pic.png", nullptr}, {"Projects", nullptr},
        {"Secret Link", nullptr}, {".obsidian/Hidden", nullptr}, {"", nullptr},
    };
    for (const Address &a : addresses)
        EXPECT_EQ(path_of(vi, vault_find_note(vi, a.address)), a.expected ? a.expected : "(none)") << a.address;
}

TEST(VaultIndex, TheLineAroundALinkNeverCutsABracket) {
    // The line is far longer than the context kept around a link, so the text has to be cut on
    // both sides. The filler stands right before the first link and inside the text of the third,
    // which puts the cuts close to brackets.
    std::string filler(200, 'x');
    vault_note facts;
    // vault_note_facts works on text and a note name alone, so the tests that call it need neither
    // files nor an index.
    vault_note_facts(filler + " [[First|one]] then [[Second]] and [" + filler + "](Third.md) end", "n", &facts);
    ASSERT_EQ(facts.links.size(), 3u);
    // A cut through "[[First|one]]" would leave half a pair behind, so none of the three contexts
    // may hold an opening, a closing or a Markdown joint.
    for (const vault_link &l : facts.links) {
        EXPECT_EQ(l.context.find("[["), std::string::npos) << l.context;
        EXPECT_EQ(l.context.find("]]"), std::string::npos) << l.context;
        EXPECT_EQ(l.context.find("]("), std::string::npos) << l.context;
    }
    // The middle link shows that its neighbours are kept as their text: the first as its label
    // "one", the second as its target.
    EXPECT_NE(facts.links[1].context.find("one then Second and"), std::string::npos) << facts.links[1].context;
}

/* A backlink shows the sentence as a reader sees it: no Markdown marks, links as their text. */
TEST(VaultIndex, TheLineAroundALinkReadsAsText) {
    // Marks are dropped when they are paired and act as marks. The stars in "2 * 3 * 4", the
    // underscores in "snake_case_name" and the lone "**" before "unpaired" therefore stay. Quote,
    // list and task marks at the start go, a block id at the end goes, the bars between table
    // cells become a middle dot, and code keeps its characters while losing its backticks.
    struct Case {
        const char *line;
        const char *context; /* of the line's first link */
    } cases[] = {
        {"1. **Bold** see [[Target]] here", "Bold see Target here"},
        {"- [ ] a *task* for [[Target|the target]]", "a task for the target"},
        {"> [!note] Quoted: [[Target#Part]] and `code *x*`", "Quoted: Target > Part and code *x*"},
        {"> > * nested __strong__ and _em_ [[Target]]", "nested strong and em Target"},
        {"10) ==marked== ~~struck~~ [[Target]] ^block-1", "marked struck Target"},
        {"See [the **docs**](Target.md) and [ref][r] <b>tag</b> %%hidden%%[^1].", "See the docs and ref tag ."},
        {"snake_case_name and 2 * 3 * 4 with [[Target]]", "snake_case_name and 2 * 3 * 4 with Target"},
        {"an ![[Target]] embed, an ![pic](p.png) and \\*not em\\* <https://x.org/>", "an Target embed, an pic and *not em* https://x.org/"},
        {"**unpaired [[Target]]", "**unpaired Target"},
        {"[[Target]] **first** then `` a ` b ``", "Target first then a ` b"},
        {"| Graph view   | [[Target]]   |", "Graph view \u00B7 Target"},
        {"| `[[x]]` \\| y | **[[Target|T]]** |", "[[x]] | y \u00B7 T"}, /* code, an escaped bar */
        /* The line after a link's text broke: "[...the text" ended the line before. */
        {"above](Target.md#part) is not the only source", "above is not the only source"},
        {"via `require()`](Target.md). And [[Target]]", "via require(). And Target"},
        /* A "<" never closed: the reading goes on, it never returns to a place it has read. */
        {"[a](b) and [c](<d and [[Target]]", "a and [c](<d and Target"},
        {"[[Target]] (x) then ](<y", "Target (x) then ](<y"},
    };
    for (const Case &c : cases) {
        vault_note facts;
        vault_note_facts(c.line, "n", &facts);
        // An assertion, since the next line reads links[0] and would run past the end of an empty
        // list.
        ASSERT_FALSE(facts.links.empty()) << c.line;
        EXPECT_EQ(facts.links[0].context, c.context) << c.line;
    }
    /* A long line is cut around the link as read, never inside a mark it dropped. */
    std::string filler(150, 'w');
    vault_note facts;
    // The "1." stands in the middle of the line, where it is plain text and no list mark, so it
    // has to survive in the context.
    vault_note_facts("**" + filler + "** 1. [[Target]] __" + filler + "__", "n", &facts);
    ASSERT_EQ(facts.links.size(), 1u);
    // The limit counts bytes of the text as read, without the dropped "**" and "__". Before the
    // link, " 1. " takes 4 bytes and leaves 116 of the 150 letters; after it, one space leaves
    // 119. The dots mark each side where something was cut.
    EXPECT_EQ(facts.links[0].context, "..." + std::string(116, 'w') + " 1. Target " + std::string(119, 'w') + "..."); /* 120 bytes each side */
    // Start from an empty record again, so that the count below covers this text alone.
    facts = {};
    vault_note_facts(filler + filler + " ![a picture](pic.png) and [[Target]]", "n", &facts);
    // The picture is a link as well, and it comes first, so links[0] is cut around "a picture".
    ASSERT_EQ(facts.links.size(), 2u);
    // One space and 119 letters make the 120 bytes before the picture. The text after it is
    // shorter than the limit, so it runs to the end of the line and gets no dots.
    EXPECT_EQ(facts.links[0].context, "..." + std::string(119, 'w') + " a picture and Target");
}

TEST(VaultIndex, BacklinksTagsAndTitles) {
    const vault_index &vi = fixture();
    // Maps the backlinks of a file to the paths of the notes they come from. It subscripts with
    // file_at directly, so the path must be one of the fixture's.
    auto backlinks_of = [&](const char *path) {
        std::vector<std::string> from;
        for (const vault_backlink &b : vi.backlinks[file_at(vi, path)]) from.push_back(path_of(vi, b.from));
        return from;
    };
    // The expected lists are in path order and name a linking note once. Projects/Plan.md links to
    // Home.md several times, as its rendered page shows, and still appears here a single time.
    EXPECT_EQ(backlinks_of("Home.md"),
              (std::vector<std::string>{"Archive/Old/Alpha.md", "Café Notes/Crème brûlée.md", "Projects/Alpha.md",
                                        "Projects/Plan.md"}));
    EXPECT_EQ(backlinks_of("Archive/Old/Alpha.md"), (std::vector<std::string>{"Projects/Plan.md"}));
    EXPECT_EQ(backlinks_of("Archive/Cycle A.md"), (std::vector<std::string>{"Archive/Cycle B.md"}));
    EXPECT_TRUE(backlinks_of("Archive/Self.md").empty()); /* its own embed is no backlink */
    /* The line around the link, for the backlinks panel. */
    const std::vector<vault_backlink> &to_plan = vi.backlinks[file_at(vi, "Projects/Plan.md")];
    // Guards the reads of to_plan[0] below.
    ASSERT_FALSE(to_plan.empty());
    EXPECT_NE(to_plan[0].context.find("Also Projects/Plan.md, Café Notes/Crème brûlée and Tasks below."), std::string::npos)
        << to_plan[0].context; /* links read as their text */
    EXPECT_EQ(to_plan[0].context.find("[["), std::string::npos) << to_plan[0].context;

    // Uses find because the index is const and an unknown tag must give an empty list. The values
    // are file numbers, the same ones that path_of takes.
    auto tagged = [&](const char *tag) {
        std::vector<std::string> notes;
        auto it = vi.tags.find(tag);
        if (it != vi.tags.end())
            for (uint32_t i : it->second) notes.push_back(path_of(vi, i));
        return notes;
    };
    EXPECT_EQ(tagged("index"), (std::vector<std::string>{"Home.md"}));
    EXPECT_EQ(tagged("inline-tag"), (std::vector<std::string>{"Home.md"}));
    // A nested tag is stored under its full name. Finding it by its parent "project" is the work
    // of vault_tagged, which the query tests cover.
    EXPECT_EQ(tagged("project/alpha"), (std::vector<std::string>{"Home.md"}));
    EXPECT_EQ(tagged("work"), (std::vector<std::string>{"Projects/Alpha.md"}));
    EXPECT_TRUE(tagged("not-a-tag").empty()); /* in code */
    EXPECT_TRUE(tagged("nope").empty());      /* in a fence */
    EXPECT_EQ(vi.notes[file_at(vi, "Home.md")].title, "Welcome home");
    EXPECT_EQ(vi.notes[file_at(vi, "Projects/Plan.md")].title, "Plan");
}

/* Indented code is code, as the page shows it: its "#define" is no tag and its "[[x]]" no link,
** while a list's indented lines are its items' text. */
TEST(VaultIndex, IndentedCodeHoldsNoTagsOrLinks) {
    // Four spaces or a tab make code where no paragraph or list item is open: after a blank line,
    // right after a heading, after a closed fence, and after a list that a plain paragraph has
    // ended. Under an open paragraph the same indent just continues it, and under a list item it
    // belongs to the item, so tags and links count there.
    struct Case {
        const char *note;
        std::vector<std::string> tags, links;
    } cases[] = {
        {"Changes:\n\n    3.0.5\n        Fix #define ARM, see [[Code]]\n\nText #real and [[Text]]\n",
         {"real"}, {"Text"}},
        {"# Heading\n    #code [[Code]]\n", {}, {}},
        {"\tTabbed #code\n", {}, {}},
        {"A paragraph\n    goes on #lazy [[Lazy]]\n", {"lazy"}, {"Lazy"}},
        {"- item\n\n    more of it #listed [[Listed]]\n", {"listed"}, {"Listed"}},
        {"1. item\n\nOut of the list.\n\n    #code\n", {}, {}},
        {"```\n    #fenced\n```\n    #code\n", {}, {}},
    };
    for (const Case &c : cases) {
        vault_note facts;
        vault_note_facts(c.note, "n", &facts);
        // Whole lists are compared and not single entries, so an extra tag or link picked up from
        // code fails the row as surely as a missing one.
        std::vector<std::string> links;
        for (const vault_link &l : facts.links) links.push_back(l.target);
        EXPECT_EQ(facts.tags, c.tags) << c.note;
        EXPECT_EQ(links, c.links) << c.note;
    }
}

/* Reference-style links ("[text][label]" with "[label]: Note.md" at the end, as the Node.js
** reference writes every link) link as inline ones do, with the line of their first use. */
TEST(VaultIndex, ReferenceLinksAreLinks) {
    // The text mixes the forms a definition can take: with and without a title, quoted both ways,
    // with a CRLF ending, indented, pointing outside the vault, and unused. Several of them follow
    // one another without a blank line, so each has to end at its own line.
    vault_note facts;
    vault_note_facts("See [the guide][g] and [`Other`][] here.\nAlso [Other] again.\n\n"
                     "[g]: Guide%20Book.md#part\n[`Other`]: Other.md\n[Other]: Other.md\n"
                     "[web]: https://example.org/\n[unused]: Unused.md \"Title\"\n"
                     "    [code]: Code.md\n[crlf]: Crlf.md\r\nUses [crlf] too.\n"
                     "[wiki]: sub/wiki.md 'Wiki'\nThe [[wiki]] link, defined for other readers.\n",
                     "n", &facts);
    std::vector<std::string> got;
    for (const vault_link &l : facts.links)
        got.push_back((l.kind == vault_link_kind::markdown ? "md " : "wiki ") + l.target + " | " + l.context);
    // Wiki links come first, then one entry for each file that definitions name, in the order of
    // the definitions. "Guide%20Book.md#part" is decoded and loses its fragment. The two
    // definitions of Other.md give one entry with the line of the first use, and a definition
    // never used has its label as context. The web address and the indented definition give none.
    // "[[wiki]]" counts twice, as a wiki link and as a use of the label "wiki".
    EXPECT_EQ(got, (std::vector<std::string>{"wiki wiki | The wiki link, defined for other readers.",
                                             "md Guide Book.md | See the guide and Other here.",
                                             "md Other.md | See the guide and Other here.",
                                             "md Unused.md | unused", "md Crlf.md | Uses crlf too.",
                                             "md sub/wiki.md | The wiki link, defined for other readers."}));
}

/* ---- Rendered pages ------------------------------------------------------------------------ */

TEST(VaultRender, LinksEmbedsCalloutsAndMarks) {
    std::string html = rendered("Home.md");
    // Each entry is an exact piece of the output, so a change in attribute order or spacing in the
    // renderer fails here as well. The callout titled "Mystery" shows that a kind without a style
    // of its own is drawn as a note, and a link to a note that does not exist keeps its address
    // but gets the class is-unresolved.
    const char *present[] = {
        "<a class=\"internal-link\" href=\"/wiki/Projects/Alpha\">Alpha</a>",
        "href=\"/wiki/Projects/Alpha#risks--costs-2024\">the risks</a>",
        "href=\"/wiki/Projects/Alpha#%5Ekey-point\"",
        "<a class=\"internal-link is-unresolved\" href=\"/wiki/Not%20Yet%20Written\">Not Yet Written</a>",
        "href=\"/wiki/Caf%C3%A9%20Notes/Cr%C3%A8me%20br%C3%BBl%C3%A9e\"",
        "href=\"#tasks\"",
        "<a class=\"tag\" href=\"/search?q=%23inline-tag\">#inline-tag</a>",
        "<a class=\"tag\" href=\"/search?q=%23project/alpha\">#project/alpha</a>",
        "<div class=\"callout callout-warning\"><div class=\"callout-title\">Mind the gap</div>",
        "<strong>bold</strong> text and a <a class=\"internal-link\" href=\"/wiki/Projects/Plan\">Plan</a>",
        "<details class=\"callout callout-tip\"><summary class=\"callout-title\">Folded tip</summary>",
        "<div class=\"callout callout-note\"><div class=\"callout-title\">Mystery</div>",
        "<blockquote>\n<p>A plain quote stays a quote.</p>",
        "<img class=\"embed\" src=\"/I/assets/pic.png\" alt=\"pic.png\" width=\"300\">",
        "width=\"300\" height=\"200\">",
        "<audio class=\"embed\" controls src=\"/I/assets/sound.mp3\"></audio>",
        "<iframe class=\"embed embed-pdf\" src=\"/I/assets/doc.pdf\"></iframe>",
        "<div class=\"note-embed\">",
        "Costs are high.",
        "<mark>highlighted words</mark>",
        "<span class=\"math math-inline\">e^{i\\pi}+1=0</span>",
        "<span class=\"math math-display\">x^2</span>",
        "<input type=\"checkbox\" disabled checked>",
        "<code>#not-a-tag [[not a link]]</code>",
    };
    for (const char *p : present) EXPECT_NE(html.find(p), std::string::npos) << p << "\n" << html;
    // These are leftovers of the source that must not reach the page. "\x1A" is the mark that
    // vault_prepare_body puts in place of the "!" of an embed, so the renderer has to use up each
    // one. The wiki link entries name a target and not just "[[", because the inline code sample
    // on this page rightly keeps its brackets.
    const char *absent[] = {"[!", "hidden comment", "%%", "status: draft", "title: Welcome", "Next steps",
                            "![", "\x1A", "<p><div", "[[Alpha", "[[Not", "==", "href=\"/search?q=%23not-a-tag"};
    for (const char *a : absent) EXPECT_EQ(html.find(a), std::string::npos) << a << "\n" << html;
}

TEST(VaultRender, BlockIdsHeadingIdsAndRelativeLinks) {
    // An id has to match the links made to it from other pages. The block id keeps its caret here
    // and appears as "%5Ekey-point" in the links of Home.md, and the heading's anchor is the same
    // text as the fragment in the links of Home.md and Projects/Plan.md.
    std::string alpha = rendered("Projects/Alpha.md");
    EXPECT_NE(alpha.find("<p id=\"^key-point\">Costs are high. This paragraph is key.</p>"), std::string::npos) << alpha;
    EXPECT_NE(alpha.find("<a id=\"risks--costs-2024\"></a>"), std::string::npos) << alpha;
    std::string plan = rendered("Projects/Plan.md");
    // Links written as Markdown come out as page addresses under /wiki/, and pictures as file
    // addresses under /I/. Relative paths are resolved on the way, so no "../" is left for the
    // browser to work out.
    const char *present[] = {
        "href=\"/wiki/Projects/Alpha\">Alpha</a> wins",
        "<a href=\"/wiki/Home\">Home</a>",
        "<a href=\"/wiki/Projects/Alpha#risks--costs-2024\">risks</a>",
        "<img src=\"/I/assets/pic.png\"",
        "<a href=\"/wiki/Archive/Old/Alpha\">old</a>",
        "href=\"/wiki/Home\">Start</a>",
        "href=\"/wiki/Home\">the door</a>",
    };
    for (const char *p : present) EXPECT_NE(plan.find(p), std::string::npos) << p << "\n" << plan;
}

TEST(VaultRender, RawHtmlKeepsItsSafeSubset) {
    std::string plan = rendered("Projects/Plan.md");
    // HTML typed into a note passes through the allowlist but still belongs to the vault: the
    // picture's source is turned into a file address. A link with a refused target keeps its text
    // and loses just its href.
    const char *present[] = {
        "<p class=\"announcement\">Announcement with <a href=\"https://example.org\">a link</a> and <a>bad</a>.</p>",
        "<details><summary>More</summary>Inside <kbd>Ctrl</kbd> <img src=\"/I/assets/pic.png\" width=\"20\"></details>",
        "<strong><i>nested</i></strong>",
    };
    for (const char *p : present) EXPECT_NE(plan.find(p), std::string::npos) << p << "\n" << plan;
    // The two "&lt;" entries make sure that allowed tags are drawn as elements and not shown to
    // the reader as escaped text. "alert" checks that the content of a script goes together with
    // its tag.
    const char *absent[] = {"onclick", "onmouseover", "onerror", "javascript:", "<script", "alert", "&lt;a", "&lt;p"};
    for (const char *a : absent) EXPECT_EQ(plan.find(a), std::string::npos) << a << "\n" << plan;
}

TEST(VaultRender, EmbedCyclesEndAtOneLevel) {
    // An embed inside an embedded note is drawn as a link and not opened again, which is what ends
    // a cycle. The page of "Cycle A" must therefore hold a link to its own address, and a note
    // that embeds itself must have such a link too.
    struct Case {
        const char *note, *link;
    } cases[] = {
        {"Archive/Cycle A.md", "href=\"/wiki/Archive/Cycle%20A\""},
        {"Archive/Self.md", "note-embed-link\" href=\"/wiki/Archive/Self\""},
    };
    for (const Case &c : cases) {
        std::string html = rendered(c.note);
        EXPECT_NE(html.find(c.link), std::string::npos) << html;
        EXPECT_EQ(html.find("[["), std::string::npos) << html;
        size_t frames = 0;
        // Counts the frames by searching on from one character past the last hit. The closing
        // quote in the search text matters: it leaves out "note-embed-link", the class of the link
        // that replaces a deeper embed.
        for (size_t at = html.find("class=\"note-embed\""); at != std::string::npos;
             at = html.find("class=\"note-embed\"", at + 1))
            frames++;
        EXPECT_LE(frames, 1u) << html;
    }
}

TEST(VaultRender, BadFrontMatterShowsTheNoteWithoutIt) {
    const vault_index &vi = fixture();
    vault_page page;
    ASSERT_TRUE(vault_render_page(vi, file_at(vi, "Broken.md"), vault_routes{}, &page));
    // The whole page is compared, which proves that nothing of the unreadable block was shown.
    EXPECT_EQ(page.html, "<p>Broken front matter body stays.</p>\n");
    // With no title to be read from the block, the title is the file's name without its extension.
    EXPECT_EQ(page.title, "Broken");
    EXPECT_FALSE(page.properties.valid);
    // Rendering a file that is in the tree but is not a note is refused. The page from the call
    // above is reused, as nothing reads it afterwards.
    EXPECT_FALSE(vault_render_page(vi, file_at(vi, "assets/pic.png"), vault_routes{}, &page));
}

TEST(VaultRender, CommentsLeaveFencesAlone) {
    // The step before rendering removes "%%" comments and turns the "!" of an embed into "\x1A". A
    // "\x1A" typed by the writer is taken out, so that the mark can only mean an embed. Line
    // breaks inside a removed comment stay, which keeps the blocks around it apart: "a %%b\nc%% d"
    // becomes two lines. A comment never closed runs to the end of the note. An embed in a code
    // span is marked as well, unlike one in indented code.
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"a %%b%% c", "a  c"},
        {"a %%b\nc%% d\n", "a \n d\n"},
        {"```\n%%kept%%\n```\n", "```\n%%kept%%\n```\n"},
        {"x %%never closed\ny\n", "x \n\n"},
        {"![[a]] `![[b]]`", "\x1A[[a]] `\x1A[[b]]`"},
        {"own \x1A mark", "own  mark"},
        /* "%%" in a code span is code: a note on format strings keeps the rest of its text. */
        {"* `%%`: a percent sign\nmore text\n", "* `%%`: a percent sign\nmore text\n"},
        {"`` a %% ` b `` %%gone%% c", "`` a %% ` b ``  c"},
        {"a ` %%gone%% b", "a `  b"},
        {"%%in a comment `%%` ends%%", "` ends"},
        /* Indented code is code too; a list's indented lines are text. */
        {"para\n\n    x %%kept%% ![[y]]\n", "para\n\n    x %%kept%% ![[y]]\n"},
        {"- item\n\n    x %%gone%%\n", "- item\n\n    x \n"},
    };
    for (const Case &c : cases) EXPECT_EQ(vault_prepare_body(c.text), c.expected) << c.text;
}

/* ---- The allowlist ------------------------------------------------------------------------- */

TEST(HtmlAllowlist, KeepsTheSafeSubsetOnly) {
    // There are three ways out for what is not allowed: "font" loses its tag and keeps its text,
    // "script", "style" and "svg" go with their content, and a refused attribute goes alone.
    // Elements are closed in the order they were opened, even when the source crosses them.
    // Spaces, tabs and letter case do not hide a scheme from the check. A checkbox is kept but
    // made disabled, and a quote is escaped in an attribute but not in text.
    struct Case {
        const char *html, *expected;
    } cases[] = {
        {"<p class=\"a\" style=\"x\">t</p>", "<p class=\"a\">t</p>"},
        {"<b><i>x</b></i>", "<b><i>x</i></b>"},
        {"<script>alert(1)</script>ok", "ok"},
        {"<style>p{}</style><font color=red>text</font>", "text"},
        {"<a href=\"javascript:x\">j</a>", "<a>j</a>"},
        {"<a href=\" JaVa\tscript:x\">j</a>", "<a>j</a>"},
        {"<a href=\"mailto:a@b\">m</a>", "<a href=\"mailto:a@b\">m</a>"},
        {"<img src=\"data:image/png;base64,AA\" alt=\"d\">", "<img alt=\"d\">"},
        {"<img src=\"//evil.example/x.png\">", "<img>"},
        {"<iframe src=\"https://evil.example/\"></iframe>", "<iframe></iframe>"},
        {"<!-- gone -->kept", "kept"},
        {"<input type=\"text\" value=\"v\">", ""},
        {"<input type=\"checkbox\" checked>", "<input type=\"checkbox\" checked=\"\" disabled>"},
        {"a < b & \"c\"", "a &lt; b &amp; \"c\""},
        {"<div title='\"q\"'>x</div>", "<div title=\"&quot;q&quot;\">x</div>"},
        {"<svg><script>x</script></svg>", ""},
        {"<a name=\"using-it\" />", "<a name=\"using-it\"></a>"}, /* a place links go to */
        {"<img name=\"x\" src=\"p.png\">", "<img src=\"p.png\">"},
    };
    for (const Case &c : cases) {
        // A new string for each row, so the comparison sees the output of this call alone.
        std::string out;
        html_allowlist(c.html, nullptr, &out);
        EXPECT_EQ(out, c.expected) << c.html;
    }
}

} // namespace

/* ---- The index between requests ------------------------------------------------------------ */

namespace fs = std::filesystem;

/* A copy of the fixture whose files all carry a time long past (so that their times are
** trusted), and a way to write a note with such a time. */
struct VaultCopy {
    // Must be declared before root: members are initialised in the order of their declaration, and
    // root asks tmp for its path.
    wt::TempDir tmp;
    std::string root = tmp.file("vault");
    VaultCopy() {
        // Symbolic links are copied as links. By default the copy would follow them and turn them
        // into ordinary files and folders, which the scan would then list, and the copy would no
        // longer match the fixture.
        fs::copy(kVault, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The times of links are left alone because setting a time follows the link and would
        // change the file it points to, outside this copy.
        for (auto &e : fs::recursive_directory_iterator(root))
            if (!e.is_symlink()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // Writes or replaces a note, creating its folders as needed. The time is set after the text,
    // since writing sets it to now. Thirty minutes ago is old enough to be trusted and still
    // differs from the hour given to the copied files, so an edit shows by its time even when the
    // size happens to be the same.
    void write(const std::string &rel, const std::string &text) const {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        wt::write_file(root + "/" + rel, text);
        fs::last_write_time(root + "/" + rel, fs::file_time_type::clock::now() - std::chrono::minutes(30));
    }
};

// Like the helper in the backlinks test, but for any index and for paths that may be missing. The
// text "(no such note)" keeps a missing note apart from a note without backlinks, which gives an
// empty list, and it avoids a subscript with kVaultNone.
std::vector<std::string> backlinks_in(const vault_index &vi, const std::string &path) {
    std::vector<std::string> from;
    uint32_t i = file_at(vi, path);
    if (i == kVaultNone) return {"(no such note)"};
    for (const vault_backlink &b : vi.backlinks[i]) from.push_back(path_of(vi, b.from));
    return from;
}

TEST(VaultCache, EditedAddedRenamedAndRemovedNotesShowAtTheNextOpen) {
    // The same steps run with the index kept in memory and without, as both ways have to notice
    // the same changes. Each pass has its own copy of the vault, so nothing cached for the first
    // can answer in the second.
    for (int keep : {0, 1}) {
        vault_keep_index(keep);
        VaultCopy v;
        auto first = vault_index_open(v.root.c_str());
        ASSERT_TRUE(first);
        // The starting point: Self.md has no backlinks yet, so those found after the edits must
        // come from them.
        EXPECT_EQ(backlinks_in(*first, "Archive/Self.md"), std::vector<std::string>{});
        /* The same answer from the cache file (or the kept index) as from reading every note. */
        auto again = vault_index_open(v.root.c_str());
        ASSERT_TRUE(again);
        // The fixture was indexed straight from its files, which makes it the measure for an index
        // that comes out of a cache. The aliases are compared too, because they have to survive
        // the cache as well as the links do.
        EXPECT_EQ(backlinks_in(*again, "Home.md"), backlinks_in(fixture(), "Home.md"));
        EXPECT_EQ(again->notes[file_at(*again, "Home.md")].aliases, fixture().notes[file_at(fixture(), "Home.md")].aliases);

        v.write("Broken.md", "Now links to [[Self]].\n");                 /* edited */
        v.write("Deep/Er/New.md", "---\naliases: [Newcomer]\n---\n[[Self]]\n"); /* added */
        // A rename leaves the size and time of the file as they were, so the change can be seen
        // from the paths alone. The old name must go and the new one must appear as the source of
        // the link.
        fs::rename(v.root + "/Archive/Cycle B.md", v.root + "/Archive/Cycle C.md"); /* renamed */
        fs::remove(v.root + "/Café Notes/Crème brûlée.md");                  /* removed */
        auto after = vault_index_open(v.root.c_str());
        ASSERT_TRUE(after);
        // Both new links are found, one from a changed note and one from a note in folders that
        // did not exist at the first open.
        EXPECT_EQ(backlinks_in(*after, "Archive/Self.md"), (std::vector<std::string>{"Broken.md", "Deep/Er/New.md"}))
            << "keep " << keep;
        EXPECT_EQ(backlinks_in(*after, "Archive/Cycle A.md"), std::vector<std::string>{"Archive/Cycle C.md"});
        // The alias comes from the front matter of the added note, so new notes have to reach the
        // resolver and not just the backlinks.
        EXPECT_EQ(path_of(*after, vault_resolve(*after, "", "Newcomer")), "Deep/Er/New.md");
        // The removed note was one of the four that linked to Home.md; the other three stay, in
        // the same order.
        EXPECT_EQ(backlinks_in(*after, "Home.md"),
                  (std::vector<std::string>{"Archive/Old/Alpha.md", "Projects/Alpha.md", "Projects/Plan.md"}));
    }
    // The setting outlasts the test, so it is put back for those that run later.
    vault_keep_index(0);
}

/* Two edits of a note within one tick of a coarse clock leave its size and time as they were:
** while that time is too recent to trust, the note is read again, from the kept index too. */
TEST(VaultCache, AnEditWithinOneTickOfTheClockShows) {
    for (int keep : {0, 1}) {
        vault_keep_index(keep);
        VaultCopy v;
        const std::string note = v.root + "/Broken.md";
        // Taken once and given to both versions of the note, so that their times are identical
        // whatever the resolution of the file system's clock.
        const auto tick = fs::file_time_type::clock::now();
        auto write_in_the_tick = [&](const char *text) {
            // Text first, then the time, as the write would otherwise replace the chosen time with
            // its own.
            wt::write_file(note, text);
            fs::last_write_time(note, tick);
        };
        write_in_the_tick("Links to [[Self]].\n");
        auto first = vault_index_open(v.root.c_str());
        ASSERT_TRUE(first);
        EXPECT_EQ(backlinks_in(*first, "Archive/Self.md"), std::vector<std::string>{"Broken.md"}) << "keep " << keep;
        // "Self" and "Home" have four letters each, so size and time match the first version
        // exactly. An index that compared just those two would go on showing the link to Self.md.
        write_in_the_tick("Links to [[Home]].\n"); /* the same length */
        auto after = vault_index_open(v.root.c_str());
        ASSERT_TRUE(after);
        EXPECT_EQ(backlinks_in(*after, "Archive/Self.md"), std::vector<std::string>{}) << "keep " << keep;
    }
    vault_keep_index(0);
}

/* ---- Queries of the pages ------------------------------------------------------------------ */

TEST(VaultQuery, FoldersFirstThenNotes) {
    const vault_index &vi = fixture();
    // Folders come before notes, and each group is sorted without regard to letter case: "assets"
    // stands between "Archive" and "Café Notes", where a plain byte order would put it after
    // "Projects". Notes are listed by title, so Home.md appears as "Welcome home".
    struct Case {
        const char *folder;
        std::vector<std::string> names;
    } cases[] = {
        {"", {"Archive", "assets", "Café Notes", "Projects", "Broken", "Welcome home"}},
        {"Archive", {"Old", "Cycle A", "Cycle B", "Self"}},
        {"Archive/Old", {"Alpha"}},
    };
    for (const Case &c : cases) {
        std::vector<vault_entry> entries;
        ASSERT_TRUE(vault_list_folder(vi, c.folder, &entries)) << c.folder;
        std::vector<std::string> names;
        for (const vault_entry &e : entries) names.push_back(e.name);
        EXPECT_EQ(names, c.names) << c.folder;
    }
    std::vector<vault_entry> none;
    // A folder has to be named as the tree has it. Folders the scan skipped are unknown here too,
    // and even a trailing slash makes the name a different one.
    for (const char *bad : {"Linked Folder", ".obsidian", "Missing", "Archive/"})
        EXPECT_FALSE(vault_list_folder(vi, bad, &none)) << bad;
}

TEST(VaultQuery, SearchTagsFilesAndPicks) {
    const vault_index &vi = fixture();
    // Keeps the order of the results, since the order of the hits is part of what the rows below
    // check.
    auto paths = [&](const std::vector<uint32_t> &ids) {
        std::vector<std::string> out;
        for (uint32_t i : ids) out.push_back(path_of(vi, i));
        return out;
    };
    // Notes that match by name, title or alias come before those that match in their text, and
    // each group is in path order. For "alpha" the two notes of that name come first, then Home.md
    // and Projects/Plan.md. An empty query finds nothing, not everything.
    struct Case {
        const char *query;
        std::vector<std::string> hits;
    } searches[] = {
        {"alpha", {"Archive/Old/Alpha.md", "Projects/Alpha.md", "Home.md", "Projects/Plan.md"}},
        {"front door", {"Home.md", "Projects/Plan.md"}}, /* an alias, then the text */
        {"SUGAR top", {"Café Notes/Crème brûlée.md"}}, /* words of the text, any order */
        {"welcome", {"Home.md"}},               /* the front matter title */
        {"ugar sugar", {"Café Notes/Crème brûlée.md"}}, /* inside a word; a word twice */
        {"secret", {}},
        {"", {}},
    };
    /* The table of words a search server keeps finds what reading every note finds. */
    vault_words table;
    vault_words_build(vi, &table);
    for (const Case &c : searches) {
        EXPECT_EQ(paths(vault_search(vi, c.query)), c.hits) << c.query;
        EXPECT_EQ(paths(vault_search(vi, c.query, &table)), c.hits) << c.query << " (table)";
    }
    /* Letters that begin or end many words, inside two words of one note, non-ASCII. */
    for (const char *query : {"a", "s e", "o n", "risk cost", "0", "brûl", "é", "key point", "zz"})
        EXPECT_EQ(paths(vault_search(vi, query, &table)), paths(vault_search(vi, query))) << query;
    // A tag also covers the tags nested below it, but just at a slash: "project" finds
    // "project/alpha" and "proj" does not. A leading "#" and letter case are ignored.
    EXPECT_EQ(paths(vault_tagged(vi, "project")), std::vector<std::string>{"Home.md"}); /* "project/alpha" */
    EXPECT_EQ(paths(vault_tagged(vi, "#WORK")), std::vector<std::string>{"Projects/Alpha.md"});
    EXPECT_TRUE(vault_tagged(vi, "proj").empty());
    // A file is found by its full path or by its bare name. Paths through a linked folder or out
    // of the vault find nothing, because the lookup goes by what the scan listed.
    EXPECT_EQ(path_of(vi, vault_find_file(vi, "assets/pic.png")), "assets/pic.png");
    EXPECT_EQ(path_of(vi, vault_find_file(vi, "pic.png")), "assets/pic.png");
    EXPECT_EQ(path_of(vi, vault_find_file(vi, "Linked Folder/secret.md")), "(none)");
    EXPECT_EQ(path_of(vi, vault_find_file(vi, "../vault-outside/secret.md")), "(none)");
    size_t notes = vault_note_count(vi);
    // Notes alone are counted, so the pictures and other attachments of the fixture are not in
    // this number. Adding a note to the fixture means changing it.
    EXPECT_EQ(notes, 9u);
    std::vector<std::string> picked;
    for (uint64_t n = 0; n < notes; n++) picked.push_back(path_of(vi, vault_nth_note(vi, n)));
    // std::unique drops repeats that stand next to each other, so the list has to be sorted first.
    // If it then returns the end of the list, no note was picked twice, and as many picks as there
    // are notes means that each was picked.
    std::sort(picked.begin(), picked.end());
    EXPECT_EQ(std::unique(picked.begin(), picked.end()), picked.end()); /* every note once */
    // Numbers past the last note wrap around: with 9 notes, number 9 gives the same note as number
    // 0. A caller can therefore pass any number without knowing the count.
    EXPECT_EQ(path_of(vi, vault_nth_note(vi, notes)), path_of(vi, vault_nth_note(vi, 0)));
}

/* In names, "-" and "_" stand for spaces (file names cannot hold them comfortably): a query's
** words in a note's name, title or alias make a name hit, ranked before text hits. */
TEST(VaultQuery, DashesAndUnderscoresOfNamesMatchSpaces) {
    // A small vault of its own, so that the ranking depends on these three notes and nothing else.
    // "Book" sorts before "Journal", which lets the rows tell rank order from path order.
    wt::TempDir tmp;
    const std::string root = tmp.file("vault");
    fs::create_directories(root + "/Journal");
    fs::create_directories(root + "/Book");
    wt::write_file(root + "/Journal/daily-notes.md", "Kept each day.\n");
    wt::write_file(root + "/Book/weekly_review.md", "A daily note, every week.\n");
    wt::write_file(root + "/plain.md", "---\naliases: [to-do list]\n---\nNothing here.\n");
    vault_index vi;
    ASSERT_TRUE(vault_index_build(root.c_str(), &vi));
    const std::string daily = "Journal/daily-notes.md", weekly = "Book/weekly_review.md";
    // "daily note" is part of the name "daily notes", so that note leads even though its path
    // comes second. Turned around, "note daily" is in no name as written, so both notes count as
    // word hits and path order decides.
    struct Case {
        const char *query;
        std::vector<std::string> hits;
    } cases[] = {
        {"daily note", {daily, weekly}},  /* the name first, then the text (path order would swap them) */
        {"note daily", {weekly, daily}},  /* a name holds the words in their order: both by their words */
        {"Weekly Review", {weekly}},
        {"daily-notes", {daily}},         /* a query's "-" and "_" are spaces too */
        {"daily_notes", {daily}},
        {"ly no", {daily, weekly}},       /* across the separator, then inside words of the text */
        {"to do", {"plain.md"}},          /* an alias */
    };
    vault_words table;
    vault_words_build(vi, &table);
    auto paths = [&](const std::vector<uint32_t> &ids) {
        std::vector<std::string> out;
        for (uint32_t i : ids) out.push_back(path_of(vi, i));
        return out;
    };
    for (const Case &c : cases) {
        EXPECT_EQ(paths(vault_search(vi, c.query)), c.hits) << c.query;
        // The table has to know names with their separators turned into spaces as well, or it
        // would miss the rows that the plain search finds.
        EXPECT_EQ(paths(vault_search(vi, c.query, &table)), c.hits) << c.query << " (table)";
    }
}

TEST(VaultRender, AddressesFollowTheRoutesHandedIn) {
    const vault_index &vi = fixture();
    // The routes are prefixes put before an address. The tag route ends in "%23", the encoded "#",
    // so that the bare name of the tag can follow it directly.
    vault_routes mounted;
    mounted.page = "/offline/wiki/";
    mounted.file = "/offline/I/";
    mounted.tag = "/offline/search?q=%23";
    vault_page page;
    ASSERT_TRUE(vault_render_page(vi, file_at(vi, "Home.md"), mounted, &page));
    const char *present[] = {"href=\"/offline/wiki/Projects/Alpha\"", "src=\"/offline/I/assets/pic.png\"",
                             "href=\"/offline/search?q=%23inline-tag\"", "href=\"/offline/wiki/Not%20Yet%20Written\""};
    for (const char *p : present) EXPECT_NE(page.html.find(p), std::string::npos) << p;
    // The search text begins with the quote that opens the attribute. Without it, "/wiki/" would
    // also be found inside "/offline/wiki/" and the check would fail on correct pages.
    EXPECT_EQ(page.html.find("\"/wiki/"), std::string::npos);
    EXPECT_EQ(page.html.find("\"/I/"), std::string::npos);
}

TEST(VaultRender, FootnotesAfterTheNote) {
    std::string plan = rendered("Projects/Plan.md");
    // A footnote's id comes from its label, "src", while the number shown is its place, 1. The
    // reference and the entry carry ids that belong together, "fnref-src" and "fn-src", so that
    // links can go both ways. A reference without a definition stays as it was typed, and Markdown
    // and wiki links work inside a footnote's text.
    const char *present[] = {
        "source<sup class=\"footnote-ref\"><a href=\"#fn-src\" id=\"fnref-src\">1</a></sup>",
        "another<sup class=\"footnote-ref\"><a href=\"#fn-2\" id=\"fnref-2\">2</a></sup>",
        "a [^missing] one",
        "<li id=\"fn-src\">The <strong>source</strong> of it, see <a class=\"internal-link\" href=\"/wiki/Home\">Home</a>",
        "<li id=\"fn-2\">Second note\ncontinued here.",
    };
    for (const char *p : present) EXPECT_NE(plan.find(p), std::string::npos) << p << "\n" << plan;
    EXPECT_EQ(plan.find("[^src]"), std::string::npos) << plan;
}

/* ---- Notes as real collections write them -------------------------------------------------- */

/* The page of "Note.md" in a scratch vault that also holds an empty "Other.md". */
std::string rendered_alone(const std::string &text) {
    // Lives until the function returns, so the files are there both while the index is built and
    // while the page is rendered. What goes back to the caller is a string that does not depend on
    // them.
    wt::TempDir dir;
    wt::write_file(dir.file("Note.md"), text);
    wt::write_file(dir.file("Other.md"), "");
    vault_index vi;
    EXPECT_TRUE(vault_index_build(dir.path().c_str(), &vi));
    vault_page page;
    EXPECT_TRUE(vault_render_page(vi, file_at(vi, "Note.md"), vault_routes{}, &page));
    return page.html;
}

TEST(VaultRender, AsRealCollectionsWriteThem) {
    // Each row gives a piece the page must contain and one that would show up if the rule were
    // broken. A bare "gone" would not tell much; the pair shows that the missing note is marked as
    // unresolved and that the existing one is not.
    struct Case {
        const char *note, *present, *absent;
    } cases[] = {
        /* A format-string reference: "`%%`" is code, the rest of the note (its link reference
        ** definitions at the end too) is still shown. */
        {"* `%%`: a percent sign\n\nSee [`other`][].\n\n[`other`]: Other.md\n",
         "See <a href=\"/wiki/Other\"><code>other</code></a>.", "[<code>"},
        /* A footnote's "[text][ref]" names a definition of its note. */
        {"A claim[^1].\n\n[^1]: See [the paper][p].\n\n[p]: https://example.org/p\n",
         "<li id=\"fn-1\">See <a href=\"https://example.org/p\">the paper</a>", "[the paper]"},
        /* A Markdown link to a note not there is drawn as a wiki link to one: not written yet. */
        {"[gone](Gone.md) and [there](Other.md#x)",
         "<a class=\"is-unresolved\" href=\"/wiki/Gone.md\">gone</a> and <a href=\"/wiki/Other#x\">there</a>",
         "class=\"is-unresolved\" href=\"/wiki/Other"},
        /* A picture's alt text holds no element: a wiki link or math in it is its text. */
        {"![see [[Other]] and $x$](Other.md)", "alt=\"see Other and x\">", "alt=\"see <"},
        /* A paragraph line that merely starts like a definition is not one. */
        {"A claim[^1].\n\n[^1]: Short.\n\nText\n[x]: not a definition\n", "<li id=\"fn-1\">Short. <a", "<li id=\"fn-1\">Short.\n"},
    };
    for (const Case &c : cases) {
        std::string html = rendered_alone(c.note);
        EXPECT_NE(html.find(c.present), std::string::npos) << c.note << "\n" << html;
        EXPECT_EQ(html.find(c.absent), std::string::npos) << c.note << "\n" << html;
    }
}
