/*
** test_wk_http.cpp — validators, conditional requests and byte ranges: the parsing rules of
** Range, If-Range and If-None-Match as tables of cases, and the exact answers (304, 200, 206
** single and multipart, 416, HEAD) written by a child process for a body in memory and for one
** read in pieces from a file.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/web/web_capture.h"
#include "web/wk_http.h"

namespace {

// ---- ETags ------------------------------------------------------------------------------------

TEST(WkEtag, BuildsQuotedFormAndHexWords) {
    char etag[WK_ETAG_SIZE];
    // The words are written in hex without leading zeros, so 0x1 becomes "1", and a zero word
    // still takes one digit.
    const uint64_t parts[] = {0x1, 0xabcdef0123456789ull, 0};
    ASSERT_EQ(0, wk_etag_build(etag, sizeof etag, WK_FORM_RAW, parts, 3));
    EXPECT_STREQ("\"r-1-abcdef0123456789-0\"", etag);

    // The longest case: each word needs 16 digits and a dash, 17 characters. The strict comparison
    // below leaves room for the terminating NUL.
    const uint64_t widest[WK_ETAG_MAX_PARTS] = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
    ASSERT_EQ(0, wk_etag_build(etag, sizeof etag, WK_FORM_HTML, widest, WK_ETAG_MAX_PARTS));
    EXPECT_LT(std::strlen(etag), sizeof etag);

    // The tag for these parts is 24 characters and would fit, yet the call fails: a buffer below
    // WK_ETAG_SIZE is refused whatever the parts are. The initial "x" shows that failure also
    // empties the buffer.
    char small[WK_ETAG_SIZE - 1] = "x";
    EXPECT_EQ(-1, wk_etag_build(small, sizeof small, WK_FORM_RAW, parts, 3));
    EXPECT_STREQ("", small);
    // The array holds three words while the count claims more, so the count has to be refused
    // before the parts are read.
    EXPECT_EQ(-1, wk_etag_build(etag, sizeof etag, WK_FORM_RAW, parts, WK_ETAG_MAX_PARTS + 1));
}

// A weak comparison ignores a leading W/, so weak and strong spellings of our tag both match. The
// header may be a list, with blanks around its items and empty items between commas.
TEST(WkEtag, IfNoneMatchUsesWeakComparison) {
    const char *ours = "\"r-1-2\"";
    const struct {
        const char *header;
        int matches;
    } cases[] = {
        {"\"r-1-2\"", 1},
        {"W/\"r-1-2\"", 1},
        {"*", 1},
        {"  * ", 1},
        {"\"x\", \"r-1-2\"", 1},
        {"\"x\",W/\"r-1-2\" ,\"y\"", 1},
        {"\"r-1-2-gzip\"", 1},   /* handed back by a compressing server */
        {"\"r-1-2-br\"", 1},
        {"\"r-1-2-zip\"", 0},
        {"\"r-1-23\"", 0},
        {"\"r-1\"", 0},
        {"r-1-2", 0},            /* not a quoted tag */
        {"\"h-1-2\"", 0},        /* another form of the same content */
        {"", 0},
        {",,", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(c.matches, wk_etag_matches(c.header, ours));
    }
    // A missing header matches nothing, and without a tag of our own even "*" does not match.
    EXPECT_EQ(0, wk_etag_matches(nullptr, ours));
    EXPECT_EQ(0, wk_etag_matches("*", nullptr));
}

