/*
** test_wk_cgi.cpp — the CGI layer: request variables, query lookup and its value ring, the exact
** bytes of header lines, redirects, and the error responses that end the process.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_support.h"
#include "tests/web/web_capture.h"
#include "web/wk_cgi.h"

namespace {

using webtest::kReturned;
using webtest::run_in_child;

/* ---- Request variables ----------------------------------------------------------------------- */

TEST(CgiRequest, VariablesAndDefaults)
{
    {
        // Each block declares its own ScopedEnv objects, so the settings of one case are gone
        // before the next block sets up its variables. A null value leaves the variable unset.
        wt::ScopedEnv m("REQUEST_METHOD", nullptr), p("PATH_INFO", nullptr),
            c("CONTENT_TYPE", nullptr);
        EXPECT_STREQ(cgi_method(), "GET");
        EXPECT_STREQ(cgi_path_info(), "");
        EXPECT_STREQ(cgi_content_type(), "");
        EXPECT_EQ(cgi_is_post(), 0);
        // The fallback comes back exactly as given, null included, so a caller passing null can
        // tell a missing variable from one that has text.
        EXPECT_STREQ(cgi_env("PATH_INFO", "fb"), "fb");
        EXPECT_EQ(cgi_env("PATH_INFO", nullptr), nullptr);
    }
    {
        /* set but empty counts as unset */
        wt::ScopedEnv m("REQUEST_METHOD", ""), p("PATH_INFO", "");
        EXPECT_STREQ(cgi_method(), "GET");
        EXPECT_STREQ(cgi_path_info(), "");
    }
    {
        wt::ScopedEnv m("REQUEST_METHOD", "POST"), p("PATH_INFO", "/wiki/A_B"),
            c("CONTENT_TYPE", "text/plain");
        // Once a variable has text, that text is returned unchanged and the defaults checked in
        // the first block no longer apply.
        EXPECT_STREQ(cgi_method(), "POST");
        EXPECT_EQ(cgi_is_post(), 1);
        EXPECT_STREQ(cgi_path_info(), "/wiki/A_B");
        EXPECT_STREQ(cgi_content_type(), "text/plain");
    }
    {
        wt::ScopedEnv m("REQUEST_METHOD", "post");
        EXPECT_EQ(cgi_is_post(), 0); /* case-sensitive */
    }
}

/* ---- Query lookup ---------------------------------------------------------------------------- */

TEST(CgiQuery, Lookups)
{
    // One lookup: the raw query string, the name asked for, and the decoded value expected.
    struct Case {
        const char *query, *name, *want; /* want null: no value */
    };
    // A name has to match the whole text before "=" or "&", so neither "qq=1" nor "qx" answers for
    // "q". A name present without a value gives an empty string, while an absent name gives null;
    // callers can rely on that difference. A null or empty name finds nothing.
    const Case cases[] = {
        {"q=hello+world&format=json", "q", "hello world"},
        {"q=hello+world&format=json", "format", "json"},
        {"qq=1&q=2", "q", "2"},
        {"q&x=1", "q", ""},
        {"x=1&q", "q", ""},
        {"q=", "q", ""},
        {"Q=1", "q", nullptr},
        {"a=1&&q=%41", "q", "A"},
        {"q=a&q=b", "q", "a"}, /* first match wins */
        {"x=q%3D1", "q", nullptr},
        {"q%3D1=2", "q", nullptr}, /* names compare raw, before decoding */
        {"qx", "q", nullptr},
        {"q=a%26b&c=d", "q", "a&b"},
        {"", "q", nullptr},
        {nullptr, "q", nullptr},
        {"q=1", "", nullptr},
        {"q=1", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        wt::ScopedEnv env("QUERY_STRING", c.query);
        const char *got = cgi_query(c.name);
        // Null is replaced before the label is built, because constructing a std::string from a
        // null pointer is undefined.
        const std::string label = std::string(c.query ? c.query : "(unset)") + " / " +
                                  (c.name ? c.name : "(null)");
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << label;
        } else {
            // This must be an ASSERT: it leaves the test on null, before the string comparison
            // below.
            ASSERT_NE(got, nullptr) << label;
            EXPECT_STREQ(got, c.want) << label;
        }
    }
}

// A returned value lives in one of eight shared buffers, used in turn, so a pointer stays good for
// seven further successful lookups and is overwritten by the eighth. The test fills the ring,
// checks that the buffers are distinct, then wraps around.
TEST(CgiQuery, RingOfEightBuffers)
{
    wt::ScopedEnv env("QUERY_STRING", "a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9&zz=0");
    /* a failed lookup takes no buffer */
    ASSERT_EQ(cgi_query("nope"), nullptr);
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const char *got[8];
    // The pointers are kept without copying the text, since the point is what the buffers hold
    // after later calls.
    for (int i = 0; i < 8; ++i) {
        got[i] = cgi_query(names[i]);
        ASSERT_NE(got[i], nullptr);
    }
    for (int i = 0; i < 8; ++i) {
        // Values run from "1" to "8" in the order of names, so buffer i must begin with the digit
        // '1' + i; for i = 2 that is '3'.
        EXPECT_EQ(got[i][0], '1' + i) << "value " << i << " survives seven further lookups";
        for (int j = 0; j < i; ++j)
            EXPECT_NE(got[i], got[j]);
    }
    // The ninth success wraps to the first buffer: got[0] held "1" and now reads "9", while got[1]
    // still holds "2".
    const char *ninth = cgi_query("i");
    EXPECT_EQ(ninth, got[0]);
    EXPECT_STREQ(got[0], "9");
    EXPECT_STREQ(got[1], "2");
    // A miss is placed between two hits on purpose. If it advanced the ring, the lookup of "zz"
    // would land in got[2] instead of got[1].
    EXPECT_EQ(cgi_query("nope"), nullptr);
    EXPECT_EQ(cgi_query("zz"), got[1]);
}

