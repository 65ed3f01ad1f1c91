/*
** test_library.cpp — the notes library on small directories built per test: finding and
** rendering by title, the underscore/space rules, search and list records, the random pick, and
** links or directories that must never be served.
*/
#include "notes/markdown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h> /* mkfifo, for a fixture only */

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

/* A notes root inside a temporary directory, with room beside it for files "outside". */
struct NotesDir {
    wt::TempDir tmp;
    std::string root = tmp.file("notes");
    NotesDir() { fs::create_directory(root); }
    void add(const std::string &name, const std::string &bytes = "x") const {
        wt::write_file(root + "/" + name, bytes);
    }
};

struct Found {
    int rc;
    std::string html;
    uint64_t len;
    std::string title;
};

Found find(const std::string &root, const char *title) {
    char *html = nullptr;
    uint64_t len = 0;
    char reported[256] = "untouched";
    Found f;
    f.rc = notes_find_article(root.c_str(), title, &html, &len, reported, sizeof reported);
    f.len = len;
    f.title = reported;
    if (html) {
        f.html = html;
        free(html);
    }
    if (f.rc != 0) {
        EXPECT_EQ(html, nullptr);
        EXPECT_EQ(f.title, "untouched");
        EXPECT_EQ(len, 0u);
    }
    return f;
}

/* The note stems in the order the platform lists them, as the library sees them. */
std::vector<std::string> listed_stems(const std::string &root) {
    std::vector<std::string> stems;
    plat_dir_owner dir(plat_dir_open(root.c_str()));
    while (const char *name = dir.d ? plat_dir_next(dir.d) : nullptr) {
        if (!is_markdown_file(name)) continue;
        std::string s = name;
        stems.push_back(s.substr(0, s.rfind('.')));
    }
    return stems;
}

std::string pick(const std::string &root) {
    char url[256] = "", title[256] = "";
    int rc = notes_get_random(root.c_str(), url, sizeof url, title, sizeof title);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(url, title);
    return url;
}

