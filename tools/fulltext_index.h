/*
** fulltext_index.h — packwright's full-text indexer: collects pages (path, title, visible text)
** into a search database and hands it back as one compacted single-file database, ready to be
** stored as the archive's 'X' "fulltext/xapian" entry. The layout of the documents is in
** archive/fulltext_layout.h (and docs/fulltext.md).
**
** Not for: reading HTML (tools/html_page.h gives title and text) or writing the archive.
*/
#ifndef WIKI_FULLTEXT_INDEX_H
#define WIKI_FULLTEXT_INDEX_H

#include <memory>
#include <string>
#include <string_view>

#include "tools/zim_writer.h"

namespace pw {

struct PageText;

/* The name of the stemmer for an archive language (its Language metadata: ISO 639-3 such as
** "eng", a list such as "eng,fra" whose first code counts, an ISO 639-1 code with or without a
** region such as "en-GB", or a stemmer name);
** "none" when the language is unknown or has no stemmer. */
std::string fulltext_stemmer_name(const std::string &language);

/* MIME type of the index entry. */
constexpr const char *kFulltextMime = "application/octet-stream+xapian";

/* The archive item that carries a finished index (namespace 'X', "fulltext/xapian"). It must go
** to an uncompressed cluster: the server reads it in place. */
zw::Item fulltext_item(std::string index);

class FulltextIndexer {
public:
    FulltextIndexer();
    ~FulltextIndexer();
    FulltextIndexer(const FulltextIndexer &) = delete;
    FulltextIndexer &operator=(const FulltextIndexer &) = delete;

    /* Text bytes held for indexing by all the threads together by default: the library holds
    ** what a part is given in memory (about five times its text) until the part is written, and
    ** counts only documents when it flushes by itself, so pages of a few hundred kilobytes of
    ** prose would pile up gigabytes before it does. Small parts are also faster to build (the
    ** library's maps of pending postings stay small), but each adds a chunk of postings per term
    ** to the compacted index: 16 MiB keeps that to a few per cent. */
    static constexpr uint64_t kFlushTextBytes = 16u << 20;

    /* What a page costs the library beside its text, counted as bytes of text: a page of a
    ** kilobyte is held in about 7 KB, one of 250 KB in about 1 MB. */
    static constexpr uint64_t kPageWeight = 2u << 10;

    /* Indexing threads at most by default (see default_threads). */
    static constexpr unsigned kMostThreads = 8;

    /* The threads to index with when nothing is said: the cores there are, at most
    ** kMostThreads. */
    static unsigned default_threads();

    /* Starts an empty index in a new scratch folder below work_dir (removed again by finish or
    ** the destructor), stemming for language (see fulltext_stemmer_name), on threads threads of
    ** its own. The pages added go into parts of flush_bytes / threads bytes of text (at least
    ** 2 MiB when flush_bytes is; a page counts kPageWeight more than its text; at most 8,000
    ** pages), each a database written to disk by one thread while the next part is gathered,
    ** compacted into one index by finish. false with a one-line message in *error when the
    ** folder or the threads cannot be made. unique_paths: the caller adds each path once at
    ** most (or discards the index when it does not), so no set of the paths taken is kept:
    ** for millions of pages it would be the largest thing in memory. */
    bool begin(const std::string &work_dir, const std::string &language, std::string *error,
               uint64_t flush_bytes = kFlushTextBytes, unsigned threads = 1,
               bool unique_paths = false);

    /* Adds one page. path is the entry's URL in namespace 'C'; title, heading and text are plain
    ** UTF-8. heading is the page's own name as its content shows it (its first <h1>), "" for
    ** none: the title-match ranking uses it in place of the title, which sites decorate with
    ** their own name. A path added again is passed over (the first page stays; unless begin
    ** was told the paths are unique). false with
    ** *error set, also when a thread failed on an earlier page (its message). It waits while a
    ** part is waiting for a thread. */
    bool add_page(const std::string &path, const std::string &title, const std::string &heading,
                  const std::string &text, std::string *error);

    /* Adds one HTML page under title (the archive's title of the page): its heading and own text
    ** are read from html by the thread that indexes it (html_page_read; a document that cannot
    ** be parsed is indexed by its title alone), so that parsing, the costliest step beside
    ** indexing, runs on the indexing threads too. false with *error set as add_page. */
    bool add_html_page(std::string path, std::string title, std::string html,
                       std::string *error);

    /* Adds one HTML page: its title, heading and own text as the HTML5 parser reads them (an empty
    ** title is indexed as the path). A document that cannot be parsed is passed over (true).
    ** false with *error set when the index fails. */
    bool add_html(const std::string &path, std::string_view html, std::string *error);

    /* Pages added so far. */
    size_t pages() const;

    /* Parts handed to the threads so far for their size (the last one, by finish, not
    ** counted). */
    size_t flushes() const;

    /* Ends the index: waits for the threads, compacts the parts in their order into a
    ** single-file database and moves its bytes into *out. The scratch folder is removed whether
    ** or not it succeeds. false with *error set. */
    bool finish(std::string *out, std::string *error);

    /* Ends the index like finish but leaves the compacted single-file database on disk: *path
    ** names it and *size gets its size. It stays until the indexer is destroyed (which removes
    ** the scratch folder), so that a large index is copied into the archive from the file rather
    ** than held in memory. No page can be added after it. false with *error set. */
    bool finish_file(std::string *path, uint64_t *size, std::string *error);

private:
    struct State;
    bool add(PageText page, std::string *error);
    std::unique_ptr<State> state_;
};

} // namespace pw

#endif /* WIKI_FULLTEXT_INDEX_H */
