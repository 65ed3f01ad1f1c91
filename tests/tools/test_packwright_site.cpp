/*
** test_packwright_site.cpp — packwright packing a folder as a web site: every file under its own
** path in namespace C, titles through the HTML parser, symbolic links, identical files stored
** once, media in uncompressed clusters, the main page choice, metadata, progress and summary,
** and unreadable files.
*/
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "archive/zim_book.h"
#include "tools/folder_metadata.h"
#include "tests/support/test_support.h"
#include "tests/tools/archive_parse.h"
#include "tests/tools/packwright_run.h"

namespace {

namespace fs = std::filesystem;
using tpw::leftovers;
using tpw::packwright;
using tpw::RunResult;

// Whole info bytes, not just the compression code: the flag for 8-byte offsets in the upper bits
// has to be clear as well.
constexpr uint8_t kStored = 0x01, kZstd = 0x05;

// Written to two paths, so that the test finds two entries sharing one blob.
const std::string kCss = "body { background: url(img/bg.png); }\n";

/* A small site with the cases real documentation sets hold. */
void make_site(const wt::TempDir &dir) {
    for (const char *d : {"site/guide/deep", "site/img", "site/_static", "site/.git", "site/.theme",
                          "elsewhere"})
        fs::create_directories(dir.file(d));
    wt::write_file(dir.file("site/index.html"),
                   "<!DOCTYPE html><html lang=\"en-GB\"><head><title>Builtins &#8212; Docs "
                   "&amp; More</title><meta name=\"description\" content=\"All the builtins\">"
                   "</head><body><a href=\"guide/\">guide</a></body></html>");
    wt::write_file(dir.file("site/guide/index.html"), "<title>Guide\n   Start</title>");
    wt::write_file(dir.file("site/guide/deep/Caf\xC3\xA9 page.html"),
                   "<title>Caf&eacute; &lt;3&gt;</title><p>x</p>");
    wt::write_file(dir.file("site/guide/untitled.htm"), "<p>no title</p>");
    wt::write_file(dir.file("site/style.css"), kCss);
    wt::write_file(dir.file("site/_static/copy.css"), kCss);
    wt::write_file(dir.file("site/_static/app.js"), "console.log(1);\n");
    wt::write_file(dir.file("site/img/bg.png"), zw::solid_png(4, 4, 1, 2, 3));
    wt::write_file(dir.file("site/img/font.woff2"), "wOF2 font bytes");
    wt::write_file(dir.file("site/objects.inv"), "opaque");
    wt::write_file(dir.file("site/.hidden.html"), "<title>Hidden</title>");
    wt::write_file(dir.file("site/.git/config"), "x");
    wt::write_file(dir.file("elsewhere/jquery.js"), "outside script");
    fs::create_symlink("app.js", dir.file("site/_static/alias.js"));
    fs::create_symlink("../img", dir.file("site/guide/pictures"));
    fs::create_symlink("../../elsewhere/jquery.js", dir.file("site/_static/jquery.js"));
    fs::create_symlink("missing.js", dir.file("site/_static/broken.js"));
    fs::create_symlink("..", dir.file("site/guide/up"));
    /* A file of its own read through a link to a hidden name inside the folder: read back by
    ** the link's target, not by its URL. */
    wt::write_file(dir.file("site/.theme/dark.css"), "body { color: #eee; }\n");
    fs::create_symlink("../.theme/dark.css", dir.file("site/_static/theme.css"));
}

// What one file of the site must become: its path as URL, its title, its type and the info byte of
// the cluster it lands in. Files that are not pages have an empty title.
struct Expected {
    const char *url, *title, *mime;
    uint8_t cluster;
};

const Expected kSiteEntries[] = {
    {"index.html", "Builtins \xE2\x80\x94 Docs & More", "text/html", kZstd},
    {"guide/index.html", "Guide Start", "text/html", kZstd},
    {"guide/deep/Caf\xC3\xA9 page.html", "Caf\xC3\xA9 <3>", "text/html", kZstd},
    {"guide/untitled.htm", "guide/untitled.htm", "text/html", kZstd},
    {"style.css", "", "text/css", kZstd},
    {"_static/copy.css", "", "text/css", kZstd},
    {"_static/app.js", "", "text/javascript", kZstd},
    {"_static/alias.js", "", "text/javascript", kZstd},
    {"_static/theme.css", "", "text/css", kZstd},
    {"img/bg.png", "", "image/png", kStored},
    {"img/font.woff2", "", "font/woff2", kStored},
    {"guide/pictures/bg.png", "", "image/png", kStored},
    {"guide/pictures/font.woff2", "", "font/woff2", kStored},
    {"objects.inv", "", "application/octet-stream", kZstd},
};

TEST(PackwrightSite, EveryFileUnderItsOwnPath) {
    wt::TempDir dir;
    make_site(dir);
    const RunResult r = packwright(dir, "--quiet site.zim site");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "--quiet prints no summary";
    const tp::Archive a = tp::parse(wt::read_file(dir.file("site.zim")));
    // The checksum at the end of the file is the MD5 of all bytes before it.
    EXPECT_EQ(tp::md5_of(a.bytes, a.checksum_pos), a.bytes.substr(a.checksum_pos));
    EXPECT_EQ(a.major, 6);
    EXPECT_EQ(a.minor, 1);

    size_t content_entries = 0;
    // Adds 1 for each entry in namespace C; metadata and index entries live in other namespaces
    // and are not part of the count.
    for (const auto &e : a.entries) content_entries += e.ns == 'C';
    EXPECT_EQ(content_entries, std::size(kSiteEntries))
        << "hidden names, links leading outside, broken and looping links are left out";
    for (const auto &want : kSiteEntries) {
        SCOPED_TRACE(want.url);
        const long i = a.find('C', want.url);
        // A missing entry gives a negative number, which must not reach the index below.
        ASSERT_GE(i, 0);
        const tp::Entry &e = a.entries[i];
        EXPECT_EQ(e.title, want.title);
        EXPECT_EQ(a.mime_of(e), want.mime);
        EXPECT_EQ(a.clusters.at(e.cluster).info, want.cluster);
        // Reads through the site path, so for a link the comparison is with the file it points to.
        EXPECT_EQ(a.blob(e), wt::read_file(dir.file(std::string("site/") + want.url)));
    }
    EXPECT_EQ(a.entries.at(a.main_page).url, "index.html");

    /* Identical bytes of the same type: two entries, one blob. */
    auto same_blob = [&](const char *x, const char *y) {
        // The results of find are used unchecked, which holds because the loop above has already
        // insisted on every name passed in here.
        const tp::Entry &p = a.entries[a.find('C', x)], &q = a.entries[a.find('C', y)];
        return p.cluster == q.cluster && p.blob == q.blob;
    };
    EXPECT_TRUE(same_blob("style.css", "_static/copy.css"));
    EXPECT_TRUE(same_blob("_static/app.js", "_static/alias.js"));
    EXPECT_TRUE(same_blob("img/bg.png", "guide/pictures/bg.png"));
    // Guards against the lambda being true for everything: these two differ in content and type.
    EXPECT_FALSE(same_blob("style.css", "_static/app.js"));

    // Each link that was left out is named with its own reason, and --quiet does not silence these
    // warnings.
    for (const char *why : {"skipped '_static/jquery.js': symbolic link leads outside the folder",
                            "skipped '_static/broken.js': broken symbolic link",
                            "skipped 'guide/up': symbolic link loops back"})
        EXPECT_NE(r.err.find(why), std::string::npos) << why << " in " << r.err;
}

/* What two packings of the same folder must share: every entry (namespace, URL, title, type,
** place, bytes), the title list and the main page; the index (namespace X) is compared by its
** presence only, as its database files carry identifiers of their own. */
void expect_same_entries(const tp::Archive &a, const tp::Archive &b) {
    ASSERT_EQ(a.entries.size(), b.entries.size());
    EXPECT_EQ(a.title_list, b.title_list);
    EXPECT_EQ(a.main_page, b.main_page);
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const tp::Entry &x = a.entries[i], &y = b.entries[i];
        SCOPED_TRACE(std::string(1, x.ns) + "/" + x.url);
        EXPECT_EQ(std::tie(x.ns, x.url, x.title, x.mime, x.redirect_index),
                  std::tie(y.ns, y.url, y.title, y.mime, y.redirect_index));
        if (x.is_redirect() || x.ns == 'X') continue;
        EXPECT_EQ(std::tie(x.cluster, x.blob), std::tie(y.cluster, y.blob));
        EXPECT_TRUE(a.blob(x) == b.blob(y));
    }
}

