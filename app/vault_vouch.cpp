/*
** vault_vouch.cpp — the search server's word on a vault's freshness (see vault_vouch.h).
*/
#include "app/vault_vouch.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "notes/vault_watch.h"

namespace {

constexpr std::string_view kVouchVariable = "WIKI_VAULT_VOUCH=";
constexpr size_t kFingerprintDigits = 16;
constexpr std::string_view kFresh = "vault fresh ";
constexpr std::string_view kChanged = "vault changed ";
constexpr std::string_view kUnknown = "vault unknown\n";
/* The server answers from memory in a tenth of a millisecond; a server whose every answerer is
** busy (each looks at the vault again after a change, some 50 ms for 10,000 notes) is not waited
** for: the request then looks at the folders itself, in about a millisecond. */
constexpr int kVouchTimeoutMs = 20;

std::string digits_of(uint64_t fingerprint) {
    char text[kFingerprintDigits + 1];
    snprintf(text, sizeof text, "%016" PRIx64, fingerprint);
    return text;
}

/* The fingerprint written as digits_of writes it; false for anything else. */
bool parse_digits(std::string_view text, uint64_t *out) {
    if (text.size() != kFingerprintDigits) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
}

} // namespace

vault_word vault_vouch_ask(const char *socket_path, const std::string &full_root, uint64_t fingerprint) {
    if (!socket_path || !*socket_path || full_root.empty()) return vault_word::none;
    const std::string digits = digits_of(fingerprint);
    std::string variable = std::string(kVouchVariable) + digits;
    char *question[] = {&variable[0], nullptr};
    char *answer = nullptr;
    size_t length = 0;
    if (wk_local_ask(socket_path, full_root.c_str(), question, kVouchTimeoutMs, &answer, &length) != 0)
        return vault_word::none;
    const std::string_view said(answer, length);
    const vault_word word = said == std::string(kFresh) + digits + "\n"     ? vault_word::fresh
                            : said == std::string(kChanged) + digits + "\n" ? vault_word::changed
                                                                            : vault_word::none;
    free(answer);
    return word;
}

vault_voucher vault_vouch_asking(const char *socket_path) {
    if (!socket_path || !*socket_path) return nullptr;
    std::string socket(socket_path);
    return [socket](const std::string &full_root, uint64_t fingerprint, const vault_index &) {
        return vault_vouch_ask(socket.c_str(), full_root, fingerprint);
    };
}

bool vault_vouch_answer(wk_local_session *session) {
    if (wk_local_chosen(session)) return false; /* a library's question */
    size_t length = 0;
    const char *bytes = wk_local_question(session, &length);
    std::string_view rest(bytes, length);
    const size_t root_end = rest.find('\0');
    if (root_end == std::string_view::npos || root_end == 0) return false;
    const std::string root(rest.substr(0, root_end));
    rest.remove_prefix(root_end + 1);
    /* Exactly one variable, the question's own: a page's question carries many. */
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos || rest.find_first_not_of('\0', end) != std::string_view::npos) return false;
    const std::string_view variable = rest.substr(0, end);
    uint64_t fingerprint = 0;
    if (variable.substr(0, kVouchVariable.size()) != kVouchVariable ||
        !parse_digits(variable.substr(kVouchVariable.size()), &fingerprint))
        return false;
    const vault_word word = vault_watch_vouch(root.c_str(), fingerprint);
    const std::string_view said = word == vault_word::fresh ? kFresh : word == vault_word::changed ? kChanged : kUnknown;
    fwrite(said.data(), 1, said.size(), stdout);
    if (word != vault_word::none) printf("%s\n", digits_of(fingerprint).c_str());
    return true;
}
