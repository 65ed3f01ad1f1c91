/*
** fuzz_request.cpp — fuzz target: one whole wiki.cgi request, from the request path down, against a small archive or
** a small notes folder built once per process.
**
** Input: one byte choosing the content (bit 0: notes) and the method (bits 1-2), then PATH_INFO,
** a NUL byte, and QUERY_STRING. The request runs in this process, as a FastCGI worker runs it:
** no answer ends the process, so one process takes input after input, the archive kept open
** between them exactly as a worker keeps it. The environment and standard output are pointed at
** the request for the call (platform.h), and the answer is checked: a complete header block
** whose lines carry no bare CR or LF, a Location that is a plain encoded path, a JSON body that
** parses, and no markup from the request (the marker "<fz", or "fz=" right after a quote) in an
** HTML body.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/request.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "tools/zim_writer.h"

namespace {

constexpr const char *kMethods[] = {"GET", "HEAD", "POST", "PUT"};
constexpr const char *kHostileTitle = "<b onmouseover=\"x\">Bold</b>";

struct RequestFixture {
    std::string dir;     /* the children's working directory (no config.json) */
    std::string archive;
    std::string notes;
    RequestFixture() {
        dir = fz::make_scratch_dir("fuzz-request");
        archive = dir + "/site.zim";
        notes = dir + "/notes";
        build_archive();
        build_notes();
        mkdir((dir + "/cwd").c_str(), 0755);
    }
    void build_archive() {
        std::vector<zw::Item> items;
        auto add = [&](char ns, const char *url, const char *title, const char *mime, const std::string &body) {
            zw::Item it;
            it.ns = ns, it.url = url, it.title = title, it.mime = mime, it.content = body;
            items.push_back(it);
        };
        add('A', "Main_Page", "Main Page", "text/html",
            "<p>Main <a href=\"../A/Other\">other</a> <img src=\"../I/dot.png\"></p>");
        add('A', "Other", "Other Article", "text/html", "<p>Other</p>");
        add('A', "Hostile", kHostileTitle, "text/html", "<p>hostile title</p>");
        add('A', "Quote\"d", "It's \"quoted\"", "text/html", "<p>quotes</p>");
        add('I', "dot.png", "", "image/png", zw::solid_png(2, 2, 1, 2, 3));
        add('-', "style.css", "", "text/css", "body{}");
        zw::Item r;
        r.ns = 'A', r.url = "Alias", r.title = "Alias", r.redirect = true, r.target_ns = 'A', r.target_url = "Other";
        items.push_back(r);
        zw::Options options;
        options.main_ns = 'A';
        options.main_url = "Main_Page";
        std::string error;
        if (!zw::write_archive(archive, items, options, &error)) {
            fprintf(stderr, "fuzz_request: %s\n", error.c_str());
            abort();
        }
    }
    void build_notes() {
        mkdir(notes.c_str(), 0755);
        fz::write_bytes(notes + "/Start.md", "# Start\n\n**Bold** and [link](/wiki/Other)\n");
        fz::write_bytes(notes + "/" + std::string(kHostileTitle).substr(0, 20) + ".md", "x\n");
        fz::write_bytes(notes + "/line\r\nLocation: http:evil.md", "header injection by name\n");
        fz::write_bytes(notes + "/pic.png", "\x89PNG\r\n");
        fz::write_bytes(dir + "/secret.md", "FUZZ-SECRET\n");
        if (symlink("../secret.md", (notes + "/outside.md").c_str()) != 0) abort();
    }
};

const RequestFixture &fixture() {
    static RequestFixture f;
    return f;
}

/* ---- What is checked of an answer ---------------------------------------------------------- */

/* Thrown past the rest of the checks once one has failed (caught in fuzz_request). */
struct answer_rejected {};

/* Reports the answer and fails the input: a libFuzzer run stops at fuzz_fail; the reliability
** tests record the failure, and the checks of this answer stop here. */
[[noreturn]] void bad_answer(const char *why, const std::string &answer) {
    fprintf(stderr, "fuzz_request: %s\n--- answer (first 600 bytes) ---\n%.600s\n---\n", why, answer.c_str());
    fuzz_fail(__FILE__, __LINE__, why);
    throw answer_rejected{};
}

bool header_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

/* Whether body holds "fz= with a double quote that the request wrote: one that does not open an
** attribute value (value="fz=... is the search box showing a query that begins with fz=). */
bool request_quote_in(const std::string &body) {
    for (size_t at = body.find("\"fz="); at != std::string::npos; at = body.find("\"fz=", at + 1))
        if (at == 0 || body[at - 1] != '=') return true;
    return false;
}

