/*
** limits_probe.cpp — measures what one request can cost on a damaged or hostile archive: the
** worst cases the archive reader bounds by design (eight cached 64 MiB clusters, a zstd cluster
** that never fits, the 200,000-entry search scan, the 10,000-entry lookup fallbacks) and the
** inputs that escape those bounds (a declared entry count far beyond the file, stored names with
** no terminator). Each case runs in a child process so its peak memory is its own.
**
** A measuring tool, not a test: it prints one line per case (wall time, CPU time, peak RSS) and
** the results are recorded in fuzz/README.md. Usage: wiki-limits-probe [DIR [WORD]]  (scratch
** files go to DIR, default /tmp; only the cases whose name holds WORD run; several hundred MiB of
** memory are needed).
*/
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include "archive/zim_reader.h"
#include "archive/zim_serving.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kClusterCap = 64 * kMiB;

void put_le(std::string &s, uint64_t v, int width) {
    for (int i = 0; i < width; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

/* One directory entry of a raw archive: a content entry in 'A' pointing at (cluster, blob). */
struct RawEntry {
    std::string url;
    uint32_t cluster;
    uint32_t blob;
};

/* Writes a minimal archive byte by byte: header, one MIME type, URL pointers (entries must come
** sorted), entries, cluster pointers, clusters (each given whole: info byte and payload).
** With url_copies > 0 every URL pointer names the first entry, url_copies times; tail follows the
** entries, and without terminate_names the names run on into it. */
std::string raw_archive(const std::vector<RawEntry> &entries, const std::vector<std::string> &clusters,
                        uint32_t url_copies = 0, const std::string &tail = "", bool terminate_names = true) {
    const uint32_t count = url_copies ? url_copies : static_cast<uint32_t>(entries.size());
    std::string mime = std::string("text/html") + '\0' + '\0';
    uint64_t mime_pos = 80, url_pos = mime_pos + mime.size();
    uint64_t entries_pos = url_pos + 8ull * count;
    std::string body;
    std::vector<uint64_t> entry_pos;
    for (const RawEntry &e : entries) {
        entry_pos.push_back(entries_pos + body.size());
        put_le(body, 0, 2);
        body.push_back(0);
        body.push_back('A');
        put_le(body, 0, 4);
        put_le(body, e.cluster, 4);
        put_le(body, e.blob, 4);
        body += e.url;
        if (terminate_names) body.append(2, '\0');
    }
    body += tail;
    uint64_t cluster_ptr_pos = entries_pos + body.size();
    uint64_t data_pos = cluster_ptr_pos + 8 * clusters.size();
    std::string out;
    put_le(out, 0x044D495A, 4);
    put_le(out, 6, 2);
    put_le(out, 1, 2);
    out.append(16, '\0');
    put_le(out, count, 4);
    put_le(out, clusters.size(), 4);
    put_le(out, url_pos, 8);
    put_le(out, 0, 8); /* no title list */
    put_le(out, cluster_ptr_pos, 8);
    put_le(out, mime_pos, 8);
    put_le(out, 0xFFFFFFFF, 4);
    put_le(out, 0xFFFFFFFF, 4);
    put_le(out, 0, 8);
    out += mime;
    for (uint32_t i = 0; i < count; i++) put_le(out, entry_pos[url_copies ? 0 : i], 8);
    out += body;
    for (const std::string &c : clusters) {
        put_le(out, data_pos, 8);
        data_pos += c.size();
    }
    for (const std::string &c : clusters) out += c;
    return out;
}

/* A zstd cluster holding one blob of blob_size zero bytes, its size recorded or not. */
std::string zstd_cluster(uint64_t blob_size, bool record_size) {
    std::string plain;
    put_le(plain, 8, 4);
    put_le(plain, 8 + blob_size, 4);
    plain.resize(8 + blob_size, '\0');
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, record_size ? 1 : 0);
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    ZSTD_inBuffer in = {plain.data(), plain.size(), 0};
    ZSTD_outBuffer o = {&out[0], out.size(), 0};
    /* Streaming without a pledged size leaves the size out of the frame header. */
    while (ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(cctx);
    out.resize(o.pos);
    return std::string(1, '\x05') + out;
}

std::string write_temp(const std::string &dir, const char *name, const std::string &bytes) {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        perror(path.c_str());
        exit(1);
    }
    fclose(f);
    return path;
}

const char *s_only = nullptr;

/* Runs work in a child and prints its wall time, CPU time and peak resident memory. */
void measure(const char *name, const std::function<std::string()> &work) {
    if (s_only && !strstr(name, s_only)) return;
    fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string note = work();
        if (write(fds[1], note.data(), note.size()) < 0) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    char note[256] = "";
    ssize_t got = read(fds[0], note, sizeof note - 1);
    note[got > 0 ? got : 0] = '\0';
    close(fds[0]);
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    printf("%-44s wall %7.2f s  cpu %7.2f s  peak %6ld MiB  %s\n", name, wall, cpu, ru.ru_maxrss / 1024, note);
}

std::string read_every_blob(const std::string &path, uint32_t clusters) {
    zim_archive *a = zim_open(path.c_str());
    if (!a) return zim_last_error();
    int ok = 0;
    for (uint32_t c = 0; c < clusters; c++) {
        unsigned char *data = nullptr;
        size_t len = 0;
        if (zim_read_blob(a, c, 0, &data, &len) == 0) ok++;
        free(data);
    }
    std::string note = std::to_string(ok) + " of " + std::to_string(clusters) + " blobs read; " +
                       zim_archive_error(a);
    zim_close(a);
    return note;
}

} // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    if (argc > 2) s_only = argv[2];

    /* Nine clusters of 64 MiB each (the cap): the cache keeps eight of them. */
    {
        std::vector<RawEntry> entries;
        std::vector<std::string> clusters;
        for (uint32_t i = 0; i < 9; i++) {
            entries.push_back({"Big" + std::to_string(i), i, 0});
            clusters.push_back(zstd_cluster(kClusterCap - 8, true));
        }
        std::string path = write_temp(dir, "limits-eight-clusters.zim", raw_archive(entries, clusters));
        measure("nine 64 MiB zstd clusters, all read", [&] { return read_every_blob(path, 9); });
    }
    /* A frame without a recorded size that decompresses past the cap: every doubling is tried. */
    {
        std::string path = write_temp(dir, "limits-zstd-over-cap.zim",
                                      raw_archive({{"Bomb", 0, 0}}, {zstd_cluster(100 * kMiB, false)}));
        measure("zstd cluster past the cap, size unrecorded", [&] { return read_every_blob(path, 1); });
    }
    /* Many entries, none matching: search falls through to the case-insensitive scan. */
    {
        std::vector<RawEntry> entries;
        for (uint32_t i = 0; i < 250000; i++) {
            char url[32];
            snprintf(url, sizeof url, "E%07u", i);
            entries.push_back({url, 0, 0});
        }
        std::string path = write_temp(dir, "limits-many-entries.zim", raw_archive(entries, {}));
        measure("search scan, 250,000 entries, no hit", [&] {
            zim_archive *a = zim_open(path.c_str());
            search_result hits[10];
            int n = zim_search(a, "zzz", hits, 10);
            zim_close(a);
            return std::to_string(n) + " hits";
        });
        measure("article lookup fallbacks, missing title", [&] {
            zim_archive *a = zim_open(path.c_str());
            char *html = nullptr;
            int rc = zim_read_article_html(a, "no such title", &html, nullptr, nullptr, 0);
            free(html);
            zim_close(a);
            return std::string("rc ") + std::to_string(rc);
        });
    }
    /* 10,000 URL pointers naming one entry whose URL runs unterminated through 8 MiB to the end of
    ** the file: every read of that entry passes over the whole tail. */
    {
        std::string tail(8 * kMiB, 'x');
        std::string path = write_temp(dir, "limits-unterminated.zim",
                                      raw_archive({{"", 0, 0}}, {}, 10000, tail, false));
        measure("lookup, 10,000 entries with 8 MiB unterminated names", [&] {
            zim_archive *a = zim_open(path.c_str());
            zim_entry e;
            int rc = zim_find_by_url(a, 'A', "missing", &e);
            zim_close(a);
            return std::string("rc ") + std::to_string(rc);
        });
    }
    /* A header declaring 4,294,967,295 entries in a file of 88 bytes. */
    {
        std::string path = write_temp(dir, "limits-huge-count.zim", raw_archive({}, {}));
        std::string bytes;
        {
            FILE *f = fopen(path.c_str(), "rb");
            char buf[4096];
            size_t n = fread(buf, 1, sizeof buf, f);
            fclose(f);
            bytes.assign(buf, n);
        }
        memcpy(&bytes[24], "\xff\xff\xff\xff", 4);
        write_temp(dir, "limits-huge-count.zim", bytes);
        measure("random pick, 2^32-1 declared entries, 90 B file", [&] {
            zim_archive *a = zim_open(path.c_str());
            char url[512];
            int rc = zim_get_random_article(a, url, sizeof url, nullptr, 0);
            zim_close(a);
            return std::string("rc ") + std::to_string(rc);
        });
        measure("search, 2^32-1 declared entries, 90 B file", [&] {
            zim_archive *a = zim_open(path.c_str());
            search_result hits[10];
            int n = zim_search(a, "zzz", hits, 10);
            zim_close(a);
            return std::to_string(n) + " hits";
        });
    }
    return 0;
}
