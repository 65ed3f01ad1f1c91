/*
** test_vault_map.cpp — the vault's index read in place (notes/vault_map.h): every lookup of the
** test vault (tests/data/vault) answers as the index built in memory does; a damaged, cut or
** foreign index file is never trusted; and a request that opens the index in place sees an
** edited, added, renamed or removed note (notes/vault_cache.h).
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/wk_bytes.h"
#include "notes/markdown.h"
#include "notes/vault_cache.h"
#include "notes/vault_index.h"
#include "notes/vault_map.h"
#include "notes/vault_query.h"
#include "notes/vault_render.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kVault = std::string(WIKI_SOURCE_DIR) + "/tests/data/vault";
constexpr std::string_view kRoot = "/the/vault";

const vault_index &built() {
    static vault_index vi;
    static bool ok = vault_index_build(kVault.c_str(), &vi);
    EXPECT_TRUE(ok);
    return vi;
}

const std::string &built_bytes() {
    static std::string bytes = vault_map_bytes(built(), kRoot, built().tree.read_ns);
    return bytes;
}

vault_index in_place(std::string bytes) {
    vault_index vi;
    vi.root = kVault;
    vi.map = vault_map_of_bytes(std::move(bytes), kRoot);
    return vi;
}

std::string path_of(const vault_index &vi, uint32_t i) {
    return i == kVaultNone ? "(none)" : std::string(vault_file_at(vi, i).path);
}

std::vector<std::string> paths_of(const vault_index &vi, const std::vector<uint32_t> &files) {
    std::vector<std::string> out;
    for (uint32_t i : files) out.push_back(path_of(vi, i));
    return out;
}

/* Everything a page may ask of one file, as text. */
std::string facts_of(const vault_index &vi, uint32_t i) {
    vault_file_ref f = vault_file_at(vi, i);
    std::string s = std::string(f.path) + "|" + std::to_string(f.folder_len) + "|" + (f.is_note ? "note" : "file") +
                    "|" + std::to_string(f.size) + "|" + std::to_string(f.mtime_ns) + "|" +
                    std::string(vault_title_of(vi, i)) + "|" + std::string(vault_words_of(vi, i));
    for (std::string_view a : vault_aliases_of(vi, i)) s += "|alias " + std::string(a);
    for (const vault_backlink_ref &b : vault_backlinks_of(vi, i))
        s += "|from " + path_of(vi, b.from) + ": " + std::string(b.context);
    return s;
}

/* The names a link may be written with: every file's name, stem, address and path, every alias,
** some in other letter cases, and forms that name nothing. */
std::vector<std::string> link_targets(const vault_index &vi) {
    std::vector<std::string> targets = {"home", "ALPHA", "alpha.md", "Old/Alpha", "Archive/Old/Alpha.md", "../Home",
                                        "No Such Note", "pic.png", "Sub/Nothing", "#Heading", ""};
    for (uint32_t i = 0; i < vi.tree.files.size(); i++) {
        const vault_file &f = vi.tree.files[i];
        targets.emplace_back(vault_name_of(f));
        targets.emplace_back(vault_stem_of(f));
        targets.emplace_back(vault_note_address(f));
        targets.push_back(f.path);
        for (const std::string &a : vi.notes[i].aliases) targets.push_back(a);
    }
    return targets;
}