TEST(NotesLibrary, FindsAndRendersNoteInAnyCase) {
    NotesDir d;
    d.add("Good.md", "TESTNOTECONTENT");
    for (const char *title : {"Good", "good", "GOOD"}) {
        Found f = find(d.root, title);
        ASSERT_EQ(f.rc, 0) << title;
        EXPECT_EQ(f.html, "<p>TESTNOTECONTENT</p>\n");
        EXPECT_EQ(f.len, f.html.size());
        EXPECT_EQ(f.title, "Good");
    }
    /* Optional outputs may be left out; a short title buffer gets a cut, terminated title. */
    char *html = nullptr;
    ASSERT_EQ(notes_find_article(d.root.c_str(), "Good", &html, nullptr, nullptr, 0), 0);
    free(html);
    char small[3] = "xx";
    html = nullptr;
    ASSERT_EQ(notes_find_article(d.root.c_str(), "Good", &html, nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "Go");
    free(html);
    /* A trailing separator on the root changes nothing. */
    EXPECT_EQ(find(d.root + "/", "Good").html, "<p>TESTNOTECONTENT</p>\n");
}

TEST(NotesLibrary, TitleMatchingRules) {
    const struct {
        const char *file;
        const char *title;
        const char *reported; /* null: not found */
    } cases[] = {
        {"My Note.md", "My_Note", "My Note"},
        {"My_Note.md", "My Note", "My Note"},
        {"My_Note.md", "My_Note", "My_Note"},
        {"My_Note.md", "my note", "My Note"},
        {"My_Note.md", "MY_NOTE", "My_Note"},
        {"a.b.md", "a.b", "a.b"},
        {"x.MD", "x", "x"},
        {"x.Markdown", "X", "x"},
        {"n.txt", "n", "n"},
        {"Good.md", "Good.md", nullptr},
        {"Good.md", "Goo", nullptr},
        {"Good.md", "", nullptr},
        {"Good.md", "../notes/Good", nullptr},
        {".md", "", nullptr},
        {"readme.doc", "readme", nullptr},
    };
    for (const auto &c : cases) {
        NotesDir d;
        d.add(c.file, "body");
        Found f = find(d.root, c.title);
        if (!c.reported) {
            EXPECT_EQ(f.rc, -1) << c.file << " / " << c.title;
            continue;
        }
        ASSERT_EQ(f.rc, 0) << c.file << " / " << c.title;
        EXPECT_EQ(f.title, c.reported) << c.file << " / " << c.title;
        EXPECT_EQ(f.html, "<p>body</p>\n");
    }
}

TEST(NotesLibrary, FirstListedMatchWins) {
    NotesDir d;
    d.add("a.md", "from md");
    d.add("a.txt", "from txt");
    std::vector<std::string> order;
    plat_dir_owner dir(plat_dir_open(d.root.c_str()));
    while (const char *name = plat_dir_next(dir.d)) order.push_back(name);
    std::string first;
    for (const auto &n : order)
        if (n == "a.md" || n == "a.txt") {
            first = n;
            break;
        }
    Found f = find(d.root, "a");
    ASSERT_EQ(f.rc, 0);
    EXPECT_EQ(f.html, first == "a.md" ? "<p>from md</p>\n" : "<p>from txt</p>\n");
}

TEST(NotesLibrary, EmptyAndOversizedNotes) {
    NotesDir d;
    d.add("Empty.md", "");
    EXPECT_EQ(find(d.root, "Empty").html, "<p></p>");

    /* A sparse 2 GiB file: too large for a note, refused before anything is allocated. */
    {
        std::ofstream big(d.root + "/Huge.md", std::ios::binary);
        big.seekp((std::streamoff(1) << 31) - 1);
        big.put('x');
    }
    ASSERT_EQ(fs::file_size(d.root + "/Huge.md"), uint64_t(1) << 31);
    EXPECT_EQ(find(d.root, "Huge").rc, -1);
}

TEST(NotesLibrary, BadArgumentsAndMissingDirectory) {
    NotesDir d;
    d.add("Good.md", "TESTNOTECONTENT");
    const std::string missing = d.tmp.file("absent");
    char *html = nullptr;
    search_result r[4];
    char out[256] = "untouched";

    EXPECT_EQ(notes_find_article(nullptr, "Good", &html, nullptr, nullptr, 0), -1);
    EXPECT_EQ(notes_find_article(d.root.c_str(), nullptr, &html, nullptr, nullptr, 0), -1);
    EXPECT_EQ(notes_find_article(d.root.c_str(), "Good", nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(find(missing, "Good").rc, -1);
    EXPECT_EQ(html, nullptr);

    EXPECT_EQ(notes_search(nullptr, "G", r, 4), 0);
    EXPECT_EQ(notes_search(d.root.c_str(), nullptr, r, 4), 0);
    EXPECT_EQ(notes_search(d.root.c_str(), "G", nullptr, 4), 0);
    EXPECT_EQ(notes_search(d.root.c_str(), "G", r, 0), 0);
    EXPECT_EQ(notes_search(d.root.c_str(), "G", r, -1), 0);
    EXPECT_EQ(notes_search(missing.c_str(), "G", r, 4), 0);

    EXPECT_EQ(notes_list(nullptr, r, 4), 0);
    EXPECT_EQ(notes_list(d.root.c_str(), nullptr, 4), 0);
    EXPECT_EQ(notes_list(d.root.c_str(), r, 0), 0);
    EXPECT_EQ(notes_list(missing.c_str(), r, 4), 0);

    EXPECT_EQ(notes_get_random(nullptr, out, sizeof out, nullptr, 0), -1);
    EXPECT_EQ(notes_get_random(missing.c_str(), out, sizeof out, out, sizeof out), -1);
    EXPECT_STREQ(out, "untouched");
}

TEST(NotesLibrary, SearchRecords) {
    NotesDir d;
    d.add("Good.md");
    d.add("Other.txt");
    d.add("My_Note.md");
    d.add("Goodbye.doc"); /* not a note */
    fs::create_directory(d.root + "/Goodies.md");

    search_result r[8];
    for (const char *q : {"ood", "OOD", "gOOd"}) {
        ASSERT_EQ(notes_search(d.root.c_str(), q, r, 8), 1) << q;
        EXPECT_STREQ(r[0].title, "Good");
        EXPECT_STREQ(r[0].name, "Good");
        EXPECT_STREQ(r[0].snippet, "Personal Markdown note: Good");
    }
    EXPECT_EQ(notes_search(d.root.c_str(), "", r, 8), 3);
    EXPECT_EQ(notes_search(d.root.c_str(), "", r, 2), 2);
    EXPECT_EQ(notes_search(d.root.c_str(), "zzz", r, 8), 0);
    EXPECT_EQ(notes_search(d.root.c_str(), "md", r, 8), 0) << "extensions are not searched";
    /* Underscores are not spaces here, and the stem goes into the link as it is. */
    EXPECT_EQ(notes_search(d.root.c_str(), "my note", r, 8), 0);
    ASSERT_EQ(notes_search(d.root.c_str(), "y_n", r, 8), 1);
    EXPECT_STREQ(r[0].name, "My_Note");
}

TEST(NotesLibrary, ListIsSortedByTitleAndPaged) {
    NotesDir d;
    for (int i = 0; i < 60; i++) d.add("n" + std::to_string(i) + ".md");
    d.add("skip.png");
    std::vector<std::string> order = listed_stems(d.root);
    ASSERT_EQ(order.size(), 60u);
    std::sort(order.begin(), order.end());

    std::vector<search_result> r(60);
    int total = -1;
    ASSERT_EQ(notes_list_page(d.root.c_str(), 0, r.data(), 50, &total), 50);
    EXPECT_EQ(total, 60);
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(r[i].title, order[i]);
        EXPECT_EQ(r[i].name, order[i]);
        EXPECT_STREQ(r[i].snippet, "Personal Note");
    }
    ASSERT_EQ(notes_list_page(d.root.c_str(), 50, r.data(), 50, &total), 10) << "second page";
    EXPECT_EQ(r[0].title, order[50]);
    EXPECT_EQ(r[9].title, order[59]);
    EXPECT_EQ(notes_list_page(d.root.c_str(), 60, r.data(), 50, &total), 0) << "past the end";
    EXPECT_EQ(total, 60);
    EXPECT_EQ(notes_list_page(d.root.c_str(), -1, r.data(), 50, &total), 0) << "negative start";
    EXPECT_EQ(notes_list(d.root.c_str(), r.data(), 60), 60);
}

TEST(NotesLibrary, TitlesSortIgnoringCase) {
    NotesDir d;
    for (const char *name : {"beta.md", "Alpha.txt", "alpha2.md", "Gamma.markdown", "_x.md"})
        d.add(name);
    search_result r[8];
    ASSERT_EQ(notes_list(d.root.c_str(), r, 8), 5);
    const char *want[] = {"_x", "Alpha", "alpha2", "beta", "Gamma"}; /* "_" sorts before letters */
    for (int i = 0; i < 5; i++) EXPECT_STREQ(r[i].title, want[i]) << i;
}

/* A folder whose notes hold words in text, markup and names, with the word cache in a private
** temporary folder of its own. */
struct TextNotes : NotesDir {
    std::string cache_tmp = tmp.file("cache-tmp");
    std::string saved_tmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    TextNotes() {
        fs::create_directory(cache_tmp);
        setenv("TMPDIR", cache_tmp.c_str(), 1);
        add("fs.md", "# File system\n\nCall `fs.unlink()` to remove a file; see [streams](stream.md).\n");
        add("unlinked-lists.md", "About lists.\n");
        add("stream.md", "# Streams\n\nA **Readable** stream and a *Writable* one.\n");
        add("zeta.md", "Nothing <!-- unlink --> here; [x](unlink.md) ![unlink](a.png)\n");
    }
    ~TextNotes() {
        if (saved_tmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    }
    std::vector<std::string> cache_files() const {
        std::vector<std::string> files;
        for (const auto &dir : fs::recursive_directory_iterator(cache_tmp))
            if (dir.is_regular_file()) files.push_back(dir.path().string());
        return files;
    }
};

std::vector<std::string> search_titles(const std::string &root, const char *query, int *total) {
    search_result r[16];
    int n = notes_search_page(root.c_str(), query, 0, r, 16, total);
    std::vector<std::string> titles;
    for (int i = 0; i < n; i++) titles.push_back(r[i].title);
    return titles;
}

TEST(NotesLibrary, SearchFindsWordsInTextAfterNames) {
    TextNotes d;
    int total = 0;
    using v = std::vector<std::string>;
    /* The image's alt text counts as text; comments and link targets do not. */
    EXPECT_EQ(search_titles(d.root, "unlink", &total), (v{"unlinked-lists", "fs", "zeta"}));
    EXPECT_EQ(total, 3);
    EXPECT_EQ(search_titles(d.root, "READABLE", &total), (v{"stream"})) << "any case";
    EXPECT_EQ(search_titles(d.root, "stream writ", &total), (v{"stream"})) << "every word";
    EXPECT_EQ(search_titles(d.root, "readable file", &total), v{}) << "words of two notes";
    EXPECT_EQ(search_titles(d.root, "nothing here", &total), (v{"zeta"}));
    EXPECT_EQ(search_titles(d.root, "href", &total), v{}) << "markup is not text";

    search_result r[4];
    ASSERT_EQ(notes_search(d.root.c_str(), "unlink", r, 4), 3);
    EXPECT_STREQ(r[0].snippet, "Personal Markdown note: unlinked-lists");
    EXPECT_STREQ(r[1].snippet, "File system Call fs.unlink() to remove a file; see streams.");
    EXPECT_STREQ(r[1].name, "fs");

    ASSERT_EQ(notes_search_page(d.root.c_str(), "unlink", 1, r, 1, &total), 1) << "paged";
    EXPECT_STREQ(r[0].title, "fs");
    EXPECT_EQ(total, 3);
}

TEST(NotesLibrary, SnippetIsCutAroundTheMatch) {
    TextNotes d;
    std::string before, after;
    for (int i = 0; i < 40; i++) before += "lorem ";
    for (int i = 0; i < 60; i++) after += " ipsum \xC3\xA9t\xC3\xA9";
    d.add("long.md", before + "needle" + after);
    search_result r[2];
    ASSERT_EQ(notes_search(d.root.c_str(), "needle", r, 2), 1);
    std::string snippet = r[0].snippet;
    EXPECT_LT(snippet.size(), sizeof r[0].snippet);
    EXPECT_EQ(snippet.rfind("...", 0), 0u) << snippet;
    EXPECT_NE(snippet.find("lorem needle ipsum"), std::string::npos) << snippet;
    EXPECT_EQ(snippet.substr(snippet.size() - 3), "...");
    /* No UTF-8 character is cut: the part before the ellipsis ends on a whole one. */
    std::string body = snippet.substr(0, snippet.size() - 3);
    unsigned char last = static_cast<unsigned char>(body.back());
    EXPECT_TRUE(last < 0x80 || body.size() >= 2) << snippet;
    EXPECT_NE(last & 0xC0, 0xC0) << "ends inside a character";
}

/* The word index tests run twice: as a request of its own reads it, and as a program that keeps
** it in memory between requests reads it (under a watch of the folder), where every change must
** show at the very next search although the kept index was checked a moment ago. */
class WordIndex : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { notes_keep_index(GetParam() ? 1 : 0); }
    void TearDown() override { notes_keep_index(0); }
};
INSTANTIATE_TEST_SUITE_P(NotesLibrary, WordIndex, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "KeptInMemory" : "PerRequest");
                         });

