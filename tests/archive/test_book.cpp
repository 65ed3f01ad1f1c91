/*
** test_book.cpp — an archive's catalogue card: each metadata field kept when it has its form and
** left empty when it is missing or malformed (bad UTF-8, control characters, a wrong form), the
** page count from "Counter", the header's identity and size, and the 48x48 illustration.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/zim_book.h"
#include "tests/archive/reader_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// Builds an entry in the 'M' namespace with an empty title. The MIME type defaults to plain text,
// so the illustrations have to pass image/png themselves.
zw::Item meta(const std::string &name, const std::string &value,
              const std::string &mime = "text/plain") {
    return wt::article('M', name, "", value, mime);
}

// The values expected from one archive; an empty string means the field was missing or refused.
struct Card {
    std::string name, title, description, language, creator, date;
    long long pages; /* -1: the header's entry count */
    bool illustration;
};

// In the complete case the page count is 12 + 2 = 14, because the three PNG files are not pages.
// The newline and the tab in the description each become a space, and "EN,fra" is lowered to
// "en,fra". A counter that cannot be parsed ("garbage") falls back to the header's entry count,
// while a well-formed one without HTML types ("image/png=7") gives 0.
TEST(BookInfo, FieldsAreKeptOnlyInTheirForm) {
    // The same bytes are stored in the complete case and later compared with what is read back, so
    // the picture must come through unchanged.
    const std::string icon = zw::solid_png(48, 48, 10, 120, 200);
    const struct {
        const char *label;
        std::vector<zw::Item> metadata;
        Card expected;
    } cases[] = {
        {"complete",
         {meta("Name", "devdocs_en_cpp"), meta("Title", "C++ reference"),
          meta("Description", "Every page\nof the\treference"), meta("Language", "EN,fra"),
          meta("Creator", "Jürgen Ö."), meta("Date", "2024-02-29"),
          meta("Counter", "text/html=12;image/png=3;application/xhtml+xml=2"),
          meta("Illustration_48x48@1", icon, "image/png")},
         {"devdocs_en_cpp", "C++ reference", "Every page of the reference", "en,fra",
          "Jürgen Ö.", "2024-02-29", 14, true}},
        {"none", {}, {"", "", "", "", "", "", -1, false}},
        {"malformed",
         {meta("Name", "my books/../x"), meta("Title", "Bad \xFF\xFE bytes"),
          meta("Description", "bell \x07 here"), meta("Language", "english"),
          meta("Creator", "over\xE2\x82"), meta("Date", "2024-13-01"),
          meta("Counter", "garbage"),
          meta("Illustration_48x48@1", zw::solid_png(32, 32, 1, 2, 3), "image/png")},
         {"", "", "", "", "", "", -1, false}},
        {"edge forms",
         {meta("Name", ".hidden"), meta("Title", "\xED\xA0\x80 surrogate"),
          meta("Language", "e"), meta("Date", "2024-1-01"), meta("Counter", "image/png=7"),
          meta("Illustration_48x48@1", "not a png at all, but long enough to look", "image/png")},
         {"", "", "", "", "", "", 0, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        wt::TempDir dir;
        // The table is const, so the metadata is copied before two pages are added. They give even
        // the case without metadata some entries to count.
        std::vector<zw::Item> items = c.metadata;
        items.push_back(wt::article('C', "index.html", "Home", "<p>home</p>"));
        items.push_back(wt::article('C', "a.html", "A", "<p>a</p>"));
        const std::string path = wt::build_archive(dir.file("book.zim"), items);
        rf::Archive archive = rf::open(path);
        ASSERT_NE(archive, nullptr);
        zim_book_info info;
        ASSERT_EQ(0, zim_read_book_info(archive.get(), &info));
        EXPECT_EQ(c.expected.name, info.name);
        EXPECT_EQ(c.expected.title, info.title);
        EXPECT_EQ(c.expected.description, info.description);
        EXPECT_EQ(c.expected.language, info.language);
        EXPECT_EQ(c.expected.creator, info.creator);
        EXPECT_EQ(c.expected.date, info.date);
        // For -1 the expected number is asked of the open archive, so the test need not know how
        // many entries the writer put in.
        const unsigned long long pages = c.expected.pages < 0
                                             ? zim_article_count(archive.get())
                                             : static_cast<unsigned long long>(c.expected.pages);
        EXPECT_EQ(pages, info.page_count);
        EXPECT_EQ(wt::read_file(path).size(), info.file_size);
        EXPECT_EQ(c.expected.illustration ? 1 : 0, info.has_illustration);
        // The identity is in the usual text form, 32 lower-case hexadecimal digits and 4 hyphens,
        // which makes 36 characters.
        EXPECT_EQ(36u, std::string(info.uuid).size());
        EXPECT_EQ(std::string::npos, std::string(info.uuid).find_first_not_of("0123456789abcdef-"));

        // Starting from null lets the free below run after a failure too, where it does nothing.
        // On success the buffer belongs to the caller.
        unsigned char *png = nullptr;
        size_t png_len = 0;
        const int rc = zim_read_illustration(archive.get(), &png, &png_len);
        EXPECT_EQ(c.expected.illustration ? 0 : -1, rc);
        if (rc == 0) {
            EXPECT_EQ(icon, std::string(reinterpret_cast<char *>(png), png_len));
        }
        std::free(png);
    }
}

// A null archive is refused with -1 by both readers, with valid output arguments so that the
// archive is the sole cause.
TEST(BookInfo, NullArgumentsFail) {
    zim_book_info info;
    unsigned char *png = nullptr;
    size_t len = 0;
    EXPECT_EQ(-1, zim_read_book_info(nullptr, &info));
    EXPECT_EQ(-1, zim_read_illustration(nullptr, &png, &len));
}

} // namespace