TEST(VaultMap, EveryLookupAnswersAsTheIndexBuiltInMemory) {
    const vault_index &mem = built();
    vault_index map = in_place(built_bytes());
    ASSERT_TRUE(map.map);
    ASSERT_EQ(vault_file_count(map), mem.tree.files.size());
    ASSERT_GT(mem.tree.files.size(), 10u);
    for (uint32_t i = 0; i < mem.tree.files.size(); i++) EXPECT_EQ(facts_of(map, i), facts_of(mem, i));
    EXPECT_EQ(vault_index_fingerprint(map), vault_index_fingerprint(mem));
    EXPECT_EQ(vault_note_count(map), vault_note_count(mem));

    std::vector<std::string> folders = {""};
    folders.insert(folders.end(), mem.tree.folders.begin(), mem.tree.folders.end());
    ASSERT_EQ(vault_folder_count(map), mem.tree.folders.size());
    for (const std::string &folder : folders) {
        EXPECT_TRUE(vault_has_folder(map, folder)) << folder;
        std::vector<uint32_t> own; /* the folder's notes, every file looked at */
        for (uint32_t i = 0; i < mem.tree.files.size(); i++)
            if (mem.tree.files[i].is_note && vault_folder_of(mem.tree.files[i]) == folder) own.push_back(i);
        EXPECT_EQ(vault_notes_in(map, folder), own) << folder;
        EXPECT_EQ(vault_notes_in(mem, folder), own) << folder;
        std::vector<vault_entry> a, b;
        vault_list_folder(map, folder, &a);
        vault_list_folder(mem, folder, &b);
        ASSERT_EQ(a.size(), b.size()) << folder;
        for (size_t k = 0; k < a.size(); k++) EXPECT_EQ(a[k].name + a[k].path, b[k].name + b[k].path);
        for (const std::string &t : link_targets(mem)) {
            EXPECT_EQ(path_of(map, vault_resolve(map, folder, t)), path_of(mem, vault_resolve(mem, folder, t)))
                << "[[" << t << "]] from " << folder;
            EXPECT_EQ(path_of(map, vault_resolve_relative(map, folder, t)),
                      path_of(mem, vault_resolve_relative(mem, folder, t)));
        }
    }
    for (const std::string &t : link_targets(mem)) {
        EXPECT_EQ(path_of(map, vault_find_note(map, t)), path_of(mem, vault_find_note(mem, t))) << t;
        EXPECT_EQ(path_of(map, vault_find_file(map, t)), path_of(mem, vault_find_file(mem, t))) << t;
    }
    /* What a search reads of each record at once is what the lookups one by one give. */
    vault_searched at_once;
    for (const vault_index *vi : {static_cast<const vault_index *>(&map), &mem})
        for (uint32_t i = 0; i < mem.tree.files.size(); i++) {
            vault_searched_at(*vi, i, &at_once);
            EXPECT_EQ(at_once.file.path, mem.tree.files[i].path);
            EXPECT_EQ(at_once.file.is_note, mem.tree.files[i].is_note) << at_once.file.path;
            EXPECT_EQ(at_once.title, vault_title_of(mem, i)) << at_once.file.path;
            EXPECT_EQ(at_once.words, vault_words_of(mem, i)) << at_once.file.path;
            EXPECT_EQ(at_once.aliases, vault_aliases_of(mem, i)) << at_once.file.path;
        }
    vault_searched_at(map, static_cast<uint32_t>(mem.tree.files.size()), &at_once);
    EXPECT_TRUE(at_once.file.path.empty() && at_once.title.empty() && at_once.aliases.empty()) << "past the last";
    for (const char *q : {"alpha", "plan", "brûlée", "the", "zzz none", "Welcome home", "#", "FRONT door", "front_door"})
        EXPECT_EQ(paths_of(map, vault_search(map, q)), paths_of(mem, vault_search(mem, q))) << q;
    for (const auto &tag : mem.tags) {
        EXPECT_EQ(paths_of(map, vault_tagged(map, tag.first)), paths_of(mem, vault_tagged(mem, tag.first)));
        std::string top = tag.first.substr(0, tag.first.find('/'));
        EXPECT_EQ(paths_of(map, vault_tagged(map, top)), paths_of(mem, vault_tagged(mem, top)));
    }
    for (uint64_t n = 0; n < 30; n++) EXPECT_EQ(vault_nth_note(map, n), vault_nth_note(mem, n));

    /* What rebuilding takes from the file, and every page, are the same too. */
    for (uint32_t i = 0; i < mem.tree.files.size(); i++) {
        if (!mem.tree.files[i].is_note) continue;
        vault_note n;
        ASSERT_TRUE(vault_map_note(*map.map, i, &n));
        const vault_note &m = mem.notes[i];
        EXPECT_EQ(n.title, m.title);
        EXPECT_EQ(n.aliases, m.aliases);
        EXPECT_EQ(n.tags, m.tags);
        EXPECT_EQ(n.headings, m.headings);
        EXPECT_EQ(n.words, m.words);
        ASSERT_EQ(n.links.size(), m.links.size());
        for (size_t k = 0; k < n.links.size(); k++) {
            EXPECT_EQ(n.links[k].kind, m.links[k].kind);
            EXPECT_EQ(n.links[k].target, m.links[k].target);
            EXPECT_EQ(n.links[k].context, m.links[k].context);
        }
        vault_page a, b;
        ASSERT_TRUE(vault_render_page(map, i, vault_routes{}, &a));
        ASSERT_TRUE(vault_render_page(mem, i, vault_routes{}, &b));
        EXPECT_EQ(a.html, b.html) << mem.tree.files[i].path;
    }
    EXPECT_FALSE(vault_map_damaged(*map.map));
}

