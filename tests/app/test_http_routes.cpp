/*
** test_http_routes.cpp — validators, 304 and byte ranges through wiki.cgi: the 304 is decided
** before any cluster is read (shown with archives whose clusters are damaged after the ETag was
** taken), ETags change with the archive and the note file, and raw answers honour ranges in both
** modes.
*/
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/app/cgi_run.h"
#include "tests/support/test_support.h"

namespace {

using appt::Request;
using appt::Response;

// Runs wiki.cgi once over the archive or note folder in content. WIKI_PATH is set after the
// headers are copied in, so an entry in headers can't replace it. The exit status is checked on
// each call, so a 304, 404 or 416 must also come from a run that ended normally.
Response get(const std::string &content, const std::string &path,
             const std::map<std::string, std::string> &headers = {}, const std::string &query = "",
             const std::string &method = "GET") {
    Request req;
    req.path_info = path;
    req.query = query;
    req.method = method;
    req.env = headers;
    req.env["WIKI_PATH"] = content;
    Response r = appt::run_cgi(req);
    EXPECT_EQ(0, r.exit_status) << path;
    return r;
}

// Reads eight bytes as a little-endian number: 01 02 followed by six zeros gives 0x0201. The cast
// to unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher bits.
// There is no bounds check, so at + 7 must lie inside bytes.
uint64_t le_at(const std::string &bytes, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

/* Marks every cluster of the archive at path with an unknown compression code (3), so that any
** read of content fails while the directory stays sound. */
void damage_every_cluster(const std::string &path) {
    const std::string bytes = wt::read_file(path);
    // The cluster count in a ZIM header is a 32-bit field at offset 28. le_at reads eight bytes,
    // so the mask drops the upper four, which belong to the next field.
    const uint32_t clusters = static_cast<uint32_t>(le_at(bytes, 28) & 0xFFFFFFFFu);
    const uint64_t list = le_at(bytes, 48);
    // The list at offset 48 of the header holds one 8-byte file offset per cluster, hence the step
    // of 8. Each leads to the cluster's first byte, whose low bits name the compression.
    for (uint32_t c = 0; c < clusters; ++c) wt::patch_file(path, le_at(bytes, list + 8 * c), "\x03");
}

// The order matters: one test edits entry 0 as the page. The picture's ten bytes are digits equal
// to their own offsets, so a range answer shows directly which bytes were sent.
std::vector<zw::Item> items() {
    return {wt::article('A', "Page", "Page", "<p>page body</p>"),
            wt::redirect('A', "Alias", "Alias", 'A', "Page"),
            wt::article('I', "pic.png", "", "0123456789", "image/png")};
}

TEST(HttpRoutes, NotModifiedIsAnsweredWithoutReadingAnyCluster) {
    wt::TempDir dir;
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "zstd" : "stored");
        zw::Options options;
        options.compress = compress;
        const std::string zim = dir.file(compress ? "z.zim" : "s.zim");
        wt::build_archive(zim, items(), options);
        const struct {
            const char *path, *query;
        } cases[] = {{"/wiki/Page", ""}, {"/wiki/Alias", ""}, {"/wiki/Page", "format=json"},
                     {"/I/pic.png", ""}};
        std::vector<std::string> etags;
        // Taken while the archive is still sound, and kept by index so that etags[i] belongs to
        // cases[i] after the damage.
        for (const auto &c : cases) etags.push_back(get(zim, c.path, {}, c.query).header("ETag"));
        EXPECT_EQ(etags[0], etags[1]) << "a redirect answers with its target's validator";

        damage_every_cluster(zim);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].path) + "?" + cases[i].query);
            ASSERT_FALSE(etags[i].empty());
            // The control for the 304 below: without a validator the same request has to read
            // content and fails. If this still gave 200, the 304 would prove nothing about
            // clusters being left alone.
            EXPECT_EQ(404, get(zim, cases[i].path, {}, cases[i].query).status) << "clusters unreadable";
            const Response r = get(zim, cases[i].path, {{"HTTP_IF_NONE_MATCH", etags[i]}}, cases[i].query);
            EXPECT_EQ(304, r.status);
            EXPECT_EQ(etags[i], r.header("ETag"));
            EXPECT_EQ("no-cache", r.header("Cache-Control"));
            EXPECT_EQ("", r.body);
        }
    }
}

