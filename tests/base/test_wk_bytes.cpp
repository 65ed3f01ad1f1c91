/*
** test_wk_bytes.cpp — the byte-string helpers: capacity edges of the bounded escapers, URL
** decoding quirks, JSON escapes, path joining, the substring searches, ASCII case folding and the
** little-endian loads.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/web/web_capture.h"
#include "base/wk_bytes.h"

namespace {

using webtest::stream_text;

/* A destination filled with a marker so that bytes written past the terminator show up. */
struct Bounded {
    std::vector<char> buf;
    explicit Bounded(size_t size) : buf(size + 8, '#') {}
    char *data() { return buf.data(); }
    std::string str() const { return std::string(buf.data()); }
    /* True when nothing beyond the first size bytes was touched. */
    bool guard_intact(size_t size) const
    {
        for (size_t i = size; i < buf.size(); ++i)
            if (buf[i] != '#')
                return false;
        return true;
    }
};

struct BoundedCase {
    const char *src;
    size_t size;
    const char *want;
};

using BoundedWriter = void (*)(const char *src, char *dst, size_t size);

/* Runs every case through write into a guarded buffer: the result and the untouched tail. A
** size of 0 must leave the buffer alone, and a null destination must be harmless. */
void expect_bounded(BoundedWriter write, std::initializer_list<BoundedCase> cases)
{
    for (const auto &c : cases) {
        Bounded b(c.size);
        write(c.src, b.data(), c.size);
        EXPECT_EQ(b.str(), c.want) << (c.src ? c.src : "(null)") << " into " << c.size;
        EXPECT_TRUE(b.guard_intact(c.size)) << (c.src ? c.src : "(null)") << " into " << c.size;
    }
    Bounded untouched(4);
    write("abc", untouched.data(), 0);
    EXPECT_EQ(untouched.buf[0], '#');
    write("abc", nullptr, 4);
}

/* ---- wk_strlcpy ------------------------------------------------------------------------------ */