TEST_P(WordIndex, WordCacheLivesOutsideAndFollowsChanges) {
    TextNotes d;
    int total = 0;
    EXPECT_EQ(search_titles(d.root, "readable", &total).size(), 1u);
    ASSERT_EQ(d.cache_files().size(), 1u) << "one cache file, in the private cache folder";
    for (const auto &e : fs::directory_iterator(d.root))
        EXPECT_TRUE(is_markdown_file(e.path().filename().c_str())) << e.path() << " written into the notes";

    /* A changed note is read again: size and time differ from what the cache holds. */
    d.add("stream.md", "# Streams\n\nNow only a Duplex stream is described here, nothing else.\n");
    EXPECT_TRUE(search_titles(d.root, "readable", &total).empty());
    EXPECT_EQ(search_titles(d.root, "duplex", &total), std::vector<std::string>{"stream"});
    /* New and removed notes too. */
    d.add("new.md", "a duplex note");
    fs::remove(d.root + "/stream.md");
    EXPECT_EQ(search_titles(d.root, "duplex", &total), std::vector<std::string>{"new"});

    /* A damaged cache file is ignored and written anew. */
    for (const std::string &f : d.cache_files()) wt::write_file(f, "pagewell notes words 1\n\xff\xff");
    EXPECT_EQ(search_titles(d.root, "duplex", &total), std::vector<std::string>{"new"});
    for (const std::string &f : d.cache_files()) wt::write_file(f, "");
    EXPECT_EQ(search_titles(d.root, "remove", &total), std::vector<std::string>{"fs"});
}

