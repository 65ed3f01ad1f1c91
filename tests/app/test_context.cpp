/*
** test_context.cpp — choosing a request's content source: environment over "config.json" over
** probe files over the working directory, and archive mode, directory scan, notes mode or no
** content for the chosen path. Also the JSON negotiation.
*/
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/handlers.h"
#include "notes/markdown.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// Runs each test in its own temporary working directory with the four variables that steer the
// choice cleared. A test lays out files and variables, calls init() to fill ctx, and checks the
// outcome with one of the expect helpers. A test that calls init() again after opening an archive
// frees ctx first, because init() itself releases nothing.
class ContextTest : public ::testing::Test {
protected:
    // Declared before cwd because cwd is built from its path. Members are destroyed in reverse
    // order, so cwd goes while the directory still exists.
    wt::TempDir dir;
    wt::ScopedEnv archive_env{"WIKI_ARCHIVE_PATH", nullptr};
    wt::ScopedEnv path_env{"WIKI_PATH", nullptr};
    wt::ScopedEnv root_env{"WIKI_ROOT", nullptr};
    wt::ScopedEnv query_env{"QUERY_STRING", nullptr};
    wt::ScopedCwd cwd{dir.path()};
    wiki_context ctx;

    // TearDown frees ctx even when a test never filled it, and
    // KeptArchiveIsReusedUntilTheFileChanges frees it before its first request, so it has to start
    // as zeros.
    void SetUp() override { memset(&ctx, 0, sizeof ctx); }
    void TearDown() override { wiki_free_context(&ctx); }

    /* A valid one-article archive at path (relative to the temporary directory). */
    void make_archive(const std::string &path) {
        wt::build_archive(dir.file(path), {wt::article('A', "Home", "Home", "<p>home</p>")});
    }
    /* The request of these tests: the process environment the cases set. */
    cgi_request req() const { return {plat_environment(), nullptr}; }
    void init() {
        const cgi_request r = req();
        // Zero is expected even when nothing usable is found, since the no-content tests come
        // through here too. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(0, wiki_init_context(&ctx, &r));
    }
    std::string mode() const {
        wiki_about about;
        // Asks through the operations table chosen for the source, so the helpers check which
        // implementation would answer and not just the fields of ctx.
        ctx.source.ops->about(&ctx.source, &about);
        return about.mode;
    }
    void expect_archive_mode(const std::string &archive_path) {
        EXPECT_EQ("zim", mode());
        EXPECT_NE(nullptr, ctx.source.zim);
        EXPECT_STREQ("", ctx.source.root);
        // The path is compared as the choice left it: "env.zim" stays relative when it comes from
        // a variable, while an archive found by the directory scan has its full path.
        EXPECT_EQ(archive_path, ctx.source.path);
    }
    void expect_notes_mode(const std::string &root) {
        EXPECT_EQ("markdown", mode());
        EXPECT_EQ(nullptr, ctx.source.zim);
        EXPECT_EQ(root, ctx.source.root);
        EXPECT_EQ(root, ctx.source.path);
    }
    /* Nothing usable: served as a notes folder with nothing in it. */
    void expect_no_content(const std::string &archive_path) {
        // The mode is the same as for a real notes folder; the empty root is what tells the two
        // apart. The path still holds the configured value.
        EXPECT_EQ("markdown", mode());
        EXPECT_EQ(nullptr, ctx.source.zim);
        EXPECT_STREQ("", ctx.source.root);
        EXPECT_EQ(archive_path, ctx.source.path);
    }
};

TEST_F(ContextTest, NothingConfiguredServesWorkingDirectoryAsNotes) {
    init();
    EXPECT_STREQ("/", ctx.routes.home) << "no SCRIPT_NAME: the site is at the root";
    expect_notes_mode(".");
}

// An empty WIKI_ARCHIVE_PATH counts as unset, so the choice moves on to WIKI_PATH and does not end
// with an empty path.
TEST_F(ContextTest, EmptyVariableIsSkippedForTheNext) {
    plat_mkdir(dir.file("notes").c_str());
    wt::ScopedEnv a("WIKI_ARCHIVE_PATH", "");
    wt::ScopedEnv p("WIKI_PATH", "notes");
    init();
    expect_notes_mode("notes");
}

