/*
** fuzz_text.cpp — fuzz target: the text helpers every answer goes through. The input is cut at
** NUL bytes into a few strings, which are escaped for HTML and JSON, percent-encoded and decoded,
** parsed as a CGI query string, joined as paths, searched, and rewritten as article HTML.
**
** The checks are the promises the callers rely on: every bounded writer terminates within its
** buffer and never cuts an entity or escape, escaped text holds no raw markup or control byte and
** decodes back to its input, and the query ring never hands out more than it holds.
*/
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/zim_reader.h"
#include "fuzz/fuzz_support.h"
#include "web/wk_cgi.h"

namespace {

constexpr size_t kSmallSizes[] = {1, 2, 5, 6, 7, 8, 13, 64};
constexpr size_t kQueryValueCap = 1024;

/* Undoes html_escape; -1 when an "&" does not start one of its five entities. */
int html_unescape(const char *s, std::string *out) {
    static constexpr const char *kEntities[][2] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
    for (size_t i = 0; s[i];) {
        if (s[i] != '&') {
            out->push_back(s[i++]);
            continue;
        }
        bool known = false;
        for (const auto &e : kEntities) {
            size_t n = strlen(e[0]);
            if (strncmp(s + i, e[0], n) == 0) {
                out->append(e[1]);
                i += n;
                known = true;
                break;
            }
        }
        if (!known) return -1;
    }
    return 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Undoes json_escape as a JSON parser reads a string body; -1 when it is not a valid body. */
int json_unescape(const char *s, std::string *out) {
    for (size_t i = 0; s[i]; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"') return -1;
        if (c != '\\') {
            out->push_back(static_cast<char>(c));
            continue;
        }
        char k = s[++i];
        switch (k) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
            int v = 0;
            for (int j = 1; j <= 4; j++) {
                int h = hex_value(s[i + j]);
                if (h < 0) return -1;
                v = v * 16 + h;
            }
            if (v >= 0x80) return -1; /* the escaper only writes control bytes this way */
            out->push_back(static_cast<char>(v));
            i += 4;
            break;
        }
        default: return -1;
        }
    }
    return 0;
}

void check_html(const std::string &s) {
    char *full = html_escape_dup(s.c_str());
    FUZZ_CHECK(full != nullptr);
    if (!full) return;
    FUZZ_CHECK(strpbrk(full, "<>\"'") == nullptr);
    std::string back;
    FUZZ_CHECK(html_unescape(full, &back) == 0 && back == s);
    for (size_t size : kSmallSizes) {
        char buf[64];
        html_escape(s.c_str(), buf, size);
        FUZZ_CHECK(fz::terminated(buf, size));
        /* A cut output is a prefix of the whole one and ends between entities. */
        std::string part;
        FUZZ_CHECK(strncmp(buf, full, strlen(buf)) == 0);
        FUZZ_CHECK(html_unescape(buf, &part) == 0);
    }
    free(full);
}

void check_json(const std::string &s) {
    char *esc = json_escape_dup(s.c_str());
    FUZZ_CHECK(esc != nullptr);
    if (!esc) return;
    std::string back;
    FUZZ_CHECK(json_unescape(esc, &back) == 0 && back == s);
    free(esc);
}

bool url_safe(char c, bool keep_slash) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '%' || (keep_slash && c == '/');
}

void encode(const std::string &s, bool keep_slash, char *dst, size_t size) {
    if (keep_slash)
        url_encode_path(s.c_str(), dst, size);
    else
        url_encode(s.c_str(), dst, size);
}

void check_url(const std::string &s) {
    std::string big(s.size() * 3 + 8, '\0'); /* encoders keep a few bytes in reserve */
    for (bool keep_slash : {false, true}) {
        encode(s, keep_slash, &big[0], big.size());
        for (const char *p = big.c_str(); *p; p++) FUZZ_CHECK(url_safe(*p, keep_slash));
        std::string back(big.size(), '\0');
        url_decode(big.c_str(), &back[0], back.size());
        FUZZ_CHECK(strcmp(back.c_str(), s.c_str()) == 0);
        /* A cut output is a prefix of the whole one: no triple is ever cut. */
        for (size_t size : kSmallSizes) {
            char buf[64];
            encode(s, keep_slash, buf, size);
            FUZZ_CHECK(fz::terminated(buf, size));
            FUZZ_CHECK(strncmp(buf, big.c_str(), strlen(buf)) == 0);
            size_t len = strlen(buf);
            FUZZ_CHECK(len < 1 || buf[len - 1] != '%');
            FUZZ_CHECK(len < 2 || buf[len - 2] != '%');
        }
    }
    for (size_t size : kSmallSizes) {
        char buf[64];
        url_decode(s.c_str(), buf, size);
        FUZZ_CHECK(fz::terminated(buf, size));
    }
    std::string in_place = s;
    in_place.push_back('\0');
    url_decode(&in_place[0], &in_place[0], in_place.size());
    FUZZ_CHECK(strlen(in_place.c_str()) <= s.size());
}

/* Looks up several names in query; a value must stay intact for seven further lookups. */
void check_query(const std::string &query) {
    setenv("QUERY_STRING", query.c_str(), 1);
    const char *names[] = {"q", "format", "", "q", "x", "format", "q", "a", "q"};
    const char *first = nullptr;
    std::string kept;
    int later = 0;
    for (const char *name : names) {
        const char *v = cgi_query(name);
        if (!v) continue;
        FUZZ_CHECK(fz::terminated(v, kQueryValueCap));
        if (first) {
            if (++later <= 7) FUZZ_CHECK(kept == first);
        } else {
            first = v;
            kept = v;
        }
    }
    unsetenv("QUERY_STRING");
}

void check_strings(const std::string &a, const std::string &b) {
    char joined[32];
    wk_path_join(joined, sizeof joined, a.c_str(), b.c_str());
    FUZZ_CHECK(fz::terminated(joined, sizeof joined));
    const char *hit = wk_strcasestr(a.c_str(), b.c_str());
    FUZZ_CHECK(!hit || (hit >= a.c_str() && hit <= a.c_str() + a.size()));
    const void *m = wk_memmem(a.data(), a.size(), b.data(), b.size());
    FUZZ_CHECK(!m || memcmp(m, b.data(), b.size()) == 0);
    char small[9];
    wk_strlcpy(small, a.c_str(), sizeof small);
    FUZZ_CHECK(fz::terminated(small, sizeof small));
    std::string trimmed = a;
    wk_rtrim(&trimmed[0]);
}

void check_rewrite(const uint8_t *data, size_t size) {
    size_t out_len = 0;
    char *out = zim_rewrite_wiki_links(reinterpret_cast<const char *>(data), size, &out_len);
    if (size == 0) {
        FUZZ_CHECK(out == nullptr);
        return;
    }
    FUZZ_CHECK(out != nullptr);
    if (!out) return;
    FUZZ_CHECK(out[out_len] == '\0');
    free(out);
}

} // namespace

int fuzz_text(const uint8_t *data, size_t size) {
    fz::Splitter parts(data, size, '\0');
    std::string a = parts.next();
    std::string b = parts.next();
    check_html(a);
    check_json(a);
    check_url(a);
    check_query(a);
    check_strings(a, b);
    check_rewrite(data, size);
    return 0;
}
