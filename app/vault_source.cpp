/*
** vault_source.cpp — the notes folder served as a vault (see vault_source.h).
*/
#include "app/vault_source.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "app/vault_vouch.h"
#include "notes/vault_pages.h"
#include "platform/platform.h"
#include "web/wk_cgi.h"
#include "base/wk_bytes.h"
#include "notes/markdown_text.h"
#include "notes/vault_cache.h"
#include "notes/vault_query.h"
#include "notes/vault_tree.h"
#include "notes/vault_watch.h"
#include "notes/wiki_link.h"

namespace {

constexpr char kTopTitle[] = "Notes";
constexpr char kTagMark = '#';

/* A folder named by a page path: "A/B/" or "A/B" when it is one ("" for the top). */
bool folder_of_path(const vault_index &vi, std::string path, std::string *folder) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    // The path is a copy, so trimming slashes doesn't touch the caller's. "/A/B//" is looked up as
    // "A/B", and "/" as "", the top. The output folder is written just on success.
    if (!vault_has_folder(vi, path)) return false;
    *folder = path;
    return true;
}

/* The index one request works with: the routes of a request ask several times (the page's
** identity, then its body), and each asks the index to be checked only for what it shows. It
** lasts until the request ends (vault_source_request_done), and never longer than a moment, in
** case a caller never ends one. */
constexpr auto kRequestIndexLife = std::chrono::seconds(1);

struct request_index {
    std::string root;
    std::shared_ptr<const vault_index> vi;
    bool every_note = false;
    std::chrono::steady_clock::time_point opened;
    int64_t started_ns = 0; /* vault_clock_ns, as vault_tree's read_ns */
    bool watched = false;   /* vi is kept under a watch: as the vault is now */
    bool every_file = false; /* every file of vi was confirmed during this request (page_index) */
    std::string confirmed;  /* the page whose files were last confirmed in vi (page_of) */
};
thread_local request_index t_request;

/* A vault of up to this many files has every file checked for every page (about a millisecond
** on the machine measured): a note edited in place anywhere then shows in the backlinks of the
** notes it links to at once. A larger one has its pages check the folders, the note and the notes
** linking to it (docs/notes.md, "The index between requests"). */
constexpr size_t kCheckEveryFileUpTo = 1000;

/* The server's answer costs about what 100 stats do here (a connection, one of its answerers
** woken and answering: some 0.1 ms). A vault whose pages check every file anyway, and whose
** folders and files are fewer than that, is looked at instead: the look sees all the word would. */
constexpr size_t kLookCheaperThanAsking = 100;

bool look_is_cheaper(const vault_index &vi) {
    const size_t files = vault_file_count(vi);
    return files <= kCheckEveryFileUpTo && vault_folder_count(vi) + 1 + files < kLookCheaperThanAsking;
}

/* The search server's socket this program was given, if any: the server watches the vault, and
** its word stands for a look at every folder (vault_vouch.h). Only a program that answers one
** request reads the index in place, so its environment is the request's. */
const char *search_socket() {
    const cgi_request env = {plat_environment(), nullptr};
    return cgi_request_var(&env, WIKI_SEARCH_SOCKET_VARIABLE, nullptr);
}

std::shared_ptr<const vault_index> current(const char *root, bool every_note) {
    request_index &r = t_request;
    /* A program that keeps the index under a watch of the vault's folders (FastCGI workers, the
    ** search server) has it as it is now without any check, at once: nothing is kept here, since
    ** such a program may ask without ending a request (the search server). */
    if (vault_watching()) {
        r = request_index{};
        r.watched = true;
        return vault_watched_index(root);
    }
    if (r.vi && r.root == root && (r.every_note || !every_note) &&
        std::chrono::steady_clock::now() - r.opened < kRequestIndexLife)
        return r.vi;
    if (!r.vi || r.root != root)
        r.started_ns = vault_clock_ns();
    /* One request (CGI) reads the index in place and checks what its page shows. */
    r.watched = false;
    /* The server's word covers every note: a route asking for every note later in the request
    ** needs no second question. */
    vault_word said = vault_word::none;
    const vault_voucher asking = vault_vouch_asking(search_socket());
    const vault_voucher voucher =
        asking ? vault_voucher([&](const std::string &full, uint64_t fingerprint, const vault_index &vi) {
            return said = look_is_cheaper(vi) ? vault_word::none : asking(full, fingerprint, vi);
        })
               : nullptr;
    r.vi = vault_index_in_place(root, every_note, voucher);
    r.confirmed.clear();
    /* Without the server's word, an index taken with every note checked had every file looked at. */
    r.every_file = every_note && said != vault_word::fresh;
    r.root = root;
    r.every_note = every_note || (said == vault_word::fresh && r.vi && r.vi->map);
    r.opened = std::chrono::steady_clock::now();
    return r.vi;
}