/* The vault in dir indexed in memory and read in place: every folder's notes (at least
** fewest_folders of them) are the files directly in it, each file looked at. */
void expect_every_folders_notes(const wt::TempDir &dir, size_t fewest_folders) {
    vault_index mem;
    ASSERT_TRUE(vault_index_build(dir.path().c_str(), &mem));
    vault_index map = in_place(vault_map_bytes(mem, kRoot, mem.tree.read_ns));
    ASSERT_TRUE(map.map);
    std::vector<std::string> folders = {""};
    folders.insert(folders.end(), mem.tree.folders.begin(), mem.tree.folders.end());
    ASSERT_GE(folders.size(), fewest_folders);
    for (const std::string &folder : folders) {
        std::vector<uint32_t> own;
        for (uint32_t i = 0; i < mem.tree.files.size(); i++)
            if (mem.tree.files[i].is_note && vault_folder_of(mem.tree.files[i]) == folder) own.push_back(i);
        EXPECT_EQ(vault_notes_in(mem, folder), own) << "'" << folder << "'";
        EXPECT_EQ(vault_notes_in(map, folder), own) << "'" << folder << "'";
    }
}

TEST(VaultMap, AFoldersNotesAmongFoldersAlikeButForLetterCase) {
    wt::TempDir tmp;
    for (const char *rel : {"A/x.md", "a/y.md", "A/Sub/z.md", "A/sub/q.md", "A-b/w.md", "A.b/v.md", "Top.md", "a.md",
                            "A/Sub/Deeper/d.md", "A/y.md", "b/A/u.md", "A/pic.png"}) {
        fs::create_directories(fs::path(tmp.file(rel)).parent_path());
        wt::write_file(tmp.file(rel), "text\n");
    }
    expect_every_folders_notes(tmp, 8);
}

/* A folder's notes are its files outside its subfolders' runs: bisected in memory, read from each
** folder's recorded run in place. Runs of many lengths (1 to 40 files, some with a subfolder of
** their own), with the top's own notes sorting between them. */
TEST(VaultMap, SubfolderRunsOfEveryLengthArePassedOver) {
    wt::TempDir tmp;
    std::vector<std::string> rels;
    for (int len : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40}) {
        const std::string folder = "S" + std::to_string(100 + len);
        rels.push_back(folder + ".md"); /* a note of the top beside the folder of its name */
        for (int k = 0; k < len; k++) rels.push_back(folder + "/n" + std::to_string(100 + k) + ".md");
        if (len % 2) rels.push_back(folder + "/Deep/d.md");
    }
    for (const std::string &rel : rels) {
        fs::create_directories(fs::path(tmp.file(rel)).parent_path());
        wt::write_file(tmp.file(rel), "text\n");
    }
    expect_every_folders_notes(tmp, 20);
}

/* Every reader of a map, over every file: what a request could ask. */
void read_everything(const vault_index &vi) {
    size_t files = vault_file_count(vi);
    for (uint32_t i = 0; i < files + 2; i++) {
        facts_of(vi, i);
        vault_note n;
        vault_map_note(*vi.map, i, &n);
    }
    for (const char *t : {"home", "Alpha", "Old/Alpha", "pic.png", "nothing"}) {
        vault_resolve(vi, "", t);
        vault_find_note(vi, t);
        vault_find_file(vi, t);
    }
    vault_search(vi, "alpha");
    vault_tagged(vi, "project");
    std::vector<vault_entry> entries;
    vault_list_folder(vi, "", &entries);
}

TEST(VaultMap, AFileCutShortForeignOrDamagedIsNeverTrusted) {
    const std::string &good = built_bytes();
    ASSERT_TRUE(vault_map_of_bytes(good, kRoot));
    struct Case {
        const char *what;
        std::string bytes;
        std::string_view root;
    } refused[] = {
        {"empty", "", kRoot},
        {"the header alone", good.substr(0, 200), kRoot},
        {"cut in half", good.substr(0, good.size() / 2), kRoot},
        {"one byte short", good.substr(0, good.size() - 1), kRoot},
        {"one byte more", good + "x", kRoot},
        {"another vault's", good, "/another/vault"},
        {"another version", [&] { std::string b = good; b[16]++; return b; }(), kRoot},
        {"another magic", [&] { std::string b = good; b[0] = 'P'; return b; }(), kRoot},
        {"a header byte changed", [&] { std::string b = good; b[60] ^= 1; return b; }(), kRoot},
    };
    for (const Case &c : refused) EXPECT_FALSE(vault_map_of_bytes(c.bytes, c.root)) << c.what;

    /* Damage past the header: a run of 0xFF bytes at places spread over the file. Reads never go
    ** out of bounds (the sanitizer build checks), and damage to the records is seen. */
    int seen = 0, places = 0;
    for (size_t at = 1024; at + 16 < good.size(); at += good.size() / 97, places++) {
        std::string bytes = good;
        for (size_t k = 0; k < 16; k++) bytes[at + k] = '\xFF';
        vault_index vi = in_place(bytes);
        ASSERT_TRUE(vi.map) << at;
        read_everything(vi);
        seen += vault_map_damaged(*vi.map) ? 1 : 0;
    }
    EXPECT_GT(seen, 0) << "of " << places;
    EXPECT_LT(seen, places); /* damage inside the text of a string is not a structure's */
}