/* The cache is trusted without listing the folder only while the folder and every note carry
** the times it recorded, and only times older than the moment of recording count: a change in
** the same tick of the file system's clock leaves a time as it was. Each case sets the times
** the clock would have left. */
TEST_P(WordIndex, WordCacheNeverServesAnEditedNote) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        const char *what;
        bool settled;          /* notes and folder an hour old before the first search */
        bool keep_note_time;   /* the edit leaves the note's time as it was */
        bool keep_folder_time; /* adding a note leaves the folder's time as it was */
    };
    const Case cases[] = {
        {"edit and new note in an old folder", true, false, false},
        {"edit and new note in the same tick as the first search", false, true, true},
    };
    for (const Case &c : cases) {
        TextNotes d;
        if (c.settled) {
            for (const auto &e : fs::directory_iterator(d.root)) fs::last_write_time(e.path(), old);
            fs::last_write_time(d.root, old);
        }
        int total = 0;
        using v = std::vector<std::string>;
        ASSERT_EQ(search_titles(d.root, "readable", &total), v{"stream"}) << c.what;
        ASSERT_EQ(search_titles(d.root, "readable", &total), v{"stream"}) << c.what << ": from the cache";

        /* The same size, another word: only the time can tell. */
        const std::string note = d.root + "/stream.md";
        const auto note_time = fs::last_write_time(note);
        const auto folder_time = fs::last_write_time(d.root);
        std::string text = "# Streams\n\nA **Readable** stream and a *Writable* one.\n";
        text.replace(text.find("Readable"), 8, "Portable");
        d.add("stream.md", text);
        if (c.keep_note_time) fs::last_write_time(note, note_time);
        EXPECT_EQ(search_titles(d.root, "readable", &total), v{}) << c.what;
        EXPECT_EQ(search_titles(d.root, "portable", &total), v{"stream"}) << c.what;

        d.add("added.md", "another portable note");
        if (c.keep_folder_time) fs::last_write_time(d.root, folder_time);
        EXPECT_EQ(search_titles(d.root, "portable", &total), (v{"added", "stream"})) << c.what;
        fs::remove(d.root + "/added.md");
        if (c.keep_folder_time) fs::last_write_time(d.root, folder_time);
        EXPECT_EQ(search_titles(d.root, "portable", &total), v{"stream"}) << c.what;
    }
}