/* The request's index once the files listed are checked too (read anew when one changed). */
std::shared_ptr<const vault_index> confirmed(const std::shared_ptr<const vault_index> &vi,
                                             const std::vector<uint32_t> &files) {
    std::shared_ptr<const vault_index> now = vault_index_confirm(vi, files);
    if (now != vi && t_request.vi == vi) t_request.vi = now;
    return now;
}

/* What a note's page shows besides the index's names: the note and the notes linking to it. */
std::vector<uint32_t> shown_by_note(const vault_index &vi, uint32_t note) {
    std::vector<uint32_t> files{note};
    for (const vault_backlink_ref &b : vault_backlinks_of(vi, note)) files.push_back(b.from);
    return files;
}

/* The request's index for finding and showing a page. A vault of up to kCheckEveryFileUpTo files
** has every file confirmed on top of the folders checked when it was opened (once a request, and
** not again for the page's own files); unless the server vouched for every note already. */
std::shared_ptr<const vault_index> page_index(const char *root) {
    std::shared_ptr<const vault_index> vi = current(root, false);
    request_index &r = t_request;
    if (!vi || r.watched || r.every_note || vi->tree.read_ns >= r.started_ns ||
        vault_file_count(*vi) > kCheckEveryFileUpTo)
        return vi;
    std::vector<uint32_t> every(vault_file_count(*vi));
    std::iota(every.begin(), every.end(), 0u);
    vi = confirmed(vi, every);
    if (vi && r.vi == vi) r.every_note = r.every_file = true;
    return vi;
}

/* The note or folder a page path names in an index: *note (kVaultNone for a folder) and *folder.
** False when it names neither. */
bool find_page(const vault_index &vi, const std::string &p, uint32_t *note, std::string *folder) {
    bool slash = !p.empty() && p.back() == '/';
    *note = slash ? kVaultNone : vault_find_note(vi, p);
    return *note != kVaultNone || folder_of_path(vi, p, folder);
}

/* The same in the request's index, once the files the page shows are checked (an index read
** anew during this request is as the vault is). */
bool page_of(const char *root, const std::string &p, std::shared_ptr<const vault_index> *vi, uint32_t *note,
             std::string *folder) {
    *vi = page_index(root);
    if (!*vi || !find_page(**vi, p, note, folder)) return false;
    if (t_request.watched || (*vi)->tree.read_ns >= t_request.started_ns) return true;
    /* A page's identity and its body ask in turn: its files are confirmed once a request. */
    if (t_request.vi == *vi && (t_request.every_file || t_request.confirmed == p)) return true;
    std::vector<uint32_t> shown = *note != kVaultNone ? shown_by_note(**vi, *note) : vault_notes_in(**vi, *folder);
    std::shared_ptr<const vault_index> now = confirmed(*vi, shown);
    if (now == *vi) {
        if (t_request.vi == now) t_request.confirmed = p;
        return true;
    }
    *vi = now;
    return now && find_page(*now, p, note, folder);
}

/* The note's title; a note found by reading "_" as a space reads with spaces too. */
std::string shown_title(const vault_index &vi, uint32_t note, const std::string &asked_path) {
    std::string title(vault_title_of(vi, note));
    std::string stem(vault_stem_of(vault_file_at(vi, note)));
    size_t slash_at = asked_path.rfind('/');
    std::string asked = asked_path.substr(slash_at == std::string::npos ? 0 : slash_at + 1);
    if (title == stem && wk_ascii_lowered(asked) != wk_ascii_lowered(stem))
        for (char &c : title)
            if (c == '_') c = ' ';
    return title;
}

/* A vault without a folder below its top (or none at all) keeps a flat folder's pages. */
bool is_flat(const vault_index *vi) { return !vi || vault_folder_count(*vi) == 0; }

} // namespace

std::shared_ptr<const vault_index> vault_source_index(const char *root) {
    if (!root || !*root) return nullptr;
    return vault_watched_index(root);
}

void vault_source_request_done() { t_request = request_index{}; }

int vault_source_resolve(const char *root, const char *path, std::string *title, std::string *canonical) {
    if (!root || !*root) return 0;
    auto vi = page_index(root);
    if (!vi || !path) return 0;
    std::string p(path);
    bool slash = !p.empty() && p.back() == '/';
    uint32_t note = slash ? kVaultNone : vault_find_note(*vi, p);
    if (note != kVaultNone) {
        *title = shown_title(*vi, note, p);
        return 1;
    }
    std::string folder;
    if (!folder_of_path(*vi, p, &folder)) return 0;
    size_t slash_at = folder.rfind('/');
    *title = folder.empty() ? kTopTitle : folder.substr(slash_at == std::string::npos ? 0 : slash_at + 1);
    *canonical = folder + "/";
    return slash || folder.empty() ? 2 : 3;
}

