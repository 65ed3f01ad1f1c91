/*
** bench_probe.cpp — answers the benchmark driver's questions about its fixtures: the names the
** synthetic archive writer gives article i, and where an entry's content lives (cluster, blob,
** stored and decompressed cluster size), so that the driver can pick its request paths and give
** the decompression floor the very cluster the wiki reads.
**
** Not for: measuring anything. Prints one JSON object per line on standard output.
**
** Usage: bench_probe names I...
**        bench_probe locate ARCHIVE NAMESPACE URL
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zstd.h>

#include "archive/zim_reader.h"
#include "tools/zim_writer.h"

namespace {

constexpr long kClusterPtrPosAt = 48;
constexpr long kChecksumPosAt = 72;
constexpr unsigned kZstdCode = 5;

/* JSON string body for the ASCII names the synthetic writer produces (quotes and backslashes
** escaped; nothing else occurs). */
std::string json_text(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

int print_names(int argc, char **argv) {
    for (int k = 2; k < argc; ++k) {
        uint64_t i = std::strtoull(argv[k], nullptr, 10);
        std::printf("{\"i\":%llu,\"url\":\"%s\",\"title\":\"%s\",\"redirect_url\":\"%s\"}\n",
                    static_cast<unsigned long long>(i), json_text(zw::synthetic_url(i)).c_str(),
                    json_text(zw::synthetic_title(i)).c_str(),
                    json_text(zw::synthetic_redirect_url(i)).c_str());
    }
    return 0;
}

uint64_t le64(const unsigned char *p) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = (v << 8) | p[b];
    return v;
}

struct cluster_sizes {
    uint64_t stored = 0;      /* bytes on disk, info byte included */
    uint64_t content = 0;     /* decompressed size recorded in the frame, or the stored payload */
    bool compressed = false;
};

/* Reads the cluster's bounds from the cluster pointer list and its frame header. */
bool measure_cluster(const char *path, uint32_t cluster, uint32_t cluster_count, cluster_sizes *out) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char header[80], ptrs[16];
    bool ok = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fseek(f, 0, SEEK_END);
    uint64_t file_size = static_cast<uint64_t>(std::ftell(f));
    uint64_t list = ok ? le64(header + kClusterPtrPosAt) : 0;
    ok = ok && std::fseek(f, static_cast<long>(list + 8ull * cluster), SEEK_SET) == 0 &&
         std::fread(ptrs, 1, 16, f) >= 8;
    uint64_t start = ok ? le64(ptrs) : 0;
    uint64_t end = (ok && cluster + 1 < cluster_count) ? le64(ptrs + 8) : file_size;
    /* The last cluster ends where the archive's checksum begins. */
    uint64_t checksum_pos = ok ? le64(header + kChecksumPosAt) : 0;
    if (cluster + 1 >= cluster_count && checksum_pos > start && checksum_pos < file_size)
        end = checksum_pos;
    unsigned char head[32] = {};
    ok = ok && start < end && std::fseek(f, static_cast<long>(start), SEEK_SET) == 0 &&
         std::fread(head, 1, sizeof head, f) > 0;
    std::fclose(f);
    if (!ok) return false;
    out->stored = end - start;
    out->compressed = (head[0] & 0x0F) == kZstdCode;
    if (out->compressed) {
        unsigned long long size = ZSTD_getFrameContentSize(head + 1, sizeof head - 1);
        out->content = ZSTD_isError(size) ? 0 : size;
    } else {
        out->content = out->stored - 1;
    }
    return true;
}

int locate(int argc, char **argv) {
    if (argc != 5 || std::strlen(argv[3]) != 1) return 2;
    zim_archive *zim = zim_open(argv[2]);
    if (!zim) {
        std::fprintf(stderr, "bench_probe: %s\n", zim_last_error());
        return 1;
    }
    zim_entry entry;
    int found = zim_find_by_url(zim, argv[3][0], argv[4], &entry);
    uint32_t entries = zim_article_count(zim), clusters = zim_cluster_count(zim);
    zim_close(zim);
    if (found != 0) {
        std::fprintf(stderr, "bench_probe: %c/%s not found\n", argv[3][0], argv[4]);
        return 1;
    }
    cluster_sizes sizes;
    if (!measure_cluster(argv[2], entry.cluster_number, clusters, &sizes)) {
        std::fprintf(stderr, "bench_probe: cannot read cluster %u\n", entry.cluster_number);
        return 1;
    }
    std::printf("{\"entries\":%u,\"clusters\":%u,\"cluster\":%u,\"blob\":%u,\"stored_bytes\":%llu,"
                "\"cluster_bytes\":%llu,\"compressed\":%s}\n",
                entries, clusters, entry.cluster_number, entry.blob_number,
                static_cast<unsigned long long>(sizes.stored),
                static_cast<unsigned long long>(sizes.content), sizes.compressed ? "true" : "false");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "names") == 0) return print_names(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "locate") == 0) return locate(argc, argv);
    std::fprintf(stderr, "usage: bench_probe names I... | bench_probe locate ARCHIVE NS URL\n");
    return 2;
}
