/*
** fuzz_path.cpp — fuzz target: containment below a notes folder and the note lookups built on it.
** The input is cut at NUL bytes into a relative name, a title and a steering part; the name goes to
** notes_contain_path (with several output sizes), notes_is_safe_entry and notes_open_contained,
** the title to notes_find_article and notes_search.
**
** The folder is built once per process and holds everything containment must refuse: links to
** files and folders outside, a link to a system file, a subfolder link back up, a FIFO, hidden
** files and folders (".git"), a second name (hard link) of a file outside, and names with markup
** and line breaks. The oracle asks the disk itself: an accepted path is a regular file inside the
** folder with a single name, whose every component is a real directory, never a link, and none
** hidden. The title also goes to the vault's lookups (a page address with folders, a wiki link
** target from a folder), whose every answer must be such a file too, and whose page never shows
** the secret.
**
** A fourth part damages the vault's index as its file holds it (vault_map.h): each 4 bytes are
** a place (the first 3, as a fraction of the file) and a byte written there, the header's
** checksum made to match, so that the damage reaches the readers: every lookup, page and list
** over the damaged index stays within its bytes (the sanitizers check) and names files of the
** index only.
**
** A third part, when there is one, steers the run with its first byte: bit 0 exchanges a note and a link
** to the secret file (as a writer of the folder could, at any moment) for the duration of the
** checks, and bit 1 makes the opening go component by component instead of in one call. Whatever
** is read is never the secret.
*/
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "notes/markdown.h"
#include "notes/notes_path.h"
#include "notes/vault_index.h"
#include "notes/vault_map.h"
#include "notes/vault_query.h"
#include "notes/vault_render.h"
#include "platform/platform.h"

namespace {

constexpr const char *kSecret = "FUZZ-SECRET-7c1e";
constexpr size_t kOutSizes[] = {8, 64, 520, 4096};
constexpr int kSearchMax = 8;

struct NotesFixture {
    std::string root; /* canonical: no links on the way */
    NotesFixture() {
        std::string top = fz::make_scratch_dir("fuzz-notes");
        char real[PATH_MAX];
        if (!realpath(top.c_str(), real)) abort();
        top = real;
        root = top + "/notes";
        mkdir(root.c_str(), 0755);
        mkdir((root + "/sub").c_str(), 0755);
        fz::write_bytes(top + "/secret.md", std::string("# Secret\n") + kSecret + "\n");
        fz::write_bytes(root + "/Alpha.md", "# Alpha\n\nSee [beta](/wiki/Beta).\n");
        fz::write_bytes(root + "/Second Note.md", "**strong** `code`\n");
        fz::write_bytes(root + "/<b>x</b>.md", "markup in the name\n");
        fz::write_bytes(root + "/line\nbreak.md", "newline in the name\n");
        fz::write_bytes(root + "/sub/Inner.md", "inner\n");
        fz::write_bytes(root + "/pic.png", "\x89PNG");
        if (symlink("../secret.md", (root + "/link.md").c_str()) != 0 ||
            symlink("/etc/hosts", (root + "/hosts.md").c_str()) != 0 ||
            symlink("..", (root + "/up").c_str()) != 0 ||
            symlink(top.c_str(), (root + "/sub/top").c_str()) != 0 ||
            mkfifo((root + "/fifo.md").c_str(), 0644) != 0)
            abort();
        mkdir((root + "/.git").c_str(), 0755);
        fz::write_bytes(root + "/.git/config", kSecret);
        fz::write_bytes(root + "/.hidden.md", kSecret);
        fz::write_bytes(root + "/sub/.env", kSecret);
        fz::write_bytes(top + "/twice.md", kSecret);
        fz::write_bytes(root + "/swap.md", "# Swap\n\nan ordinary note\n");
        if (link((top + "/twice.md").c_str(), (root + "/twice.md").c_str()) != 0 ||
            symlink("../secret.md", (root + "/swap_link").c_str()) != 0)
            abort();
    }
    /* Exchanges swap.md and swap_link (a link to the secret); twice puts them back. */
    void exchange() const {
        if (renameat2(AT_FDCWD, (root + "/swap.md").c_str(), AT_FDCWD,
                      (root + "/swap_link").c_str(), RENAME_EXCHANGE) != 0)
            abort();
    }
};

const NotesFixture &fixture() {
    static NotesFixture f;
    return f;
}

/* True when no component of path below "/" is a link, none below root is hidden, and path is a
** regular file with a single name. */
bool real_regular_file(const std::string &root, const std::string &path) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real) || path != real) return false;
    if (path.find("/.", root.size()) != std::string::npos) return false;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

/* Everything the stream holds (at most a few KiB). */
std::string read_all(FILE *f) {
    char buf[4096];
    const size_t n = fread(buf, 1, sizeof buf, f);
    return std::string(buf, n);
}