/* Whatever the memory budget, the same archive: a budget of one byte puts every record of every
** list (the entries, the files' digests, titles, copies, the clusters' members) in a scratch
** run of its own, 400 bytes a few records in each. The site has copies whose first file is read
** before a file that comes first in URL order ("_static/copy.css", then "style.css"), titles
** out of URL order, links inside and outside, and its full-text index; the vault adds redirects
** (its aliases). Without an index the bytes are the same; with one, everything but the index's
** own database. No scratch folder is left after any run. */
TEST(PackwrightSite, AnyMemoryBudgetPacksTheSameArchive) {
    wt::TempDir dir;
    make_site(dir);
    fs::copy(std::string(WIKI_SOURCE_DIR) + "/tests/data/vault", dir.file("vault"),
             fs::copy_options::recursive);
    const struct {
        const char *folder, *options;
        bool index;
    } cases[] = {
        {"site", "--no-index", false},
        {"site", "--no-index --layout A --follow-links", false},
        {"site", "", true},
        {"vault", "--no-index", false},
        {"vault", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.options);
        RunResult r = packwright(dir, std::string("--quiet ") + c.options + " whole.zim " + c.folder);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string whole = wt::read_file(dir.file("whole.zim"));
        for (const char *budget : {"1", "400"}) {
            SCOPED_TRACE(budget);
            r = packwright(dir, std::string("--quiet --memory-budget ") + budget + " " + c.options +
                                    " spilled.zim " + c.folder);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string spilled = wt::read_file(dir.file("spilled.zim"));
            if (c.index)
                expect_same_entries(tp::parse(whole), tp::parse(spilled));
            else
                EXPECT_TRUE(whole == spilled) << "archives differ";
            EXPECT_EQ(leftovers(dir, {"site", "vault", "elsewhere", "whole.zim", "spilled.zim"}),
                      std::set<std::string>());
        }
    }
}