/* ---- Opening in place between requests ------------------------------------------------------ */

/* A copy of the fixture whose files carry a time long past, and a private cache folder. */
struct VaultCopy : wt::AgedVaultCopy {
    VaultCopy() : AgedVaultCopy(kVault) {}
    std::string full_root() const {
        char full[4096];
        size_t n = plat_full_path(root.c_str(), full, sizeof full);
        return std::string(full, n);
    }
    std::string cache_file() const {
        std::string dir = tmp.file("pagewell-cache-" + std::to_string(getuid()));
        if (!fs::exists(dir)) return "";
        for (auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("vault-", 0) == 0) return e.path().string();
        return "";
    }
};

/* What a note's page shows of the index, as the page route checks it: the folders, the note and
** the notes linking to it. */
std::vector<std::string> page_backlinks(const std::string &root, const char *address) {
    auto vi = vault_index_in_place(root.c_str(), false);
    if (!vi) return {"(no index)"};
    uint32_t note = vault_find_note(*vi, address);
    if (note == kVaultNone) return {"(no such note)"};
    std::vector<uint32_t> shown{note};
    for (const vault_backlink_ref &b : vault_backlinks_of(*vi, note)) shown.push_back(b.from);
    auto now = vault_index_confirm(vi, shown);
    if (now != vi) note = vault_find_note(*now, address);
    std::vector<std::string> from;
    for (const vault_backlink_ref &b : vault_backlinks_of(*now, note)) from.push_back(path_of(*now, b.from));
    return from;
}

std::vector<std::string> fixture_backlinks(const char *address) {
    std::vector<std::string> from;
    for (const vault_backlink_ref &b : vault_backlinks_of(built(), vault_find_note(built(), address)))
        from.push_back(path_of(built(), b.from));
    return from;
}

TEST(VaultCache, InPlaceAnIndexFileDamagedOrCutIsBuiltAnew) {
    VaultCopy v;
    auto first = vault_index_in_place(v.root.c_str(), false);
    ASSERT_TRUE(first);
    std::string file = v.cache_file();
    ASSERT_FALSE(file.empty());
    auto again = vault_index_in_place(v.root.c_str(), false);
    ASSERT_TRUE(again && again->map) << "the second open reads the file in place";
    std::string good = wt::read_file(file);

    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"cut in half", good.substr(0, good.size() / 2)},
        {"header damaged", [&] { std::string b = good; b[40] ^= 0x55; return b; }()},
        {"records overwritten", [&] { std::string b = good; for (size_t k = 1024; k < good.size() / 3; k++) b[k] = '\xFF'; return b; }()},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        wt::write_file(file, c.bytes);
        for (int request = 0; request < 2; request++) { /* damage met in one request is gone at the next */
            auto vi = vault_index_in_place(v.root.c_str(), false);
            ASSERT_TRUE(vi) << c.what;
            for (uint32_t i = 0; i < vault_file_count(*vi); i++) facts_of(*vi, i);
        }
        EXPECT_EQ(page_backlinks(v.root, "Home"), fixture_backlinks("Home")) << c.what;
        EXPECT_EQ(page_backlinks(v.root, "Archive/Cycle A"), fixture_backlinks("Archive/Cycle A")) << c.what;
        EXPECT_TRUE(vault_map_open(file.c_str(), v.full_root())) << c.what << ": the file is whole again";
    }
}

