/*
** zim_plan.cpp — the entry list and the plan of an archive (zim_plan.h): the passes that turn
** the entries, read in directory order, into the lists zim_writer.cpp writes from.
**
** Pass 1 (directory): duplicates, the main page, the title list, the redirects' wishes (by their
** target) and the blob keys (by key, then order of adding: the first of a key keeps the blob,
** the others become copies). Pass 2 (clusters): redirects met with their targets, content
** entries other than copies grouped into clusters in directory order, each copy given its
** original's place as the original is placed. Both passes merge sorted lists and never look an
** entry up, so each list can live on disk.
*/
#include "tools/zim_plan.h"

#include <algorithm>
#include <cstring>

namespace zw {

namespace {

/* A stored directory entry before its URL: 8 bytes of head, then a 4-byte redirect index or
** 8 bytes of cluster and blob numbers. */
constexpr size_t kRedirectEntryFixed = 12;
constexpr size_t kContentEntryFixed = 16;
/* The writer's lists each hold up to this share of the budget in memory. */
constexpr size_t kListShare = 16;

bool fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

void put_le(std::string *out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

/* Reads little-endian numbers and length-prefixed texts from a payload, failing softly. */
struct Cursor {
    std::string_view bytes;
    size_t at = 0;
    bool ok = true;
    uint64_t number(int n) {
        if (at + static_cast<size_t>(n) > bytes.size()) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
        at += static_cast<size_t>(n);
        return v;
    }
    std::string_view text() {
        const size_t n = static_cast<size_t>(number(4));
        if (!ok || at + n > bytes.size()) {
            ok = false;
            return std::string_view();
        }
        at += n;
        return bytes.substr(at - n, n);
    }
};

void put_text(std::string *out, std::string_view text) {
    put_le(out, text.size(), 4);
    out->append(text);
}

std::string be32(uint32_t v) {
    std::string s;
    spill::put_be32(&s, v);
    return s;
}

/* Bytes each of the writer's lists holds in memory. */
size_t list_budget(const EntryList::Internals &in) { return in.budget / kListShare + 1; }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

/* The records of pass 1 and 2 that are not in the plan, and their readers. */
struct Work {
    explicit Work(const EntryList::Internals &in)
        : wanted(&in.scratch, list_budget(in), true),
          keys(&in.scratch, list_budget(in), true),
          copies(&in.scratch, list_budget(in), true),
          copies_of(&in.scratch, list_budget(in), true) {}
    spill::List wanted;    /* redirects: (target, NUL, index) -> redirect's order, its name */
    spill::List keys;      /* (mime, key length, key, order of adding) -> directory index */
    spill::List copies;    /* copy's directory index */
    spill::List copies_of; /* (original's index, copy's index) */
};

/* A sorted list read one record ahead. */
struct Ahead {
    spill::List::Reader reader;
    std::string_view key, payload;
    bool has = false;
    explicit Ahead(const spill::List &list) : reader(list) {}
    bool advance(std::string *error) {
        has = reader.next(&key, &payload, error);
        return !reader.failed();
    }
};

bool number_mimes(const EntryList &list, const EntryList::Internals &in, Plan *plan,
                  std::string *error) {
    const auto &names = list.mimes();
    /* No more types than fit: write_entries refused a list of more before planning. */
    std::vector<uint16_t> present;
    for (size_t i = 0; i < names.size(); ++i) { /* a copy has its original's type */
        uint64_t used = 0;
        for (uint64_t c : in.counts[i]) used += c;
        if (used) present.push_back(static_cast<uint16_t>(i));
    }
    std::sort(present.begin(), present.end(),
              [&](uint16_t a, uint16_t b) { return names[a] < names[b]; });
    plan->mime_number.assign(names.size(), 0);
    for (size_t i = 0; i < present.size(); ++i) {
        if (names[present[i]].empty() || has_nul(names[present[i]]))
            return fail(error, "empty or malformed MIME type");
        plan->mime_number[present[i]] = static_cast<uint16_t>(i);
        plan->mime_list.push_back(names[present[i]]);
    }
    return true;
}

/* Pass 1: see the head comment. */
bool directory_pass(const EntryList::Internals &in, const Options &options, Plan *plan, Work *w,
                    std::string *error) {
    spill::List::Reader entries(in.entries);
    std::string_view key, payload;
    std::string previous, record;
    uint32_t i = 0;
    for (; entries.next(&key, &payload, error); ++i) {
        Entry e;
        if (!decode_entry(key, payload, &e)) return fail(error, "a scratch file is damaged");
        if (i > 0 && key == previous) return fail(error, "duplicate entry '" + e.name() + "'");
        previous.assign(key.data(), key.size());
        if (options.main_ns != 0 && e.ns == options.main_ns && e.url == options.main_url)
            plan->main_page = i;
        if (options.title_list) {
            record.assign(e.shown_title().data(), e.shown_title().size());
            record.push_back('\0');
            spill::put_be32(&record, i);
            if (!plan->titles.add(record, std::string_view(), error)) return false;
        }
        if (e.redirect()) {
            record.assign(e.target.data(), e.target.size());
            record.push_back('\0');
            spill::put_be32(&record, i);
            if (!w->wanted.add(record, be32(e.seq) + e.name(), error)) return false;
        } else if (!e.blob_key.empty()) {
            record.clear();
            spill::put_be32(&record, e.mime);
            spill::put_be32(&record, static_cast<uint32_t>(e.blob_key.size()));
            record.append(e.blob_key);
            spill::put_be32(&record, e.seq);
            if (!w->keys.add(record, be32(i), error)) return false;
        }
    }
    return !entries.failed() && plan->titles.finish(error) && w->wanted.finish(error) &&
           w->keys.finish(error);
}

/* Between the passes: the first entry of each blob key keeps it, the others are its copies. */
bool match_copies(Plan *plan, Work *w, std::string *error) {
    spill::List::Reader keys(w->keys);
    std::string_view key, payload;
    std::string group;
    uint32_t original = 0;
    while (keys.next(&key, &payload, error)) {
        const std::string_view this_group = key.substr(0, key.size() - 4);
        const uint32_t i = spill::get_be32(payload, 0);
        if (group.empty() || this_group != group) {
            group.assign(this_group.data(), this_group.size());
            original = i;
            continue;
        }
        ++plan->copies;
        if (!w->copies.add(be32(i), std::string_view(), error) ||
            !w->copies_of.add(be32(original) + be32(i), std::string_view(), error))
            return false;
    }
    return !keys.failed() && w->copies.finish(error) && w->copies_of.finish(error);
}

/* Pass 2: see the head comment. */
struct ClusterPass {
    ClusterPass(const Options &o, Plan *p) : options(o), plan(p) {}
    const Options &options;
    Plan *plan;
    struct Open {
        uint32_t cluster = kNoPage;
        uint32_t blobs = 0;
        uint64_t filled = 0;
    } open[2];
    /* the first redirect (by order of adding) whose target is missing */
    uint32_t missing_seq = kNoPage;
    std::string missing;

    void note_missing(std::string_view wanted_key, std::string_view payload) {
        const uint32_t seq = spill::get_be32(payload, 0);
        if (seq >= missing_seq) return;
        missing_seq = seq;
        const std::string_view target = wanted_key.substr(0, wanted_key.size() - 5);
        missing = "redirect '" + std::string(payload.substr(4)) + "' points at missing entry '" +
                  std::string(1, target[0]) + "/" + std::string(target.substr(1)) + "'";
    }

    /* The redirects wanting entry key (index i), and before them those whose target is
    ** missing. */
    bool meet_redirects(Ahead &wanted, std::string_view key, uint32_t i, std::string *error) {
        while (wanted.has) {
            const std::string_view target = wanted.key.substr(0, wanted.key.size() - 5);
            const int c = target.compare(key);
            if (c > 0) return true;
            if (c < 0)
                note_missing(wanted.key, wanted.payload);
            else if (!plan->redirect_targets.add(wanted.key.substr(wanted.key.size() - 4), be32(i),
                                                 error))
                return false;
            if (!wanted.advance(error)) return false;
        }
        return true;
    }

    /* Content entry e (directory index i, not a copy) into its cluster; its copies get the
    ** same place. */
    bool place(const Entry &e, uint32_t i, Ahead &copies_of, std::string *error) {
        const bool stored = e.stored() || !options.compress;
        Open &o = open[stored ? 1 : 0];
        const bool full = o.blobs > 0 && o.filled + e.size > options.cluster_bytes;
        if (o.cluster == kNoPage || full) {
            if (plan->clusters() >= kNoPage) return fail(error, "too many clusters");
            o = Open{static_cast<uint32_t>(plan->clusters()), 0, 0};
            plan->cluster_stored.push_back(stored);
        }
        std::string member = be32(o.cluster);
        put_le(&member, e.content_id, 8);
        put_le(&member, e.size, 8);
        put_text(&member, e.name());
        put_text(&member, e.source.empty() ? e.url : e.source);
        const std::string where = be32(o.cluster) + be32(o.blobs);
        if (!plan->members[stored ? 1 : 0].add(std::string_view(), member, error) ||
            !plan->placed.add(std::string_view(), where, error))
            return false;
        ++o.blobs;
        o.filled += e.size;
        while (copies_of.has && spill::get_be32(copies_of.key, 0) == i) {
            std::string place = where;
            put_le(&place, e.mime, 2);
            if (!plan->copy_places.add(copies_of.key.substr(4), place, error) ||
                !copies_of.advance(error))
                return false;
        }
        return true;
    }

    bool run(const EntryList::Internals &in, Work *w, std::string *error) {
        spill::List::Reader entries(in.entries);
        Ahead wanted(w->wanted), copies(w->copies), copies_of(w->copies_of);
        if (!wanted.advance(error) || !copies.advance(error) || !copies_of.advance(error))
            return false;
        std::string_view key, payload;
        for (uint32_t i = 0; entries.next(&key, &payload, error); ++i) {
            Entry e;
            if (!decode_entry(key, payload, &e)) return fail(error, "a scratch file is damaged");
            if (!meet_redirects(wanted, key, i, error)) return false;
            if (e.redirect()) continue;
            if (copies.has && spill::get_be32(copies.key, 0) == i) {
                if (!copies.advance(error)) return false;
                continue;
            }
            if (!place(e, i, copies_of, error)) return false;
        }
        if (entries.failed()) return false;
        while (wanted.has) {
            note_missing(wanted.key, wanted.payload);
            if (!wanted.advance(error)) return false;
        }
        if (!missing.empty()) return fail(error, missing);
        for (auto &m : plan->members)
            if (!m.finish(error)) return false;
        return plan->placed.finish(error) && plan->copy_places.finish(error) &&
               plan->redirect_targets.finish(error);
    }
};

} // namespace

size_t dirent_size(bool redirect, size_t url, size_t title) {
    return (redirect ? kRedirectEntryFixed : kContentEntryFixed) + url + 1 + title + 1;
}

bool decode_entry(std::string_view key, std::string_view payload, Entry *e) {
    if (key.empty()) return false;
    e->ns = key[0];
    e->url = key.substr(1);
    Cursor c{payload};
    e->flags = static_cast<uint8_t>(c.number(1));
    e->mime = static_cast<uint16_t>(c.number(2));
    e->size = c.number(8);
    e->content_id = c.number(8);
    e->seq = static_cast<uint32_t>(c.number(4));
    e->title = c.text();
    e->target = c.text();
    e->blob_key = c.text();
    e->source = c.text();
    return c.ok && (!e->redirect() || !e->target.empty());
}

bool decode_member(std::string_view payload, uint32_t *cluster, Member *m) {
    if (payload.size() < 4) return false;
    *cluster = spill::get_be32(payload, 0);
    Cursor c{payload, 4};
    m->content_id = c.number(8);
    m->size = c.number(8);
    const std::string_view name = c.text(), source = c.text();
    m->name.assign(name.data(), name.size());
    m->source.assign(source.data(), source.size());
    return c.ok;
}

Plan::Plan(const EntryList::Internals &in)
    : titles(&in.scratch, list_budget(in), true),
      members{{&in.scratch, list_budget(in), false},
              {&in.scratch, list_budget(in), false}},
      placed(&in.scratch, list_budget(in), false),
      copy_places(&in.scratch, list_budget(in), true),
      redirect_targets(&in.scratch, list_budget(in), true) {}

bool make_plan(const EntryList &list, const Options &options, Plan *plan, std::string *error) {
    EntryList::Internals &in = list.internals();
    if (!in.failure.empty()) return fail(error, in.failure);
    if (list.size() >= kNoPage) return fail(error, "too many entries");
    if (!in.entries.finish(error)) return false;
    plan->entries = list.size();
    plan->dirent_bytes = in.dirent_bytes;
    Work work(in);
    if (!directory_pass(in, options, plan, &work, error) || !match_copies(plan, &work, error))
        return false;
    ClusterPass clusters(options, plan);
    if (!clusters.run(in, &work, error)) return false;
    if (options.main_ns != 0 && plan->main_page == kNoPage)
        return fail(error, "main page '" + std::string(1, options.main_ns) + "/" +
                               options.main_url + "' is not in the archive");
    return number_mimes(list, in, plan, error);
}

/* ---- EntryList -------------------------------------------------------------------------- */

EntryList::EntryList(size_t memory_budget, std::string scratch_dir)
    : internals_(std::make_unique<Internals>(memory_budget, std::move(scratch_dir))) {}

EntryList::~EntryList() = default;

uint16_t EntryList::mime_number(const std::string &mime) {
    for (size_t i = mimes_.size(); i-- > 0;) /* recent types repeat most */
        if (mimes_[i] == mime) return static_cast<uint16_t>(i);
    mimes_.push_back(mime);
    internals_->counts.emplace_back(256, 0);
    return static_cast<uint16_t>(mimes_.size() - 1);
}

namespace {

/* Adds one entry's record; the first failure is kept for write_entries. */
void add_entry(EntryList::Internals &in, const Entry &e, uint64_t count) {
    if (!in.failure.empty()) return;
    if (has_nul(e.url) || has_nul(e.title) || has_nul(e.target)) {
        in.failure = "entry '" + e.name() + "' has a NUL byte in its URL or title";
        return;
    }
    if (count >= kNoPage) return; /* too many: write_entries says so */
    std::string &r = in.record;
    r.clear();
    put_le(&r, e.flags, 1);
    put_le(&r, e.mime, 2);
    put_le(&r, e.size, 8);
    put_le(&r, e.content_id, 8);
    put_le(&r, count, 4);
    put_text(&r, e.title);
    put_text(&r, e.target);
    put_text(&r, e.blob_key);
    put_text(&r, e.source);
    const std::string key = std::string(1, e.ns) + std::string(e.url);
    in.dirent_bytes += dirent_size(e.redirect(), e.url.size(), e.title.size());
    in.entries.add(key, r, &in.failure);
}

} // namespace

size_t EntryList::add_content(char ns, const std::string &url, const std::string &title,
                              const std::string &mime, uint64_t size, uint64_t content_id,
                              bool stored, std::string_view blob_key, std::string_view source) {
    Entry e;
    e.ns = ns;
    e.url = url;
    e.title = title;
    e.flags = stored ? Entry::kStored : 0;
    e.mime = mime_number(mime);
    e.size = size;
    e.content_id = content_id;
    e.blob_key = blob_key;
    e.source = source;
    ++internals_->counts[e.mime][static_cast<unsigned char>(ns)];
    add_entry(*internals_, e, count_);
    return static_cast<size_t>(count_++);
}

void EntryList::add_redirect(char ns, const std::string &url, const std::string &title,
                             char target_ns, const std::string &target_url) {
    Entry e;
    e.ns = ns;
    e.url = url;
    e.title = title;
    e.flags = Entry::kRedirect;
    const std::string target = std::string(1, target_ns) + target_url;
    e.target = target;
    add_entry(*internals_, e, count_);
    ++count_;
}

const std::string &EntryList::failure() const { return internals_->failure; }

std::vector<std::pair<std::string, uint64_t>> EntryList::content_counts(char ns) const {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (size_t i = 0; i < mimes_.size(); ++i)
        if (uint64_t n = internals_->counts[i][static_cast<unsigned char>(ns)])
            out.emplace_back(mimes_[i], n);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace zw