TEST(PackwrightSite, FollowLinksPacksWhatOutsideLinksName) {
    wt::TempDir dir;
    make_site(dir);
    // Same folder as before; the broken link and the loop are still in it, and the run must
    // succeed in spite of them.
    ASSERT_EQ(packwright(dir, "--quiet --follow-links site.zim site").status, 0);
    const tp::Archive a = tp::parse(wt::read_file(dir.file("site.zim")));
    const long i = a.find('C', "_static/jquery.js");
    ASSERT_GE(i, 0);
    // The entry holds the bytes of the file outside, stored under the link's path within the site.
    EXPECT_EQ(a.blob(a.entries[i]), "outside script");
}

/* What make_site's folder holds, by type: the four pages, the style sheet and its copy, the
** linked theme, the script and its linked name, the image and the font (twice: once more through the linked
** folder), the inventory. The script outside the folder and the broken link are not packed. */
constexpr const char *kSiteCounter =
    "application/octet-stream=1;font/woff2=2;image/png=2;text/css=3;text/html=4;text/javascript=2";

// Collects namespace M as a map from name to value. The tests compare the whole map, so an extra
// or missing metadata entry fails just like a wrong value.
std::map<std::string, std::string> metadata_of(const tp::Archive &a) {
    std::map<std::string, std::string> m;
    for (const auto &e : a.entries)
        if (e.ns == 'M') m[e.url] = a.blob(e);
    return m;
}

