/*
** zim_synthetic.cpp — deterministic synthetic archives of any size for load tests and
** benchmarks (packwright --synthetic).
**
** Entries are described compactly and their HTML is generated on demand while clusters are
** written, so a million articles need neither a million strings in memory nor a second archive
** format path: everything goes through write_entries. The naming scheme is documented in
** zim_writer.h, since benchmarks rely on it. Not for hand-made test fixtures (use write_archive).
*/
#include "tools/zim_writer.h"

#include <string_view>

namespace zw {

namespace {

// Turns an article index into words, links and HTML by arithmetic alone, so any page can be
// rebuilt from its number at any moment. write_synthetic first lists each entry with the byte size
// of its generated content, then hands write_entries a callback that generates the same content
// again by id. Both passes share one Generator, whose output must depend only on its fields and
// the index: write_entries fails when a blob differs from its declared size.
constexpr size_t kWords = 64;
constexpr uint64_t kTitlesPerNumber = kWords * kWords;
constexpr uint64_t kMaxArticles = 100000000;
constexpr uint64_t kRedirectEvery = 10;
constexpr uint64_t kRedirectPhase = 3;
constexpr uint64_t kImageEvery = 5;
constexpr uint64_t kMainPageLinks = 100;
constexpr unsigned kImageSide = 8;

/* Adjectives and nouns share no word, so a swapped redirect URL never equals an article URL. */
constexpr std::string_view kAdjectives[] = {
    "Amber",   "Brisk",  "Copper", "Dusky",   "Eastern", "Frosty",  "Golden", "Hidden",
    "Ivory",   "Jade",   "Kindly", "Lofty",   "Misty",   "Northern", "Olive", "Pale",
    "Quiet",   "Rusty",  "Silver", "Tawny",   "Upper",   "Velvet",  "Western", "Yellow",
    "Ancient", "Bright", "Crimson", "Distant", "Early",  "Faded",   "Gentle", "Hollow",
    "Inner",   "Jolly",  "Lesser", "Lower",   "Mellow",  "Narrow",  "Old",    "Proud",
    "Rapid",   "Scarlet", "Tall",  "Violet",  "Wild",    "Young",   "Azure",  "Bold",
    "Calm",    "Deep",   "Emerald", "Fair",   "Grand",   "Humble",  "Iron",   "Lunar",
    "Marble",  "Noble",  "Outer",  "Pine",    "Royal",   "Sandy",   "Stony",  "Sunny"};
constexpr std::string_view kNouns[] = {
    "Harbor",  "Lantern", "River",   "Meadow",   "Forest",  "Bridge",  "Castle",   "Valley",
    "Garden",  "Island",  "Canyon",  "Orchard",  "Tower",   "Market",  "Chapel",   "Lake",
    "Mill",    "Quarry",  "Station", "Abbey",    "Beacon",  "Cove",    "Delta",    "Estate",
    "Fountain", "Glacier", "Hamlet", "Inlet",    "Junction", "Keep",   "Lagoon",   "Manor",
    "Nook",    "Oasis",   "Pier",    "Ridge",    "Summit",  "Terrace", "Village",  "Wharf",
    "Archive", "Bastion", "Cellar",  "Dune",     "Fjord",   "Grove",   "Heath",    "Isle",
    "Jetty",   "Knoll",   "Lighthouse", "Marsh", "Observatory", "Pavilion", "Reef", "Spring",
    "Trail",   "Vineyard", "Waterfall", "Basin", "Citadel", "Gorge",   "Plateau",  "Rampart"};
// The array takes its length from its initialisers, so dropping a word would let an index below
// kWords read past the end; this makes that a build error.
static_assert(sizeof kAdjectives / sizeof kAdjectives[0] == kWords, "64 adjectives");
static_assert(sizeof kNouns / sizeof kNouns[0] == kWords, "64 nouns");

// article() picks from these with a literal 8, so the length and that number change together.
constexpr std::string_view kTrades[] = {"weavers", "fishers", "masons", "brewers",
                                        "potters", "carpenters", "glassblowers", "farmers"};

std::string_view adjective_of(uint64_t i) { return kAdjectives[i % kWords]; }
std::string_view noun_of(uint64_t i) { return kNouns[(i / kWords) % kWords]; }
// With the adjective and noun this forms a mixed-radix number, so no two indices share a name. For
// i = 4163: 4163 % 64 = 3 (Dusky), 4163 / 64 = 65 and 65 % 64 = 1 (Lantern), 4163 / 4096 = 1,
// giving "Dusky Lantern 1".
uint64_t number_of(uint64_t i) { return i / kTitlesPerNumber; }

std::string join_words(std::string_view a, std::string_view b, uint64_t number, char sep) {
    std::string s(a);
    s += sep;
    s += b;
    s += sep;
    s += std::to_string(number);
    return s;
}

struct Generator {
    // Also the modulus that keeps links inside the archive, and the first content id after the
    // articles.
    uint64_t articles;
    char ns;

    /* Layout A keeps images in 'I'; layout C keeps everything in 'C'. */
    char image_ns() const { return ns == 'A' ? 'I' : 'C'; }

    // Generated names hold only letters, digits and the separator, so neither the URL nor the
    // title needs escaping.
    std::string link(uint64_t j) const {
        return "<a href=\"../" + std::string(1, ns) + "/" + synthetic_url(j) + "\">" +
               synthetic_title(j) + "</a>";
    }