/* A cache file cut short or written for another folder is never read as one for this folder. */
TEST_P(WordIndex, WordCacheCutShortIsIgnored) {
    TextNotes d;
    int total = 0;
    ASSERT_EQ(search_titles(d.root, "writable", &total), std::vector<std::string>{"stream"});
    ASSERT_EQ(d.cache_files().size(), 1u);
    const std::string file = d.cache_files()[0];
    const std::string whole = wt::read_file(file);
    for (size_t keep : {whole.size() - 1, whole.size() / 2, size_t{40}}) {
        wt::write_file(file, whole.substr(0, keep));
        EXPECT_EQ(search_titles(d.root, "writable", &total), std::vector<std::string>{"stream"}) << keep;
        EXPECT_EQ(search_titles(d.root, "remove", &total), std::vector<std::string>{"fs"}) << keep;
    }
    wt::write_file(file, whole);
    /* This folder's cache under the other folder's name: it records another folder. */
    NotesDir other;
    other.add("other.md", "nothing writable here");
    search_titles(other.root, "writable", &total);
    for (const std::string &f : d.cache_files())
        if (f != file && fs::path(f).extension() == ".words") wt::write_file(f, whole);
    EXPECT_EQ(search_titles(other.root, "writable", &total), std::vector<std::string>{"other"});
    EXPECT_EQ(search_titles(other.root, "readable", &total), std::vector<std::string>{});
}

