/*
** fulltext_index.cpp — builds the archive's full-text index with Xapian: one document per page as
** archive/fulltext_layout.h states, in a scratch database that is compacted into a single file.
**
** Xapian reports failures by throwing; every public function here catches them and answers with
** false and a message, so no exception leaves this file.
*/
#include "tools/fulltext_index.h"

#include <xapian.h>

#include <algorithm>
#include <optional>
#include <cctype>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/fulltext_document.h"
#include "archive/fulltext_key.h"
#include "archive/fulltext_layout.h"
#include "archive/zim_fulltext.h"
#include "base/wk_bytes.h"
#include "platform/platform.h"
#include "tools/html_page.h"

namespace pw {

namespace {

namespace fl = fulltext_layout;

/* ISO 639-3 codes of the languages Xapian has stemmers for. */
struct LanguageName {
    std::string_view code;
    std::string_view stemmer;
};
constexpr LanguageName kLanguages[] = {
    {"ara", "arabic"},     {"hye", "armenian"},   {"eus", "basque"},     {"cat", "catalan"},
    {"dan", "danish"},     {"nld", "dutch"},      {"eng", "english"},    {"fin", "finnish"},
    {"fra", "french"},     {"deu", "german"},     {"hun", "hungarian"},  {"ind", "indonesian"},
    {"gle", "irish"},      {"ita", "italian"},    {"lit", "lithuanian"}, {"nep", "nepali"},
    {"nor", "norwegian"},  {"nob", "norwegian"},  {"nno", "norwegian"},  {"por", "portuguese"},
    {"ron", "romanian"},   {"rus", "russian"},    {"spa", "spanish"},    {"swe", "swedish"},
    {"tam", "tamil"},      {"tur", "turkish"},
};

constexpr const char *kScratchName = "fulltext-scratch-";
/* A scratch database is thrown away after compaction: syncing it to disk buys nothing. Term lists
** serve only to change documents later, which an archive's index never does. */
constexpr int kScratchFlags =
    Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC | Xapian::DB_NO_TERMLIST;
constexpr const char *kCompactName = "index.glass";

/* What a scratch folder can hold: the compacted file and the database folder with the files the
** library writes. Used when the folder cannot be listed (no descriptor left), so that a failed
** run still leaves nothing behind. */
constexpr const char *kScratchFiles[] = {
    "index.glass",       "db/flintlock",      "db/iamglass",      "db/v.tmp",
    "db/postlist.glass", "db/docdata.glass",  "db/termlist.glass", "db/position.glass",
    "db/spelling.glass", "db/synonym.glass",  "db/postlist.tmp",   "db/docdata.tmp",
    "db/position.tmp",   "db/spelling.tmp",   "db/synonym.tmp",    "db/termlist.tmp",
};
constexpr const char *kScratchFolders[] = {"db"};

/* Removes the scratch folder with everything in it. Links are removed, never followed. The
** names are read before anything is removed, so that no listing is open while a subfolder is
** listed; where a folder cannot be listed at all, the known names go. */
void remove_tree(const std::string &dir, int depth = 0) {
    constexpr int kScratchDepth = 2;
    if (dir.empty() || depth > kScratchDepth) return;
    std::vector<std::string> names;
    {
        plat_dir_owner listing(plat_dir_open(dir.c_str()));
        while (const char *name = listing.d ? plat_dir_next(listing.d) : nullptr)
            if (std::string_view(name) != "." && std::string_view(name) != "..")
                names.emplace_back(name);
    }
    for (const std::string &name : names) {
        const std::string child = dir + PLAT_SEP + name;
        const int attr = plat_attributes(child.c_str());
        if (attr != PLAT_ATTR_MISSING && (attr & PLAT_ATTR_DIRECTORY) && !(attr & PLAT_ATTR_LINK))
            remove_tree(child, depth + 1);
        else
            plat_remove_file(child.c_str());
    }
    if (plat_rmdir(dir.c_str()) == 0 || depth > 0) return;
    for (const char *name : kScratchFiles) plat_remove_file((dir + PLAT_SEP + name).c_str());
    for (const char *name : kScratchFolders) plat_rmdir((dir + PLAT_SEP + name).c_str());
    plat_rmdir(dir.c_str());
}

bool read_file(const std::string &path, std::string *out) {
    plat_file_owner file(plat_file_open(path.c_str()));
    if (!file.f) return false;
    const uint64_t size = plat_file_size(file.f);
    out->resize(static_cast<size_t>(size));
    return plat_file_read_at(file.f, 0, out->data(), out->size()) == out->size();
}

/* The start of text within the abstract budget, cut at a word boundary (never inside a UTF-8
** sequence). */
} // namespace

std::string fulltext_stemmer_name(const std::string &language) {
    /* The first of a list, without a region ("en-GB" as in an <html lang>). */
    std::string first = wk_ascii_lowered(language.substr(0, language.find(',')));
    first = first.substr(0, first.find_first_of("-_"));
    for (const auto &l : kLanguages)
        if (l.code == first) return std::string(l.stemmer);
    if (first.empty()) return fl::kNoStemmer;
    try {
        /* Two-letter codes and stemmer names are Xapian's own. */
        Xapian::Stem stem(first);
        return stem.is_none() ? fl::kNoStemmer : first;
    } catch (const Xapian::Error &) {
        return fl::kNoStemmer;
    }
}

zw::Item fulltext_item(std::string index) {
    zw::Item item;
    item.ns = ZIM_FULLTEXT_NS;
    item.url = ZIM_FULLTEXT_URL;
    item.mime = kFulltextMime;
    item.content = std::move(index);
    item.stored = true;
    return item;
}

struct FulltextIndexer::State {
    std::string scratch;
    std::string stemmer_name;
    /* Made only once the database opens, so that a failed start runs no library destructor. */
    std::optional<Xapian::WritableDatabase> db;
    std::optional<Xapian::TermGenerator> terms;
    std::unordered_set<std::string> paths;
    size_t pages = 0;
    uint64_t flush_bytes = FulltextIndexer::kFlushTextBytes;
    uint64_t unflushed = 0; /* text bytes added since the last flush */
    size_t flushes = 0;
    bool finished = false;  /* the compacted file is written: nothing more goes in */

