/*
** test_vault_source.cpp — a vault's pages as the requests ask them (app/vault_source.h), one
** request after another: a note edited in place, added, renamed or removed shows on the next
** request's page, backlinks included, and within one request the index is checked once.
*/
#include "app/vault_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Vault : wt::AgedVaultCopy {
    Vault() : AgedVaultCopy(std::string(WIKI_SOURCE_DIR) + "/tests/data/vault") {}
    /* One request for a page: its body. */
    std::string page(const char *path) const {
        std::string title, html;
        bool found = vault_source_page(root.c_str(), path, vault_routes{}, &title, &html);
        vault_source_request_done();
        return found ? html : "(no page)";
    }
};

std::string backlinks_of(const std::string &html) {
    size_t at = html.find("<div class=\"backlinks\">");
    return at == std::string::npos ? "(none)" : html.substr(at);
}

TEST(VaultSource, EachRequestSeesTheVaultAsItIsNow) {
    Vault v;
    struct Step {
        const char *what;
        std::function<void()> change;
        const char *page;
        const char *linked; /* shown in the page's backlinks, or nullptr when absent */
        const char *unlinked;
    } steps[] = {
        {"nothing changed", [] {}, "Archive/Self", nullptr, "/wiki/Broken\""},
        {"a note edited in place elsewhere", [&] { v.write("Broken.md", "Now links to [[Self]].\n"); }, "Archive/Self",
         "<a href=\"/wiki/Broken\">", nullptr},
        {"a note added", [&] { v.write("Projects/New.md", "Also [[Self]].\n"); }, "Archive/Self",
         "<a href=\"/wiki/Projects/New\">", nullptr},
        {"a note renamed", [&] { fs::rename(v.root + "/Projects/New.md", v.root + "/Projects/Renamed.md"); },
         "Archive/Self", "<a href=\"/wiki/Projects/Renamed\">", "/wiki/Projects/New\""},
        {"a note removed", [&] { fs::remove(v.root + "/Projects/Renamed.md"); }, "Archive/Self", nullptr,
         "/wiki/Projects/Renamed\""},
        {"the note itself edited", [&] { v.write("Archive/Self.md", "# Changed\n\n[[Home]]\n"); }, "Archive/Self",
         "Changed", nullptr},
    };
    for (const Step &s : steps) {
        s.change();
        std::string html = v.page(s.page);
        if (s.linked) {
            EXPECT_NE(html.find(s.linked), std::string::npos) << s.what << "\n" << backlinks_of(html);
        }
        if (s.unlinked) {
            EXPECT_EQ(backlinks_of(html).find(s.unlinked), std::string::npos) << s.what;
        }
    }
}

/* A vault of under 1,000 files has every file checked for any page: a page asked by an alias
** that a note edited in place now carries is found at the next request, though no folder's time
** changed; and an alias dropped so is no longer found. */
TEST(VaultSource, ASmallVaultFindsAPageByWhatAnyNoteSaysNow) {
    Vault v;
    auto resolves = [&](const char *path) {
        std::string title, canonical;
        int found = vault_source_resolve(v.root.c_str(), path, &title, &canonical);
        vault_source_request_done();
        return found;
    };
    ASSERT_EQ(resolves("Mended"), 0) << "no such alias yet";
    v.write("Broken.md", "---\naliases: [Mended]\n---\nNow whole.\n");
    EXPECT_EQ(resolves("Mended"), 1) << "the alias an edit in place added";
    EXPECT_NE(v.page("Mended").find("Now whole."), std::string::npos);
    v.write("Broken.md", "No alias any more.\n");
    EXPECT_EQ(resolves("Mended"), 0) << "the alias an edit in place removed";
}

/* With the search server named, a vault whose pages check every file anyway, with fewer folders
** and files than a question costs stats, is looked at and the server never asked; a larger one
** asks. The "server" here only listens: a question asked waits in its queue. */
TEST(VaultSource, ASmallVaultIsLookedAtRatherThanAskedAbout) {
    for (int attachments : {0, 1000}) {
        Vault v;
        fs::create_directories(v.root + "/assets/many");
        for (int i = 0; i < attachments; ++i) wt::write_file(v.root + "/assets/many/" + std::to_string(i) + ".png", "png");
        v.age();
        ASSERT_NE(v.page("Home"), "(no page)"); /* the index file written, every time settled */
        const std::string socket_path = v.tmp.file("s.sock");
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        snprintf(at.sun_path, sizeof at.sun_path, "%s", socket_path.c_str());
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at));
        ASSERT_EQ(0, listen(listener, 8));
        {
            wt::ScopedEnv named("WIKI_SEARCH_SOCKET", socket_path.c_str());
            EXPECT_NE(v.page("Home").find("<div class=\"backlinks\">"), std::string::npos) << attachments;
        }
        const int question = accept(listener, nullptr, nullptr);
        EXPECT_EQ(question >= 0, attachments > 0) << attachments << " attachments: asked (1) or looked (0)";
        if (question >= 0) close(question);
        close(listener);
    }
}

} // namespace