// The length limit applies to the raw text, before decoding, so an escaped value comes out shorter
// than a plain one of the same raw length. The three parts try whole escapes, no escapes, and an
// escape split by the cut.
TEST(CgiQuery, LongValueIsCutAtRawLimitThenDecoded)
{
    /* 2000 raw bytes: "%41" repeated; the first 1023 raw bytes hold 341 complete triples. */
    std::string raw;
    // The loop stops at 2001 bytes, 667 triples, and the resize then drops the last byte.
    while (raw.size() < 2000)
        raw += "%41";
    raw.resize(2000);
    wt::ScopedEnv env("QUERY_STRING", ("q=" + raw + "&x=1").c_str());
    const char *v = cgi_query("q");
    ASSERT_NE(v, nullptr);
    // 1023 / 3 = 341, so the cut falls exactly between two escapes and each triple decodes to one
    // "A".
    EXPECT_EQ(std::string(v), std::string(341, 'A'));

    std::string plain(2000, 'z');
    wt::ScopedEnv env2("QUERY_STRING", ("q=" + plain).c_str());
    v = cgi_query("q");
    ASSERT_NE(v, nullptr);
    // Without escapes the decoded length equals the raw limit: 1023 of the 2000 bytes are kept.
    EXPECT_EQ(std::strlen(v), 1023u);

    /* a cut that leaves a partial escape keeps the "%" and its one byte */
    std::string cut = std::string(1021, 'b') + "%41";
    // The raw value is 1024 bytes long, one more than the limit, so just the final "1" of the
    // escape is lost.
    wt::ScopedEnv env3("QUERY_STRING", ("q=" + cut).c_str());
    v = cgi_query("q");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v), std::string(1021, 'b') + "%4");
}

/* ---- Header writers -------------------------------------------------------------------------- */

TEST(CgiHeaders, ExactBytes)
{
    // One writer call and the bytes it must produce. The lambdas capture nothing, which is what
    // lets them convert to a plain function pointer.
    struct Case {
        const char *label;
        void (*write)();
        const char *want;
    };
    const Case cases[] = {
        {"html", [] { cgi_header_html(); }, "Content-Type: text/html; charset=utf-8\r\n"},
        {"json", [] { cgi_header_json(); }, "Content-Type: application/json; charset=utf-8\r\n"},
        {"text", [] { cgi_header_text(); }, "Content-Type: text/plain; charset=utf-8\r\n"},
        {"status", [] { cgi_header_status(404, "Not Found"); }, "Status: 404 Not Found\r\n"},
        {"status null", [] { cgi_header_status(404, nullptr); }, "Status: 404 \r\n"},
        {"ct", [] { cgi_header_ct("image/png"); }, "Content-Type: image/png\r\n"},
        {"extra", [] { cgi_header_extra("Cache-Control: no-store"); },
         "Cache-Control: no-store\r\n"},
        {"extra null", [] { cgi_header_extra(nullptr); }, ""},
        {"end", [] { cgi_headers_end(); }, "\r\n"},
        {"full response",
         [] {
             // The order matters: the status and type lines come first, then the empty line that
             // ends the header block, and after it the body.
             cgi_header_status(404, "Not Found");
             cgi_header_html();
             cgi_headers_end();
             std::fputs("<p>x</p>\n", stdout);
         },
         "Status: 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>x</p>\n"},
    };
    for (const auto &c : cases) {
        // The helper flushes after the writer returns, so writers that leave their bytes in the
        // stdio buffer can be compared too.
        auto run = run_in_child(c.write);
        EXPECT_TRUE(run.exited && run.code == kReturned) << c.label;
        EXPECT_EQ(run.out, c.want) << c.label;
    }
}

// Carriage returns and line feeds are dropped from a value and the text around them is kept, so
// each call still yields exactly one header line.
TEST(CgiHeaders, ValuesCannotInjectHeaderLines)
{
    auto run = run_in_child([] {
        cgi_header_status(200, "OK\r\nSet-Cookie: a=b");
        cgi_header_ct("text/html\r\n\r\n<script>");
        cgi_header_extra("X-A: 1\nX-B: 2");
    });
    EXPECT_EQ(run.out, "Status: 200 OKSet-Cookie: a=b\r\n"
                       "Content-Type: text/html<script>\r\n"
                       "X-A: 1X-B: 2\r\n");
}