// All sources are present at once, and "wiki.zim" is both the configured value and a probe name.
// With WIKI_ARCHIVE_PATH gone in the second block, WIKI_ROOT must still beat both of them.
TEST_F(ContextTest, EnvironmentOrderAndPrecedenceOverConfigAndProbes) {
    make_archive("env.zim");
    make_archive("wiki.zim");
    plat_mkdir(dir.file("root").c_str());
    wt::write_file(dir.file("config.json"), "{\"archive_path\": \"wiki.zim\"}");
    {
        wt::ScopedEnv a("WIKI_ARCHIVE_PATH", "env.zim");
        wt::ScopedEnv r("WIKI_ROOT", "root");
        init();
        expect_archive_mode("env.zim");
        wiki_free_context(&ctx);
    }
    {
        wt::ScopedEnv r("WIKI_ROOT", "root");
        init();
        expect_notes_mode("root");
    }
}

TEST_F(ContextTest, OverlongEnvironmentValueIsCutTo511Bytes) {
    std::string value(600, 'x');
    wt::ScopedEnv a("WIKI_ARCHIVE_PATH", value.c_str());
    init();
    // Of the 600 bytes the first 511 remain. No file has that name, so the result is no content,
    // with the cut value as its path. An overlong value in "config.json" is dropped instead.
    expect_no_content(value.substr(0, 511));
}

// An expected_path of "." means that the file yielded nothing and the choice fell through to the
// working directory.
struct ConfigCase {
    const char *name;
    std::string text;
    std::string expected_path;
};

TEST_F(ContextTest, ConfigFileKeysAndValues) {
    // The second key starts 2116 bytes into the text (16 bytes, then 2100 spaces), past the part
    // that is read. Were it seen, "far" would win, because archive_path goes before path.
    const std::string far_key =
        "{\"path\": \"near\"," + std::string(2100, ' ') + "\"archive_path\": \"far\"}";
    const std::vector<ConfigCase> cases = {
        {"archive_path wins whatever the key order",
         "{\"wiki_path\": \"wp\", \"path\": \"p\", \"archive_path\": \"ap\"}", "ap"},
        {"wiki_path before path", "{\"path\": \"p\", \"wiki_path\": \"wp\"}", "wp"},
        {"path alone", "{\"path\": \"p\"}", "p"},
        {"escaped quote ends the value, backslash kept", "{\"archive_path\": \"a\\\"b\"}", "a\\"},
        {"overlong value ignores the file, later keys too",
         "{\"archive_path\": \"" + std::string(600, 'y') + "\", \"wiki_path\": \"wp\"}", "."},
        {"value of 511 bytes is taken", "{\"path\": \"" + std::string(511, 'z') + "\"}",
         std::string(511, 'z')},
        {"empty value yields nothing", "{\"archive_path\": \"\", \"path\": \"p\"}", "."},
        {"missing colon yields nothing", "{\"archive_path\" \"x\"}", "."},
        {"missing closing quote yields nothing", "{\"archive_path\": \"x", "."},
        {"key beyond the first 2047 bytes is not seen", far_key, "near"},
        {"no known key", "{\"other\": \"x\"}", "."},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        wt::write_file(dir.file("config.json"), c.text);
        init();
        // Only the path is compared, because apart from "." the expected values name nothing that
        // exists in the temporary directory.
        EXPECT_EQ(c.expected_path, ctx.source.path);
        wiki_free_context(&ctx);
    }
}

// Both archives are valid and both names are probes. Probing alone would pick "wiki.zim", so
// getting "test.zim" shows that the file decided.
TEST_F(ContextTest, ConfigFileBeatsProbes) {
    make_archive("wiki.zim");
    make_archive("test.zim");
    wt::write_file(dir.file("config.json"), "{\"archive_path\": \"test.zim\"}");
    init();
    expect_archive_mode("test.zim");
}

// The order is "wiki.zim", "sample.zim", "test.zim". The first round leaves out "wiki.zim" to
// compare the other two, and the second adds it to show that it comes before both.
TEST_F(ContextTest, ProbesInOrder) {
    make_archive("test.zim");
    make_archive("sample.zim");
    init();
    expect_archive_mode("sample.zim");
    wiki_free_context(&ctx);

    make_archive("wiki.zim");
    init();
    expect_archive_mode("wiki.zim");
}

// A file that is not an archive and a path that does not exist end the same way: the configured
// value is kept, and the choice does not fall back to the working directory.
TEST_F(ContextTest, FileThatIsNoArchiveGivesNoContent) {
    wt::write_file(dir.file("note.txt"), "not an archive at all, just text");
    for (const char *path : {"note.txt", "missing/dir"}) {
        SCOPED_TRACE(path);
        wt::ScopedEnv p("WIKI_PATH", path);
        init();
        expect_no_content(path);
    }
}

