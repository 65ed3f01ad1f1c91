/*
** kept_answers.cpp — a bounded store of answers by question, least recently asked dropped first
** (see kept_answers.h). The index points into the entries' own question strings, which a list
** never moves.
*/
#include "app/kept_answers.h"

#include <algorithm>
#include <iterator>

namespace {

bool same_identity(const uint64_t *a, const uint64_t *b) {
    return std::equal(a, a + PLAT_IDENTITY_WORDS, b);
}

} // namespace

const std::string *kept_answers::find(std::string_view question,
                                      const uint64_t identity[PLAT_IDENTITY_WORDS]) {
    const auto found = by_question_.find(question);
    if (found == by_question_.end()) return nullptr;
    const auto it = found->second;
    if (!same_identity(it->identity, identity)) {
        drop(it); /* of a file no longer there: never asked for again */
        return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it);
    return &it->answer;
}

void kept_answers::keep(std::string_view question, const uint64_t identity[PLAT_IDENTITY_WORDS],
                        std::string_view answer) {
    const auto found = by_question_.find(question);
    if (found != by_question_.end()) drop(found->second);
    const size_t size = question.size() + answer.size();
    if (max_count_ == 0 || size > max_bytes_) return;
    while (!entries_.empty() && (entries_.size() >= max_count_ || bytes_ + size > max_bytes_))
        drop(std::prev(entries_.end()));
    entries_.push_front(entry{std::string(question), {}, std::string(answer)});
    std::copy(identity, identity + PLAT_IDENTITY_WORDS, entries_.front().identity);
    by_question_.emplace(entries_.front().question, entries_.begin());
    bytes_ += size;
}

void kept_answers::clear() {
    by_question_.clear();
    entries_.clear();
    bytes_ = 0;
}

void kept_answers::drop(std::list<entry>::iterator it) {
    bytes_ -= it->question.size() + it->answer.size();
    by_question_.erase(it->question);
    entries_.erase(it);
}