bool vault_source_page(const char *root, const char *path, const vault_routes &routes, std::string *title,
                       std::string *html) {
    if (!root || !*root || !path) return false;
    std::shared_ptr<const vault_index> vi;
    uint32_t note = kVaultNone;
    std::string p(path), folder;
    if (!page_of(root, p, &vi, &note, &folder)) return false;
    if (note != kVaultNone) {
        *title = shown_title(*vi, note, p);
        return vault_note_body(*vi, note, routes, html);
    }
    size_t slash_at = folder.rfind('/');
    *title = folder.empty() ? kTopTitle : folder.substr(slash_at == std::string::npos ? 0 : slash_at + 1);
    return vault_folder_body(*vi, folder, routes, html);
}

bool vault_source_page_identity(const char *root, const char *path, uint64_t out[3]) {
    if (!root || !*root || !path) return false;
    std::shared_ptr<const vault_index> vi;
    uint32_t note = kVaultNone;
    std::string p(path), folder;
    if (!page_of(root, p, &vi, &note, &folder)) return false;
    /* A note's page shows its backlinks and resolved links: any change in the vault may change it. */
    out[0] = vault_index_fingerprint(*vi);
    out[1] = note;
    out[2] = wk_hash64(p.data(), p.size());
    return true;
}

int vault_source_records(const char *root, const char *query, int start, search_result *records,
                         int max, int *total, bool unless_flat) {
    *total = 0;
    if (!root || !*root) return unless_flat ? -1 : 0;
    auto vi = current(root, true); /* names and text of every note */
    if (unless_flat && is_flat(vi.get())) return -1;
    if (!vi) return 0;
    std::vector<uint32_t> notes;
    if (!query || !*query) {
        size_t files = vault_file_count(*vi);
        for (uint32_t i = 0; i < files; i++)
            if (vault_file_at(*vi, i).is_note) notes.push_back(i);
    } else if (query[0] == kTagMark && vault_is_tag(query + 1)) {
        notes = vault_tagged(*vi, query + 1);
    } else {
        notes = vault_search(*vi, query, vault_watched_words(vi.get()).get());
    }
    *total = static_cast<int>(notes.size());
    return vault_records(*vi, notes, start, records, max);
}

void vault_source_note_texts(const char *root, const std::vector<std::string> &paths,
                             size_t max_bytes, std::vector<std::string> *texts) {
    texts->assign(paths.size(), std::string());
    auto vi = vault_source_index(root);
    if (!vi) return;
    std::string markdown;
    for (size_t i = 0; i < paths.size(); ++i) {
        const uint32_t note = vault_find_note(*vi, paths[i]);
        if (note == kVaultNone || !vault_read_note(vi->root, vi->tree.files[note].path, &markdown))
            continue;
        if (markdown.size() > max_bytes) markdown.resize(max_bytes);
        if (!markdown_plain_text(markdown, &(*texts)[i])) (*texts)[i].clear();
    }
}

std::string vault_source_home(const char *root, const vault_routes &routes) {
    std::string html, folder;
    std::shared_ptr<const vault_index> vi;
    uint32_t note = kVaultNone;
    if (root && *root && page_of(root, "/", &vi, &note, &folder)) vault_folder_body(*vi, "", routes, &html);
    return html;
}

bool vault_source_is_flat(const char *root) {
    return is_flat(root && *root ? current(root, false).get() : nullptr);
}

int vault_source_note_count(const char *root) {
    auto vi = root && *root ? current(root, false) : nullptr;
    return vi ? static_cast<int>(vault_note_count(*vi)) : 0;
}

bool vault_source_random(const char *root, std::string *name) {
    auto vi = root && *root ? current(root, false) : nullptr;
    if (!vi) return false;
    uint32_t note = vault_nth_note(*vi, static_cast<uint64_t>(rand()));
    if (note == kVaultNone) return false;
    *name = std::string(vault_note_address(vault_file_at(*vi, note)));
    return true;
}

bool vault_source_file(const char *root, const char *name, std::string *path, const char **mime) {
    auto vi = root && *root ? current(root, false) : nullptr;
    if (!vi || !name) return false;
    uint32_t file = vault_find_file(*vi, name);
    if (file == kVaultNone) return false;
    *path = std::string(vault_file_at(*vi, file).path);
    *mime = vault_mime_of(*path);
    return true;
}
