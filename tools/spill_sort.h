/*
** spill_sort.h — lists of records too many for memory, for packwright's writer: records are
** gathered in memory up to a budget of bytes, then sorted and written as a run to a scratch
** folder; reading merges the runs. Below the budget nothing touches the disk.
**
** A record is a key and a payload, both bytes. A sorted list yields its records by key (bytes
** compared unsigned, a shorter key before a longer one it begins), records of equal keys in the
** order they were added; a log yields them in the order they were added. Either can be read
** any number of times once it is finished. Not for: records that change once added.
*/
#ifndef WIKI_SPILL_SORT_H
#define WIKI_SPILL_SORT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spill {

/* A scratch folder made inside `parent` when the first run is written, removed with everything
** in it when the Scratch goes (so an interrupted or failed run leaves nothing behind). */
class Scratch {
public:
    /* parent "": the system's temporary folder. */
    explicit Scratch(std::string parent);
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    /* The path of a new file in the folder (making the folder first), or false with *error. */
    bool new_file(std::string *path, std::string *error);

private:
    std::string parent_, dir_;
    unsigned next_ = 0;
};

/* Big-endian numbers, so that their bytes sort as the numbers do. */
void put_be32(std::string *out, uint32_t v);
uint32_t get_be32(std::string_view bytes, size_t at);

class List {
public:
    /* Records are held in memory up to about `budget` bytes (each costs its bytes and 32);
    ** past it they go to files in scratch (which must outlive the list). */
    List(Scratch *scratch, size_t budget, bool sorted);
    ~List();
    List(const List &) = delete;
    List &operator=(const List &) = delete;

    /* Adds a record; false with *error when a run cannot be written (the list is then failed:
    ** every later call fails the same way). */
    bool add(std::string_view key, std::string_view payload, std::string *error);
    /* Ends the adding (further calls do nothing): sorts what is in memory, merges runs down to
    ** a number that can be read at once. false with *error as add. */
    bool finish(std::string *error);
    uint64_t size() const { return count_; }
    /* true once records went to the scratch folder. */
    bool spilled() const { return !runs_.empty(); }

    /* Reads a finished list from its start. The views next gives stay valid until the next
    ** call. */
    class Reader {
    public:
        explicit Reader(const List &list);
        ~Reader();
        Reader(const Reader &) = delete;
        Reader &operator=(const Reader &) = delete;
        /* The next record; false at the end or on a read failure (then *error is set and
        ** failed() holds). */
        bool next(std::string_view *key, std::string_view *payload, std::string *error);
        bool failed() const { return failed_; }

    private:
        struct Source;
        bool pop(std::string_view *key, std::string_view *payload, std::string *error);
        /* true when source a's record comes after source b's */
        bool later(size_t a, size_t b) const;
        const List &list_;
        std::vector<std::unique_ptr<Source>> sources_;
        std::vector<size_t> heap_; /* sources by their current record, smallest first */
        size_t memory_at_ = 0;     /* next record held in memory */
        size_t next_run_ = 0;      /* a log's next run to open */
        bool started_ = false, failed_ = false;
        std::string key_, payload_;
    };

private:
    struct Slot {
        /* the key's first 16 bytes, big-endian, zero-padded: URLs and titles of a site often
        ** share their first 8 */
        uint64_t high, low;
        uint64_t at; /* the record's place in arena_ */
    };
    bool write_run(std::string *error);
    bool merge_runs(size_t first, size_t end, std::string *error);
    void sort_memory();
    std::string_view key_at(uint64_t at) const;
    std::string_view payload_at(uint64_t at) const;

    Scratch *scratch_;
    size_t budget_;
    bool sorted_;
    bool finished_ = false;
    std::string failure_;
    uint64_t count_ = 0;
    std::string arena_;      /* records in memory: key length, payload length (4 bytes each), key, payload */
    std::vector<Slot> slots_;
    std::vector<std::string> runs_; /* files, in the order written */
};

} // namespace spill

#endif