TEST(PackwrightSite, MetadataDefaultsComeFromTheFolder) {
    wt::TempDir dir;
    make_site(dir);
    ASSERT_EQ(packwright(dir, "--quiet site.zim site", "SOURCE_DATE_EPOCH=86400 ").status, 0);
    const tp::Archive a = tp::parse(wt::read_file(dir.file("site.zim")));
    /* "site" says nothing: the folder above names the archive (mkdtemp's name, in lower case). */
    std::string above = fs::path(dir.path()).filename().string();
    for (char &c : above) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::map<std::string, std::string> want = {
        {"Title", "Builtins \xE2\x80\x94 Docs & More"}, {"Description", "All the builtins"},
        {"Language", "eng"}, {"Creator", "unknown"}, {"Publisher", "packwright"},
        {"Date", "1970-01-02"}, {"Name", above}, {"Counter", kSiteCounter}};
    EXPECT_EQ(metadata_of(a), want);
    for (const auto &e : a.entries)
        if (e.ns == 'M') {
            EXPECT_EQ(a.mime_of(e), "text/plain") << e.url;
        }

    /* The library's card counts the pages exactly from the counter, not every entry. */
    zim_archive *zim = zim_open(dir.file("site.zim").c_str());
    ASSERT_NE(zim, nullptr);
    zim_book_info card;
    ASSERT_EQ(zim_read_book_info(zim, &card), 0);
    zim_close(zim);
    EXPECT_EQ(card.page_count, 4u);
    EXPECT_LT(card.page_count, a.entries.size());

    /* A folder without a main page: its name stands in. */
    fs::create_directories(dir.file("My Notes!"));
    wt::write_file(dir.file("My Notes!/a.txt"), "text");
    ASSERT_EQ(packwright(dir, "--quiet n.zim 'My Notes!'").status, 0);
    const auto bare = metadata_of(tp::parse(wt::read_file(dir.file("n.zim"))));
    EXPECT_EQ(bare.at("Title"), "My Notes!");
    EXPECT_EQ(bare.at("Description"), "My Notes!");
    EXPECT_EQ(bare.at("Language"), "und");
    EXPECT_EQ(bare.at("Name"), "my_notes_");
}

/* A folder whose name says nothing of its content (build tools' output folders) is named by the
** folder above it; --name still decides. */
TEST(PackwrightSite, NameOfAGenericFolderComesFromTheFolderAbove) {
    struct Case {
        const char *folder; /* below the test's folder */
        const char *options;
        const char *name;
    };
    const Case cases[] = {
        {"cmake-doc/html", "", "cmake-doc"},
        {"Python Docs/HTML", "", "python_docs"},
        {"proj/docs/_build/html/", "", "proj"},
        {"manual", "", "manual"},
        {"tool/public", "--name my-tool ", "my-tool"},
    };
    for (const Case &c : cases) {
        wt::TempDir dir;
        fs::create_directories(dir.file(c.folder));
        wt::write_file(dir.file(std::string(c.folder) + "/index.html"),
                       "<html><head><title>T</title></head><body><p>x</p></body></html>");
        const RunResult r = packwright(dir, std::string("--quiet ") + c.options + "out.zim '" +
                                                c.folder + "'");
        ASSERT_EQ(r.status, 0) << c.folder << ": " << r.err;
        EXPECT_EQ(metadata_of(tp::parse(wt::read_file(dir.file("out.zim")))).at("Name"), c.name)
            << c.folder;
    }
    /* Named as the user named the folder, not as its link resolves (Debian's cmake-doc/html
    ** leads to cmake-data's). */
    {
        wt::TempDir dir;
        fs::create_directories(dir.file("cmake-data/html"));
        wt::write_file(dir.file("cmake-data/html/index.html"), "<p>x</p>");
        fs::create_directories(dir.file("cmake-doc"));
        fs::create_directory_symlink("../cmake-data/html", dir.file("cmake-doc/html"));
        ASSERT_EQ(packwright(dir, "--quiet out.zim cmake-doc/html").status, 0);
        EXPECT_EQ(metadata_of(tp::parse(wt::read_file(dir.file("out.zim")))).at("Name"), "cmake-doc");
    }
    /* Unit cases without packing: every part generic up to the root keeps the folder's own. */
    EXPECT_EQ(pw::folder_telling_name("/usr/share/doc/cmake-doc/html"), "cmake-doc");
    EXPECT_EQ(pw::folder_telling_name("/usr/share/doc/cmake-doc/html/."), "cmake-doc");
    EXPECT_EQ(pw::folder_telling_name("/site/html"), "html");
    EXPECT_EQ(pw::folder_telling_name("/srv/wiki"), "wiki");
}

