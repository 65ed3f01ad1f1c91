/*
** make_seeds.cpp — writes the starting corpus of every fuzz target into OUT/<target>/: archives
** made by the writer library behind packwright (the sample, the demo and a small synthetic site,
** each with zstd and stored clusters, plus extended offsets and no title list; the sample with a
** full-text index of its articles), the clusters of those archives one by one (zstd, xz,
** stored, extended), notes, strings, names and requests. Usage: fuzz-make-seeds OUT
*/
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tools/fulltext_index.h"
#include "tools/zim_writer.h"

namespace {

int s_failures = 0;

void put(const std::string &dir, const std::string &name, const std::string &bytes) {
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) s_failures++;
    if (f) fclose(f);
}

void archive(const std::string &dir, const std::string &name, const std::vector<zw::Item> &items, zw::Options o) {
    mkdir(dir.c_str(), 0755);
    std::string error;
    if (!zw::write_archive(dir + "/" + name, items, o, &error)) {
        fprintf(stderr, "make_seeds: %s: %s\n", name.c_str(), error.c_str());
        s_failures++;
    }
}

/* The sample's articles indexed, the index added as packwright adds it. */
std::vector<zw::Item> with_index(std::vector<zw::Item> items, const std::string &work_dir) {
    pw::FulltextIndexer indexer;
    std::string error;
    std::string index;
    bool ok = indexer.begin(work_dir, "eng", &error);
    for (const zw::Item &item : items)
        if (ok && !item.redirect && item.mime == "text/html")
            ok = indexer.add_html(item.url, item.content, &error);
    if (!ok || !indexer.finish(&index, &error)) {
        fprintf(stderr, "make_seeds: index: %s\n", error.c_str());
        s_failures++;
        return items;
    }
    items.push_back(pw::fulltext_item(std::move(index)));
    return items;
}

void archives(const std::string &dir) {
    zw::Options o;
    std::vector<zw::Item> sample = zw::sample_items(&o);
    archive(dir, "sample-zstd.zim", sample, o);
    archive(dir, "sample-fulltext.zim", with_index(sample, dir), o);
    zw::Options stored = o;
    stored.compress = false;
    archive(dir, "sample-stored.zim", sample, stored);
    zw::Options xz = o;
    xz.codec = zw::Codec::xz;
    archive(dir, "sample-xz.zim", sample, xz);
    /* The smallest preset's 256 KiB dictionary: inputs the decoder sets up in microseconds
    ** rather than the milliseconds an 8 MiB one costs under the sanitizers. */
    xz.xz_preset = 0;
    xz.extended = true;
    archive(dir, "sample-xz-small.zim", sample, xz);
    zw::Options extended = o;
    extended.extended = true;
    extended.cluster_bytes = 512; /* several clusters */
    archive(dir, "sample-extended.zim", sample, extended);
    zw::Options no_titles = stored;
    no_titles.title_list = false;
    archive(dir, "sample-no-titles.zim", sample, no_titles);
    zw::Options demo;
    std::vector<zw::Item> demo_items = zw::demo_items(&demo);
    archive(dir, "demo-zstd.zim", demo_items, demo);
    demo.compress = false;
    archive(dir, "demo-stored.zim", demo_items, demo);
    for (bool compress : {true, false}) {
        zw::Options s;
        s.compress = compress;
        s.cluster_bytes = 4096;
        std::string error;
        std::string path = dir + (compress ? "/synthetic50-zstd.zim" : "/synthetic50-stored.zim");
        if (!zw::write_synthetic(path, 50, compress ? 'A' : 'C', s, &error)) {
            fprintf(stderr, "make_seeds: %s\n", error.c_str());
            s_failures++;
        }
    }
}

uint64_t le(const std::string &bytes, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width && at + i < bytes.size(); i++)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