/* A kept index belongs to the folder it was read from: another folder put at the same path, or
** another folder searched in between, is read from the disk. */
TEST(NotesLibrary, KeptIndexFollowsTheFolderAtItsPath) {
    notes_keep_index(1);
    TextNotes d;
    int total = 0;
    using v = std::vector<std::string>;
    ASSERT_EQ(search_titles(d.root, "readable", &total), v{"stream"});
    NotesDir other;
    other.add("other.md", "a readable other note");
    EXPECT_EQ(search_titles(other.root, "readable", &total), v{"other"});
    EXPECT_EQ(search_titles(d.root, "readable", &total), v{"stream"});

    fs::rename(d.root, d.tmp.file("moved"));
    fs::create_directory(d.root);
    wt::write_file(d.root + "/fresh.md", "readable again, elsewhere");
    EXPECT_EQ(search_titles(d.root, "readable", &total), v{"fresh"});
    fs::remove_all(d.root);
    EXPECT_EQ(search_titles(d.root, "readable", &total), v{});
    notes_keep_index(0);
}

TEST(NotesLibrary, SearchWithoutUsableCacheFolderStillWorks) {
    TextNotes d;
    std::string unusable = d.tmp.file("not-a-folder");
    wt::write_file(unusable, "file");
    setenv("TMPDIR", unusable.c_str(), 1);
    int total = 0;
    EXPECT_EQ(search_titles(d.root, "readable", &total), std::vector<std::string>{"stream"});
}