// "ARCHIVE.ZIM" is not a probe name, so only the scan of the working directory can find it. The
// suffix matches in either case, and the archive wins over the note beside it.
TEST_F(ContextTest, DirectoryScanFindsUpperCaseArchive) {
    make_archive("ARCHIVE.ZIM");
    wt::write_file(dir.file("a.md"), "# note");
    init();
    expect_archive_mode(dir.file("ARCHIVE.ZIM"));
}

// Two archives in one folder set ctx.library and open neither, even though one of them is valid.
// Once a single archive is left, the same folder opens it directly.
TEST_F(ContextTest, DirectoryScanTriesOnlyTheFirstArchive) {
    make_archive("valid.zim");
    const std::string valid = wt::read_file(dir.file("valid.zim"));
    plat_mkdir(dir.file("lib").c_str());
    wt::write_file(dir.file("lib/one.zim"), "");
    wt::write_file(dir.file("lib/two.zim"), "");
    /* Damage whichever of the two the listing yields first; contents are rewritten in place so
    ** the listing order stays as observed. */
    std::string first;
    {
        plat_dir_owner listing(plat_dir_open(dir.file("lib").c_str()));
        ASSERT_NE(nullptr, listing.d);
        // Names of four characters or fewer are passed over, which leaves out "." and ".." should
        // the listing yield them.
        while (const char *name = plat_dir_next(listing.d))
            if (first.empty() && std::string(name).size() > 4) first = name;
    }
    const std::string second = first == "one.zim" ? "two.zim" : "one.zim";
    wt::write_file(dir.file("lib/" + first), std::string(200, '\x5a'));
    wt::write_file(dir.file("lib/" + second), valid);

    wt::ScopedEnv p("WIKI_PATH", "lib");
    init();
    /* Two archives make a library, whatever their state: each is a book of its own. */
    EXPECT_STREQ("lib", ctx.library);
    EXPECT_EQ(nullptr, ctx.source.zim);

    /* With the damaged one gone the valid one is served, by its resolved path. */
    wiki_free_context(&ctx);
    plat_remove_file(dir.file("lib/" + first).c_str());
    init();
    expect_archive_mode(dir.file("lib/" + second));
    EXPECT_STREQ("", ctx.library);
}

// The bare ".zim" and the link both lead to valid archive contents, so only the name and the kind
// of entry can rule them out. None of the three may count as an archive, or the folder would not
// be served as notes.
TEST_F(ContextTest, DirectoryScanSkipsBareSuffixLinksAndDirectories) {
    make_archive("source.zim");
    plat_mkdir(dir.file("lib").c_str());
    wt::write_file(dir.file("lib/.zim"), wt::read_file(dir.file("source.zim")));
    ASSERT_EQ(0, plat_symlink(dir.file("source.zim").c_str(), dir.file("lib/link.zim").c_str(), 0));
    plat_mkdir(dir.file("lib/folder.zim").c_str());

    wt::ScopedEnv p("WIKI_PATH", "lib");
    init();
    expect_notes_mode("lib");
}

/* A folder listed once without any "*.zim" is not listed again while its time stays: an archive
** added later is served at the next request, and a folder changed a moment ago is never
** remembered (an entry added in the same tick would leave its time as it was). */
TEST_F(ContextTest, FolderSeenWithoutArchiveIsRememberedUntilItChanges) {
    wt::ScopedEnv cache_env{"TMPDIR", dir.path().c_str()};
    const std::string notes = dir.file("notes");
    ASSERT_EQ(0, plat_mkdir(notes.c_str()));
    wt::write_file(notes + "/a.md", "# note");
    const auto an_hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // Set back only after "a.md" is written, since adding an entry renews the folder's time.
    // Without this step the folder would count as just changed and would not be remembered.
    std::filesystem::last_write_time(notes, an_hour_ago);
    wt::ScopedEnv path{"WIKI_PATH", notes.c_str()};
    plat_stamp stamp;
    ASSERT_EQ(0, plat_path_stamp(notes.c_str(), &stamp));
    // Asking does not record anything. The answer turns to 1 only after init() has scanned the
    // folder and found no archive.
    EXPECT_EQ(0, notes_folder_known_without_archive(notes.c_str(), stamp.mtime_ns));
    init();
    expect_notes_mode(notes);
    wiki_free_context(&ctx);
    EXPECT_EQ(1, notes_folder_known_without_archive(notes.c_str(), stamp.mtime_ns));
    init();
    expect_notes_mode(notes);
    wiki_free_context(&ctx);

    make_archive("notes/late.zim");
    // The stamp is taken again because the new entry changed the folder's time; what was
    // remembered belongs to the old time and no longer matches.
    ASSERT_EQ(0, plat_path_stamp(notes.c_str(), &stamp));
    EXPECT_EQ(0, notes_folder_known_without_archive(notes.c_str(), stamp.mtime_ns));
    init();
    expect_archive_mode(notes + "/late.zim");
    wiki_free_context(&ctx);

    /* Gone again, but just now: served as notes, not remembered. */
    ASSERT_EQ(0, plat_remove_file((notes + "/late.zim").c_str()));
    init();
    expect_notes_mode(notes);
    ASSERT_EQ(0, plat_path_stamp(notes.c_str(), &stamp));
    EXPECT_EQ(0, notes_folder_known_without_archive(notes.c_str(), stamp.mtime_ns));
}

