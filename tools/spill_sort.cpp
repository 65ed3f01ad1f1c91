/*
** spill_sort.cpp — sorted lists and logs that spill to a scratch folder (spill_sort.h).
**
** A run file holds records one after another as they are held in memory: the key's and the
** payload's lengths (4 bytes each, host order: the file never leaves this run), then their
** bytes. Sorting in memory orders slots by the key's first 16 bytes and only then by the whole
** key, so most comparisons stay inside the slot array; equal keys keep their arena order, which
** is the order of adding. Runs are merged through a heap that breaks ties by run number, so the
** merge is as stable as the sort.
*/
#include "tools/spill_sort.h"

#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace spill {

namespace {

/* Runs read at once; more are merged into fewer first (each open run holds a read buffer). */
constexpr size_t kFanIn = 32;
constexpr size_t kFileBuffer = 64 << 10;
constexpr size_t kSlotCost = 32; /* a slot, and its share of the sort's spare room */
constexpr const char *kScratchPrefix = ".packwright-spill-";

std::string reason(int err) { return std::strerror(err ? err : EIO); }

uint32_t get32(const char *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void put32(std::string *out, uint32_t v) {
    out->append(reinterpret_cast<const char *>(&v), sizeof v);
}

/* 8 bytes of key from `from`, big-endian, zero-padded. */
uint64_t prefix_of(std::string_view key, size_t from) {
    uint64_t p = 0;
    for (size_t i = from; i < from + 8; ++i)
        p = (p << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return p;
}

/* A FILE that closes itself. */
struct File {
    std::FILE *f = nullptr;
    std::vector<char> buffer;
    ~File() {
        if (f) std::fclose(f);
    }
    bool open(const std::string &path, const char *mode) {
        errno = 0;
        f = std::fopen(path.c_str(), mode);
        if (!f) return false;
        buffer.resize(kFileBuffer);
        std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
        return true;
    }
    /* Closes, true when everything written reached the file. */
    bool close() {
        errno = 0;
        const int rc = std::fclose(f);
        f = nullptr;
        return rc == 0;
    }
};

bool write_record(File &file, std::string_view key, std::string_view payload) {
    char lengths[8];
    const uint32_t k = static_cast<uint32_t>(key.size()), p = static_cast<uint32_t>(payload.size());
    std::memcpy(lengths, &k, 4);
    std::memcpy(lengths + 4, &p, 4);
    errno = 0;
    return std::fwrite(lengths, 1, 8, file.f) == 8 &&
           std::fwrite(key.data(), 1, key.size(), file.f) == key.size() &&
           std::fwrite(payload.data(), 1, payload.size(), file.f) == payload.size();
}

} // namespace

void put_be32(std::string *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

uint32_t get_be32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

/* ---- Scratch ---------------------------------------------------------------------------- */

Scratch::Scratch(std::string parent) : parent_(std::move(parent)) {}

Scratch::~Scratch() {
    if (dir_.empty()) return;
    std::vector<std::string> names;
    {
        plat_dir_owner listing(plat_dir_open(dir_.c_str()));
        while (const char *name = listing.d ? plat_dir_next(listing.d) : nullptr)
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
    }
    for (const std::string &name : names) plat_remove_file((dir_ + PLAT_SEP + name).c_str());
    plat_rmdir(dir_.c_str());
}

bool Scratch::new_file(std::string *path, std::string *error) {
    if (dir_.empty()) {
        std::string base = parent_;
        if (base.empty()) {
            std::error_code ec;
            base = std::filesystem::temp_directory_path(ec).string();
            if (ec) base = ".";
        }
        for (int attempt = 0; attempt < 16 && dir_.empty(); ++attempt) {
            const std::string dir =
                base + PLAT_SEP + kScratchPrefix + std::to_string(plat_entropy_seed());
            if (plat_mkdir(dir.c_str()) == 0) dir_ = dir;
        }
        if (dir_.empty()) {
            *error = "cannot make a scratch folder in '" + base + "': " + reason(errno);
            return false;
        }
    }
    *path = dir_ + PLAT_SEP + "run-" + std::to_string(next_++);
    return true;
}

/* ---- List ------------------------------------------------------------------------------- */

List::List(Scratch *scratch, size_t budget, bool sorted)
    : scratch_(scratch), budget_(std::max<size_t>(budget, 1)), sorted_(sorted) {}

List::~List() {
    for (const std::string &run : runs_) plat_remove_file(run.c_str());
}

std::string_view List::key_at(uint64_t at) const {
    return std::string_view(arena_.data() + at + 8, get32(arena_.data() + at));
}

std::string_view List::payload_at(uint64_t at) const {
    const uint32_t k = get32(arena_.data() + at);
    return std::string_view(arena_.data() + at + 8 + k, get32(arena_.data() + at + 4));
}

bool List::add(std::string_view key, std::string_view payload, std::string *error) {
    if (!failure_.empty()) {
        *error = failure_;
        return false;
    }
    const uint64_t at = arena_.size();
    put32(&arena_, static_cast<uint32_t>(key.size()));
    put32(&arena_, static_cast<uint32_t>(payload.size()));
    arena_.append(key);
    arena_.append(payload);
    slots_.push_back(Slot{prefix_of(key, 0), prefix_of(key, 8), at});
    ++count_;
    if (arena_.size() + kSlotCost * slots_.size() < budget_) return true;
    return write_run(error);
}

void List::sort_memory() {
    if (!sorted_) return;
    std::sort(slots_.begin(), slots_.end(), [&](const Slot &a, const Slot &b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        const int c = key_at(a.at).compare(key_at(b.at));
        return c != 0 ? c < 0 : a.at < b.at;
    });
}

bool List::write_run(std::string *error) {
    sort_memory();
    std::string path;
    File file;
    bool ok = scratch_->new_file(&path, &failure_);
    if (ok) {
        runs_.push_back(path);
        ok = file.open(path, "wb");
        for (size_t i = 0; ok && i < slots_.size(); ++i)
            ok = write_record(file, key_at(slots_[i].at), payload_at(slots_[i].at));
        ok = file.close() && ok;
        if (!ok) failure_ = "cannot write the scratch file '" + path + "': " + reason(errno);
    }
    std::string().swap(arena_);
    std::vector<Slot>().swap(slots_);
    if (ok) return true;
    *error = failure_;
    return false;
}

bool List::merge_runs(size_t first, size_t end, std::string *error) {
    std::string path;
    if (!scratch_->new_file(&path, error)) return false;
    File file;
    bool ok = file.open(path, "wb");
    {
        List part(scratch_, budget_, sorted_);
        part.finished_ = true;
        part.runs_.assign(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                          runs_.begin() + static_cast<std::ptrdiff_t>(end));
        Reader reader(part);
        std::string_view key, payload;
        while (ok && reader.next(&key, &payload, error)) ok = write_record(file, key, payload);
        ok = file.close() && ok && !reader.failed();
        /* part removes the runs it merged when it goes */
    }
    if (!ok) {
        if (error->empty()) *error = "cannot write the scratch file '" + path + "': " + reason(errno);
        plat_remove_file(path.c_str());
        return false;
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                runs_.begin() + static_cast<std::ptrdiff_t>(end));
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), path);
    return true;
}

bool List::finish(std::string *error) {
    if (!failure_.empty()) {
        *error = failure_;
        return false;
    }
    if (finished_) return true;
    finished_ = true;
    if (runs_.empty()) {
        sort_memory();
        return true;
    }
    if (!slots_.empty() && !write_run(error)) return false;
    /* A log reads its runs one at a time; a sorted list merges them down to kFanIn. */
    while (sorted_ && runs_.size() > kFanIn)
        for (size_t first = 0; first + 1 < runs_.size(); ++first)
            if (!merge_runs(first, std::min(runs_.size(), first + kFanIn), error)) {
                failure_ = *error;
                return false;
            }
    return true;
}

/* ---- Reader ----------------------------------------------------------------------------- */

struct List::Reader::Source {
    File file;
    std::string key, payload;
    bool at_end = false;

