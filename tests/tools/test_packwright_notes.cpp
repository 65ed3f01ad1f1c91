/*
** test_packwright_notes.cpp — packwright packing a vault of notes (tests/data/vault) as a site:
** where every note, folder, tag, attachment and alias lies in the archive, that every address a
** page writes is relative and names an entry, how unresolved links look, what is left out
** (links leading outside, hidden names), and how a notes folder is told from a web site.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/wk_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/archive_parse.h"
#include "tests/tools/packwright_run.h"
#include "tools/notes_pages.h"
#include "tools/packwright_notes.h"

namespace {

namespace fs = std::filesystem;

const std::string kVault = std::string(WIKI_SOURCE_DIR) + "/tests/data/vault";

/* The fixture packed once for the whole file. */
const tp::Archive &packed() {
    // Both statics are built on the first call and live until the program ends, so the references
    // handed out stay valid across tests. dir comes first because the lambda that fills archive
    // packs into it.
    static wt::TempDir dir;
    static tp::Archive archive = [] {
        const tpw::RunResult r = tpw::packwright(dir, "--quiet out.zim '" + kVault + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        return tp::parse(wt::read_file(dir.file("out.zim")));
    }();
    return archive;
}

std::string page(const char *url) {
    const long at = packed().find('C', url);
    // ASSERT cannot be used in a function that returns a value, so a missing entry is reported
    // here and gives an empty page, in which the callers' searches then fail as well.
    EXPECT_GE(at, 0) << url;
    return at < 0 ? "" : packed().blob(packed().entries[at]);
}

TEST(NotesPages, PathsOfPagesAndTheWayUp) {
    struct Case {
        std::string_view page, up;
    } cases[] = {
        {"Home", ""}, {"index.html", ""}, {"Projects/Plan", "../"},
        {"Archive/Old/index.html", "../../"}, {"_tags/project/alpha", "../../"},
    };
    for (const Case &c : cases) {
        // The way up is one "../" for each slash in the page's path: none for Home, two for
        // _tags/project/alpha. The routes put it before page, file and tag addresses alike, so a
        // tag link on Projects/Plan starts with ../_tags/.
        EXPECT_EQ(pw::notes_way_up(c.page), c.up) << c.page;
        const vault_routes r = pw::notes_routes(c.page);
        EXPECT_EQ(r.page, c.up);
        EXPECT_EQ(r.file, c.up);
        EXPECT_EQ(r.tag, std::string(c.up) + "_tags/");
        EXPECT_FALSE(r.link_missing);
    }
    // The top folder is the empty string and must give index.html with no slash before it.
    EXPECT_EQ(pw::notes_folder_path(""), "index.html");
    EXPECT_EQ(pw::notes_folder_path("Archive/Old"), "Archive/Old/index.html");
    EXPECT_EQ(pw::notes_tag_path("project/alpha"), "_tags/project/alpha");
}

TEST(PackwrightNotes, EveryFileAtItsPath) {
    const tp::Archive &a = packed();
    struct Case {
        // The two Alpha notes keep separate entries because the folder is part of the address. The
        // accented literals are split before their last e because a hex escape takes in every hex
        // digit that follows, and e is one.
        const char *url, *mime, *title; /* mime "" for a redirect, whose title is checked */
    } present[] = {
        {"Home", "text/html", "Welcome home"},
        {"Projects/Alpha", "text/html", "Alpha"},
        {"Archive/Old/Alpha", "text/html", "Alpha"},
        {"Caf\xC3\xA9 Notes/Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9""e", "text/html", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9""e"},
        {"Broken", "text/html", "Broken"},
        {"index.html", "text/html", "vault"},
        {"Archive/Old/index.html", "text/html", "Archive/Old/"},
        {"_tags/project/alpha", "text/html", "#project/alpha"},
        {"_assets_/notes.css", "text/css", ""},
        {"assets/pic.png", "image/png", ""},
        {"assets/doc.pdf", "application/pdf", ""},
        {"assets/sound.mp3", "audio/mpeg", ""},
        {"Start", "", "Start"},
        {"Front Door", "", "Front Door"},
        {"Projects/Project Alpha", "", "Project Alpha"},
    };
    for (const Case &c : present) {
        const long at = a.find('C', c.url);
        ASSERT_GE(at, 0) << c.url;
        const tp::Entry &e = a.entries[at];
        EXPECT_EQ(e.is_redirect() ? "" : a.mime_of(e), c.mime) << c.url;
        // An empty title in the table means that the title is not checked, as for attachments.
        if (*c.title) {
            EXPECT_EQ(e.title, c.title) << c.url;
        }
    }
    // The archive opens on the page of the top folder, not on the note Home.
    EXPECT_EQ(a.entries.at(a.main_page).url, "index.html");
    EXPECT_GE(a.find('X', "fulltext/xapian"), 0);
    for (const char *name : {"Title", "Language", "Date", "Creator", "Description", "Name",
                             "Illustration_48x48@1"})
        EXPECT_GE(a.find('M', name), 0) << name;
    EXPECT_EQ(a.blob(a.entries[a.find('M', "Title")]), "vault");
    /* Nothing hidden, nothing through a link leading outside. */
    for (const tp::Entry &e : a.entries) {
        EXPECT_EQ(e.url.find("Secret"), std::string::npos) << e.url;
        EXPECT_EQ(e.url.find("Linked Folder"), std::string::npos) << e.url;
        EXPECT_EQ(e.url.find(".obsidian"), std::string::npos) << e.url;
        // A redirect has no content of its own to search. Looking through the bodies catches
        // outside text that got in under another name or embedded in a page, which the address
        // checks above would miss.
        if (e.ns == 'C' && !e.is_redirect()) {
            EXPECT_EQ(a.blob(e).find("Secret outside"), std::string::npos) << e.url;
        }
    }
}

/* The entry a relative address written in the page at from names ("" when it is not relative). */
std::string target_of(const std::string &from, const std::string &address) {
    // The caller takes the empty string as nothing to look up. It is returned for an empty
    // address, a bare fragment, one that starts at the root and one with a colon, which counts as
    // having a scheme.
    if (address.empty() || address[0] == '#' || address[0] == '/' ||
        address.find(':') != std::string::npos)
        return "";
    // The fragment is cut off before decoding, so that a %23 in a file name becomes part of the
    // name and not a fragment mark.
    std::string path = wk_percent_decoded(address.substr(0, address.find('#')));
    // Resolved as text, without touching the disk: ../Home on Projects/Plan joins to
    // Projects/../Home and normalises to Home. An address that climbs too far keeps its leading
    // ".." and so finds no entry.
    fs::path joined = (fs::path(from).parent_path() / path).lexically_normal();
    return joined.generic_string();
}

/* html without what stands inside <code> elements (where notes show brackets as written). */
std::string without_code(const std::string &html) {
    std::string out;
    size_t at = 0;
    for (size_t open; (open = html.find("<code", at)) != std::string::npos;) {
        out += html.substr(at, open - at);
        const size_t close = html.find("</code>", open);
        // Copying resumes at the closing tag, which stays in the result and holds no brackets. An
        // element that is never closed drops the rest of the page: at becomes html.size(), from
        // which substr is valid and empty.
        at = close == std::string::npos ? html.size() : close;
    }
    return out + html.substr(at);
}

TEST(PackwrightNotes, EveryAddressOfEveryPageNamesAnEntry) {
    const tp::Archive &a = packed();
    size_t checked = 0;
    for (const tp::Entry &e : a.entries) {
        if (e.ns != 'C' || e.is_redirect() || a.mime_of(e) != "text/html") continue;
        const std::string html = a.blob(e);
        for (const char *attribute : {" href=\"", " src=\""}) {
            for (size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
                const size_t start = at + std::strlen(attribute);
                const std::string address = html.substr(start, html.find('"', start) - start);
                // rfind from position 0 tests just the start of the string. target_of gives an
                // empty string for such an address, so without this check the loop would skip it
                // unnoticed.
                EXPECT_NE(address.rfind("/", 0), 0u) << e.url << ": absolute " << address;
                const std::string target = target_of(e.url, address);
                if (target.empty()) continue;
                EXPECT_GE(a.find('C', target), 0) << e.url << " -> " << address;
                ++checked;
            }
        }
        // A leftover "[[" or "[!" would mean a link or callout passed through as raw text. Code
        // may show them, so it is cut out first.
        const std::string text = without_code(html);
        EXPECT_EQ(text.find("[["), std::string::npos) << e.url;
        EXPECT_EQ(text.find("[!"), std::string::npos) << e.url;
    }
    // Keeps the test from passing when the pages hold few or no addresses.
    EXPECT_GT(checked, 100u);
}

TEST(PackwrightNotes, LinksAsTheyAreWritten) {
    struct Case {
        // Page addresses climb to the top and come down again, so Archive/Old/Alpha links to
        // itself as ../../Archive/Old/Alpha. An accented é is written %C3%A9 and a space %20,
        // while slashes stay. The link to a note that does not exist has no href, so
        // EveryAddressOfEveryPageNamesAnEntry does not see it and it is checked here.
        const char *page, *html;
    } cases[] = {
        {"Home", "<a class=\"internal-link\" href=\"Projects/Alpha\">Alpha</a>"},
        {"Home", "href=\"Projects/Alpha#risks--costs-2024\">the risks</a>"},
        {"Home", "<a class=\"internal-link is-unresolved\">Not Yet Written</a>"},
        {"Home", "href=\"Caf%C3%A9%20Notes/Cr%C3%A8me%20br%C3%BBl%C3%A9e\""},
        {"Home", "<img class=\"embed\" src=\"assets/pic.png\" alt=\"pic.png\" width=\"300\">"},
        {"Home", "href=\"_tags/inline-tag\""},
        {"Home", "<div class=\"callout callout-warning\""},
        {"Home", "<div class=\"note-embed\">"},
        {"Home", "href=\"_assets_/notes.css\""},
        {"Projects/Plan", "href=\"../Home\""},
        {"Projects/Plan", "src=\"../assets/pic.png\""},
        {"Projects/Plan", "href=\"../Archive/Old/Alpha\">old</a>"},
        {"Projects/Plan", "href=\"../index.html\">Notes</a>"},
        {"Projects/Plan", "href=\"../_assets_/notes.css\""},
        {"Archive/Old/Alpha", "href=\"../../Archive/Old/Alpha\">Alpha</a>"},
        {"Archive/index.html", "href=\"../Archive/Old/index.html\">Old/</a>"},
        {"_tags/project/alpha", "href=\"../../Home\">Welcome home</a>"},
        {"index.html", "href=\"Archive/index.html\">Archive/</a>"},
    };
    for (const Case &c : cases) EXPECT_NE(page(c.page).find(c.html), std::string::npos) << c.page << ": " << c.html;
    /* Backlinks of Alpha: Home and Plan link to it. */
    const std::string alpha = page("Projects/Alpha");
    EXPECT_NE(alpha.find("<div class=\"backlinks\">"), std::string::npos);
    // The backlink is labelled with the linking page's title, not with its file name.
    EXPECT_NE(alpha.find("href=\"../Home\">Welcome home</a>"), std::string::npos);
}

TEST(PackwrightNotes, NotesFolderToldFromAWebSite) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> files;
        // True takes at least one markdown file, .md or .markdown, and no .html or .htm at any
        // depth. Hidden names are ignored on both sides: .notes/a.md does not make a notes folder,
        // and .git/x.html does not spoil one.
        bool notes;
    } cases[] = {
        {"notes", {{"a.md", "# A"}, {"sub/b.md", "b"}, {"sub/pic.png", "x"}}, true},
        {"plain text alone", {{"a.txt", "a"}}, false},
        {"markdown beside text", {{"a.txt", "a"}, {"b.markdown", "b"}}, true},
        {"top index", {{"a.md", "a"}, {"index.html", "<p>"}}, false},
        {"page below", {{"a.md", "a"}, {"docs/page.htm", "<p>"}}, false},
        {"no notes", {{"style.css", "x"}}, false},
        {"hidden notes only", {{".notes/a.md", "a"}}, false},
        {"hidden page ignored", {{"a.md", "a"}, {".git/x.html", "<p>"}}, true},
    };
    for (const Case &c : cases) {
        wt::TempDir dir;
        for (const auto &f : c.files) {
            fs::create_directories(fs::path(dir.file(f.first)).parent_path());
            wt::write_file(dir.file(f.first), f.second);
        }
        EXPECT_EQ(pw::is_notes_folder(dir.path()), c.notes) << c.name;
    }
}

