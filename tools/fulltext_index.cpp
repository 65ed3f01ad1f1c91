/*
** fulltext_index.cpp — builds the archive's full-text index with Xapian: one document per page as
** archive/fulltext_layout.h states. Pages are gathered in batches of a bounded size of text; each
** batch becomes a part database of its own, written by one thread in one commit, and the parts are
** compacted in their order into the single file the archive carries: the documents keep the
** order the pages came in, so the index answers as one built in one piece would. A part is never
** written twice: the library, updating a large compressed tag of its spelling table commit after
** commit (titles of a couple of hundred thousand pages), has been seen to corrupt it.
**
** Xapian reports failures by throwing; every public function here catches them and answers with
** false and a message, so no exception leaves this file.
*/
#include "tools/fulltext_index.h"
#include "tools/slot_index.h"

#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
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

/* Pages in one part at most: below the library's own flush after 10,000 documents, so that a part
** is written in one commit. */
constexpr size_t kPartPages = 8000;
/* Text bytes of a part at least, whatever the threads: smaller parts only add compaction. */
constexpr uint64_t kLeastPartBytes = 2 << 20;
/* Parts handed over and not yet taken by a thread: their text is memory held. */
constexpr size_t kWaitingParts = 1;
/* Parts compacted together at most: each keeps its files open while it is read. */
constexpr size_t kMergeFanIn = 16;

/* What a scratch or part folder can hold: the compacted file and the files the library writes.
** Used when the folder cannot be listed (no descriptor left), so that a failed run still leaves
** nothing behind. */
constexpr const char *kScratchFiles[] = {
    "index.glass",    "flintlock",      "iamglass",       "v.tmp",          "postlist.glass",
    "docdata.glass",  "termlist.glass", "position.glass", "spelling.glass", "synonym.glass",
    "postlist.tmp",   "docdata.tmp",    "position.tmp",   "spelling.tmp",   "synonym.tmp",
    "termlist.tmp",
};

/* Removes a scratch or part folder with everything in it. Links are removed, never followed.
** The names are read before anything is removed, so that no listing is open while a subfolder is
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
    plat_rmdir(dir.c_str());
}

bool read_file(const std::string &path, std::string *out) {
    plat_file_owner file(plat_file_open(path.c_str()));
    if (!file.f) return false;
    const uint64_t size = plat_file_size(file.f);
    out->resize(static_cast<size_t>(size));
    return plat_file_read_at(file.f, 0, out->data(), out->size()) == out->size();
}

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

/* One page as it waits for its part; with html set, text is the HTML document, whose heading and
** text the thread that indexes it reads. */
struct PageText {
    std::string path, title, heading, text;
    bool html = false;
};