/* The cache keeps no copy of a folder that is gone nor one long unwritten, and can be turned
** off; what it held of a deleted folder's notes is not left behind. */
TEST(NotesLibrary, WordCacheForgetsGoneFoldersAndCanBeTurnedOff) {
    TextNotes d;
    const std::string gone = d.tmp.file("gone");
    fs::create_directory(gone);
    wt::write_file(gone + "/private.md", "a private zanzibar note");
    int total = 0;
    EXPECT_EQ(search_titles(gone, "zanzibar", &total), std::vector<std::string>{"private"});
    EXPECT_EQ(search_titles(d.root, "readable", &total).size(), 1u);
    ASSERT_EQ(d.cache_files().size(), 2u);

    /* The folder is deleted; the next write of any cache file removes its copy. */
    fs::remove_all(gone);
    d.add("fresh.md", "a fresh readable note");
    EXPECT_EQ(search_titles(d.root, "readable", &total).size(), 2u);
    ASSERT_EQ(d.cache_files().size(), 1u);
    for (const std::string &f : d.cache_files())
        EXPECT_EQ(std::string::npos, wt::read_file(f).find("zanzibar")) << f;

    /* A file not written for long is removed too (a folder still searched is indexed anew). */
    const std::string other = d.tmp.file("other");
    fs::create_directory(other);
    wt::write_file(other + "/o.md", "other words");
    EXPECT_EQ(search_titles(other, "words", &total).size(), 1u);
    ASSERT_EQ(d.cache_files().size(), 2u);
    for (const std::string &f : d.cache_files())
        if (wt::read_file(f).find("other words") != std::string::npos)
            fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    d.add("fresher.md", "another readable note");
    EXPECT_EQ(search_titles(d.root, "readable", &total).size(), 3u);
    ASSERT_EQ(d.cache_files().size(), 1u);
    for (const std::string &f : d.cache_files())
        EXPECT_EQ(std::string::npos, wt::read_file(f).find("other words")) << f;

    /* Turned off: searches read the notes, and nothing is written. */
    for (const std::string &f : d.cache_files()) fs::remove(f);
    for (const char *value : {"off", "0"}) {
        wt::ScopedEnv off("WIKI_NOTES_CACHE", value);
        EXPECT_EQ(search_titles(d.root, "readable", &total).size(), 3u) << value;
        EXPECT_TRUE(d.cache_files().empty()) << value;
    }
}

/* Hidden files and folders of a notes folder are never listed, searched, read or cached. */
TEST(NotesLibrary, HiddenFilesAreNeverOffered) {
    TextNotes d;
    d.add(".secret.md", "a hidden hush note");
    d.add("..md", "a hidden hush note too");
    fs::create_directory(d.root + "/.git");
    wt::write_file(d.root + "/.git/HEAD.md", "hush");
    int total = 0;
    EXPECT_TRUE(search_titles(d.root, "hush", &total).empty());
    EXPECT_TRUE(search_titles(d.root, "secret", &total).empty());
    EXPECT_EQ(find(d.root, ".secret").rc, -1);
    EXPECT_EQ(find(d.root, ".").rc, -1);
    search_result r[16];
    const int n = notes_list(d.root.c_str(), r, 16);
    for (int i = 0; i < n; i++) EXPECT_NE('.', r[i].title[0]) << r[i].title;
    EXPECT_EQ(n, 4);
    for (const std::string &f : d.cache_files())
        EXPECT_EQ(std::string::npos, wt::read_file(f).find("hush")) << f;
    for (int i = 0; i < 20; i++) EXPECT_NE('.', pick(d.root)[0]);
}

TEST(NotesLibrary, LongStemsAreCutPerField) {
    NotesDir d;
    const std::string stem(251, 'L'); /* 254-byte name: near the file system's limit */
    d.add(stem + ".md", "long");

    search_result r[2];
    ASSERT_EQ(notes_search(d.root.c_str(), "L", r, 2), 1);
    EXPECT_EQ(r[0].title, stem);
    EXPECT_EQ(r[0].name, stem); /* the whole name, so that its link reaches the note */
    EXPECT_EQ(r[0].snippet, "Personal Markdown note: " + stem.substr(0, 231));
    ASSERT_EQ(notes_list(d.root.c_str(), r, 2), 1);
    EXPECT_EQ(r[0].title, stem);
    EXPECT_EQ(r[0].name, stem);

    Found f = find(d.root, stem.c_str());
    ASSERT_EQ(f.rc, 0);
    EXPECT_EQ(f.title, stem);
    EXPECT_EQ(pick(d.root), stem);
}

