/*
** test_site.cpp — the archive as a web site sees it: which entries are HTML and which are pages
** offered to readers, which archives keep the modern layout, exact path lookups, and reading an
** entry's content.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/zim_reader.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// One archive holds every row of the table, so the lookups and verdicts run on a directory with
// mixed namespaces. The two verdicts part only for the "_assets_/" path and the '-' namespace:
// HTML there, but not a page.
TEST(ZimSite, HtmlAndPagesAreToldByTypeNamespaceAndPlace) {
    wt::TempDir dir;
    const struct {
        char ns;
        const char *url, *mime;
        // Compared with EXPECT_EQ, so the functions must return exactly 1 or 0, not just some
        // nonzero value.
        int html, page;
    } cases[] = {
        {'C', "a.html", "text/html", 1, 1},
        {'C', "b.html", "text/html; charset=utf-8", 1, 1},
        {'C', "c.html", "TEXT/HTML", 1, 1},
        {'C', "d.xhtml", "application/xhtml+xml", 1, 1},
        {'A', "Article", "text/html", 1, 1},
        {'C', "e.css", "text/css", 0, 0},
        {'C', "f.txt", "text/htmlx", 0, 0},
        {'C', "g.png", "image/png", 0, 0},
        {'C', "_assets_/h.html", "text/html", 1, 0},
        {'-', "i.html", "text/html", 1, 0},
        {'M', "Title", "text/plain", 0, 0},
    };
    std::vector<zw::Item> items;
    for (const auto &c : cases) items.push_back(wt::article(c.ns, c.url, "", "x", c.mime));
    // Kept out of the table because a lookup by path would follow it and return a.html; only
    // reading by index shows the redirect itself.
    items.push_back(wt::redirect('C', "redirect.html", "", 'C', "a.html"));
    rf::Archive a = rf::open(wt::build_archive(dir.file("t.zim"), items));
    ASSERT_TRUE(a);

    zim_entry entry;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // ASSERT, because after a failed lookup the checks below would judge an entry that this
        // row did not fill.
        ASSERT_EQ(0, zim_find_exact_url(a.get(), c.ns, c.url, &entry));
        EXPECT_EQ(c.html, zim_entry_is_html(a.get(), &entry));
        EXPECT_EQ(c.page, zim_entry_is_page(a.get(), &entry));
    }
    /* A redirect is never a page itself, though its target is. */
    const uint32_t total = zim_article_count(a.get());
    int redirects_seen = 0;
    for (uint32_t i = 0; i < total; ++i) {
        ASSERT_EQ(0, zim_read_entry_by_index(a.get(), i, &entry));
        if (entry.mimetype != ZIM_REDIRECT_MIME) continue;
        ++redirects_seen;
        EXPECT_EQ(0, zim_entry_is_html(a.get(), &entry));
        EXPECT_EQ(0, zim_entry_is_page(a.get(), &entry));
    }
    // Without this count the loop would also pass if it had met no redirect at all.
    EXPECT_EQ(1, redirects_seen);
    EXPECT_EQ(0, zim_entry_is_page(nullptr, &entry));
    EXPECT_EQ(0, zim_entry_is_html(a.get(), nullptr));
}