// Parts of two different versions must not be joined, so here the tag has to be identical: a weak
// mark or a compression suffix, both accepted for If-None-Match, refuses the range.
TEST(WkEtag, IfRangeNeedsTheSameStrongTag) {
    const char *ours = "\"r-1-2\"";
    const struct {
        const char *header;
        int allows;
    } cases[] = {
        {"\"r-1-2\"", 1},
        {" \"r-1-2\" ", 1},
        {"W/\"r-1-2\"", 0},              /* weak tags never match strongly */
        {"\"r-1-3\"", 0},
        {"\"r-1-2-gzip\"", 0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0}, /* a date: we keep no modification time */
        {"", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(c.allows, wk_if_range_allows(c.header, ours));
    }
    // Without If-Range there is no condition, so the range may be served. A condition that cannot
    // be checked, for lack of our own tag, refuses it.
    EXPECT_EQ(1, wk_if_range_allows(nullptr, ours));
    EXPECT_EQ(0, wk_if_range_allows("\"r-1-2\"", nullptr));
}

// ---- Range ------------------------------------------------------------------------------------

std::string ranges_text(wk_range_outcome outcome, const wk_byte_range *r, size_t n) {
    // Turns an outcome into one string so that the table can state its expectations as text. The
    // ranges are read just for a partial outcome.
    if (outcome == WK_RANGE_WHOLE) return "whole";
    if (outcome == WK_RANGE_UNSATISFIABLE) return "416";
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i ? "," : "") + std::to_string(r[i].first) + "-" + std::to_string(r[i].last);
    return s;
}

