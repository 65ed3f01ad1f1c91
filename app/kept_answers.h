/*
** kept_answers.h — the answers a search server keeps, by question, for the archive file each was
** answered from: a query asked again (a reload, the way back through the pages of hits, the same
** words from another reader) costs a lookup instead of a match and twenty snippets (about 3.7
** million instructions for a two-word query of a 500-page site).
**
** Bounded in count and in bytes; the answer least recently asked goes first. An answer is given
** only for the same question about a file of the same identity (file number, size, modification
** time): a replaced or rewritten archive is answered afresh. Not for: what a question is (the
** caller makes the key) or answering (fulltext_main.cpp).
*/
#ifndef WIKI_KEPT_ANSWERS_H
#define WIKI_KEPT_ANSWERS_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

class kept_answers {
public:
    /* At most max_count answers of max_bytes together; an answer larger than max_bytes is never
    ** kept. */
    kept_answers(size_t max_count, size_t max_bytes) : max_count_(max_count), max_bytes_(max_bytes) {}

    /* The answer kept for question about the file of identity, or null. Valid until the next
    ** keep or clear. */
    const std::string *find(std::string_view question, const uint64_t identity[PLAT_IDENTITY_WORDS]);

    /* Keeps answer for question about the file of identity, in place of any answer kept for it. */
    void keep(std::string_view question, const uint64_t identity[PLAT_IDENTITY_WORDS],
              std::string_view answer);

    void clear();
    size_t count() const { return entries_.size(); }
    size_t bytes() const { return bytes_; }

private:
    struct entry {
        std::string question;
        uint64_t identity[PLAT_IDENTITY_WORDS];
        std::string answer;
    };
    void drop(std::list<entry>::iterator it);

    size_t max_count_;
    size_t max_bytes_;
    size_t bytes_ = 0;              /* questions and answers kept */
    std::list<entry> entries_;      /* the most recently asked first */
    std::unordered_map<std::string_view, std::list<entry>::iterator> by_question_;
};

#endif /* WIKI_KEPT_ANSWERS_H */