    std::string article(uint64_t i) const {
        const std::string title = synthetic_title(i);
        // The modulo makes every link hit an existing article: the last one's first link wraps to
        // article 0, and in an archive of one article all three point back to itself. For i = 0 of
        // 1000 they are 1, 7 and 13.
        const uint64_t other1 = (i + 1) % articles, other2 = (i * 31 + 7) % articles,
                       other3 = (i * 127 + 13) % articles;
        std::string h;
        h.reserve(900);
        h += "<html><head><title>" + title + "</title></head><body>\n<h1>" + title + "</h1>\n";
        h += "<p>" + title + " is a " + std::string(adjective_of(i * 7 + 5)) + " " +
             std::string(noun_of(i * 11 + 3)) + " first recorded in the year " +
             std::to_string(1200 + i % 700) + ". Travellers often compare it with " +
             link(other1) + " and " + link(other2) + ".</p>\n";
        if (i % kImageEvery == 0) {
            // Staying below kSyntheticImages means the picture is one that write_synthetic adds.
            const uint32_t k = static_cast<uint32_t>(i % kSyntheticImages);
            h += "<p><img src=\"../" + std::string(1, image_ns()) + "/" + synthetic_image_url(k) +
                 "\" alt=\"Figure " + std::to_string(k) + "\"></p>\n";
        }
        h += "<p>Its " + std::string(kTrades[i % 8]) + " trade with the " +
             std::string(kTrades[(i / 8) % 8]) + " of " + link(other3) +
             ", and the old road between them is said to be " + std::to_string(3 + i % 40) +
             " miles long.</p>\n</body></html>\n";
        return h;
    }

    std::string main_page() const {
        std::string h = "<html><head><title>Main Page</title></head><body>\n<h1>Main Page</h1>\n"
                        "<p>A synthetic archive of " + std::to_string(articles) +
                        " articles.</p>\n<ul>\n";
        // Small archives list every article, larger ones only the first kMainPageLinks.
        for (uint64_t j = 0; j < articles && j < kMainPageLinks; ++j) h += "<li>" + link(j) + "</li>\n";
        return h + "</ul>\n</body></html>\n";
    }

    std::string image(uint32_t k) const {
        // The casts wrap each channel modulo 256, so no k is out of range; k = 2 gives 90, 160,
        // 120.
        return solid_png(kImageSide, kImageSide, static_cast<uint8_t>(40 + 25 * k),
                         static_cast<uint8_t>(200 - 20 * k), static_cast<uint8_t>(90 + 15 * k));
    }

    /* Content ids: article i is i, image k is articles + k, the main page comes last. */
    std::string content(uint64_t id) const {
        // The order of the tests matters: the subtraction below is reached only for ids past the
        // articles, and whatever lies beyond the images is the main page. The ids given out in
        // write_synthetic must follow the same split.
        if (id < articles) return article(id);
        if (id < articles + kSyntheticImages) return image(static_cast<uint32_t>(id - articles));
        return main_page();
    }
};

} // namespace

std::string synthetic_title(uint64_t i) {
    return join_words(adjective_of(i), noun_of(i), number_of(i), ' ');
}

std::string synthetic_url(uint64_t i) {
    return join_words(adjective_of(i), noun_of(i), number_of(i), '_');
}

// Noun first, so index 3 gives "Harbor_Dusky_0" where the article is "Dusky_Harbor_0".
std::string synthetic_redirect_url(uint64_t i) {
    return join_words(noun_of(i), adjective_of(i), number_of(i), '_');
}

std::string synthetic_image_url(uint32_t k) { return "figure_" + std::to_string(k) + ".png"; }

bool write_synthetic(const std::string &path, uint64_t articles, char ns, const Options &options,
                     std::string *error) {
    // At the upper limit the redirects bring the total to about 110 million entries, which still
    // fits the plan's 32-bit directory indices.
    if (articles == 0 || articles > kMaxArticles) {
        if (error) *error = "the article count must be between 1 and " + std::to_string(kMaxArticles);
        return false;
    }
    if (ns != 'A' && ns != 'C') {
        if (error) *error = "the layout must be A or C";
        return false;
    }
    const Generator gen{articles, ns};
    EntryList list;
    for (uint64_t i = 0; i < articles; ++i) {
        // The page is built here just to measure it and then dropped; the list gets its size and
        // the id i to ask for it again.
        list.add_content(ns, synthetic_url(i), synthetic_title(i), "text/html",
                         gen.article(i).size(), i);
        // Picks articles 3, 13, 23 and so on, so fewer than four articles give no redirect.
        if (i % kRedirectEvery == kRedirectPhase) {
            std::string url = synthetic_redirect_url(i);
            std::string title = url;
            for (char &c : title) if (c == '_') c = ' ';
            list.add_redirect(ns, url, title, ns, synthetic_url(i));
        }
    }
    /* Images are already compressed: they go to an uncompressed cluster, as a packed site's do. */
    for (uint32_t k = 0; k < kSyntheticImages; ++k)
        list.add_content(gen.image_ns(), synthetic_image_url(k), "", "image/png", gen.image(k).size(),
                         articles + k, true);
    // Article URLs end in a number and image URLs start with "figure_", so this name stays unique
    // even in layout C, where all share one namespace.
    list.add_content(ns, "Main_Page", "Main Page", "text/html", gen.main_page().size(),
                     articles + kSyntheticImages);

    // The main page is set on a copy, replacing whatever the caller chose; the other options pass
    // through unchanged.
    Options opts = options;
    opts.main_ns = ns;
    opts.main_url = "Main_Page";
    // Appends instead of assigning, because the writer collects all blobs of a cluster in one
    // string and checks how much each call added. gen is held by reference, which holds since
    // write_entries finishes before it goes out of scope.
    ContentSource source = [&gen](uint64_t id, std::string_view, std::string *out) {
        out->append(gen.content(id));
        return true;
    };
    // No ContentRange is given, so even a large cluster is built whole in memory instead of being
    // streamed.
    return write_entries(path, list, source, opts, error);
}

} // namespace zw
