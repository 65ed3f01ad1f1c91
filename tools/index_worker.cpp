/*
** index_worker.cpp — the indexing thread: takes pages from the queue in order and adds them to
** the indexer; the first failure is kept and every later add answers with it.
*/
#include "tools/index_worker.h"

#include <utility>

namespace pw {

// A std::thread destroyed while still joinable ends the program, so the join in stop must come
// first. After finish this second stop finds nothing to join.
IndexWorker::~IndexWorker() { stop(true); }

// Call it once per worker: assigning over a running thread ends the program, and closing_ is never
// reset, so a restarted thread would quit once its queue was empty.
void IndexWorker::start(FulltextIndexer *indexer) {
    indexer_ = indexer;
    thread_ = std::thread([this] { run(); });
}

bool IndexWorker::add(std::string path, std::string title, std::string heading, std::string text,
                      std::string *error) {
    return queue(Page{std::move(path), std::move(title), std::move(heading), std::move(text)},
                 error);
}

bool IndexWorker::add_html(std::string path, std::string title, std::string html,
                           std::string *error) {
    return queue(Page{std::move(path), std::move(title), std::string(), std::move(html), true},
                 error);
}

bool IndexWorker::queue(Page page, std::string *error) {
    std::unique_lock<std::mutex> lock(mutex_);
    /* One page larger than the bound still goes in, alone. */
    changed_.wait(lock, [&] { return failed_ || queued_bytes_ < kQueueBytes || queue_.empty(); });
    if (failed_) {
        *error = error_;
        return false;
    }
    // Count the bytes before the move below, which leaves page.text unspecified.
    queued_bytes_ += page.text.size();
    queue_.push_back(std::move(page));
    changed_.notify_all();
    return true;
}

bool IndexWorker::finish(std::string *error) {
    stop(false);
    // Read without the lock, which is sound because stop has joined the only thread that writes
    // failed_ and error_.
    if (failed_) *error = error_;
    return !failed_;
}

void IndexWorker::stop(bool drop_queued) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        if (drop_queued) {
            queue_.clear();
            queued_bytes_ = 0;
        }
    }
    changed_.notify_all();
    // Join with the mutex released, since run needs it to take its last pages and return.
    if (thread_.joinable()) thread_.join();
}

void IndexWorker::run() {
    for (;;) {
        Page page;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // Closing alone does not end the loop: pages still queued are indexed first, unless
            // one has failed.
            if (queue_.empty() || failed_) return; /* closing, nothing left */
            page = std::move(queue_.front());
            queue_.pop_front();
        }
        std::string error;
        const size_t bytes = page.text.size();
        const bool ok = page.html ? indexer_->add_html_page(std::move(page.path),
                                                            std::move(page.title),
                                                            std::move(page.text), &error)
                                  : indexer_->add_page(page.path, page.title, page.heading,
                                                       page.text, &error);
        std::lock_guard<std::mutex> lock(mutex_);
        // Subtracted only now, so the page being indexed counts towards the bound until the
        // indexer has taken it.
        queued_bytes_ -= bytes;
        if (!ok) {
            failed_ = true;
            error_ = error;
        }
        changed_.notify_all();
    }
}

} // namespace pw