TEST(NotesLibrary, LinksAndDirectoriesAreNeverServed) {
    NotesDir d;
    d.add("Good.md", "TESTNOTECONTENT");
    wt::write_file(d.tmp.file("secret.md"), "SECRET");
    fs::create_directory(d.tmp.file("elsewhere"));
    ASSERT_EQ(plat_symlink(d.tmp.file("secret.md").c_str(), (d.root + "/evil_link.md").c_str(), 0), 0);
    ASSERT_EQ(plat_symlink("Good.md", (d.root + "/inner_link.md").c_str(), 0), 0);
    ASSERT_EQ(plat_symlink(d.tmp.file("elsewhere").c_str(), (d.root + "/dirlink.md").c_str(), 1), 0);
    fs::create_directory(d.root + "/folder.md");
    /* Opening a FIFO for reading would wait for a writer forever. */
    ASSERT_EQ(::mkfifo((d.root + "/pipe.md").c_str(), 0600), 0);

    for (const char *title : {"evil_link", "inner_link", "dirlink", "folder", "pipe"})
        EXPECT_EQ(find(d.root, title).rc, -1) << title;

    search_result r[8];
    ASSERT_EQ(notes_list(d.root.c_str(), r, 8), 1);
    EXPECT_STREQ(r[0].title, "Good");
    ASSERT_EQ(notes_search(d.root.c_str(), "", r, 8), 1);
    EXPECT_STREQ(r[0].title, "Good");
    EXPECT_EQ(notes_search(d.root.c_str(), "link", r, 8), 0);

    /* A root that is itself a link serves its notes as the directory does. */
    const std::string link_root = d.tmp.file("notes_link");
    ASSERT_EQ(plat_symlink(d.root.c_str(), link_root.c_str(), 1), 0);
    EXPECT_EQ(find(link_root, "Good").html, "<p>TESTNOTECONTENT</p>\n");
    EXPECT_EQ(notes_list(link_root.c_str(), r, 8), 1);
}

TEST(NotesLibrary, RandomPicksByNameOnly) {
    /* The pick checks names only: a link may be picked, and the article page then refuses it. */
    NotesDir d;
    wt::write_file(d.tmp.file("secret.md"), "SECRET");
    ASSERT_EQ(plat_symlink(d.tmp.file("secret.md").c_str(), (d.root + "/evil_link.md").c_str(), 0), 0);
    d.add("picture.png");
    EXPECT_EQ(pick(d.root), "evil_link");
    EXPECT_EQ(find(d.root, "evil_link").rc, -1);

    NotesDir none;
    none.add("a.doc");
    none.add("b.png");
    fs::create_directory(none.root + "/sub");
    char url[256] = "untouched";
    EXPECT_EQ(notes_get_random(none.root.c_str(), url, sizeof url, nullptr, 0), -1);
    EXPECT_STREQ(url, "untouched");
    EXPECT_EQ(notes_get_random(d.root.c_str(), nullptr, 0, nullptr, 0), 0) << "outputs optional";
}

/* The pick is rand() % count over the first 256 notes in listing order, and the library draws
** exactly one value without ever seeding: after srand(seed), the caller's next rand() must be the
** second value of that seed's sequence. */
TEST(NotesLibrary, RandomPickIsUnseededAndReproducible) {
    NotesDir few;
    for (const char *n : {"alpha.md", "beta.md", "gamma.txt"}) few.add(n);
    NotesDir many;
    for (int i = 0; i < 300; i++) many.add("note" + std::to_string(i) + ".md");
    many.add("other.bin");

    for (const NotesDir *d : {&few, &many}) {
        std::vector<std::string> stems = listed_stems(d->root);
        const size_t count = stems.size() < 256 ? stems.size() : 256;
        for (unsigned seed : {1u, 7u, 12345u, 99991u}) {
            srand(seed);
            const int first = rand();
            const int second = rand();
            srand(seed);
            EXPECT_EQ(pick(d->root), stems[static_cast<size_t>(first) % count]) << seed;
            EXPECT_EQ(rand(), second) << "the library reseeded or drew more than once";
        }
    }
}

} // namespace