// Starting from the "site" row, "no metadata" drops the M entry and "articles beside" adds an A
// entry; either change alone turns the answer to 0.
TEST(ZimSite, ModernLayoutNeedsMetadataNoArticlesAndTheNewerHeader) {
    wt::TempDir dir;
    const zw::Item page = wt::article('C', "index.html", "Home", "<html></html>");
    const zw::Item title = wt::article('M', "Title", "", "Site", "text/plain");
    const zw::Item article = wt::article('A', "Page", "Page", "<p>x</p>");
    const struct {
        const char *name;
        std::vector<zw::Item> items;
        int site;
    } cases[] = {
        {"site", {page, title}, 1},
        {"no metadata", {page}, 0},
        {"articles beside", {page, title, article}, 0},
        {"older layout", {article, wt::article('I', "p.png", "", "png", "image/png")}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = wt::build_archive(dir.file(std::string(c.name) + ".zim"), c.items);
        {
            // The inner scope ends this handle before the file is patched in place, so the second
            // open reads the changed header afresh.
            rf::Archive a = rf::open(path);
            ASSERT_TRUE(a);
            EXPECT_EQ(c.site, zim_is_site_layout(a.get()));
        }
        /* The same archive declared in the older header version is never the modern layout. */
        wt::patch_file(path, 6, std::string("\0\0", 2));
        // Bytes 6 and 7 of a ZIM header are the minor version. The explicit length 2 in the patch
        // keeps both zero bytes, which a plain C string would lose. Even the "site" row, 1 above,
        // must now give 0.
        rf::Archive old = rf::open(path);
        ASSERT_TRUE(old);
        EXPECT_EQ(0, zim_is_site_layout(old.get()));
    }
    EXPECT_EQ(0, zim_is_site_layout(nullptr));
}

TEST(ZimSite, ExactLookupIgnoresTitlesAndCaseButFollowsRedirects) {
    wt::TempDir dir;
    rf::Archive a = rf::open(wt::build_archive(
        dir.file("t.zim"), {wt::article('C', "guide/index.html", "guide", "<html>g</html>"),
                            wt::redirect('C', "latest", "", 'C', "guide/index.html")}));
    ASSERT_TRUE(a);
    zim_entry entry;
    // The key may repeat the namespace as a "/C/" prefix; the entry's own url comes back without
    // it.
    EXPECT_EQ(0, zim_find_exact_url(a.get(), 'C', "/C/guide/index.html", &entry));
    EXPECT_STREQ("guide/index.html", entry.url);
    // The caller gets the target entry, so its url differs from the key asked for.
    EXPECT_EQ(0, zim_find_exact_url(a.get(), 'C', "latest", &entry));
    EXPECT_STREQ("guide/index.html", entry.url);
    /* The full lookup finds these by title or case; the exact one does not. */
    for (const char *key : {"guide", "GUIDE/index.html"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(0, zim_find_by_url(a.get(), 'C', key, &entry));
        EXPECT_EQ(-1, zim_find_exact_url(a.get(), 'C', key, &entry));
    }
    // The path exists only in C, and the exact lookup does not try other namespaces.
    EXPECT_EQ(-1, zim_find_exact_url(a.get(), 'A', "guide/index.html", &entry));
    EXPECT_EQ(-1, zim_find_exact_url(nullptr, 'C', "latest", &entry));
}

TEST(ZimSite, EntryContentIsTheStoredBytes) {
    wt::TempDir dir;
    // The length 6 is needed: built from the bare literal, the string would end at the NUL after
    // four bytes.
    const std::string bytes("\x89PNG\0\x01", 6);
    rf::Archive a = rf::open(wt::build_archive(
        dir.file("t.zim"), {wt::article('C', "p.png", "", bytes, "image/png"),
                            wt::redirect('C', "alias.png", "", 'C', "p.png")}));
    ASSERT_TRUE(a);
    zim_entry entry;
    // Looked up through the alias, so the entry is already the target and has content, unlike the
    // redirect read by index below.
    ASSERT_EQ(0, zim_find_article_entry(a.get(), "alias.png", &entry));
    unsigned char *data = nullptr;
    size_t length = 0;
    ASSERT_EQ(0, zim_read_entry_content(a.get(), &entry, &data, &length));
    EXPECT_EQ(bytes, std::string(reinterpret_cast<char *>(data), length));
    // The buffer has one zero byte after the content, which length does not count.
    EXPECT_EQ(0, data[length]);
    free(data);

    /* A redirect as read by index has no content of its own; the outputs stay untouched. */
    for (uint32_t i = 0; i < zim_article_count(a.get()); ++i) {
        ASSERT_EQ(0, zim_read_entry_by_index(a.get(), i, &entry));
        if (entry.mimetype != ZIM_REDIRECT_MIME) continue;
        // Both outputs get known values before the call: null, and 7, which is neither 0 nor the
        // content's 6, so a write on failure would show.
        data = nullptr;
        length = 7;
        EXPECT_EQ(-1, zim_read_entry_content(a.get(), &entry, &data, &length));
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(7u, length);
    }
}

} // namespace