namespace {

/* The page as it is indexed: heading and text read from its HTML when it came as HTML (an
** unreadable document keeps its title and no text). */
const PageText &readable(const PageText &page, PageText *read) {
    if (!page.html) return page;
    html_page parsed;
    read->path = page.path;
    read->title = page.title;
    if (html_page_read(page.text, &parsed)) {
        read->heading = std::move(parsed.heading);
        read->text = std::move(parsed.text);
    }
    return *read;
}

/* Pages in the order they were added, indexed together into one part database; part is its
** place among the parts, which gives the documents their order in the finished index. */
struct Batch {
    size_t part = 0;
    std::vector<PageText> pages;
    uint64_t bytes = 0;
};

/* Whether word holds a decimal digit, of any script. */
bool holds_digit(const std::string &word) {
    for (Xapian::Utf8Iterator it(word); it != Xapian::Utf8Iterator(); ++it)
        if (Xapian::Unicode::get_category(*it) == Xapian::Unicode::DECIMAL_DIGIT_NUMBER)
            return true;
    return false;
}

/* Feeds the spelling table with the words of title, as the term generator's spelling flag would
** (each occurrence of each word, lowered and unstemmed: words splits the title alike), less the
** words that hold a digit. Nobody needs a number suggested as a correction, and numbered titles
** (millions of "Note 2000000") fill the table with fragment lists of thousands of numbers each;
** the library (1.4.22) was seen to write one of them unreadable in a single commit ("Too few
** chunks of compressed data" when it is read: the titles "Note 147363" to "Note 149999", their
** fragment "14", about 8 KB before compression), which failed the compaction. */
void add_title_spellings(Xapian::WritableDatabase &db, Xapian::TermGenerator &words,
                         const std::string &title) {
    Xapian::Document scratch;
    words.set_document(scratch);
    words.index_text(title);
    for (Xapian::TermIterator t = scratch.termlist_begin(); t != scratch.termlist_end(); ++t)
        if (!holds_digit(*t)) db.add_spelling(*t, t.get_wdf());
}

/* Adds one page to the database terms is set to; words (no stemmer) splits its title for the
** spelling table. Only title words feed it: small, and the words people look for. */
void index_document(Xapian::WritableDatabase &db, Xapian::TermGenerator &terms,
                    Xapian::TermGenerator &words, const PageText &page) {
    db.add_document(
        fulltext_page_document(terms, page.path, page.title, page.heading, page.text, 0));
    add_title_spellings(db, words, page.title);
}

/* Compacts the databases at sources, in their order (the documents numbered on from one source
** to the next), into out: a single file when single_file, else a database folder that can be
** a source again. */
void compact_parts(const std::vector<std::string> &sources, const std::string &out,
                   bool single_file) {
    Xapian::Database all;
    for (const std::string &source : sources) all.add_database(Xapian::Database(source));
    all.compact(out, single_file ? Xapian::DBCOMPACT_SINGLE_FILE : 0);
}

/* The paths of the pages taken, in one arena: a page costs its path and about 16 bytes, where
** a set of strings takes 70 or more (a million small pages made that 70 MB). */
class PathSet {
public:
    /* Adds path; false when it was there already. */
    bool insert(std::string_view path) {
        const uint64_t h = std::hash<std::string_view>()(path);
        if (index_.find(h, [&](uint32_t n) { return at(n) == path; }) != pw::SlotIndex::kNone)
            return false;
        starts_.push_back(text_.size());
        text_ += path;
        index_.add(h, static_cast<uint32_t>(starts_.size() - 1),
                   [&](uint32_t n) { return std::hash<std::string_view>()(at(n)); });
        return true;
    }

private:
    std::string_view at(uint32_t n) const {
        const uint64_t end = n + 1 < starts_.size() ? starts_[n + 1] : text_.size();
        return std::string_view(text_).substr(starts_[n], end - starts_[n]);
    }
    std::string text_;
    std::vector<uint64_t> starts_;
    pw::SlotIndex index_;
};

} // namespace

struct FulltextIndexer::State {
    std::string scratch;
    std::string stemmer_name;
    PathSet paths; /* every page taken, to take each once (unless the paths are unique) */
    bool unique_paths = false;
    size_t pages = 0;
    size_t flushes = 0;
    uint64_t part_bytes = FulltextIndexer::kFlushTextBytes;
    unsigned threads = 1;
    Batch filling;                  /* the next part's pages, on the caller's thread */
    std::vector<std::string> parts; /* part databases in their order */
    std::vector<std::string> made;  /* every folder made below scratch, to remove */
    bool finished = false;          /* nothing more goes in */

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> waiting;
    bool closing = false; /* no more batches come: the threads end once the queue is empty */
    bool failed = false;
    std::string error; /* the first failure */
    std::atomic<bool> abandoned{false};
    std::vector<std::thread> workers;

    ~State() {
        stop(true);
        for (const std::string &dir : made) remove_tree(dir);
        remove_tree(scratch);
    }

    std::string folder(const std::string &name) {
        made.push_back(scratch + PLAT_SEP + name);
        return made.back();
    }

