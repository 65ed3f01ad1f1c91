/*
** test_request_path.cpp — the one request path as a persistent worker runs it: many requests in
** this test's own process, each with its own variables and output stream (the request value), errors answered without ending the process, the archive kept between requests, and
** nothing of one request seen by the next. Also the platform's run-and-capture used to hand
** full-text searches to wiki-fulltext from a worker.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/request.h"
#include "archive/zim_serving.h"
#include "platform/platform.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/test_support.h"

namespace {

struct Answer {
    std::string head;
    std::string body;
    bool has(const std::string &text) const { return body.find(text) != std::string::npos; }
};

class RequestPathTest : public ::testing::Test {
protected:
    wt::TempDir dir;
    wiki_kept_archive kept = {};

    void SetUp() override {
        wt::build_archive(dir.file("wiki.zim"),
                          {wt::article('A', "Home", "Home", "<p>home page</p>"),
                           wt::article('A', "Second", "Second Page", "<p>second</p>")});
    }
    void TearDown() override { wiki_kept_archive_release(&kept); }

    /* Answers one request in this process, as the FastCGI loop does (a request value of its own:
    ** the process environment and standard output are never touched), and splits the answer. */
    Answer request(const std::string &method, const std::string &path,
                   const std::string &query = "") {
        std::vector<std::string> vars = {"REQUEST_METHOD=" + method, "PATH_INFO=" + path,
                                         "QUERY_STRING=" + query,
                                         "WIKI_PATH=" + dir.file("wiki.zim")};
        std::vector<char *> envp;
        for (std::string &v : vars) envp.push_back(&v[0]);
        envp.push_back(nullptr);
        char *data = nullptr;
        size_t length = 0;
        FILE *out = open_memstream(&data, &length);
        const wiki_front worker = {&kept, WIKI_HANDOVER_PIPE};
        const cgi_request req = {envp.data(), out};
        EXPECT_EQ(WIKI_ANSWERED, wiki_answer_request(&worker, &req));
        fclose(out);
        std::string raw(data, length);
        free(data);
        Answer a;
        const size_t end = raw.find("\r\n\r\n");
        EXPECT_NE(std::string::npos, end) << raw;
        a.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
        a.body = end == std::string::npos ? "" : raw.substr(end + 4);
        return a;
    }
};

/* Answers that used to end the process come back to the caller, one after another. */
TEST_F(RequestPathTest, ErrorAnswersReturnAndTheNextRequestIsAnswered) {
    const struct {
        const char *method;
        const char *path;
        const char *query;
        const char *status; /* "" for the CGI default, 200 */
        const char *body_text;
    } cases[] = {
        {"GET", "/nowhere", "", "Status: 404 Not Found\r\n", "There is no such page."},
        {"GET", "/nowhere", "format=json", "Status: 404 Error\r\n", "{\"error\":\"Not Found\"}"},
        {"GET", "/I/", "", "Status: 404 Image not found\r\n", "Image not found\n"},
        {"GET", "/I/missing.png", "", "Status: 404 Image not specified or not found in archive\r\n",
         "Image not specified"},
        {"POST", "/", "", "Status: 405 Method Not Allowed\r\n", "Method Not Allowed\n"},
        {"GET", "/wiki/Nope", "", "Status: 404 Not Found\r\n", "Article Not Found"},
        {"GET", "/wiki/Second", "", "", "second"},
        {"HEAD", "/", "", "", "Home"},
    };
    for (const auto &c : cases) {
        Answer a = request(c.method, c.path, c.query);
        if (*c.status)
            EXPECT_EQ(0u, a.head.find(c.status)) << c.path << "\n" << a.head;
        else
            EXPECT_EQ(std::string::npos, a.head.find("Status:")) << c.path << "\n" << a.head;
        EXPECT_TRUE(a.has(c.body_text)) << c.path << "\n" << a.body;
    }
}

TEST_F(RequestPathTest, TheArchiveIsKeptAndNothingOfARequestReachesTheNext) {
    Answer first = request("GET", "/search", "q=Sec&format=json");
    EXPECT_TRUE(first.has("\"query\": \"Sec\"")) << first.body;
    EXPECT_TRUE(first.has("\"count\": 1")) << first.body;
    zim_archive *kept_archive = kept.zim;
    ASSERT_NE(nullptr, kept_archive);

    /* Without "q" and "format" now: the ring of the last request must not answer for them. */
    Answer second = request("GET", "/search", "start=0");
    EXPECT_EQ(std::string::npos, second.head.find("application/json")) << second.head;
    EXPECT_TRUE(second.has("All Articles")) << second.body;
    EXPECT_EQ(kept_archive, kept.zim) << "the same file: the same open archive";
}

/* A kept archive's failure belongs to the request that met it: the next request starts with no
** error on the archive or the thread. */
TEST_F(RequestPathTest, AnArchiveFailureIsNotTheErrorOfTheNextRequest) {
    /* Every cluster marked with an unknown codec: the page is found but cannot be read. */
    const std::string path = dir.file("wiki.zim");
    const std::string bytes = wt::read_file(path);
    const uint64_t clusters = rf::load_le(bytes, rf::k_cluster_count_at, 4);
    const uint64_t list = rf::load_le(bytes, rf::k_cluster_ptr_pos_at, 8);
    ASSERT_GT(clusters, 0u);
    for (uint64_t c = 0; c < clusters; c++)
        wt::patch_file(path, rf::load_le(bytes, list + 8 * c, 8), std::string(1, '\x03'));

    Answer failed = request("GET", "/wiki/Second");
    EXPECT_NE(std::string::npos, failed.head.find("404")) << failed.head;
    ASSERT_NE(nullptr, kept.zim);
    EXPECT_STREQ("zim_read_blob: unsupported compression type 3", zim_archive_error(kept.zim));
    zim_archive *kept_archive = kept.zim;

    request("GET", "/nowhere");
    EXPECT_EQ(kept_archive, kept.zim);
    EXPECT_STREQ("", zim_archive_error(kept.zim));
    EXPECT_STREQ("", zim_last_error());
}

/* Run-and-capture: the answer of a program that ran and exited with 0, else nothing. */
TEST(RunCaptured, GathersTheOutputOfAProgramThatSucceeds) {
    const struct {
        const char *script;
        int rc;
        const char *output;
    } cases[] = {
        {"printf 'Status: 200\\r\\n\\r\\nbody'", 0, "Status: 200\r\n\r\nbody"},
        {"read line || printf 'stdin is empty'", 0, "stdin is empty"},
        {"printf 'half an answer'; exit 3", -1, ""},
        {"exit 0", -1, ""}, /* answered nothing */
        {"kill -9 $$", -1, ""},
    };
    for (const auto &c : cases) {
        char sh[] = "/bin/sh", flag[] = "-c";
        std::string script = c.script;
        char *argv[] = {sh, flag, &script[0], nullptr};
        char *out = reinterpret_cast<char *>(1);
        size_t length = 99;
        EXPECT_EQ(c.rc, plat_run_captured("/bin/sh", argv, nullptr, &out, &length)) << c.script;
        EXPECT_EQ(std::string(c.output), out ? std::string(out, length) : "") << c.script;
        if (c.rc != 0) {
            EXPECT_EQ(nullptr, out) << c.script;
        }
        free(out);
    }
    char missing[] = "/nonexistent/program";
    char *argv[] = {missing, nullptr};
    char *out = nullptr;
    size_t length = 0;
    EXPECT_EQ(-1, plat_run_captured(missing, argv, nullptr, &out, &length));
    EXPECT_EQ(nullptr, out);
}

} // namespace
