/*
** index_worker.h — feeds a FulltextIndexer from a thread of its own, so that the thread reading and
** hashing the folder never waits for the indexer's hand-over of a part to its threads. Pages wait in a queue bounded by the bytes of their text, so memory stays bounded when
** the indexer is the slower of the two.
**
** Not for anything but feeding one indexer from one producer thread.
*/
#ifndef WIKI_INDEX_WORKER_H
#define WIKI_INDEX_WORKER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "tools/fulltext_index.h"

namespace pw {

class IndexWorker {
public:
    /* Bytes of text or HTML that may wait in the queue before add blocks. */
    static constexpr uint64_t kQueueBytes = 8u << 20;

    IndexWorker() = default;
    /* Stops the thread; pages still queued are dropped (the index is being abandoned). */
    ~IndexWorker();
    IndexWorker(const IndexWorker &) = delete;
    IndexWorker &operator=(const IndexWorker &) = delete;

    /* Starts the thread that adds queued pages to indexer (begun, outliving this worker). */
    void start(FulltextIndexer *indexer);

    /* Queues a page for FulltextIndexer::add_page, waiting while the queue is full. false with
    ** *error set when the indexer failed on an earlier page (its message). */
    bool add(std::string path, std::string title, std::string heading, std::string text,
             std::string *error);

    /* Queues an HTML page for FulltextIndexer::add_html_page (its heading and text read by the
    ** indexer's threads), like add. */
    bool add_html(std::string path, std::string title, std::string html, std::string *error);

    /* Waits until every queued page is indexed and stops the thread. false with *error set when
    ** the indexer failed on a page. */
    bool finish(std::string *error);

private:
    struct Page {
        std::string path, title, heading, text;
        bool html = false; /* text is the HTML document */
    };
    bool queue(Page page, std::string *error);
    void run();
    void stop(bool drop_queued);

    FulltextIndexer *indexer_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Page> queue_;
    uint64_t queued_bytes_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    std::string error_;
    std::thread thread_;
};

} // namespace pw

#endif /* WIKI_INDEX_WORKER_H */