TEST_F(ContextTest, NullAndDoubleFree) {
    const cgi_request r = req();
    EXPECT_EQ(-1, wiki_init_context(nullptr, &r));
    wiki_free_context(nullptr);

    make_archive("wiki.zim");
    init();
    ASSERT_NE(nullptr, ctx.source.zim);
    // The first free closes the archive and sets the handle to null, which makes the second one
    // harmless. TearDown relies on this too, as it frees ctx once more.
    wiki_free_context(&ctx);
    EXPECT_EQ(nullptr, ctx.source.zim);
    EXPECT_STREQ("wiki.zim", ctx.source.path); /* only the handle is released */
    wiki_free_context(&ctx);
    EXPECT_EQ(nullptr, ctx.source.zim);
}

/* A persistent program keeps the archive between requests while the file at its path is the same
** file; a file replaced by rename, rewritten or removed is seen at the next request. */
TEST_F(ContextTest, KeptArchiveIsReusedUntilTheFileChanges) {
    make_archive("wiki.zim");
    wt::build_archive(dir.file("other.zim"),
                      {wt::article('A', "Other", "Other", "<p>other</p>"),
                       wt::article('A', "More", "More", "<p>more</p>")});
    wiki_kept_archive kept = {};
    // Frees the previous context and then fills it again with the same kept archive, as a program
    // serving request after request would.
    auto request = [&] {
        wiki_free_context(&ctx);
        const cgi_request r = req();
        ASSERT_EQ(0, wiki_init_context_kept(&ctx, &r, &kept));
    };

    request();
    zim_archive *first = ctx.source.zim;
    ASSERT_NE(nullptr, first);
    // ctx and kept share one handle. Freeing ctx leaves it open; it is closed when the file
    // changes or when kept is released.
    EXPECT_EQ(first, kept.zim);
    wiki_free_context(&ctx); /* a kept archive outlives the request */
    EXPECT_EQ(1u, zim_article_count(kept.zim));

    request();
    EXPECT_EQ(first, ctx.source.zim) << "same file: same handle";

    ASSERT_EQ(0, rename(dir.file("other.zim").c_str(), dir.file("wiki.zim").c_str()));
    request();
    expect_archive_mode("wiki.zim");
    // The count tells the archives apart, 1 article before and 2 now. Comparing handles would
    // prove little, as a new one may get the address of the old.
    EXPECT_EQ(2u, zim_article_count(ctx.source.zim)) << "replaced by rename: the new archive";
    EXPECT_EQ(ctx.source.zim, kept.zim);

    wt::write_file(dir.file("wiki.zim"), "not an archive any more");
    request();
    expect_no_content("wiki.zim");
    EXPECT_EQ(nullptr, kept.zim) << "the old archive is closed, not served";

    make_archive("wiki.zim");
    request();
    expect_archive_mode("wiki.zim");
    EXPECT_EQ(1u, zim_article_count(ctx.source.zim));

    // "other.zim" was renamed away earlier, so no archive is left to probe or scan, and the
    // working directory is served as notes.
    plat_remove_file(dir.file("wiki.zim").c_str());
    request();
    expect_notes_mode(".");
    // ctx goes first because it only borrows the handle that the release below closes.
    wiki_free_context(&ctx);
    wiki_kept_archive_release(&kept);
    EXPECT_EQ(nullptr, kept.zim);
}