    /* Hands the pages gathered to the threads, waiting while kWaitingParts are already waiting.
    ** false with *error set when a thread has failed. */
    bool seal(std::string *why) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return failed || waiting.size() < kWaitingParts; });
        if (failed) {
            *why = error;
            return false;
        }
        filling.part = parts.size();
        parts.push_back(folder("part-" + std::to_string(parts.size())));
        waiting.push_back(std::move(filling));
        filling = Batch();
        changed.notify_all();
        return true;
    }

    /* Ends the threads: once the waiting parts are written, or at once when abandoning. */
    void stop(bool abandon) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            if (abandon) {
                abandoned = true;
                waiting.clear();
            }
        }
        changed.notify_all();
        for (std::thread &t : workers)
            if (t.joinable()) t.join();
    }

    void fail(const std::string &why) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed) error = why;
        failed = true;
        changed.notify_all();
    }

    /* A thread: writes the parts it takes from the queue, each in one commit. */
    void run() {
        for (;;) {
            Batch batch;
            std::string path;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return closing || !waiting.empty(); });
                if (waiting.empty() || failed) return;
                batch = std::move(waiting.front());
                waiting.pop_front();
                path = parts[batch.part];
                changed.notify_all();
            }
            std::string why;
            if (!write_part(batch, path, &why)) fail(why);
        }
    }

    bool write_part(const Batch &batch, const std::string &path, std::string *why) {
        const PageText *page = nullptr;
        try {
            Xapian::WritableDatabase db(path, kScratchFlags);
            Xapian::TermGenerator terms;
            terms.set_database(db);
            terms.set_stemmer(Xapian::Stem(stemmer_name));
            terms.set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
            Xapian::TermGenerator words;
            db.set_metadata(fl::kLanguageKey, stemmer_name);
            for (const PageText &p : batch.pages) {
                if (abandoned) return true;
                page = &p;
                PageText read;
                index_document(db, terms, words, readable(p, &read));
            }
            page = nullptr;
            db.commit();
            db.close();
        } catch (const Xapian::Error &e) {
            /* Which part failed, so that a fault of the library can be replayed on its pages. */
            *why = page ? "cannot index '" + page->path + "': " + e.get_description()
                        : "cannot write the full-text index: " + e.get_description() +
                              " (writing part " + std::to_string(batch.part + 1) + ", " +
                              std::to_string(batch.pages.size()) + " pages)";
            return false;
        }
        return true;
    }

    /* Compacts the parts, in order, into the single file out: kMergeFanIn at a time while there
    ** are more (each group on a thread of its own, as many at once as there are threads), so
    ** that no compaction opens more than their files. */
    bool merge(const std::string &out, std::string *why) {
        std::string step = "compacting the index";
        try {
            for (int level = 0; parts.size() > kMergeFanIn; ++level) {
                std::vector<std::string> merged;
                std::vector<std::vector<std::string>> groups;
                for (size_t at = 0; at < parts.size(); at += kMergeFanIn) {
                    const size_t end = std::min(parts.size(), at + kMergeFanIn);
                    groups.emplace_back(parts.begin() + static_cast<std::ptrdiff_t>(at),
                                        parts.begin() + static_cast<std::ptrdiff_t>(end));
                    merged.push_back(folder("merge-" + std::to_string(level) + "-" +
                                            std::to_string(merged.size())));
                }
                std::vector<std::string> errors(groups.size());
                for (size_t first = 0; first < groups.size(); first += threads) {
                    std::vector<std::thread> wave;
                    for (size_t g = first; g < std::min(groups.size(), first + threads); ++g)
                        wave.emplace_back([&, g] {
                            try {
                                compact_parts(groups[g], merged[g], false);
                            } catch (const Xapian::Error &e) {
                                errors[g] = e.get_description();
                            }
                        });
                    for (std::thread &t : wave) t.join();
                }
                for (size_t g = 0; g < errors.size(); ++g)
                    if (!errors[g].empty()) {
                        *why = "cannot write the full-text index: " + errors[g] +
                               " (compacting parts " + std::to_string(g * kMergeFanIn + 1) +
                               " to " + std::to_string(g * kMergeFanIn + groups[g].size()) +
                               " of " + std::to_string(parts.size()) + ", pass " +
                               std::to_string(level + 1) + ")";
                        return false;
                    }
                for (const std::string &part : parts) remove_tree(part);
                parts = merged;
            }
            step = "compacting " + std::to_string(parts.size()) + " parts into one file";
            compact_parts(parts, out, true);
        } catch (const Xapian::Error &e) {
            *why = "cannot write the full-text index: " + e.get_description() + " (" + step + ")";
            return false;
        }
        for (const std::string &part : parts) remove_tree(part);
        return true;
    }
};

