/*
** packer_write.h — the last step of a packing: a packer's entries written as the archive.
**
** Both packers (a folder of site files, a folder of notes) hold their entry list and produce each
** entry's bytes when the writer asks for them; a file that cannot be read then stops the writing
** with a message that names it. Both also report their progress and stop when asked the same
** way (PackerBase). Not for: choosing the entries or their content.
*/
#ifndef WIKI_PACKER_WRITE_H
#define WIKI_PACKER_WRITE_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tools/packwright_folder.h"
#include "tools/zim_writer.h"

namespace pw {

/* What every packer holds of its run: the options, the progress function and the counts it
** reports. */
struct PackerBase {
    /* Progress is reported at most this often (and once more at the end). */
    static constexpr auto kProgressEvery = std::chrono::milliseconds(250);

    const pack_options &options;
    const pack_progress &progress;
    pack_counts &counts;
    std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();

    PackerBase(const pack_options &o, const pack_progress &p, pack_counts &c)
        : options(o), progress(p), counts(c) {}

    /* The folder of out ("." for a bare name), where the index is built and the lists spill. */
    static std::string scratch_dir_for(const std::string &out) {
        std::string dir = std::filesystem::path(out).parent_path().string();
        return dir.empty() ? "." : dir;
    }

    /* Bytes of the entry list held in memory: o.memory_budget, or the writer's default. */
    static size_t entry_budget(const pack_options &o) {
        return o.memory_budget ? o.memory_budget : zw::EntryList::kDefaultMemoryBudget;
    }

    /* Calls progress with the counts when kProgressEvery has passed since the last call, or now. */
    void report(bool now = false) {
        if (!progress) return;
        const auto t = std::chrono::steady_clock::now();
        if (!now && t - last_report < kProgressEvery) return;
        last_report = t;
        progress(counts);
    }

    /* true, with *error "interrupted", once the run was asked to stop (options.stop). */
    bool stopped(std::string *error) const {
        if (!options.stop || *options.stop == 0) return false;
        *error = "interrupted";
        return true;
    }
};

/* Writes packer.entries to out with options, each entry's bytes from packer.produce (whole) or
** packer.produce_range (a piece of a large one), and counts the archive's size in
** packer.counts.archive_bytes. false with *error set when it cannot be written; a failure to
** produce content is reported by the producer's own message (it names the file), not the
** writer's. */
template <class Packer>
bool write_packer_archive(const std::string &out, Packer &packer, const zw::Options &options,
                          std::string *error) {
    std::string read_error;
    zw::WriteReport report;
    const zw::ContentSource source = [&](uint64_t id, std::string_view from, std::string *bytes) {
        packer.counts.duplicates = report.copies; /* known once the entries are planned */
        return packer.produce(id, from, bytes, &read_error);
    };
    const zw::ContentRange range = [&](uint64_t id, std::string_view from, uint64_t offset,
                                       size_t size, std::string *bytes) {
        return packer.produce_range(id, from, offset, size, bytes, &read_error);
    };
    if (!zw::write_entries(out, packer.entries, source, options, error, &range, &report)) {
        if (!read_error.empty()) *error = read_error;
        return false;
    }
    packer.counts.duplicates = report.copies;
    plat_file_owner written(plat_file_open(out.c_str()));
    packer.counts.archive_bytes = plat_file_size(written.f);
    return true;
}

} // namespace pw

#endif /* WIKI_PACKER_WRITE_H */