TEST(WkStrlcpy, CopiesWithinSizeAndTerminates)
{
    expect_bounded([](const char *src, char *dst, size_t size) { wk_strlcpy(dst, src, size); },
                   {
                       {"hello", 16, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
                       {"hello", 1, ""},       {"", 4, ""},           {nullptr, 4, ""},
                   });
}

/* ---- HTML ------------------------------------------------------------------------------------ */

TEST(HtmlEscape, CapacityNeverCutsAnEntity)
{
    expect_bounded(html_escape, {
        {"a<b & 'c'", 64, "a&lt;b &amp; &#39;c&#39;"},
        {"\"x\"", 64, "&quot;x&quot;"},
        {"<>", 8, "&lt;"}, /* the second byte needs 7 free bytes, only 4 remain */
        {"ab", 7, "a"},
        {"ab", 6, ""},
        {"&", 7, "&amp;"},
        {"\xC3\xA9", 64, "\xC3\xA9"}, /* UTF-8 passes through */
        {nullptr, 8, ""},
    });
}

TEST(HtmlEscape, StreamAndHeapFormsAgree)
{
    const char *inputs[] = {"", "plain", "a<b & 'c'", "<<>>\"\"''&&", "tail&"};
    for (const char *in : inputs) {
        char *dup = html_escape_dup(in);
        ASSERT_NE(dup, nullptr);
        EXPECT_EQ(stream_text([&](FILE *f) { html_escape_f(f, in); }), dup) << in;
        std::free(dup);
    }
    EXPECT_EQ(stream_text([](FILE *f) { html_escape_f(f, "a<b"); }), "a&lt;b");
    EXPECT_EQ(stream_text([](FILE *f) { html_escape_f(f, nullptr); }), "");
    html_escape_f(nullptr, "x"); /* null stream: nothing, no crash */

    char *empty = html_escape_dup(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);
}

TEST(HtmlEscape, DupNeverTruncatesWorstCase)
{
    const std::string quotes(1000, '"');
    char *dup = html_escape_dup(quotes.c_str());
    ASSERT_NE(dup, nullptr);
    std::string want;
    for (int i = 0; i < 1000; ++i)
        want += "&quot;";
    EXPECT_EQ(std::strlen(dup), 6000u);
    EXPECT_EQ(dup, want);
    std::free(dup);
}

/* ---- URL ------------------------------------------------------------------------------------- */

TEST(UrlDecode, Cases)
{
    expect_bounded(url_decode, {
        {"a+b%20c", 64, "a b c"},
        {"100%", 64, "100%"},
        {"%4", 64, "%4"},
        {"%2f", 64, "/"},
        {"%2F", 64, "/"},
        {"%4g", 64, "\x04"},
        {"x%zzy", 64, "x"}, /* %zz gives the byte 0, which ends the string */
        {"..%2f..%2f..%2f..%2fetc%2fpasswd", 64, "../../../../etc/passwd"},
        {"abcdef", 4, "abc"},
        {"%41%42%43", 3, "AB"},
        {"%C3%A9", 64, "\xC3\xA9"},
        {nullptr, 4, ""},
    });
}

TEST(UrlDecode, InPlace)
{
    char buf[] = "a%2Fb+c%41";
    url_decode(buf, buf, sizeof buf);
    EXPECT_STREQ(buf, "a/b cA");
}

TEST(UrlEncode, CapacityNeverCutsATriple)
{
    expect_bounded(url_encode, {
        {"a b/~", 64, "a%20b%2F~"},
        {"AZaz09-._~", 64, "AZaz09-._~"},
        {"\xC3\xA9", 64, "%C3%A9"},
        {"?&=#+%", 64, "%3F%26%3D%23%2B%25"},
        {"ab", 4, ""},
        {"ab", 5, "a"},
        {"ab", 6, "ab"},
        {" ", 5, "%20"},
        {nullptr, 5, ""},
    });
}

TEST(UrlEncodePath, KeepsSlashOtherwiseLikeUrlEncode)
{
    expect_bounded(url_encode_path, {
        {"a b/~", 64, "a%20b/~"},
        {"Dir/Page?x", 64, "Dir/Page%3Fx"},
        {"/", 4, ""},
        {"/", 5, "/"},
        {nullptr, 5, ""},
    });
}

/* ---- JSON ------------------------------------------------------------------------------------ */

TEST(JsonEscape, Replacements)
{
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"q\"b\\t\tx\x01", "q\\\"b\\\\t\\tx\\u0001"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"\x1B", "\\u001b"},
        {"\x1F", "\\u001f"},
        {"\x0B", "\\u000b"},
        {"\x7F", "\x7F"},
        {"a/b \xC3\xA9", "a/b \xC3\xA9"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stream_text([&](FILE *f) { json_escape_f(f, c.in.c_str()); }), c.want);
        char *dup = json_escape_dup(c.in.c_str());
        ASSERT_NE(dup, nullptr);
        EXPECT_EQ(std::string(dup), c.want);
        std::free(dup);
    }
}

TEST(JsonEscape, StreamAndHeapAgreeOnEveryByte)
{
    std::string all;
    for (int b = 1; b <= 255; ++b)
        all += static_cast<char>(b);
    std::vector<std::string> inputs = {all, std::string(300, '\x1F'), std::string(200, '"')};
    for (int b = 1; b <= 255; ++b)
        inputs.push_back(std::string("<") + static_cast<char>(b) + ">");
    for (const auto &in : inputs) {
        char *dup = json_escape_dup(in.c_str());
        ASSERT_NE(dup, nullptr);
        EXPECT_EQ(stream_text([&](FILE *f) { json_escape_f(f, in.c_str()); }), dup);
        std::free(dup);
    }
    /* Only control bytes, quote and backslash change: the escape of all bytes has a known length:
    ** 7 short escapes (2 bytes), 26 \u00XX (6 bytes) and the 222 others copied. */
    char *dup = json_escape_dup(all.c_str());
    EXPECT_EQ(std::strlen(dup), 7u * 2 + 26u * 6 + 222u);
    std::free(dup);
}

TEST(JsonEscape, NullHandling)
{
    EXPECT_EQ(stream_text([](FILE *f) { json_escape_f(f, nullptr); }), "");
    json_escape_f(nullptr, "x");
    char *dup = json_escape_dup(nullptr);
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "");
    std::free(dup);
}

/* ---- Formatting and trimming ----------------------------------------------------------------- */