FulltextIndexer::FulltextIndexer() = default;
FulltextIndexer::~FulltextIndexer() = default;

size_t FulltextIndexer::pages() const { return state_ ? state_->pages : 0; }

size_t FulltextIndexer::flushes() const { return state_ ? state_->flushes : 0; }

unsigned FulltextIndexer::default_threads() {
    return std::max(1u, std::min(plat_cpu_count(), kMostThreads));
}

bool FulltextIndexer::begin(const std::string &work_dir, const std::string &language,
                            std::string *error, uint64_t flush_bytes, unsigned threads,
                            bool unique_paths) {
    auto state = std::make_unique<State>();
    state->unique_paths = unique_paths;
    state->threads = std::max(1u, threads);
    state->part_bytes = flush_bytes / state->threads;
    if (flush_bytes >= kLeastPartBytes)
        state->part_bytes = std::max(state->part_bytes, kLeastPartBytes);
    const std::string base = work_dir.empty() ? std::string(".") : work_dir;
    for (int attempt = 0; attempt < 16 && state->scratch.empty(); ++attempt) {
        std::string dir = base + PLAT_SEP + kScratchName + std::to_string(plat_entropy_seed());
        if (plat_mkdir(dir.c_str()) == 0) state->scratch = dir;
    }
    if (state->scratch.empty()) {
        *error = "cannot make a scratch folder for the full-text index in '" + base + "'";
        return false;
    }
    state->stemmer_name = fulltext_stemmer_name(language);
    try {
        /* A database that cannot be made here (no descriptor, no room) fails the start, before
        ** the pages are read, rather than the first part. */
        Xapian::WritableDatabase probe(state->folder("probe"), kScratchFlags);
        probe.close();
        Xapian::Stem check(state->stemmer_name);
    } catch (const Xapian::Error &e) {
        *error = "cannot start the full-text index: " + e.get_description();
        return false;
    }
    remove_tree(state->made.back());
    try {
        for (unsigned i = 0; i < state->threads; ++i)
            state->workers.emplace_back([s = state.get()] { s->run(); });
    } catch (const std::system_error &) {
        *error = "cannot start the full-text index: no thread";
        return false;
    }
    state_ = std::move(state);
    return true;
}

bool FulltextIndexer::add_page(const std::string &path, const std::string &title,
                               const std::string &heading, const std::string &text,
                               std::string *error) {
    return add(PageText{path, title, heading, text}, error);
}

bool FulltextIndexer::add_html_page(std::string path, std::string title, std::string html,
                                    std::string *error) {
    return add(PageText{std::move(path), std::move(title), std::string(), std::move(html), true},
               error);
}

bool FulltextIndexer::add(PageText page, std::string *error) {
    if (!state_ || state_->finished) {
        *error = "full-text index not started";
        return false;
    }
    State &state = *state_;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.failed) {
            *error = state.error;
            return false;
        }
    }
    /* The parts keep no term lists (they would double their size), so none can replace. */
    if (!state.unique_paths && !state.paths.insert(page.path)) return true;
    state.filling.bytes += page.title.size() + page.heading.size() + page.text.size() + kPageWeight;
    state.filling.pages.push_back(std::move(page));
    ++state.pages;
    if (state.filling.bytes < state.part_bytes && state.filling.pages.size() < kPartPages)
        return true;
    ++state.flushes;
    return state.seal(error);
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
    /* The last pages, or an empty part when there were none: an empty index still opens. */
    if ((!state.filling.pages.empty() || state.parts.empty()) && !state.seal(error)) return false;
    state.stop(false);
    if (state.failed) {
        *error = state.error;
        return false;
    }
    const std::string compact = state.scratch + PLAT_SEP + kCompactName;
    if (!state.merge(compact, error)) return false;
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