TEST(WkRange, ParsesTheForms) {
    // Both ends of a range are inclusive. A suffix counts from the end: "-3" of 10 bytes starts at
    // 10 - 3 = 7 and gives 7-9. Well-formed ranges that all miss the content give 416, while a
    // header that cannot be parsed is ignored and the whole content is served.
    const struct {
        const char *header;
        uint64_t length;
        const char *expected;
    } cases[] = {
        {"bytes=0-0", 10, "0-0"},
        {"bytes=0-", 10, "0-9"},
        {"bytes=2-5", 10, "2-5"},
        {"bytes=5-100", 10, "5-9"},          /* last cut to the end */
        {"bytes=-3", 10, "7-9"},
        {"bytes=-30", 10, "0-9"},            /* suffix longer than the content */
        {"bytes=0-1, 4-4,-2", 10, "0-1,4-4,8-9"},
        {"bytes= 1-2 ,", 10, "1-2"},         /* blanks and empty items */
        {"BYTES=1-2", 10, "1-2"},            /* the unit ignores case */
        {"bytes=10-", 10, "416"},            /* starts at the end */
        {"bytes=10-20,30-", 10, "416"},
        {"bytes=-0", 10, "416"},
        {"bytes=0-", 0, "416"},              /* empty content: nothing can be served */
        {"bytes=10-,2-3", 10, "2-3"},        /* unsatisfiable items are dropped */
        {"bytes=5-2", 10, "whole"},          /* malformed: ignored */
        {"bytes=a-b", 10, "whole"},
        {"bytes=1", 10, "whole"},
        {"bytes=--1", 10, "whole"},
        {"bytes=", 10, "whole"},
        {"bytes=,", 10, "whole"},
        {"items=0-1", 10, "whole"},          /* unknown unit */
        {"bytes=99999999999999999999-", 10, "whole"}, /* does not fit 64 bits */
        {"bytes=299999999-", 300000000, "299999999-299999999"},
        {"bytes=-1000", 314572800, "314571800-314572799"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        wk_byte_range ranges[WK_MAX_RANGES];
        // Starts at a value no case expects, so the check for zero below fails unless the parser
        // sets the count itself.
        size_t count = 99;
        wk_range_outcome o = wk_parse_range(c.header, c.length, ranges, WK_MAX_RANGES, &count);
        EXPECT_EQ(c.expected, ranges_text(o, ranges, count));
        if (o != WK_RANGE_PARTIAL) {
            EXPECT_EQ(0u, count);
        }
    }
}

TEST(WkRange, TooManyRangesServeTheWhole) {
    // The first range plus WK_MAX_RANGES more makes one too many for the array. Each is valid for
    // 100 bytes, so the number of ranges is what turns the answer into the whole content.
    std::string header = "bytes=0-0";
    for (int i = 1; i <= WK_MAX_RANGES; ++i) header += "," + std::to_string(i) + "-" + std::to_string(i);
    wk_byte_range ranges[WK_MAX_RANGES];
    size_t count = 0;
    EXPECT_EQ(WK_RANGE_WHOLE, wk_parse_range(header.c_str(), 100, ranges, WK_MAX_RANGES, &count));
    EXPECT_EQ(WK_RANGE_WHOLE, wk_parse_range(nullptr, 100, ranges, WK_MAX_RANGES, &count));
}

// ---- Answers ----------------------------------------------------------------------------------

constexpr const char *kEtag = "\"r-5-6\"";
// Twenty bytes: the digits sit at offsets 0 to 9 and the letters "a" to "j" at 10 to 19, so an
// expected body can be read off its range.
const std::string kContent = "0123456789abcdefghij";

/* What wk_http_answer_raw writes for a request with the given variables. */
std::string answer(const std::vector<std::pair<const char *, const char *>> &env,
                   const wk_body &body, const char *etag = kEtag) {
    // The variables are changed in the child, so the test process keeps its own environment and
    // one answer cannot affect the next.
    webtest::ChildRun run = webtest::run_in_child([&] {
        for (const char *name : {"HTTP_RANGE", "HTTP_IF_RANGE", "HTTP_IF_NONE_MATCH"})
            unsetenv(name);
        // GET is set before the caller's pairs are applied, which lets a test override it with
        // HEAD.
        setenv("REQUEST_METHOD", "GET", 1);
        for (const auto &kv : env) setenv(kv.first, kv.second, 1);
        const cgi_request req = {plat_environment(), stdout};
        // The conditional check comes first and, when it answers 304, nothing more may be written.
        if (!wk_http_answer_not_modified(&req, etag))
            wk_http_answer_raw(&req, "text/plain", etag, &body);
    });
    EXPECT_TRUE(run.exited);
    return run.out;
}

// The body points into kContent rather than copying it, which works because that string lives as
// long as the program. The reader, its handle and the offset stay unset for content in memory.
wk_body memory_body() {
    return wk_body{reinterpret_cast<const unsigned char *>(kContent.data()), kContent.size(),
                   nullptr, nullptr, 0};
}

const std::string kValidators = "ETag: \"r-5-6\"\r\nCache-Control: no-cache\r\nAccept-Ranges: bytes\r\n";

TEST(WkAnswer, WholeSingleRangeAndUnsatisfiable) {
    const wk_body body = memory_body();
    EXPECT_EQ("Content-Type: text/plain\r\n" + kValidators + "Content-Length: 20\r\n\r\n" + kContent,
              answer({}, body));
    // The last 3 of 20 bytes are 17 to 19, "hij". Content-Length counts the range, while
    // Content-Range also names the full size.
    EXPECT_EQ("Status: 206 Partial Content\r\nContent-Type: text/plain\r\n" + kValidators +
                  "Content-Range: bytes 17-19/20\r\nContent-Length: 3\r\n\r\nhij",
              answer({{"HTTP_RANGE", "bytes=-3"}}, body));
    EXPECT_EQ("Status: 416 Range Not Satisfiable\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                  kValidators + "Content-Range: bytes */20\r\nContent-Length: 0\r\n\r\n",
              answer({{"HTTP_RANGE", "bytes=20-"}}, body));
    /* HEAD: the same head as GET, no body. */
    EXPECT_EQ("Status: 206 Partial Content\r\nContent-Type: text/plain\r\n" + kValidators +
                  "Content-Range: bytes 0-1/20\r\nContent-Length: 2\r\n\r\n",
              answer({{"HTTP_RANGE", "bytes=0-1"}, {"REQUEST_METHOD", "HEAD"}}, body));
}

TEST(WkAnswer, MultipartBodyMatchesItsLength) {
    const std::string out = answer({{"HTTP_RANGE", "bytes=0-1,18-"}}, memory_body());
    // The first empty line ends the head. Adding 2 keeps the line break of the last header, so the
    // searches below can include it; adding 4 skips to the body.
    const size_t split = out.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, split);
    const std::string head = out.substr(0, split + 2);
    const std::string body = out.substr(split + 4);
    const std::string boundary = "wiki-byteranges-5f0c8e2d7a14b396";
    EXPECT_NE(std::string::npos,
              head.find("Content-Type: multipart/byteranges; boundary=" + boundary + "\r\n"));
    // The announced length must cover the boundaries and part headers as well as the 4 content
    // bytes.
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"));
    EXPECT_EQ("\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-1/20" +
                  "\r\n\r\n01\r\n--" + boundary +
                  "\r\nContent-Type: text/plain\r\nContent-Range: bytes 18-19/20\r\n\r\nij\r\n--" +
                  boundary + "--\r\n",
              body);
}