// Passing false makes the child leave through _exit without a flush, and _exit discards what is
// still in the stdio buffer. Bytes that reach the pipe were therefore flushed by the code under
// test.
TEST(CgiHeaders, EndAndRedirectFlushByThemselves)
{
    /* the child leaves without flushing: only what the writer flushed arrives */
    auto end = run_in_child(
        [] {
            cgi_header_text();
            cgi_headers_end();
        },
        false);
    EXPECT_EQ(end.out, "Content-Type: text/plain; charset=utf-8\r\n\r\n");

    auto redirect = run_in_child([] { cgi_header_redirect("/wiki/Foo"); }, false);
    EXPECT_TRUE(redirect.exited && redirect.code == kReturned);
    EXPECT_EQ(redirect.out, "Status: 302 Found\r\nLocation: /wiki/Foo\r\n\r\n");

    auto injected = run_in_child([] { cgi_header_redirect("/wiki/A\r\nSet-Cookie: x=1"); }, false);
    EXPECT_EQ(injected.out, "Status: 302 Found\r\nLocation: /wiki/ASet-Cookie: x=1\r\n\r\n");

    /* a writer that does not flush leaves its bytes in the buffer */
    auto unflushed = run_in_child([] { cgi_header_html(); }, false);
    EXPECT_EQ(unflushed.out, "");
}

/* ---- Error responses ------------------------------------------------------------------------- */

TEST(CgiDie, CompleteResponsesAndExitStatusZero)
{
    // Each response exists in two forms, one that ends the process and one that returns, and both
    // are held to the same expected bytes.
    struct Case {
        const char *label;
        void (*die)();
        void (*answer)(); /* the returning form of the same response */
        std::string want;
    };
    // For text, the message serves as both reason phrase and body, and a null message leaves the
    // body empty without a newline. For HTML, the reason is escaped in the title but the body
    // markup is passed through as given; a null reason gives the title "Error". For JSON, the
    // reason phrase is fixed and the message is escaped as a JSON string.
    const Case cases[] = {
        {"text", [] { cgi_die_text(404, "Image not found"); },
         [] { cgi_error_text(404, "Image not found"); },
         "Status: 404 Image not found\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Image not found\n"},
        {"text null", [] { cgi_die_text(500, nullptr); }, [] { cgi_error_text(500, nullptr); },
         "Status: 500 \r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"},
        {"html", [] { cgi_die_html(403, "Forbidden", "<p>No &amp; never</p>"); },
         [] { cgi_error_html(403, "Forbidden", "<p>No &amp; never</p>"); },
         "Status: 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Forbidden</title></head>"
         "<body><p>No &amp; never</p></body></html>\n"},
        {"html nulls", [] { cgi_die_html(500, nullptr, nullptr); },
         [] { cgi_error_html(500, nullptr, nullptr); },
         "Status: 500 \r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Error</title></head>"
         "<body></body></html>\n"},
        {"html reason is text", [] { cgi_die_html(400, "Bad <Request>", "x"); },
         [] { cgi_error_html(400, "Bad <Request>", "x"); },
         "Status: 400 Bad <Request>\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bad &lt;Request&gt;</title>"
         "</head><body>x</body></html>\n"},
        {"json", [] { cgi_die_json(500, "bad \"x\"\there"); },
         [] { cgi_error_json(500, "bad \"x\"\there"); },
         "Status: 500 Error\r\nContent-Type: application/json; charset=utf-8\r\n\r\n"
         "{\"error\":\"bad \\\"x\\\"\\there\"}\n"},
        {"json 404 null", [] { cgi_die_json(404, nullptr); }, [] { cgi_error_json(404, nullptr); },
         "Status: 404 Error\r\nContent-Type: application/json; charset=utf-8\r\n\r\n"
         "{\"error\":\"\"}\n"},
    };
    for (const auto &c : cases) {
        /* no flush by the helper: the die function must flush before it exits */
        auto run = run_in_child(c.die, false);
        EXPECT_TRUE(run.exited) << c.label;
        // Status 0 also proves that the function did not return, because the helper would then
        // have ended the child with kReturned, 77.
        EXPECT_EQ(run.code, 0) << c.label;
        EXPECT_EQ(run.out, c.want) << c.label;
        /* the returning form: the same bytes, flushed, and the caller goes on */
        auto answered = run_in_child(c.answer, false);
        EXPECT_TRUE(answered.exited && answered.code == kReturned) << c.label;
        EXPECT_EQ(answered.out, c.want) << c.label;
    }
}

TEST(CgiDie, MessageInStatusLineCannotAddHeaders)
{
    auto run = run_in_child([] { cgi_die_text(404, "Not found: a\r\nX-Evil: 1"); }, false);
    EXPECT_EQ(run.code, 0);
    // The message appears twice. In the status line its line break is removed; in the body it
    // stays, because the empty line has already closed the headers.
    EXPECT_EQ(run.out, "Status: 404 Not found: aX-Evil: 1\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                       "Not found: a\r\nX-Evil: 1\n");
}

} // namespace
