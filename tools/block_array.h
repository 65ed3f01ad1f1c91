/*
** block_array.h — an append-only array kept in blocks of a fixed count, each allocated once at
** its full size, for lists of millions of small records (packwright's entries, the blobs it has
** packed). A doubling array holds up to twice what it stores, and three times while it moves to
** a larger copy; this one holds at most one block beyond, never copies, and its elements stay
** where they were put.
*/
#ifndef WIKI_BLOCK_ARRAY_H
#define WIKI_BLOCK_ARRAY_H

#include <cstddef>
#include <vector>

namespace blocks {

template <typename T>
class BlockArray {
public:
    /* Blocks of 2^shift elements (shift at most 30). */
    explicit BlockArray(unsigned shift) : shift_(shift < 31 ? shift : 30) {}
    size_t size() const { return count_; }
    const T &operator[](size_t i) const { return blocks_[i >> shift_][i & mask()]; }
    void push_back(const T &value) {
        if ((count_ & mask()) == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(mask() + 1);
        }
        blocks_.back().push_back(value);
        ++count_;
    }
    /* Room in the list of blocks for n elements (the blocks are made as they fill). */
    void reserve(size_t n) { blocks_.reserve((n >> shift_) + 1); }
    void clear() {
        std::vector<std::vector<T>>().swap(blocks_);
        count_ = 0;
    }

private:
    size_t mask() const { return (size_t{1} << shift_) - 1; }
    unsigned shift_;
    size_t count_ = 0;
    std::vector<std::vector<T>> blocks_;
};

} // namespace blocks

#endif