TEST(PackwrightSite, MetadataOptionsAreCheckedAndStored) {
    wt::TempDir dir;
    make_site(dir);
    wt::write_file(dir.file("icon.png"), zw::solid_png(48, 48, 0, 128, 0));
    wt::write_file(dir.file("small.png"), zw::solid_png(16, 16, 0, 128, 0));
    const RunResult r = packwright(
        dir, "--quiet --title 'My Docs' --description 'Offline docs' --language eng,fra "
             "--creator 'Doc Team' --publisher Me --date 2024-02-29 --name my-docs "
             "--illustration icon.png site.zim site");
    ASSERT_EQ(r.status, 0) << r.err;
    const tp::Archive a = tp::parse(wt::read_file(dir.file("site.zim")));
    const std::map<std::string, std::string> want = {
        {"Title", "My Docs"}, {"Description", "Offline docs"}, {"Language", "eng,fra"},
        {"Creator", "Doc Team"}, {"Publisher", "Me"}, {"Date", "2024-02-29"},
        {"Name", "my-docs"}, {"Illustration_48x48@1", zw::solid_png(48, 48, 0, 128, 0)},
        {"Counter", kSiteCounter}};
    EXPECT_EQ(metadata_of(a), want);
    const tp::Entry &icon = a.entries[a.find('M', "Illustration_48x48@1")];
    EXPECT_EQ(a.mime_of(icon), "image/png");

    struct Bad {
        const char *args, *message;
    };
    const Bad bad[] = {
        {"--date 2024-13-01", "--date: '2024-13-01' is not a date of the form YYYY-MM-DD"},
        {"--date yesterday", "--date: 'yesterday' is not a date"},
        {"--language en", "--language: 'en' is not a list of ISO 639-3 codes"},
        {"--language ENG", "--language: 'ENG'"},
        {"--illustration small.png", "--illustration: 'small.png' is not a 48x48 PNG image"},
        {"--illustration site/style.css", "is not a 48x48 PNG image"},
        {"--illustration none.png", "--illustration: cannot read 'none.png'"},
        {"--main nowhere.html", "--main: 'nowhere.html' is not a page of the folder"},
        {"--main style.css", "--main: 'style.css' is not a page of the folder"},
        {"--title", "--title needs a value"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.args);
        const RunResult f = packwright(dir, std::string("out.zim site ") + b.args);
        EXPECT_NE(f.status, 0);
        EXPECT_NE(f.err.find(b.message), std::string::npos) << f.err;
        EXPECT_FALSE(fs::exists(dir.file("out.zim")));
    }
    EXPECT_EQ(leftovers(dir, {"site", "elsewhere", "site.zim", "icon.png", "small.png"}),
              std::set<std::string>{});
}