TEST(VaultCache, InPlaceEditedAddedRenamedAndRemovedNotesShowAtTheNextRequest) {
    for (int keep : {0, 1}) {
        vault_keep_index(keep);
        VaultCopy v;
        EXPECT_EQ(page_backlinks(v.root, "Archive/Self"), std::vector<std::string>{});
        EXPECT_EQ(page_backlinks(v.root, "Home"), fixture_backlinks("Home"));

        /* Edited in place, its folder's time unchanged: seen once a request reads it (its own
        ** page or a search), and from then on by every page. */
        v.write("Broken.md", "Now links to [[Self]].\n");
        EXPECT_EQ(page_backlinks(v.root, "Broken"), std::vector<std::string>{});
        EXPECT_EQ(page_backlinks(v.root, "Archive/Self"), std::vector<std::string>{"Broken.md"}) << "edited, keep " << keep;
        v.write("Deep/Er/New.md", "---\naliases: [Newcomer]\n---\n[[Self]]\n");
        EXPECT_EQ(page_backlinks(v.root, "Archive/Self"), (std::vector<std::string>{"Broken.md", "Deep/Er/New.md"}))
            << "added";
        fs::rename(v.root + "/Archive/Cycle B.md", v.root + "/Archive/Cycle C.md");
        EXPECT_EQ(page_backlinks(v.root, "Archive/Cycle A"), std::vector<std::string>{"Archive/Cycle C.md"}) << "renamed";
        fs::remove(v.root + "/Café Notes/Crème brûlée.md");
        std::vector<std::string> home = fixture_backlinks("Home");
        home.erase(std::remove(home.begin(), home.end(), "Café Notes/Crème brûlée.md"), home.end());
        EXPECT_EQ(page_backlinks(v.root, "Home"), home) << "removed";
        /* A linking note edited in place, every folder's time settled: the page checks the note. */
        v.age();
        EXPECT_EQ(page_backlinks(v.root, "Home"), home);
        ASSERT_EQ(page_backlinks(v.root, "Home"), home);
        v.write("Projects/Plan.md", "No links any more.\n");
        home.erase(std::remove(home.begin(), home.end(), "Projects/Plan.md"), home.end());
        EXPECT_EQ(page_backlinks(v.root, "Home"), home) << "a linking note edited in place";
        /* A search checks every note: an edit in place anywhere is seen. */
        v.age();
        ASSERT_EQ(page_backlinks(v.root, "Home"), home);
        v.write("Projects/Alpha.md", "Back [[Home]] again, and [[Self]].\n");
        auto vi = vault_index_in_place(v.root.c_str(), true);
        ASSERT_TRUE(vi);
        EXPECT_EQ(paths_of(*vi, vault_search(*vi, "again")), std::vector<std::string>{"Projects/Alpha.md"});
        EXPECT_EQ(path_of(*vi, vault_resolve(*vi, "", "Newcomer")), "Deep/Er/New.md");
        EXPECT_EQ(page_backlinks(v.root, "Archive/Self"),
                  (std::vector<std::string>{"Broken.md", "Deep/Er/New.md", "Projects/Alpha.md"}));
    }
    vault_keep_index(0);
}

/* A vault with more checks than kVaultSplitChecksFrom: its checks of every note are shared by two
** threads, each taking runs of the folders and files in turn. A change at either end of the
** files' order or of a run, made in place (no folder's time changes) or by adding or removing a
** note, shows at the next request that checks every note. */
TEST(VaultCache, InPlaceTheChecksSharedByTwoThreadsMissNoChange) {
    constexpr int kFolders = 40;
    const int per_folder = static_cast<int>(kVaultSplitChecksFrom / kFolders) + 2;
    wt::TempDir source;
    auto note = [](int f, int k) {
        char rel[64];
        snprintf(rel, sizeof rel, "F%02d/N%03d.md", f, k);
        return std::string(rel);
    };
    for (int f = 0; f < kFolders; f++) {
        fs::create_directories(source.file("v/" + note(f, 0)).substr(0, source.file("v/" + note(f, 0)).rfind('/')));
        for (int k = 0; k < per_folder; k++) wt::write_file(source.file("v/" + note(f, k)), "plain words\n");
    }
    const std::string first = note(0, 0), last = note(kFolders - 1, per_folder - 1);
    /* The notes checked last in the first run a thread takes and first in the next (the folders'
    ** checks come first). */
    auto checked_at = [&](size_t check) {
        const int file = static_cast<int>(check) - kFolders;
        return note(file / per_folder, file % per_folder);
    };
    const std::string run_end = checked_at(kVaultChecksTakenAtOnce - 1), run_start = checked_at(kVaultChecksTakenAtOnce);
    struct Case {
        const char *what;
        std::function<void(const wt::AgedVaultCopy &)> change;
        const char *word;
        std::vector<std::string> found;
    } cases[] = {
        {"the first note edited in place", [&](const wt::AgedVaultCopy &v) { v.write(first, "turnip\n"); }, "turnip", {first}},
        {"the last note edited in place", [&](const wt::AgedVaultCopy &v) { v.write(last, "parsnip\n"); }, "parsnip", {last}},
        {"the last note of a run edited in place", [&](const wt::AgedVaultCopy &v) { v.write(run_end, "swede\n"); },
         "swede", {run_end}},
        {"the first note of the next run edited in place",
         [&](const wt::AgedVaultCopy &v) { v.write(run_start, "kohlrabi\n"); }, "kohlrabi", {run_start}},
        {"a note added to the last folder",
         [&](const wt::AgedVaultCopy &v) { v.write(note(kFolders - 1, 999), "radish\n"); }, "radish",
         {note(kFolders - 1, 999)}},
        {"the first note (edited above) removed",
         [&](const wt::AgedVaultCopy &v) { fs::remove(v.root + "/" + first); }, "turnip", {}},
    };
    for (int keep : {0, 1}) {
        vault_keep_index(keep);
        wt::AgedVaultCopy v(source.file("v"));
        ASSERT_TRUE(vault_index_in_place(v.root.c_str(), true));
        auto settled = vault_index_in_place(v.root.c_str(), true);
        ASSERT_TRUE(settled);
        ASSERT_GE(vault_folder_count(*settled) + vault_file_count(*settled), kVaultSplitChecksFrom);
        if (!keep) {
            ASSERT_TRUE(settled->map) << "read in place";
        }
        for (const Case &c : cases) {
            c.change(v);
            auto vi = vault_index_in_place(v.root.c_str(), true);
            ASSERT_TRUE(vi) << c.what;
            EXPECT_EQ(paths_of(*vi, vault_search(*vi, c.word)), c.found) << c.what << ", keep " << keep;
            /* The next request, with nothing changed, answers the same from what the last one wrote. */
            auto again = vault_index_in_place(v.root.c_str(), true);
            ASSERT_TRUE(again) << c.what;
            EXPECT_EQ(paths_of(*again, vault_search(*again, c.word)), c.found) << c.what << ", again";
        }
    }
    vault_keep_index(0);
}