TEST(WkSnprintf, ReportsFullLengthAndCuts)
{
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(wk_snprintf(buf, 4, "%s-%d", "ab", 123), 6);
    EXPECT_STREQ(buf, "ab-");
    EXPECT_EQ(buf[4], '#');
    EXPECT_EQ(wk_snprintf(buf, sizeof buf, "%u", 42u), 2);
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(wk_snprintf(nullptr, 0, "%s", "abc"), 3);
}

TEST(WkRtrim, Cases)
{
    struct Case {
        const char *in, *want;
    };
    const Case cases[] = {
        {"abc \t\r\n", "abc"}, {"  ", ""}, {"", ""}, {" a b ", " a b"}, {"x\v\f", "x"},
        {"x\xA0", "x\xA0"}, /* non-ASCII bytes are never white space */
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        std::vector<char> buf(s.begin(), s.end());
        buf.push_back('\0');
        wk_rtrim(buf.data());
        EXPECT_STREQ(buf.data(), c.want) << '"' << c.in << '"';
    }
    wk_rtrim(nullptr);
}

/* ---- Path joining ---------------------------------------------------------------------------- */

TEST(WkPathJoin, Cases)
{
    struct Case {
        const char *base, *rel;
        size_t size;
        const char *want;
    };
    const Case cases[] = {
        {"notes", "a.md", 64, "notes/a.md"},
        {"notes/", "a.md", 64, "notes/a.md"},
        {"notes\\", "a.md", 64, "notes\\a.md"},
        {"notes", "/a.md", 64, "notes/a.md"},
        {"notes", "\\a.md", 64, "notes/a.md"},
        {"notes", "//a.md", 64, "notes//a.md"}, /* only one leading separator is skipped */
        {"", "/x", 64, "/x"},
        {nullptr, "x", 64, "x"},
        {"notes", "", 64, "notes"},
        {"notes", nullptr, 64, "notes"},
        {nullptr, nullptr, 64, ""},
        {"notes", "a.md", 6, "notes"},   /* size = base length + 1: the base alone */
        {"notes", "a.md", 7, "notes/"},  /* room for the separator only */
        {"notes", "a.md", 9, "notes/a."}, /* cut, never overflowed */
        {"longbase", "a", 4, "lon"},
        {"/", "etc", 64, "/etc"},
    };
    for (const auto &c : cases) {
        Bounded b(c.size);
        wk_path_join(b.data(), c.size, c.base, c.rel);
        EXPECT_EQ(b.str(), c.want) << (c.base ? c.base : "(null)") << " + "
                                   << (c.rel ? c.rel : "(null)") << " into " << c.size;
        EXPECT_TRUE(b.guard_intact(c.size));
    }
    Bounded untouched(4);
    wk_path_join(untouched.data(), 0, "a", "b");
    EXPECT_EQ(untouched.buf[0], '#');
}

/* ---- Searching ------------------------------------------------------------------------------- */

TEST(WkStrcasestr, Cases)
{
    const char *hello = "Hello World";
    EXPECT_EQ(wk_strcasestr(hello, "WORLD"), hello + 6);
    EXPECT_EQ(wk_strcasestr(hello, "o w"), hello + 4);
    EXPECT_EQ(wk_strcasestr(hello, "hello world!"), nullptr); /* needle runs past the end */
    EXPECT_EQ(wk_strcasestr(hello, "xyz"), nullptr);
    const char *aab = "aaab";
    EXPECT_EQ(wk_strcasestr(aab, "AAB"), aab + 1); /* retries after a partial match */
    const char *abc = "abc";
    EXPECT_EQ(wk_strcasestr(abc, ""), abc);
    EXPECT_EQ(wk_strcasestr("", "a"), nullptr);
    EXPECT_EQ(wk_strcasestr(nullptr, "a"), nullptr);
    EXPECT_EQ(wk_strcasestr(abc, nullptr), nullptr);
    const char *utf = "caf\xC3\xA9";
    EXPECT_EQ(wk_strcasestr(utf, "\xC3\xA9"), utf + 3); /* bytes above 0x7F compare as they are */
    EXPECT_EQ(wk_strcasestr("[at]", "{AT}"), nullptr);  /* folding is letters only */
}

