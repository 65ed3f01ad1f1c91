/*
** fuzz_query.cpp — fuzz target: the bounds every full-text query is held to, judged on what the
** search library's own query parser makes of the input (fulltext_query_refusal), and the byte
** range lists of raw answers.
**
** Oracles: a query that is let through has at most 32 words as the parser cuts them (runs of word
** characters, punctuation splitting like white space), whatever joins them; a refusal is one of
** the sentences for the reader. The input, read as a Range field for content of a length taken
** from its first bytes, gives ranges that lie inside the content, neither overlap nor adjoin, and
** together ask for no more than the content holds.
*/
#include <cstring>
#include <string>
#include <string_view>

#include <xapian.h>

#include "app/fulltext_search.h"
#include "fuzz/fuzz_support.h"
#include "web/wk_http.h"

namespace {

constexpr size_t kMaxWords = 32;

size_t parser_words(std::string_view text) {
    size_t words = 0;
    bool in_word = false;
    for (Xapian::Utf8Iterator it(text.data(), text.size()); it != Xapian::Utf8Iterator(); ++it) {
        const bool word = Xapian::Unicode::is_wordchar(*it);
        if (word && !in_word) ++words;
        in_word = word;
    }
    return words;
}

void check_query(std::string_view query) {
    const char *refusal = fulltext_query_refusal(query);
    if (!refusal) {
        FUZZ_CHECK(parser_words(query) <= kMaxWords);
        return;
    }
    FUZZ_CHECK(strlen(refusal) > 0 && strncmp(refusal, "Your query", 10) == 0);
}

void check_ranges(const uint8_t *data, size_t size) {
    uint64_t length = 0;
    for (size_t i = 0; i < 3 && i < size; i++) length = (length << 8) | data[i];
    const std::string value(reinterpret_cast<const char *>(data), size);
    wk_byte_range ranges[WK_MAX_RANGES];
    size_t count = 0;
    const wk_range_outcome o = wk_parse_range(value.c_str(), length, ranges, WK_MAX_RANGES, &count);
    if (o != WK_RANGE_PARTIAL) {
        FUZZ_CHECK(count == 0);
        return;
    }
    FUZZ_CHECK(count >= 1 && count <= WK_MAX_RANGES);
    uint64_t total = 0;
    for (size_t i = 0; i < count; i++) {
        FUZZ_CHECK(ranges[i].first <= ranges[i].last && ranges[i].last < length);
        total += ranges[i].last - ranges[i].first + 1;
        for (size_t j = i + 1; j < count; j++)
            FUZZ_CHECK(ranges[j].last + 1 < ranges[i].first || ranges[i].last + 1 < ranges[j].first);
    }
    FUZZ_CHECK(total <= length);
}

} // namespace

int fuzz_query(const uint8_t *data, size_t size) {
    check_query(std::string_view(reinterpret_cast<const char *>(data), size));
    check_ranges(data, size);
    return 0;
}