TEST(WkAnswer, ConditionsDecideBeforeAnyByte) {
    const wk_body body = memory_body();
    // If-None-Match is decided before Range, so the matching tag gives 304 although a range was
    // asked for too.
    EXPECT_EQ("Status: 304 Not Modified\r\nETag: \"r-5-6\"\r\nCache-Control: no-cache\r\n\r\n",
              answer({{"HTTP_IF_NONE_MATCH", "\"q\", \"r-5-6\""}, {"HTTP_RANGE", "bytes=0-1"}}, body));
    /* If-Range with another tag: the whole content, 200. */
    const std::string stale = answer({{"HTTP_RANGE", "bytes=0-1"}, {"HTTP_IF_RANGE", "\"r-5-7\""}}, body);
    // Finding the type line at position 0 shows that no Status line precedes it, which in CGI
    // means 200.
    EXPECT_EQ(0u, stale.find("Content-Type: text/plain\r\n")) << stale;
    EXPECT_NE(std::string::npos, stale.find("\r\n\r\n" + kContent));
    const std::string fresh = answer({{"HTTP_RANGE", "bytes=0-1"}, {"HTTP_IF_RANGE", kEtag}}, body);
    EXPECT_EQ(0u, fresh.find("Status: 206 Partial Content\r\n")) << fresh;
    /* Without a validator ranges are not honoured. */
    const std::string plain = answer({{"HTTP_RANGE", "bytes=0-1"}}, body, nullptr);
    EXPECT_EQ("Content-Type: text/plain\r\nAccept-Ranges: bytes\r\nContent-Length: 20\r\n\r\n" +
                  kContent,
              plain);
}

TEST(WkAnswer, StreamsARegionOfAFile) {
    wt::TempDir dir;
    /* The content sits at an offset inside a file larger than one copy chunk on each side. */
    const std::string before(70000, 'x');
    // The letters repeat every 26 bytes. Because 65536 is not a multiple of 26, a piece read from
    // a place 64 KiB off would show different letters.
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    wt::write_file(dir.file("f"), before + content + std::string(70000, 'y'));
    plat_file *file = plat_file_open(dir.file("f").c_str());
    ASSERT_NE(nullptr, file);
    // With no data pointer the content comes through the reader function. The last field is where
    // it starts in the file, so content offset 0 is file offset 70000.
    const wk_body body = {nullptr, content.size(), wk_read_plat_file, file, before.size()};

    std::string out = answer({}, body);
    EXPECT_EQ(content, out.substr(out.find("\r\n\r\n") + 4));
    // The range holds 131072 - 65535 + 1 = 65538 bytes and begins and ends right at multiples of
    // 65536, where an error of one byte between pieces would show.
    out = answer({{"HTTP_RANGE", "bytes=65535-131072"}}, body);
    EXPECT_EQ(content.substr(65535, 131072 - 65535 + 1), out.substr(out.find("\r\n\r\n") + 4));
    EXPECT_NE(std::string::npos, out.find("Content-Range: bytes 65535-131072/200000\r\n"));
    // Both children read through this handle, so it is closed after the last answer.
    plat_file_close(file);
}

} // namespace
