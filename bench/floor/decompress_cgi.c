/*
** decompress_cgi.c — the upper floor of the benchmark: what any CGI program must do to serve one
** article of a compressed archive. It opens the archive named by the same environment variables
** the wiki reads, reads the 80-byte header, reads one cluster through the cluster pointer list and
** decompresses it whole with zstd, then answers with a short page naming the sizes.
**
** The cluster is the one given as "cluster=N" in the query string (the benchmark passes the
** cluster of the article it measures), else the middle one. Written as a naive C programmer
** would: stdio and libzstd, dynamically linked. Not for: lookups, caching, or any route logic;
** a damaged archive gets a 500 answer and nothing more.
*/
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zstd.h>

#define HEADER_SIZE 80
#define CLUSTER_COUNT_AT 28
#define CLUSTER_PTR_POS_AT 48
#define CHECKSUM_POS_AT 72
#define ZSTD_CODE 5
#define HARD_CAP (64u << 20)

static uint32_t le32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t le64(const unsigned char *p) { return le32(p) | ((uint64_t)le32(p + 4) << 32); }

static int fail(const char *why) {
    printf("Status: 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n%s\n", why);
    return 0;
}

static const char *archive_path(void) {
    static const char *const names[] = {"WIKI_ARCHIVE_PATH", "WIKI_PATH", "WIKI_ROOT"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        const char *v = getenv(names[i]);
        if (v && *v) return v;
    }
    return NULL;
}

static int read_at(FILE *f, uint64_t pos, void *buf, size_t n) {
    return fseek(f, (long)pos, SEEK_SET) == 0 && fread(buf, 1, n, f) == n ? 0 : -1;
}

/* The cluster number asked for in the query string, or -1. */
static long requested_cluster(void) {
    const char *q = getenv("QUERY_STRING");
    const char *at = q ? strstr(q, "cluster=") : NULL;
    return at ? strtol(at + 8, NULL, 10) : -1;
}

int main(void) {
    const char *path = archive_path();
    FILE *f = path ? fopen(path, "rb") : NULL;
    if (!f) return fail("no archive");
    unsigned char header[HEADER_SIZE];
    if (read_at(f, 0, header, sizeof header) != 0) { fclose(f); return fail("short header"); }
    fseek(f, 0, SEEK_END);
    uint64_t file_size = (uint64_t)ftell(f);
    uint32_t clusters = le32(header + CLUSTER_COUNT_AT);
    uint64_t cluster_ptr_pos = le64(header + CLUSTER_PTR_POS_AT);
    long wanted = requested_cluster();
    uint32_t n = (wanted >= 0 && (uint64_t)wanted < clusters) ? (uint32_t)wanted : clusters / 2;

    unsigned char ptrs[16];
    size_t ptr_bytes = n + 1 < clusters ? 16 : 8;
    if (clusters == 0 || read_at(f, cluster_ptr_pos + 8ull * n, ptrs, ptr_bytes) != 0) {
        fclose(f);
        return fail("no cluster pointer");
    }
    uint64_t start = le64(ptrs), end = ptr_bytes == 16 ? le64(ptrs + 8) : file_size;
    /* The last cluster ends where the archive's checksum begins. */
    uint64_t checksum_pos = le64(header + CHECKSUM_POS_AT);
    if (ptr_bytes == 8 && checksum_pos > start && checksum_pos < file_size) end = checksum_pos;
    if (start >= end || end > file_size || end - start - 1 > HARD_CAP) { fclose(f); return fail("bad bounds"); }
    size_t stored = (size_t)(end - start);
    unsigned char *raw = malloc(stored);
    if (!raw || read_at(f, start, raw, stored) != 0) { free(raw); fclose(f); return fail("short cluster"); }
    fclose(f);
    if ((raw[0] & 0x0F) != ZSTD_CODE) { free(raw); return fail("not a zstd cluster"); }

    unsigned long long size = ZSTD_getFrameContentSize(raw + 1, stored - 1);
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > HARD_CAP) {
        free(raw);
        return fail("no frame size");
    }
    void *out = malloc(size ? (size_t)size : 1);
    size_t got = out ? ZSTD_decompress(out, (size_t)size, raw + 1, stored - 1) : 0;
    free(raw);
    if (!out || ZSTD_isError(got)) { free(out); return fail("decompression failed"); }
    printf("Content-Type: text/html; charset=utf-8\r\n\r\n"
           "<!DOCTYPE html><html><body><p>Cluster %u: %zu bytes stored, %zu bytes decompressed.</p>"
           "</body></html>\n", n, stored, got);
    free(out);
    return 0;
}