/* Minimal JSON validator: one value and nothing after it. */
struct Json {
    const char *p;
    const char *end;
    int depth = 0;
    void ws() { while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p; }
    bool lit(const char *s) {
        size_t n = strlen(s);
        if (static_cast<size_t>(end - p) < n || memcmp(p, s, n) != 0) return false;
        p += n;
        return true;
    }
    bool string() {
        if (p >= end || *p != '"') return false;
        for (++p; p < end; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') { ++p; return true; }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++p >= end) return false;
                if (*p == 'u') {
                    for (int i = 0; i < 4; i++)
                        if (++p >= end || !strchr("0123456789abcdefABCDEF", *p)) return false;
                } else if (!strchr("\"\\/bfnrt", *p)) {
                    return false;
                }
            }
        }
        return false;
    }
    bool number() {
        const char *s = p;
        if (p < end && *p == '-') ++p;
        while (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-')) ++p;
        return p > s;
    }
    bool value() {
        if (++depth > 64) return false;
        ws();
        bool ok;
        if (p >= end) ok = false;
        else if (*p == '{') ok = members('}', true);
        else if (*p == '[') ok = members(']', false);
        else if (*p == '"') ok = string();
        else if (*p == 't') ok = lit("true");
        else if (*p == 'f') ok = lit("false");
        else if (*p == 'n') ok = lit("null");
        else ok = number();
        --depth;
        ws();
        return ok;
    }
    bool members(char close, bool keyed) {
        ++p;
        ws();
        if (p < end && *p == close) { ++p; return true; }
        for (;;) {
            ws();
            if (keyed) {
                if (!string()) return false;
                ws();
                if (p >= end || *p++ != ':') return false;
            }
            if (!value()) return false;
            if (p < end && *p == ',') { ++p; continue; }
            if (p < end && *p == close) { ++p; return true; }
            return false;
        }
    }
};

void check_location(const std::string &value, const std::string &answer) {
    if (value.empty() || value[0] != '/') bad_answer("Location is not a local path", answer);
    for (unsigned char c : value)
        if (c <= 0x20 || c >= 0x7f) bad_answer("Location holds a raw control, space or 8-bit byte", answer);
}

void check_answer(const std::string &answer, bool head) {
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) bad_answer("no complete header block", answer);
    std::string content_type;
    for (size_t pos = 0; pos < end + 2;) {
        size_t eol = answer.find("\r\n", pos);
        std::string line = answer.substr(pos, eol - pos);
        pos = eol + 2;
        if (line.find_first_of("\r\n") != std::string::npos) bad_answer("bare CR or LF in a header line", answer);
        size_t colon = line.find(": ");
        if (colon == 0 || colon == std::string::npos) bad_answer("header line without a name", answer);
        for (size_t i = 0; i < colon; i++)
            if (!header_name_char(line[i])) bad_answer("bad header name", answer);
        std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        if (name == "Content-Type") content_type = value;
        if (name == "Location") check_location(value, answer);
    }
    std::string body = answer.substr(end + 4);
    (void)head; /* the program writes the body for HEAD too; the server drops it */
    if (content_type.rfind("application/json", 0) == 0) {
        Json j{body.data(), body.data() + body.size()};
        if (!j.value() || j.p != j.end) bad_answer("JSON body does not parse", answer);
    }
    if (content_type.rfind("text/html", 0) == 0) {
        /* Every attribute the pages write is double-quoted, so a single quote in text (as in
        ** "Search for '...'") is harmless; a tag or a double quote from the request is not. */
        if (body.find("<fz") != std::string::npos || request_quote_in(body))
            bad_answer("request markup reached the HTML body unescaped", answer);
    }
}

/* The archive a worker keeps between requests: kept here between inputs, as in a worker. */
wiki_kept_archive s_kept = {};

/* Runs one request in this process and returns its answer. */
std::string answer_request(const std::string &method, const std::string &path, const std::string &query,
                           bool notes) {
    const RequestFixture &f = fixture();
    std::vector<std::string> vars = {"REQUEST_METHOD=" + method, "PATH_INFO=" + path,
                                     "QUERY_STRING=" + query,
                                     "WIKI_PATH=" + (notes ? f.notes : f.archive)};
    std::vector<char *> envp;
    for (std::string &v : vars) envp.push_back(&v[0]);
    envp.push_back(nullptr);

    FILE *out = tmpfile();
    if (!out) abort();
    const int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cwd < 0 || chdir((f.dir + "/cwd").c_str()) != 0) abort();
    const wiki_front worker = {&s_kept, WIKI_HANDOVER_PIPE};
    const cgi_request req = {envp.data(), out};
    wiki_answer_request(&worker, &req);
    fflush(out);
    if (fchdir(cwd) != 0) abort();
    close(cwd);

    std::string answer;
    rewind(out);
    char buf[65536];
    for (size_t got; (got = fread(buf, 1, sizeof buf, out)) > 0;) answer.append(buf, got);
    fclose(out);
    return answer;
}

} // namespace

int fuzz_request(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fz::Splitter parts(data + 1, size - 1, '\0');
    std::string path = parts.next();
    std::string query = parts.next();
    const bool notes = data[0] & 1;
    const std::string method = kMethods[(data[0] >> 1) & 3];
    try {
        check_answer(answer_request(method, path, query, notes), method == "HEAD");
    } catch (const answer_rejected &) {
    }
    return 0;
}
