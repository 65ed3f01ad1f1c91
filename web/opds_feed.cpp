/*
** opds_feed.cpp — writes the OPDS 1.2 acquisition feed of a library (see opds_feed.h).
*/
#include "web/opds_feed.h"

#include <cinttypes>

#include "base/wk_bytes.h"

namespace {

// Streams a library catalogue as an Atom/OPDS XML document straight to a stdio stream, building
// nothing in memory. The feed header comes first, then one entry per usable book, then the closing
// tag. Text and hrefs pass through html_escape_f on the way out, while tag, rel and type strings
// are printed as they stand.
constexpr const char *kFeedOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/terms/\"\n"
    "      xmlns:opds=\"http://opds-spec.org/2010/catalog\">\n";
constexpr const char *kAcquisitionRel = "http://opds-spec.org/acquisition/open-access";
constexpr const char *kThumbnailRel = "http://opds-spec.org/image/thumbnail";
constexpr const char *kImageRel = "http://opds-spec.org/image";
constexpr const char *kArchiveType = "application/x-zim";
constexpr const char *kHtmlType = "text/html";
constexpr const char *kPngType = "image/png";
constexpr const char *kStartOfDay = "T00:00:00Z";

/* "  <tag>text</tag>\n" with text escaped; nothing when text is null or empty. */
void element(FILE *out, const char *indent, const char *tag, const char *text) {
    if (!text || !*text) return;
    fprintf(out, "%s<%s>", indent, tag);
    html_escape_f(out, text);
    fprintf(out, "</%s>\n", tag);
}

// Only href is escaped; rel and type go out raw, so pass constants that need no escaping, like
// those above.
void link(FILE *out, const char *indent, const char *rel, const char *type, const char *href) {
    fprintf(out, "%s<link rel=\"%s\" type=\"%s\" href=\"", indent, rel, type);
    html_escape_f(out, href);
    fputs("\"/>\n", out);
}

// book.info must not be null; the caller checks this.
void write_entry(FILE *out, const opds_feed &feed, const opds_book &book) {
    const zim_book_info &info = *book.info;
    const char *in = "    ";
    fputs("  <entry>\n", out);
    fprintf(out, "%s<id>urn:uuid:%s</id>\n", in, info.uuid);
    element(out, in, "title", info.title[0] ? info.title : book.name);
    // Atom requires an updated timestamp in each entry, so a bare date gains a midnight UTC time:
    // "2024-05-01" becomes "2024-05-01T00:00:00Z". An undated book borrows the feed's own
    // timestamp.
    if (info.date[0])
        fprintf(out, "%s<updated>%s%s</updated>\n", in, info.date, kStartOfDay);
    else
        element(out, in, "updated", feed.updated);
    element(out, in, "summary", info.description);
    element(out, in, "dc:language", info.language);
    element(out, in, "dc:issued", info.date);
    // Tested here because element() would drop only the name and leave an empty author wrapper.
    if (info.creator[0]) {
        fprintf(out, "%s<author>\n", in);
        element(out, "      ", "name", info.creator);
        fprintf(out, "%s</author>\n", in);
    }
    if (book.home_href) link(out, in, "alternate", kHtmlType, book.home_href);
    // One picture serves as both thumbnail and full image.
    if (book.illustration_href) {
        link(out, in, kThumbnailRel, kPngType, book.illustration_href);
        link(out, in, kImageRel, kPngType, book.illustration_href);
    }
    // Written by hand because link() has no length attribute.
    if (book.download_href) {
        fprintf(out, "%s<link rel=\"%s\" type=\"%s\" length=\"%" PRIu64 "\" href=\"", in,
                kAcquisitionRel, kArchiveType, info.file_size);
        html_escape_f(out, book.download_href);
        fputs("\"/>\n", out);
    }
    fputs("  </entry>\n", out);
}

} // namespace

// A null out means stdout, and a null feed writes nothing. With null books or a zero count the
// result is still a complete feed, without entries.
void opds_write_feed(FILE *out, const opds_feed *feed, const opds_book *books, size_t count) {
    if (!out) out = stdout;
    if (!feed) return;
    fputs(kFeedOpen, out);
    element(out, "  ", "id", feed->id);
    element(out, "  ", "title", feed->title);
    element(out, "  ", "updated", feed->updated);
    if (feed->self_href) link(out, "  ", "self", OPDS_FEED_TYPE, feed->self_href);
    if (feed->self_href) link(out, "  ", "start", OPDS_FEED_TYPE, feed->self_href);
    if (feed->home_href) link(out, "  ", "alternate", kHtmlType, feed->home_href);
    for (size_t i = 0; i < count; ++i)
        if (books && books[i].info) write_entry(out, *feed, books[i]);
    fputs("</feed>\n", out);
}
