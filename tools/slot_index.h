/*
** slot_index.h — an open-addressing hash index over items kept elsewhere by number, for sets
** of millions of keys (the pages the indexer has taken, when its caller may repeat them): 4 bytes
** a slot at a load of at most one half, where a node-based set costs 50 to 80 bytes a key.
** The caller stores the keys (in an array or an arena) and tells the index how to hash and
** compare them; the index stores only item numbers.
*/
#ifndef WIKI_SLOT_INDEX_H
#define WIKI_SLOT_INDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pw {

class SlotIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    /* The number of the item hashed h for which same(number) holds, or kNone. */
    template <typename Same>
    uint32_t find(uint64_t h, Same same) const {
        if (slots_.empty()) return kNone;
        for (size_t i = h & mask();; i = (i + 1) & mask()) {
            if (slots_[i] == 0) return kNone;
            if (same(slots_[i] - 1)) return slots_[i] - 1;
        }
    }
    /* Adds item `number` (below kNone, hashed h, not present yet); hash_of(n) gives the hash of
    ** any item added before, for when the index grows. */
    template <typename HashOf>
    void add(uint64_t h, uint32_t number, HashOf hash_of) {
        if (2 * (count_ + 1) > slots_.size()) {
            std::vector<uint32_t> old;
            old.swap(slots_);
            slots_.assign(std::max<size_t>(1024, 2 * old.size()), 0);
            for (uint32_t s : old)
                if (s != 0) place(hash_of(s - 1), s - 1);
        }
        place(h, number);
        ++count_;
    }
    void clear() {
        std::vector<uint32_t>().swap(slots_);
        count_ = 0;
    }

private:
    size_t mask() const { return slots_.size() - 1; }
    void place(uint64_t h, uint32_t number) {
        size_t i = h & mask();
        while (slots_[i] != 0) i = (i + 1) & mask();
        slots_[i] = number + 1;
    }
    std::vector<uint32_t> slots_; /* item number + 1; 0 is free */
    size_t count_ = 0;
};

} // namespace pw

#endif