/* A change that leaves every note as it was (an attachment added, a note added and removed
** again, a folder's time changed) still fails the folder check once: the request that reads the
** vault anew writes the file again, so the next one reads in place instead of listing the vault
** anew at every request from then on. */
TEST(VaultCache, AChangeOfNoNoteIsWrittenSoTheNextRequestReadsInPlace) {
    struct Case {
        const char *what;
        std::function<void(const std::string &root)> change;
        size_t files_after; /* of the fixture's */
    } cases[] = {
        {"an attachment added", [](const std::string &root) { wt::write_file(root + "/assets/new.png", "png"); }, 1},
        {"a note added and removed",
         [](const std::string &root) {
             wt::write_file(root + "/Projects/Gone.md", "x");
             fs::remove(root + "/Projects/Gone.md");
         },
         0},
        {"an attachment removed", [](const std::string &root) { fs::remove(root + "/assets/sound.mp3"); }, size_t(-1)},
    };
    for (const Case &c : cases) {
        VaultCopy v;
        auto first = vault_index_in_place(v.root.c_str(), false);
        ASSERT_TRUE(first) << c.what;
        const size_t files = vault_file_count(*first);
        ASSERT_TRUE(vault_index_in_place(v.root.c_str(), false)->map) << c.what << ": read in place";
        c.change(v.root);
        /* The times of the others, long settled: only the change itself differs. */
        const auto past = fs::last_write_time(v.root + "/Home.md");
        for (const char *changed : {"/assets", "/assets/new.png", "/Projects"})
            if (fs::exists(v.root + changed)) fs::last_write_time(v.root + changed, past - std::chrono::seconds(1));
        auto changed = vault_index_in_place(v.root.c_str(), false);
        ASSERT_TRUE(changed) << c.what;
        EXPECT_FALSE(changed->map) << c.what << ": the folder's time differs, the vault is read anew";
        EXPECT_EQ(vault_file_count(*changed), files + c.files_after) << c.what;
        auto next = vault_index_in_place(v.root.c_str(), false);
        ASSERT_TRUE(next) << c.what;
        EXPECT_TRUE(next->map) << c.what << ": the file was written anew, and passes the checks";
        EXPECT_EQ(vault_file_count(*next), files + c.files_after) << c.what;
    }
}

