/*
** test_opds_feed.cpp — the library's OPDS catalogue, read back with an XML parser: well-formed
** whatever the books' texts hold, one entry per book with its identity, metadata and links, and
** a field a book lacks left out rather than written empty.
*/
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/web/web_capture.h"
#include "web/opds_feed.h"

namespace {

/* The feed parsed, with XPath over the Atom, Dublin Core and OPDS names. */
class ParsedFeed {
public:
    // Parsing runs without XML_PARSE_RECOVER, so libxml2 returns no document for text that is not
    // well-formed. doc_ is then null, no context is made, and ok() turns false: that is the whole
    // well-formedness check.
    explicit ParsedFeed(const std::string &xml)
        : doc_(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "feed.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
               &xmlFreeDoc),
          ctx_(doc_ ? xmlXPathNewContext(doc_.get()) : nullptr, &xmlXPathFreeContext) {
        if (!ctx_) return;
        // XPath 1.0 has no default namespace, so an unprefixed name would match none of the Atom
        // elements. The prefixes belong to these queries alone and need not be those used in the
        // feed.
        xmlXPathRegisterNs(ctx_.get(), BAD_CAST "a", BAD_CAST "http://www.w3.org/2005/Atom");
        xmlXPathRegisterNs(ctx_.get(), BAD_CAST "dc", BAD_CAST "http://purl.org/dc/terms/");
    }
    bool ok() const { return ctx_ != nullptr; }

    /* The string values of the nodes the expression selects, in document order. */
    std::vector<std::string> all(const std::string &xpath) const {
        // Call this only after ok() has held, since the expression is evaluated on ctx_ as it is.
        // An expression that fails to evaluate gives the same empty vector as one that matches
        // nothing.
        std::vector<std::string> values;
        xmlXPathObjectPtr found = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx_.get());
        if (!found) return values;
        // libxml2 may leave the node set null when nothing matched, so it is tested before its
        // count is read.
        if (found->nodesetval)
            for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
                // The content comes back with entities decoded, in a fresh allocation that must be
                // released with xmlFree once copied.
                xmlChar *text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
                values.emplace_back(text ? reinterpret_cast<char *>(text) : "");
                xmlFree(text);
            }
        xmlXPathFreeObject(found);
        return values;
    }

private:
    // Members are destroyed in reverse order, so the context goes before the document it points
    // into. The constructor also needs doc_ ready before ctx_. Keep this order.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx_;
};

zim_book_info card(const char *title, const char *uuid, uint64_t size) {
    zim_book_info info;
    // Zeroing leaves each field the test does not set as an empty string or 0, which is how a book
    // lacks a description, language, creator or date here.
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.title, title);
    std::strcpy(info.uuid, uuid);
    info.file_size = size;
    return info;
}

TEST(OpdsFeed, EveryBookIsAnEntryWithItsMetadataAndLinks) {
    // The size is above 4294967295, so a length cut to 32 bits would not come back as
    // 123456789012.
    zim_book_info full = card("Tom & Jerry <\"cartoons\"> 'n' more", "00112233-4455-6677-8899-aabbccddeeff", 123456789012ull);
    std::strcpy(full.description, "A <b>bold</b> & \xC3\xA9l\xC3\xA9gant description");
    std::strcpy(full.language, "en,fra");
    std::strcpy(full.creator, "Créateur");
    std::strcpy(full.date, "2024-02-29");
    full.has_illustration = 1;
    zim_book_info bare = card("", "ffffffff-0000-0000-0000-000000000001", 42);

    // The addresses hold spaces and an ampersand on purpose: the parsed href must equal the input,
    // so the ampersand has to be escaped exactly once in the XML.
    const opds_book books[] = {
        {&full, "tom", "/off line/tom/", "/off line/tom/download?x=1&y=2", "/off line/tom/illustration"},
        {&bare, "bare-book", "/off line/bare-book/", "/off line/bare-book/download", nullptr},
    };
    const opds_feed feed = {"urn:uuid:11111111-2222-3333-4444-555555555555", "My library",
                            "2025-01-02T03:04:05Z", "/off line/catalog.xml", "/off line/"};
    const std::string xml = webtest::stream_text(
        [&](FILE *out) { opds_write_feed(out, &feed, books, sizeof books / sizeof books[0]); });
    ParsedFeed parsed(xml);
    ASSERT_TRUE(parsed.ok()) << xml;

    EXPECT_EQ(std::vector<std::string>{"My library"}, parsed.all("/a:feed/a:title"));
    EXPECT_EQ(std::vector<std::string>{"/off line/catalog.xml"},
              parsed.all("/a:feed/a:link[@rel='self']/@href"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<std::string>{"urn:uuid:00112233-4455-6677-8899-aabbccddeeff",
                                        "urn:uuid:ffffffff-0000-0000-0000-000000000001"}),
              parsed.all("/a:feed/a:entry/a:id"));
    /* A book without a title is named by its name; texts come back as they went in. */
    EXPECT_EQ((std::vector<std::string>{"Tom & Jerry <\"cartoons\"> 'n' more", "bare-book"}),
              parsed.all("/a:feed/a:entry/a:title"));
    // The full book's date 2024-02-29 becomes midnight UTC of that day; the bare book has no date
    // and takes the feed's own time.
    EXPECT_EQ((std::vector<std::string>{"2024-02-29T00:00:00Z", "2025-01-02T03:04:05Z"}),
              parsed.all("/a:feed/a:entry/a:updated"));

    // Paths are relative to an entry and run over both entries at once, so a list with one value
    // also proves that the bare book lacks the element.
    const struct {
        const char *xpath;
        std::vector<std::string> values; /* for the full book, then the bare one */
    } fields[] = {
        {"a:summary", {"A <b>bold</b> & \xC3\xA9l\xC3\xA9gant description"}},
        {"dc:language", {"en,fra"}},
        {"dc:issued", {"2024-02-29"}},
        {"a:author/a:name", {"Créateur"}},
        {"a:link[@rel='alternate' and @type='text/html']/@href", {"/off line/tom/", "/off line/bare-book/"}},
        {"a:link[@rel='http://opds-spec.org/acquisition/open-access']/@href",
         {"/off line/tom/download?x=1&y=2", "/off line/bare-book/download"}},
        {"a:link[@rel='http://opds-spec.org/acquisition/open-access']/@type",
         {"application/x-zim", "application/x-zim"}},
        {"a:link[@rel='http://opds-spec.org/acquisition/open-access']/@length",
         {"123456789012", "42"}},
        {"a:link[@rel='http://opds-spec.org/image/thumbnail']/@href", {"/off line/tom/illustration"}},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.xpath);
        EXPECT_EQ(f.values, parsed.all(std::string("/a:feed/a:entry/") + f.xpath));
    }
    /* The bare book has no empty elements standing for what it lacks. */
    EXPECT_TRUE(parsed.all("/a:feed/a:entry[2]/*[normalize-space(.)='' and not(@href)]").empty());
}

// A null array goes with a count of 0. ok() is asserted first, so the empty entry list comes from
// a feed that parsed and not from a failed read.
TEST(OpdsFeed, NoBooksIsAnEmptyFeed) {
    const opds_feed feed = {"urn:x", "Empty", "2025-01-01T00:00:00Z", "/catalog.xml", nullptr};
    ParsedFeed parsed(webtest::stream_text([&](FILE *out) { opds_write_feed(out, &feed, nullptr, 0); }));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(std::vector<std::string>{"Empty"}, parsed.all("/a:feed/a:title"));
    EXPECT_TRUE(parsed.all("/a:feed/a:entry").empty());
}

} // namespace