TEST(PackwrightSite, MainPageChoice) {
    // Pages to create and the main page expected from them. An empty main means that the archive
    // has to be without one.
    struct Case {
        const char *name;
        std::vector<const char *> pages;
        const char *option, *main;
    };
    // An index at the top wins, index.html before index.htm. Failing that, depth decides before
    // the alphabet: z/index.html is one folder down and beats b/c/index.html, which is two down.
    // At equal depth the path that sorts first wins. --main overrides all of this, and a leading
    // ./ is dropped from its value.
    const Case cases[] = {
        {"top index.html", {"a/index.html", "index.htm", "index.html"}, "", "index.html"},
        {"top index.htm", {"a/index.html", "index.htm"}, "", "index.htm"},
        {"shallowest index below", {"b/c/index.html", "z/index.html", "a/page.html"}, "",
         "z/index.html"},
        {"ties by path", {"b/index.html", "a/index.html"}, "", "a/index.html"},
        {"--main", {"index.html", "docs/start.html"}, "--main docs/start.html",
         "docs/start.html"},
        {"--main with ./", {"index.html", "start.html"}, "--main ./start.html", "start.html"},
        {"none", {"a/page.html"}, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wt::TempDir dir;
        for (const char *page : c.pages) {
            // Some pages lie in subfolders that do not exist yet, and write_file is given only the
            // final path.
            fs::create_directories(fs::path(dir.file(std::string("site/") + page)).parent_path());
            wt::write_file(dir.file(std::string("site/") + page), "<title>T</title>");
        }
        const RunResult r = packwright(dir, std::string("--quiet ") + c.option + " out.zim site");
        ASSERT_EQ(r.status, 0) << r.err;
        const tp::Archive a = tp::parse(wt::read_file(dir.file("out.zim")));
        if (*c.main) {
            // Has to come first, because the marker for "no main page" is far beyond the end of
            // the entries.
            ASSERT_LT(a.main_page, a.entries.size());
            EXPECT_EQ(a.entries[a.main_page].url, c.main);
        } else {
            // All bits set is how the archive header says that there is no main page.
            EXPECT_EQ(a.main_page, 0xFFFFFFFFu);
        }
    }
}

TEST(PackwrightSite, SummaryLineAndProgressOnATerminal) {
    wt::TempDir dir;
    make_site(dir);
    RunResult r = packwright(dir, "site.zim site");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("packwright: packed 14 files (4 pages, 4 stored once as copies, "
                          "3 skipped), ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" MB in, archive "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line";
    EXPECT_EQ(r.err.find("reading"), std::string::npos) << "no progress when not on a terminal";

    /* script(1) gives the run a terminal: the progress line appears there, not with --quiet. */
    r = packwright(dir, "", "script -qec \"'" + wt::build_dir() + "/packwright' t.zim site\" "
                            "/dev/null >tty.out; : ");
    const std::string tty = wt::read_file(dir.file("tty.out"));
    EXPECT_NE(tty.find("packwright: reading "), std::string::npos) << tty;
    EXPECT_NE(tty.find("packwright: packed 14 files"), std::string::npos) << tty;
    r = packwright(dir, "", "script -qec \"'" + wt::build_dir() + "/packwright' --quiet q.zim "
                            "site\" /dev/null >tty.out; : ");
    const std::string quiet = wt::read_file(dir.file("tty.out"));
    EXPECT_EQ(quiet.find("reading"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("packed"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("skipped '_static/broken.js'"), std::string::npos) << "warnings stay";
}

/* A file that cannot be read stops the packing with its name, and no archive is left. */
TEST(PackwrightSite, UnreadableFileStopsWithItsName) {
    wt::TempDir dir;
    make_site(dir);
    /* With descriptors 0 to 3 only, the walk (one file open at a time) succeeds, but once the
    ** archive is open no page can be read while its cluster is written. Descriptors the test
    ** runner left open are closed first. */
    const char *const kFourDescriptors =
        "python3 -c \"import os, resource, sys; os.closerange(3, 1 << 16); "
        "resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4)); "
        "os.execv(sys.argv[1], sys.argv[1:])\" ";
    // Python closes inherited descriptors, lowers the limit and then replaces itself with
    // packwright. The limit of 4 allows numbers 0 to 3, so beside the standard three just one file
    // can be open, and the archive being written takes it. --no-index keeps the index from failing
    // first.
    const RunResult r = packwright(dir, "--quiet --no-index out.zim site", kFourDescriptors);
    EXPECT_EQ(r.status, 1);
    // The message gives the resolved path of the file, so the expected prefix is built from the
    // canonical folder.
    EXPECT_NE(r.err.find("packwright: cannot read '" + fs::canonical(dir.file("site")).string()),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << r.err;
    // The archive had already been opened when the read failed, so its temporary file must have
    // been removed.
    EXPECT_EQ(leftovers(dir, {"site", "elsewhere"}), std::set<std::string>{});
    /* The full-text index needs descriptors of its own: it fails first, and its scratch
    ** folder goes too. */
    const RunResult x = packwright(dir, "--quiet out.zim site", kFourDescriptors);
    EXPECT_EQ(x.status, 1);
    EXPECT_NE(x.err.find("full-text index"), std::string::npos) << x.err;
    EXPECT_NE(x.err.find("Too many open files"), std::string::npos) << x.err;
    EXPECT_EQ(leftovers(dir, {"site", "elsewhere"}), std::set<std::string>{});

    if (geteuid() != 0) { /* permissions do not stop the superuser */
        // The owner loses the right to read the file, but the folder around it stays writable, so
        // the file can still be deleted afterwards.
        fs::permissions(dir.file("site/style.css"), fs::perms::none);
        const RunResult p = packwright(dir, "--quiet out.zim site");
        EXPECT_EQ(p.status, 1);
        EXPECT_NE(p.err.find("style.css': Permission denied"), std::string::npos) << p.err;
        EXPECT_EQ(leftovers(dir, {"site", "elsewhere"}), std::set<std::string>{});
    }
}

} // namespace