/* A watcher's word (vault_voucher) stands for the look at every folder: it is asked with the
** vault's full path and the fingerprint the file records, only of a file whose every time was
** settled, and taken as it is (a watcher that vouched wrongly would hide a change: the word is
** the watcher's alone to give); "changed" reads the vault anew at once (an edit in place that no
** folder's time shows is then seen); no word, and the request looks as without one. */
TEST(VaultCache, InPlaceAWatchersWordStandsForTheLookAtTheFolders) {
    VaultCopy v;
    ASSERT_TRUE(vault_index_in_place(v.root.c_str(), false));
    std::vector<std::pair<std::string, uint64_t>> asked;
    vault_word word = vault_word::fresh;
    const vault_voucher voucher = [&](const std::string &full, uint64_t fingerprint, const vault_index &) {
        asked.emplace_back(full, fingerprint);
        return word;
    };
    for (bool every_note : {false, true}) {
        asked.clear();
        auto vi = vault_index_in_place(v.root.c_str(), every_note, voucher);
        ASSERT_TRUE(vi && vi->map);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, v.full_root());
        EXPECT_EQ(asked[0].second, vault_map_fingerprint(*vi->map));
    }
    /* An edit in place no folder's time shows, the note not among those a page checks. */
    v.write("Projects/Alpha.md", "Edited in place.\n");
    for (vault_word said : {vault_word::fresh, vault_word::none}) {
        word = said;
        auto vi = vault_index_in_place(v.root.c_str(), false, voucher);
        ASSERT_TRUE(vi && vi->map) << "fresh: the word stood for the look; none: the folders are as recorded";
        EXPECT_TRUE(vault_search(*vi, "edited in place").empty());
    }
    word = vault_word::changed;
    auto changed = vault_index_in_place(v.root.c_str(), false, voucher);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->map) << "changed: read anew at once";
    EXPECT_EQ(paths_of(*changed, vault_search(*changed, "edited in place")), std::vector<std::string>{"Projects/Alpha.md"});

    v.age();
    ASSERT_TRUE(vault_index_in_place(v.root.c_str(), true)); /* written again, every time settled */
    v.write("Deep/New.md", "Back to [[Home]].\n");
    word = vault_word::fresh;
    auto trusted = vault_index_in_place(v.root.c_str(), true, voucher);
    ASSERT_TRUE(trusted);
    EXPECT_EQ(vault_find_note(*trusted, "Deep/New"), kVaultNone) << "the word stood for the look";
    word = vault_word::none;
    auto looked = vault_index_in_place(v.root.c_str(), true, voucher);
    ASSERT_TRUE(looked);
    EXPECT_NE(vault_find_note(*looked, "Deep/New"), kVaultNone) << "no word: looked, the note added seen";
    /* The file written again records the new folder's time, not settled yet: no word is asked. */
    word = vault_word::fresh;
    asked.clear();
    auto unsettled = vault_index_in_place(v.root.c_str(), false, voucher);
    ASSERT_TRUE(unsettled);
    EXPECT_TRUE(asked.empty()) << "a file with a time not settled is never vouched for";
    EXPECT_NE(vault_find_note(*unsettled, "Deep/New"), kVaultNone);
}