TEST(HttpRoutes, ValidatorsChangeWithTheArchiveAndTheNoteFile) {
    wt::TempDir dir;
    const std::string zim = dir.file("a.zim");
    wt::build_archive(zim, items());
    const std::string page = get(zim, "/wiki/Page").header("ETag");
    const std::string image = get(zim, "/I/pic.png").header("ETag");
    EXPECT_NE(page, image);
    std::vector<zw::Item> changed = items();
    // Only the page's text changes. The picture keeps its bytes, yet its ETag must change too,
    // because the validator follows the archive and not the single entry.
    changed[0].content = "<p>page body, edited</p>";
    wt::build_archive(zim, changed);
    EXPECT_NE(page, get(zim, "/wiki/Page").header("ETag"));
    EXPECT_NE(image, get(zim, "/I/pic.png").header("ETag")) << "another archive, another UUID";
    // The validator of the earlier build must not match the rebuilt archive, otherwise a browser
    // would keep showing the old page.
    EXPECT_EQ(200, get(zim, "/wiki/Page", {{"HTTP_IF_NONE_MATCH", page}}).status);

    const std::string notes = dir.file("notes");
    plat_mkdir(notes.c_str());
    wt::write_file(notes + "/Note.md", "one\n");
    wt::write_file(notes + "/pic.png", "PNG");
    const std::string note = get(notes, "/wiki/Note").header("ETag");
    const std::string note_json = get(notes, "/wiki/Note", {}, "format=json").header("ETag");
    const std::string pic = get(notes, "/I/pic.png").header("ETag");
    ASSERT_FALSE(note.empty());
    // The HTML and JSON forms of one note need separate validators, or a cache could take one form
    // for the other.
    EXPECT_NE(note, note_json);
    EXPECT_EQ(304, get(notes, "/wiki/Note", {{"HTTP_IF_NONE_MATCH", note}}).status);
    EXPECT_EQ(304, get(notes, "/I/pic.png", {{"HTTP_IF_NONE_MATCH", pic}}).status);
    // The new text has another length, 12 bytes instead of 4, so the file differs in size even if
    // both writes get the same modification time.
    wt::write_file(notes + "/Note.md", "one, longer\n");
    const Response edited = get(notes, "/wiki/Note", {{"HTTP_IF_NONE_MATCH", note}});
    EXPECT_EQ(200, edited.status);
    EXPECT_NE(note, edited.header("ETag"));

    /* Answers that change per request carry none. */
    for (const std::string &content : {zim, notes}) {
        EXPECT_EQ("", get(content, "/").header("ETag"));
        EXPECT_EQ("", get(content, "/search", {}, "q=P").header("ETag"));
        EXPECT_EQ("", get(content, "/random").header("ETag"));
        EXPECT_EQ("", get(content, "/wiki/Missing").header("ETag"));
    }
}

TEST(HttpRoutes, RawAnswersHonourRangesInBothModes) {
    wt::TempDir dir;
    zw::Options stored;
    stored.compress = false;
    const std::string zim = dir.file("a.zim");
    const std::string zstd = dir.file("z.zim");
    wt::build_archive(zim, items(), stored);
    wt::build_archive(zstd, items());
    const std::string notes = dir.file("notes");
    plat_mkdir(notes.c_str());
    wt::write_file(notes + "/pic.png", "0123456789");
    // The three contents hold the same ten bytes at the same address, so one set of expectations
    // serves both archives and the folder.
    for (const std::string &content : {zim, zstd, notes}) {
        SCOPED_TRACE(content);
        // Both ends of a byte range are inclusive: 2-4 is three bytes, "234", and the 10 after the
        // slash is the full size.
        Response r = get(content, "/I/pic.png", {{"HTTP_RANGE", "bytes=2-4"}});
        EXPECT_EQ(206, r.status);
        EXPECT_EQ("bytes 2-4/10", r.header("Content-Range"));
        EXPECT_EQ("3", r.header("Content-Length"));
        EXPECT_EQ("234", r.body);
        // The last valid offset is 9, so a range starting at 10 can't be satisfied. The 416 answer
        // still tells the full size.
        r = get(content, "/I/pic.png", {{"HTTP_RANGE", "bytes=10-"}});
        EXPECT_EQ(416, r.status);
        EXPECT_EQ("bytes */10", r.header("Content-Range"));
        // HEAD announces the length a GET would have, 10, while sending no body.
        r = get(content, "/I/pic.png", {}, "", "HEAD");
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("10", r.header("Content-Length"));
        EXPECT_EQ("bytes", r.header("Accept-Ranges"));
        EXPECT_EQ("", r.body);
    }
}

} // namespace