    /* Reads the next record; false at the end of the file or on a failure (failed set). */
    bool advance(bool *failed) {
        char lengths[8];
        errno = 0;
        const size_t got = std::fread(lengths, 1, 8, file.f);
        if (got == 0 && std::feof(file.f)) {
            at_end = true;
            return false;
        }
        if (got != 8) return fail(failed);
        key.resize(get32(lengths));
        payload.resize(get32(lengths + 4));
        if (std::fread(&key[0], 1, key.size(), file.f) != key.size() ||
            std::fread(&payload[0], 1, payload.size(), file.f) != payload.size())
            return fail(failed);
        return true;
    }
    bool fail(bool *failed) {
        at_end = true;
        *failed = true;
        return false;
    }
};

List::Reader::Reader(const List &list) : list_(list) {}
List::Reader::~Reader() = default;

bool List::Reader::next(std::string_view *key, std::string_view *payload, std::string *error) {
    if (failed_) return false;
    if (!list_.finished_) {
        failed_ = true;
        *error = "a list was read before it was finished";
        return false;
    }
    if (list_.runs_.empty()) {
        if (memory_at_ >= list_.slots_.size()) return false;
        const uint64_t at = list_.slots_[memory_at_++].at;
        *key = list_.key_at(at);
        *payload = list_.payload_at(at);
        return true;
    }
    if (!started_) {
        started_ = true;
        const size_t open = list_.sorted_ ? list_.runs_.size() : 0;
        for (size_t i = 0; i < open; ++i) {
            sources_.push_back(std::make_unique<Source>());
            if (!sources_.back()->file.open(list_.runs_[i], "rb")) {
                failed_ = true;
                *error = "cannot read the scratch file '" + list_.runs_[i] + "': " + reason(errno);
                return false;
            }
        }
        for (size_t i = 0; i < sources_.size(); ++i)
            if (sources_[i]->advance(&failed_)) heap_.push_back(i);
        std::make_heap(heap_.begin(), heap_.end(), [&](size_t a, size_t b) { return later(a, b); });
    }
    return pop(key, payload, error);
}

bool List::Reader::later(size_t a, size_t b) const {
    const int c = sources_[a]->key.compare(sources_[b]->key);
    return c != 0 ? c > 0 : a > b;
}

bool List::Reader::pop(std::string_view *key, std::string_view *payload, std::string *error) {
    /* heap_ holds the sources with a record; the smallest key (then the earliest run) first */
    const auto later = [&](size_t a, size_t b) { return this->later(a, b); };
    if (!list_.sorted_) {
        /* a log: one run after another, each opened when the one before ends */
        while (heap_.empty() && !failed_ && next_run_ < list_.runs_.size()) {
            const std::string &run = list_.runs_[next_run_++];
            sources_.clear();
            sources_.push_back(std::make_unique<Source>());
            if (!sources_.back()->file.open(run, "rb")) {
                failed_ = true;
                *error = "cannot read the scratch file '" + run + "': " + reason(errno);
                return false;
            }
            if (sources_.back()->advance(&failed_)) heap_.push_back(0);
        }
    }
    if (failed_) {
        if (error->empty()) *error = "cannot read a scratch file: " + reason(errno);
        return false;
    }
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const size_t s = heap_.back();
    key_.swap(sources_[s]->key);
    payload_.swap(sources_[s]->payload);
    if (sources_[s]->advance(&failed_))
        std::push_heap(heap_.begin(), heap_.end(), later);
    else
        heap_.pop_back();
    if (failed_) {
        *error = "cannot read a scratch file: " + reason(errno);
        return false;
    }
    *key = key_;
    *payload = payload_;
    return true;
}

} // namespace spill