    ~State() {
        try {
            if (db) db->close();
        } catch (const Xapian::Error &) {
            /* The scratch database goes away anyway. */
        }
        remove_tree(scratch);
    }
};

FulltextIndexer::FulltextIndexer() = default;
FulltextIndexer::~FulltextIndexer() = default;

size_t FulltextIndexer::pages() const { return state_ ? state_->pages : 0; }

size_t FulltextIndexer::flushes() const { return state_ ? state_->flushes : 0; }

bool FulltextIndexer::begin(const std::string &work_dir, const std::string &language,
                            std::string *error, uint64_t flush_bytes) {
    auto state = std::make_unique<State>();
    state->flush_bytes = flush_bytes;
    const std::string base = work_dir.empty() ? std::string(".") : work_dir;
    for (int attempt = 0; attempt < 16 && state->scratch.empty(); ++attempt) {
        std::string dir = base + PLAT_SEP + kScratchName + std::to_string(plat_entropy_seed());
        if (plat_mkdir(dir.c_str()) == 0) state->scratch = dir;
    }
    if (state->scratch.empty()) {
        *error = "cannot make a scratch folder for the full-text index in '" + base + "'";
        return false;
    }
    try {
        state->stemmer_name = fulltext_stemmer_name(language);
        state->db.emplace(state->scratch + PLAT_SEP + "db", kScratchFlags);
        state->terms.emplace();
        state->terms->set_database(*state->db);
        state->terms->set_stemmer(Xapian::Stem(state->stemmer_name));
        state->terms->set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
        state->db->set_metadata(fl::kLanguageKey, state->stemmer_name);
    } catch (const Xapian::Error &e) {
        *error = "cannot start the full-text index: " + e.get_description();
        return false;
    }
    state_ = std::move(state);
    return true;
}

bool FulltextIndexer::add_page(const std::string &path, const std::string &title,
                               const std::string &heading, const std::string &text,
                               std::string *error) {
    if (!state_ || state_->finished) {
        *error = "full-text index not started";
        return false;
    }
    /* The database keeps no term lists (they would double its size), so it cannot replace. */
    if (!state_->paths.insert(path).second) return true;
    try {
        /* Only title words feed the spelling table: small, and the words people look for. */
        Xapian::Document doc = fulltext_page_document(*state_->terms, path, title, heading, text,
                                                      Xapian::TermGenerator::FLAG_SPELLING);
        state_->db->add_document(doc);
        ++state_->pages;
        state_->unflushed +=
            title.size() + (heading.empty() ? title : heading).size() + text.size();
        if (state_->unflushed >= state_->flush_bytes) {
            state_->db->commit();
            state_->unflushed = 0;
            ++state_->flushes;
        }
    } catch (const Xapian::Error &e) {
        *error = "cannot index '" + path + "': " + e.get_description();
        return false;
    }
    return true;
}

bool FulltextIndexer::add_html(const std::string &path, std::string_view html, std::string *error) {
    html_page page;
    if (!html_page_read(html, &page)) return true;
    return add_page(path, page.title.empty() ? path : page.title, page.heading, page.text, error);
}

bool FulltextIndexer::finish_file(std::string *path, uint64_t *size, std::string *error) {
    if (!state_ || state_->finished) {
        *error = "full-text index not started";
        return false;
    }
    State &state = *state_;
    state.finished = true;
    const std::string compact = state.scratch + PLAT_SEP + kCompactName;
    try {
        state.db->commit();
        state.db->compact(compact, Xapian::DBCOMPACT_SINGLE_FILE);
        state.db->close();
        state.terms.reset();
        state.db.reset();
    } catch (const Xapian::Error &e) {
        *error = "cannot write the full-text index: " + e.get_description();
        return false;
    }
    plat_file_owner file(plat_file_open(compact.c_str()));
    if (!file.f) {
        *error = "cannot read back the full-text index '" + compact + "'";
        return false;
    }
    *size = plat_file_size(file.f);
    *path = compact;
    return true;
}

bool FulltextIndexer::finish(std::string *out, std::string *error) {
    std::string path;
    uint64_t size = 0;
    const bool ok = finish_file(&path, &size, error);
    std::unique_ptr<State> state = std::move(state_); /* the scratch folder goes with it */
    if (!ok) return false;
    if (!read_file(path, out)) {
        *error = "cannot read back the full-text index '" + path + "'";
        return false;
    }
    return true;
}

} // namespace pw