void check_contain(const std::string &root, const std::string &rel) {
    int first = -2;
    for (size_t size : kOutSizes) {
        std::string out(size, '\x7f');
        int rc = notes_contain_path(root.c_str(), rel.c_str(), &out[0], size);
        FUZZ_CHECK(rc == 0 || rc == -1);
        if (rc == 0) {
            FUZZ_CHECK(fz::terminated(out.c_str(), size));
            std::string path = out.c_str();
            FUZZ_CHECK(path.compare(0, root.size() + 1, root + "/") == 0);
            FUZZ_CHECK(real_regular_file(root, path));
        }
        if (size >= 520) first = first == -2 ? rc : first;
        if (size >= 520) FUZZ_CHECK(rc == first); /* a large buffer never changes the verdict */
    }
    FUZZ_CHECK(notes_is_safe_entry(root.c_str(), rel.c_str()) == (first == 0));
    FILE *f = notes_open_contained(root.c_str(), rel.c_str());
    if (first != 0) FUZZ_CHECK(f == nullptr);
    if (f) {
        FUZZ_CHECK(read_all(f).find(kSecret) == std::string::npos);
        fclose(f);
    }
    /* The note that may have been swapped for a link: never the secret through it. */
    if (FILE *s = notes_open_contained(root.c_str(), "swap.md")) {
        FUZZ_CHECK(read_all(s).find(kSecret) == std::string::npos);
        fclose(s);
    }
}

void check_library(const std::string &root, const std::string &title) {
    char *html = nullptr;
    uint64_t len = 0;
    char shown[256];
    if (notes_find_article(root.c_str(), title.c_str(), &html, &len, shown, sizeof shown) == 0) {
        FUZZ_CHECK(html != nullptr && strlen(html) == len);
        FUZZ_CHECK(fz::terminated(shown, sizeof shown));
        FUZZ_CHECK(html && strstr(html, kSecret) == nullptr);
        free(html);
    }
    search_result hits[kSearchMax];
    int n = notes_search(root.c_str(), title.c_str(), hits, kSearchMax);
    FUZZ_CHECK(n >= 0 && n <= kSearchMax);
    for (int i = 0; i < n; i++) FUZZ_CHECK(fz::terminated(hits[i].name, sizeof hits[i].name));
}

const vault_index &vault() {
    static vault_index vi;
    static bool built = vault_index_build(fixture().root.c_str(), &vi);
    if (!built) abort();
    return vi;
}

/* While a note is exchanged for a link (swapped), the index built before may name what is now the
** link: then only what a page shows is checked, never the secret. */
void check_vault(const std::string &root, const std::string &title, bool swapped) {
    const vault_index &vi = vault();
    for (uint32_t hit : {vault_find_note(vi, title), vault_resolve(vi, "", title), vault_resolve(vi, "sub", title),
                         vault_resolve_relative(vi, "sub", title)}) {
        if (hit == kVaultNone) continue;
        FUZZ_CHECK(hit < vi.tree.files.size());
        if (!swapped) FUZZ_CHECK(real_regular_file(root, root + "/" + vi.tree.files[hit].path));
        vault_page page;
        if (vi.tree.files[hit].is_note && vault_render_page(vi, hit, vault_routes{}, &page))
            FUZZ_CHECK(page.html.find(kSecret) == std::string::npos);
    }
}

/* The index file of the fixture vault with the damage the input describes, read through
** every reader. */
void check_damaged_index(const std::string &damage) {
    static const std::string good = vault_map_bytes(vault(), "/fuzz/vault", vault().tree.read_ns);
    std::string bytes = good;
    for (size_t k = 0; k + 4 <= damage.size(); k += 4) {
        uint32_t place = static_cast<uint8_t>(damage[k]) | static_cast<uint8_t>(damage[k + 1]) << 8 |
                         static_cast<uint32_t>(static_cast<uint8_t>(damage[k + 2])) << 16;
        bytes[static_cast<size_t>(place * (static_cast<double>(bytes.size()) / (1u << 24)))] = damage[k + 3];
    }
    vault_map_seal(&bytes);
    vault_index vi;
    vi.root = fixture().root;
    vi.map = vault_map_of_bytes(bytes, "/fuzz/vault");
    if (!vi.map) return;
    size_t files = vault_file_count(vi);
    for (uint32_t i = 0; i < files && i < 64; i++) {
        vault_title_of(vi, i);
        vault_aliases_of(vi, i);
        for (const vault_backlink_ref &b : vault_backlinks_of(vi, i)) FUZZ_CHECK(b.from < files);
        vault_note n;
        vault_map_note(*vi.map, i, &n);
    }
    for (const char *name : {"note", "sub/deep", "Good", "a b"}) {
        uint32_t hit = vault_resolve(vi, "", name);
        FUZZ_CHECK(hit == kVaultNone || hit < files);
        hit = vault_find_note(vi, name);
        FUZZ_CHECK(hit == kVaultNone || hit < files);
    }
    for (uint32_t hit : vault_search(vi, "note")) FUZZ_CHECK(hit < files);
    for (uint32_t hit : vault_tagged(vi, "tag")) FUZZ_CHECK(hit < files);
    std::vector<vault_entry> entries;
    vault_list_folder(vi, "", &entries);
}

} // namespace

int fuzz_path(const uint8_t *data, size_t size) {
    const NotesFixture &fix = fixture();
    const std::string &root = fix.root;
    fz::Splitter parts(data, size, '\0');
    std::string rel = parts.next();
    std::string title = parts.next();
    const std::string steering = parts.next();
    const std::string damage = parts.next();
    const uint8_t steer = steering.empty() ? 0 : static_cast<uint8_t>(steering[0]);
    const bool swapped = (steer & 1) != 0;
    if (swapped) fix.exchange();
    plat_open_beneath_allow_single_call((steer & 2) ? 0 : 1);
    check_contain(root, rel);
    check_library(root, title);
    check_vault(root, title, swapped);
    if (!damage.empty()) check_damaged_index(damage);
    plat_open_beneath_allow_single_call(1);
    if (swapped) fix.exchange();
    return 0;
}