/* A file written while its newest time was not settled, read when it is: with a watcher to ask,
** the vault is read anew once and the file written with every time settled, so that the next
** request takes the word (without one, a page whose notes are settled would pass its checks and
** the file would keep its unsettled times for good, the word never asked again). */
TEST(VaultCache, InPlaceAFileSettledSinceIsWrittenAgainForTheWord) {
    VaultCopy v;
    ASSERT_TRUE(vault_index_in_place(v.root.c_str(), false));
    const std::string file = v.cache_file();
    ASSERT_FALSE(file.empty());
    vault_index built_now;
    ASSERT_TRUE(vault_index_build(v.root.c_str(), &built_now));
    int64_t newest = built_now.tree.top_mtime_ns;
    for (const vault_file &f : built_now.tree.files) newest = std::max(newest, f.mtime_ns);
    /* As if listed a second after its newest time: that time was not settled then. */
    wt::write_file(file, vault_map_bytes(built_now, v.full_root(), newest + 1'000'000'000));
    int asked = 0;
    const vault_voucher voucher = [&](const std::string &, uint64_t, const vault_index &) {
        asked++;
        return vault_word::fresh;
    };
    auto first = vault_index_in_place(v.root.c_str(), false, voucher);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->map) << "read anew";
    EXPECT_EQ(asked, 0);
    auto next = vault_index_in_place(v.root.c_str(), false, voucher);
    ASSERT_TRUE(next && next->map);
    EXPECT_TRUE(vault_map_all_settled(*next->map));
    EXPECT_EQ(asked, 1) << "the word taken at the next request";
}

/* WIKI_NOTES_CACHE=off keeps the vault's index out of the cache folder too: every request
** builds it in memory, and still sees the vault as it is now. */
TEST(VaultCache, TurnedOffNothingIsWrittenAndEachRequestReadsTheVault) {
    for (const char *value : {"off", "0", "on"}) {
        VaultCopy v;
        wt::ScopedEnv setting("WIKI_NOTES_CACHE", value);
        const bool off = std::string(value) != "on";
        EXPECT_EQ(page_backlinks(v.root, "Home"), fixture_backlinks("Home")) << value;
        v.write("Broken.md", "Now links to [[Self]].\n");
        auto searched = vault_index_in_place(v.root.c_str(), true); /* a search checks every note */
        ASSERT_TRUE(searched) << value;
        EXPECT_EQ(paths_of(*searched, vault_search(*searched, "now links")), std::vector<std::string>{"Broken.md"});
        EXPECT_EQ(page_backlinks(v.root, "Archive/Self"), std::vector<std::string>{"Broken.md"}) << value;
        auto vi = vault_index_in_place(v.root.c_str(), false);
        ASSERT_TRUE(vi) << value;
        EXPECT_EQ(vi->map == nullptr, off) << value << ": read in place only from a file";
        plat_stamp folder;
        ASSERT_EQ(plat_path_stamp(v.root.c_str(), &folder), 0);
        notes_folder_note_without_archive(v.root.c_str(), folder.mtime_ns); /* the memo of a folder without archives */
        EXPECT_EQ(notes_folder_known_without_archive(v.root.c_str(), folder.mtime_ns), off ? 0 : 1) << value;
        std::vector<std::string> written;
        for (auto &e : fs::recursive_directory_iterator(v.tmp.path()))
            if (e.is_regular_file() && e.path().string().rfind(v.root, 0) != 0) written.push_back(e.path().string());
        EXPECT_EQ(written.empty(), off) << value << ": " << (written.empty() ? "" : written[0]);
    }
}

/* The vault's index files follow the word cache's rule: a vault that is gone, a file not
** written for 30 days, and the oldest while all of them exceed 256 MB are removed at the next
** write of any cache file; the files of other modes, and the one just written, never. */
TEST(VaultCache, IndexFilesArePrunedWithTheOtherCacheFiles) {
    VaultCopy v;
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char *what;
        std::function<std::string(const std::string &dir)> make; /* the file it leaves */
        bool removed;
    };
    /* The index of another vault (a copy of the fixture), written through the cache; then its
    ** vault or file changed as the case says. */
    auto other_vault = [&v](const char *name, std::function<void(const std::string &root, const std::string &file)> then) {
        return [&v, name, then](const std::string &dir) {
            std::string root = v.tmp.file(name);
            fs::copy(kVault, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            EXPECT_TRUE(vault_index_in_place(root.c_str(), false)) << name;
            char full[4096];
            size_t n = plat_full_path(root.c_str(), full, sizeof full);
            char file[64];
            snprintf(file, sizeof file, "/vault-%016llx.facts", static_cast<unsigned long long>(wk_hash64(full, n)));
            EXPECT_EQ(vault_map_recorded_root((dir + file).c_str()), std::string(full, n)) << name;
            then(root, dir + file);
            return dir + file;
        };
    };
    /* A file of that name and size (sparse: no disk taken), last written hours ago. */
    auto some_file = [now](const char *name, uint64_t size, int hours) {
        return [=](const std::string &dir) {
            std::string file = dir + "/" + name;
            wt::write_file(file, "");
            fs::resize_file(file, size);
            fs::last_write_time(file, now - std::chrono::hours(hours));
            return file;
        };
    };
    std::vector<Case> cases = {
        {"a vault that is gone", other_vault("gone", [](const std::string &root, const std::string &) { fs::remove_all(root); }), true},
        {"a vault still there", other_vault("there", [](const std::string &, const std::string &) {}), false},
        {"an index unwritten for 40 days", other_vault("unused", [now](const std::string &, const std::string &file) {
             fs::last_write_time(file, now - std::chrono::hours(24 * 40));
         }), true},
        {"the oldest past 256 MB (sparse)", some_file("vault-00000000000000aa.facts", 200ull << 20, 48), true},
        {"a newer one that fits once the oldest is gone (sparse)", some_file("vault-00000000000000bb.facts", 100ull << 20, 24), false},
        {"another mode's file", some_file("library-00000000000000cc.cards", 5, 24 * 40), false},
    };
    ASSERT_TRUE(vault_index_in_place(v.root.c_str(), false));
    const std::string own = v.cache_file();
    ASSERT_FALSE(own.empty());
    const std::string dir = fs::path(own).parent_path().string();
    std::vector<std::string> files;
    for (const Case &c : cases) files.push_back(c.make(dir));
    ASSERT_TRUE(fs::exists(own));

    /* Any note changed: the vault's index is written anew, and the folder pruned. */
    v.write("Broken.md", "Now links to [[Self]].\n");
    ASSERT_TRUE(vault_index_in_place(v.root.c_str(), true));
    for (size_t k = 0; k < cases.size(); k++) EXPECT_EQ(!fs::exists(files[k]), cases[k].removed) << cases[k].what;
    EXPECT_TRUE(fs::exists(own)) << "the file just written";
    EXPECT_EQ(vault_map_recorded_root(own.c_str()), v.full_root());
}

} // namespace