TEST(WkMemmem, Cases)
{
    const char hay[] = {'a', 'b', '\0', 'c', 'a', 'b', 'c'};
    const size_t hlen = sizeof hay;
    EXPECT_EQ(wk_memmem(hay, hlen, "abc", 3), hay + 4); /* needle at the very end */
    EXPECT_EQ(wk_memmem(hay, hlen, "b\0c", 3), hay + 1); /* NUL bytes are data */
    EXPECT_EQ(wk_memmem(hay, hlen, "ab", 2), hay);
    EXPECT_EQ(wk_memmem(hay, hlen, "abd", 3), nullptr);
    EXPECT_EQ(wk_memmem(hay, hlen, "x", 0), nullptr);       /* empty needle matches nothing */
    EXPECT_EQ(wk_memmem(hay, 2, "abc", 3), nullptr);        /* needle longer than haystack */
    EXPECT_EQ(wk_memmem(hay, 3, "ab\0c", 4), nullptr);
    EXPECT_EQ(wk_memmem(hay, hlen, hay, hlen), hay);        /* whole haystack */
    EXPECT_EQ(wk_memmem(nullptr, hlen, "a", 1), nullptr);
    EXPECT_EQ(wk_memmem(hay, hlen, nullptr, 1), nullptr);
    EXPECT_EQ(wk_memmem(hay, 4, "c", 1), hay + 3);          /* the window stops at hlen */
    EXPECT_EQ(wk_memmem(hay, 3, "c", 1), nullptr);
}

/* ---- ASCII case and little-endian loads ---------------------------------------------------- */

TEST(WkAscii, FoldsLettersOnly)
{
    char text[] = "AZaz@[`{09\xC3\x89";
    wk_ascii_lower_n(text, sizeof text - 1);
    EXPECT_STREQ(text, "azaz@[`{09\xC3\x89"); /* neighbours of A-Z and UTF-8 stay */
    char cut[] = "ABCD";
    wk_ascii_lower_n(cut, 2);
    EXPECT_STREQ(cut, "abCD"); /* only the n bytes given */
    wk_ascii_lower_n(nullptr, 4);

    EXPECT_TRUE(wk_ascii_equal_nocase("Main_Page", "mAIN_pAGE", 9));
    EXPECT_TRUE(wk_ascii_equal_nocase("abX", "ABy", 2)); /* compares n bytes, no more */
    EXPECT_FALSE(wk_ascii_equal_nocase("[", "{", 1));
    EXPECT_FALSE(wk_ascii_equal_nocase("\xC3\xA9", "\xC3\x89", 2)); /* UTF-8 is not folded */
    EXPECT_TRUE(wk_ascii_equal_nocase("", "", 0));
}

TEST(WkLoadLe, ReadsUnalignedLittleEndian)
{
    const unsigned char bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(wk_load_le16(bytes + 1), 0x0201u);
    EXPECT_EQ(wk_load_le32(bytes + 1), 0x04030201u);
    EXPECT_EQ(wk_load_le64(bytes + 1), 0x8807060504030201ull); /* the high byte keeps its top bit */
    const unsigned char ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(wk_load_le16(ones), 0xFFFFu);
    EXPECT_EQ(wk_load_le32(ones), 0xFFFFFFFFu);
    EXPECT_EQ(wk_load_le64(ones), ~0ull);
    /* Run-time widths: exactly width bytes, never more than eight. */
    EXPECT_EQ(wk_load_le(bytes + 1, 4), 0x04030201u);
    EXPECT_EQ(wk_load_le(bytes + 1, 3), 0x030201u);
    EXPECT_EQ(wk_load_le(bytes + 1, 8), wk_load_le64(bytes + 1));
    EXPECT_EQ(wk_load_le(bytes, 9), wk_load_le64(bytes));
    EXPECT_EQ(wk_load_le(bytes, 0), 0u);
}

TEST(WkStoreLe, WritesExactlyWidthBytesTheLoadsReadBack)
{
    unsigned char out[10];
    memset(out, 0xEE, sizeof out);
    wk_store_le(out + 1, 0x8807060504030201ull, 8);
    EXPECT_EQ(wk_load_le64(out + 1), 0x8807060504030201ull);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[9], 0xEE);
    memset(out, 0xEE, sizeof out);
    wk_store_le(out, 0x0A0B0C0Du, 3); /* the bytes above width are dropped */
    EXPECT_EQ(wk_load_le(out, 3), 0x0B0C0Du);
    EXPECT_EQ(out[3], 0xEE);
}

} // namespace
