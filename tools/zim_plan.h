/*
** zim_plan.h — the writer's plan of an archive, inside the writer library only: the entries in
** directory order, the title order, redirects resolved to directory indices, copies matched to
** their blobs and content grouped into clusters, every list of them a spill::List, so that
** memory holds none of them whole. zim_writer.cpp writes the file from it.
**
** Every pass reads the entries in directory order (namespace byte, then URL bytes, unsigned)
** and meets the other lists in the same order, merged by directory index; nothing is looked up.
*/
#ifndef WIKI_ZIM_PLAN_H
#define WIKI_ZIM_PLAN_H

#include "tools/spill_sort.h"
#include "tools/zim_writer.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zw {

constexpr uint32_t kNoPage = 0xFFFFFFFF;

/* One entry as it is kept: views into the record being read. */
struct Entry {
    static constexpr uint8_t kRedirect = 1, kStored = 2;
    char ns = 'A';
    std::string_view url, title;
    std::string_view target; /* a redirect's: its target's namespace byte, then its URL */
    std::string_view blob_key, source;
    uint8_t flags = 0;
    uint16_t mime = 0; /* index into EntryList::mimes() */
    uint64_t size = 0, content_id = 0;
    uint32_t seq = 0; /* the order of adding */
    bool redirect() const { return flags & kRedirect; }
    bool stored() const { return flags & kStored; }
    std::string_view shown_title() const { return title.empty() ? url : title; }
    std::string name() const { return std::string(1, ns) + "/" + std::string(url); }
};

/* A record's key (namespace byte, then URL) and payload back into an entry; false when the
** record is damaged. */
bool decode_entry(std::string_view key, std::string_view payload, Entry *e);

/* What EntryList holds. */
struct EntryList::Internals {
    Internals(size_t budget, std::string scratch_dir)
        : budget(budget), scratch(std::move(scratch_dir)), entries(&scratch, budget / 2 + 1, true) {}
    size_t budget;
    /* where every list of the entries spills; the writer's lists of a const EntryList too */
    mutable spill::Scratch scratch;
    spill::List entries; /* by directory order */
    std::string failure; /* the first entry that cannot be written, or a failed spill */
    uint64_t dirent_bytes = 0;
    std::vector<std::vector<uint64_t>> counts; /* mime -> namespace byte -> content entries */
    std::string record; /* scratch for encoding */
};

struct Plan {
    explicit Plan(const EntryList::Internals &in);
    uint64_t entries = 0;
    uint64_t dirent_bytes = 0;
    uint64_t copies = 0;
    std::vector<std::string> mime_list; /* MIME types in list order */
    std::vector<uint16_t> mime_number;  /* EntryList mime -> list number */
    uint32_t main_page = kNoPage;
    std::vector<bool> cluster_stored; /* cluster -> written uncompressed */
    /* (title shown, NUL, directory index big-endian) */
    spill::List titles;
    /* content to write, kind by kind (0 compressed, 1 stored) in cluster order: cluster number
    ** (4 bytes big-endian), then the member (see Member) */
    spill::List members[2];
    /* blobs stored, in directory order: cluster and blob numbers */
    spill::List placed;
    /* copies by directory index: cluster, blob and their original's mime */
    spill::List copy_places;
    /* redirects by directory index: the target's directory index */
    spill::List redirect_targets;
    size_t clusters() const { return cluster_stored.size(); }
};

/* A content entry of a cluster as the writer needs it. */
struct Member {
    uint64_t content_id = 0, size = 0;
    std::string name;   /* namespace/URL, for messages */
    std::string source; /* for the ContentSource */
};
bool decode_member(std::string_view payload, uint32_t *cluster, Member *m);

/* Bytes of a stored directory entry with a URL and a title of these lengths. */
size_t dirent_size(bool redirect, size_t url, size_t title);

/* Makes the plan of entries for options; false with *error as write_entries. entries holds
** no more MIME types than fit (write_entries refuses more before it plans). */
bool make_plan(const EntryList &entries, const Options &options, Plan *plan, std::string *error);

} // namespace zw

#endif