/* A worker serving a library keeps a few books open at once: switching among them reopens none,
** a replaced one is reopened at its next request while the others keep their handles, and a book
** past the bound takes the place of the one used longest ago. */
TEST_F(ContextTest, KeptBooksAreABoundedSetEachReopenedWhenItsFileChanges) {
    const std::vector<std::string> names = {"a.zim", "b.zim", "c.zim", "d.zim", "e.zim"};
    static_assert(WIKI_KEPT_BOOKS == 4, "the cases below fill the four slots");
    for (const std::string &name : names) make_archive(name);
    wiki_kept_archive kept = {};
    /* The handle a request for the archive name gets. */
    auto open = [&](const std::string &name) {
        wiki_free_context(&ctx);
        wt::ScopedEnv env("WIKI_ARCHIVE_PATH", name.c_str());
        const cgi_request r = req();
        EXPECT_EQ(0, wiki_init_context_kept(&ctx, &r, &kept));
        EXPECT_EQ(ctx.source.zim, kept.zim) << name << ": the latest request's archive";
        return ctx.source.zim;
    };
    std::vector<zim_archive *> first;
    for (size_t i = 0; i < 4; ++i) first.push_back(open(names[i]));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(first[i], open(names[i])) << names[i];

    /* b is replaced by rename: seen at its next request; a, c and d keep their handles. */
    wt::build_archive(dir.file("b.new"), {wt::article('A', "Home", "Home", "<p>home</p>"),
                                          wt::article('A', "More", "More", "<p>more</p>")});
    ASSERT_EQ(0, rename(dir.file("b.new").c_str(), dir.file("b.zim").c_str()));
    zim_archive *b = open("b.zim");
    EXPECT_EQ(2u, zim_article_count(b)) << "the new file, not the kept one";
    for (size_t i : {0, 2, 3}) EXPECT_EQ(first[i], open(names[i])) << names[i];
    EXPECT_EQ(b, open("b.zim"));

    /* e takes the slot of the one used longest ago (a: used before c, d and b), the rest stay. */
    zim_archive *e = open("e.zim");
    EXPECT_EQ(1u, zim_article_count(e));
    EXPECT_EQ(b, open("b.zim"));
    EXPECT_EQ(first[2], open("c.zim"));
    EXPECT_EQ(first[3], open("d.zim"));
    EXPECT_EQ(e, open("e.zim"));
    zim_archive *a = open("a.zim"); /* reopened, in place of b, now the oldest */
    EXPECT_EQ(1u, zim_article_count(a));
    EXPECT_EQ(e, open("e.zim"));

    /* A kept book whose file goes bad is closed, not served; the others are untouched. */
    wt::write_file(dir.file("c.zim"), "not an archive any more");
    wiki_free_context(&ctx);
    {
        wt::ScopedEnv env("WIKI_ARCHIVE_PATH", "c.zim");
        const cgi_request r = req();
        ASSERT_EQ(0, wiki_init_context_kept(&ctx, &r, &kept));
        EXPECT_EQ(nullptr, ctx.source.zim);
    }
    EXPECT_EQ(e, open("e.zim"));
    wiki_free_context(&ctx);
    wiki_kept_archive_release(&kept);
    for (const wiki_kept_book &book : kept.books) EXPECT_EQ(nullptr, book.zim);
    EXPECT_EQ(nullptr, kept.zim);
}

// The value is matched after percent-decoding, so "%6Ason" counts as "json". Case matters, a
// longer value such as "jsonp" passes, and the text may even stand inside another parameter's
// value.
TEST_F(ContextTest, JsonNegotiation) {
    const struct {
        const char *query;
        int json;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"q=hello+world&format=json", 1},
        {"format=JSON", 0},
        {"format=jsonp", 1},
        {"format=%6Ason", 1},
        {"q=format=json", 1},
        {"format=html", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query ? c.query : "(unset)");
        const std::string variable = std::string("QUERY_STRING=") + (c.query ? c.query : "");
        char *env[] = {const_cast<char *>(variable.c_str()), nullptr};
        // env + 1 points at the closing null, which makes an environment without QUERY_STRING. The
        // "" case passes the variable with an empty value, so unset and empty are tested apart.
        const cgi_request r = {c.query ? env : env + 1, nullptr};
        EXPECT_EQ(c.json, wiki_wants_json(&r));
    }
}

} // namespace