/* Each cluster of the archives written to archive_dir, info byte and payload, as a cluster seed:
** a cluster ends where the next begins, the last one at the checksum. */
void clusters(const std::string &archive_dir, const std::string &dir) {
    constexpr size_t kClusterCountAt = 28, kClusterPtrAt = 48, kChecksumAt = 72;
    constexpr uint64_t kSeedMax = 16384;
    for (const char *name : {"sample-zstd.zim", "sample-xz-small.zim", "sample-stored.zim",
                             "sample-extended.zim", "demo-zstd.zim"}) {
        std::ifstream in(archive_dir + "/" + name, std::ios::binary);
        const std::string a((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const uint64_t count = le(a, kClusterCountAt, 4), ptrs = le(a, kClusterPtrAt, 8);
        for (uint64_t c = 0; c < count && ptrs + 8 * (c + 1) <= a.size(); c++) {
            const uint64_t start = le(a, ptrs + 8 * c, 8);
            const uint64_t end = c + 1 < count ? le(a, ptrs + 8 * (c + 1), 8) : le(a, kChecksumAt, 8);
            if (start >= end || end > a.size() || end - start > kSeedMax) continue;
            put(dir, std::string(name) + "-c" + std::to_string(c), a.substr(start, end - start));
        }
    }
}

void notes(const std::string &dir) {
    put(dir, "sample", "# Header 1\n\n**Bold Text** and `inline code`.\n\n- Item 1\n- Item 2\n\n```\ncode block\n```\n");
    put(dir, "mixed", "## A & B <c>\r\n- x & <y>\n* z\n\n```sh\n<script>\n```\n[t](u) **s** `c` [a](b\n#x\n####### 7\n");
    put(dir, "spans", "``````````**[[[[((((]]]])))****``\n");
}

void texts(const std::string &dir) {
    put(dir, "escape", std::string("<a href=\"x\">'&'</a>\x01\x1f\x7f\xc3\xa9") + '\0' + "A");
    put(dir, "query", std::string("q=%3Cscript%3E+x&format=json&q=2&&=&%zz%4") + '\0' + "/base/");
    put(dir, "links", "<a href=\"../A/X\">x</a><img src=\"../I/y.png\"><a href=\"C/z\"></a>src=\"I/");
}

void names(const std::string &dir) {
    const char *cases[] = {"Alpha.md", "../secret.md", "sub/Inner.md", "up/secret.md", "link.md",
                           "sub/top/secret.md", "fifo.md", "/etc/hosts", "C:\\x", "..\\secret.md",
                           "Second Note.md", "line\nbreak.md", "./Alpha.md", "sub//Inner.md"};
    int i = 0;
    for (const char *c : cases) put(dir, "name" + std::to_string(i++), std::string(c) + '\0' + "alpha");
    /* Hidden names, the second name of a file outside, and the swapped note, each way of opening. */
    const char *steered[] = {".git/config", ".hidden.md", "sub/.env", "twice.md", "swap.md", "swap_link"};
    for (const char *c : steered)
        for (char steer : {'\0', '\1', '\2', '\3'})
            put(dir, "steer" + std::to_string(i++), std::string(c) + '\0' + "swap" + '\0' + steer);
}

void queries(const std::string &dir) {
    const char *cases[] = {"quick brown fox", "vocab*", "a* b* c* d* e*", "a*,b*,c*,d*,e*,f*",
                           "(fox OR vector) AND brown", "\"quick brown\" -fox +dog",
                           "глава* 東京", "bytes=0-1,3-4,-2", "bytes=0-,0-,0-", "bytes=5-9,0-4"};
    int i = 0;
    for (const char *c : cases) put(dir, "query" + std::to_string(i++), c);
}

void requests(const std::string &dir) {
    struct Req { unsigned char mode; const char *path; const char *query; };
    const Req cases[] = {
        {0, "/", ""}, {0, "/", "format=json"}, {0, "/wiki/Main_Page", ""},
        {0, "/wiki/Hostile", "format=json"}, {0, "/wiki/<fz x=\"fz=\">", ""}, {0, "/search", "q=%3Cfz&format=json"},
        {0, "/search", "q=\"fz=1"}, {0, "/random", ""}, {0, "/I/dot.png", ""}, {0, "/I/../site.zim", ""},
        {2, "/wiki/Other", ""}, {4, "/", "q=1"}, {1, "/", ""}, {1, "/wiki/Start", "format=json"},
        {1, "/random", ""}, {1, "/I/pic.png", ""}, {1, "/I/../secret.md", ""},
        {1, "/search", "q=line"}, {1, "/wiki/line\r\nLocation: http:evil", ""}, {6, "/nope", "format=json"},
    };
    int i = 0;
    for (const Req &r : cases)
        put(dir, "req" + std::to_string(i++), std::string(1, static_cast<char>(r.mode)) + r.path + '\0' + r.query);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz-make-seeds OUT\n");
        return 2;
    }
    std::string out = argv[1];
    mkdir(out.c_str(), 0755);
    archives(out + "/archive");
    clusters(out + "/archive", out + "/cluster");
    notes(out + "/markdown");
    texts(out + "/text");
    names(out + "/path");
    queries(out + "/query");
    requests(out + "/request");
    return s_failures ? 1 : 0;
}