TEST(PackwrightNotes, CommandLine) {
    wt::TempDir dir;
    fs::create_directories(dir.file("notes"));
    fs::create_directories(dir.file("empty"));
    wt::write_file(dir.file("notes/a.md"), "# A\n\nSee [[b]].\n");
    wt::write_file(dir.file("notes/b.md"), "# B\n");
    // Neither --notes nor --site is given, so the folder has to be recognised by its content. The
    // summary follows from the two files: two notes, and one link, [[b]], which resolves.
    const tpw::RunResult ok = tpw::packwright(dir, "--title 'My notes' out.zim notes");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("packwright: notes: 2 notes, 0 folder pages, 0 tag pages, 0 attachments, "
                          "0 aliases; 1 of 1 links resolved"),
              std::string::npos)
        << ok.out;
    const tp::Archive a = tp::parse(wt::read_file(dir.file("out.zim")));
    EXPECT_EQ(a.blob(a.entries[a.find('M', "Title")]), "My notes");
    /* --site packs the same folder as files. */
    EXPECT_EQ(tpw::packwright(dir, "--quiet --site site.zim notes").status, 0);
    // Packed as files, the notes keep their extension: a.md, where the notes layout would use
    // plain a.
    EXPECT_GE(tp::parse(wt::read_file(dir.file("site.zim"))).find('C', "a.md"), 0);
    struct Bad {
        const char *args, *message;
    } bad[] = {
        {"--notes --site x.zim notes", "--notes and --site exclude each other"},
        {"--main a.md x.zim notes", "do not apply to a folder of notes"},
        {"--notes x.zim empty", "no notes to pack in 'empty'"},
        {"--notes x.zim missing", "cannot read folder 'missing'"},
    };
    for (const Bad &b : bad) {
        const tpw::RunResult r = tpw::packwright(dir, b.args);
        EXPECT_NE(r.status, 0) << b.args;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << b.args << ": " << r.err;
        // The refusal may come from the arguments or after looking at the folder; either way no
        // output may have been left.
        EXPECT_FALSE(fs::exists(dir.file("x.zim"))) << b.args;
    }
}

} // namespace
