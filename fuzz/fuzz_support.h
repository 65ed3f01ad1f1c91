/*
** fuzz_support.h — what the fuzz targets share: the target bodies, the invariant check, and an
** in-memory file that the archive reader can open by path.
**
** Each target body takes one input and returns 0; a broken invariant goes to fuzz_fail, which the
** libFuzzer entry turns into a crash (so the input is kept) and the reliability tests turn into a
** test failure (so a committed input replays in every build). Not for: the engine itself.
*/
#ifndef WIKI_FUZZ_SUPPORT_H
#define WIKI_FUZZ_SUPPORT_H
#include <cstddef>
#include <cstdint>
#include <string>

/* Reports a broken invariant; provided by the program the bodies are linked into. */
void fuzz_fail(const char *file, int line, const char *what);

#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond);                                       \
    } while (0)

/* Marks harness code (an invariant check over the engine's output) that libFuzzer should neither
** trace nor count as coverage: traced, such a check cost most of each input's time and fed the
** fuzzer branches of the harness instead of the engine's. Only clang knows the sanitizer. */
#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

/* The target bodies, one per engine surface. */
int fuzz_archive(const uint8_t *data, size_t size);  /* archive opening and all reads */
int fuzz_archive_directory(const uint8_t *data, size_t size); /* header and directory only */
int fuzz_cluster(const uint8_t *data, size_t size);  /* one cluster decoded in memory */
int fuzz_markdown(const uint8_t *data, size_t size); /* note rendering */
int fuzz_text(const uint8_t *data, size_t size);     /* escaping, URL and query decoding, links */
int fuzz_path(const uint8_t *data, size_t size);     /* containment and note lookups */
int fuzz_request(const uint8_t *data, size_t size);  /* one whole wiki.cgi request */
int fuzz_query(const uint8_t *data, size_t size);    /* full-text query bounds, the real parser */

namespace fz {

/* A file held in memory (memfd) whose bytes are replaced for each input; path() opens it. */
class MemFile {
public:
    MemFile();
    ~MemFile();
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;
    /* Replaces the whole content; false when the bytes could not be written. */
    bool assign(const uint8_t *data, size_t size);
    const char *path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

/* A fresh directory under $TMPDIR (or /tmp), removed with its content at process exit. */
std::string make_scratch_dir(const char *tag);

/* Writes bytes to path (creating or replacing it); false on failure. */
bool write_bytes(const std::string &path, const std::string &bytes);

/* strnlen(s, cap) < cap: the fixed buffer s of cap bytes holds a terminated string. */
bool terminated(const char *s, size_t cap);

/* Cuts an input into parts at a separator byte: next() yields each in turn, then "". */
class Splitter {
public:
    Splitter(const uint8_t *data, size_t size, char sep) : p_(data), end_(data + size), sep_(sep) {}
    std::string next();
    bool more() const { return p_ < end_; }

private:
    const uint8_t *p_;
    const uint8_t *end_;
    char sep_;
};

} // namespace fz

#endif
