/*
** zim_demo.cpp — the demonstration archive (packwright --demo): a small guide to the Lantern
** Isles, an invented archipelago, so that a newcomer sees articles, links, redirects and images
** working together. Every text here is original. Not used by the tests as a fixture.
*/
#include "tools/zim_writer.h"

namespace zw {

namespace {

struct DemoPage {
    const char *url;
    const char *title;
    const char *body; /* HTML between <body> and </body>, without the heading */
};

constexpr DemoPage kPages[] = {
    {"Main_Page", "The Lantern Isles",
     "<p><img src=\"../I/map.svg\" alt=\"Map of the Lantern Isles\"></p>\n"
     "<p>Welcome to this small field guide to the <a href=\"../A/Lantern_Isles\">Lantern "
     "Isles</a>, a chain of seven green islands in a cold northern sea. The guide is a "
     "demonstration: every place, creature and custom in it is invented.</p>\n"
     "<h2>Start here</h2>\n<ul>\n"
     "<li><a href=\"../A/Lantern_Isles\">The islands</a>: geography and history</li>\n"
     "<li><a href=\"../A/Saltglass_Harbor\">Saltglass Harbor</a>, the only town</li>\n"
     "<li><a href=\"../A/Glowmoth\">The glowmoth</a>, which gave the islands their name</li>\n"
     "<li><a href=\"../A/Tidebell_Lighthouse\">Tidebell Lighthouse</a></li>\n"
     "<li><a href=\"../A/Kelp_Weaving\">Kelp weaving</a></li>\n"
     "<li><a href=\"../A/Driftwood_Festival\">The Driftwood Festival</a></li>\n"
     "<li><a href=\"../A/Cartographers_Guild\">The Cartographers' Guild</a></li>\n"
     "<li><a href=\"../A/Island_Weather\">Weather and seasons</a></li>\n"
     "</ul>\n"
     "<p>Try the search box with <em>Glow</em> or <em>Driftwood</em> (titles are found by how "
     "they begin), or ask for a random "
     "article.</p>\n"},
    {"Lantern_Isles", "Lantern Isles",
     "<p><img src=\"../I/map.svg\" alt=\"Map of the Lantern Isles\"></p>\n"
     "<p>The <b>Lantern Isles</b> are seven islands strung along a shallow ridge of basalt. "
     "The largest, Greathold, is barely a day's walk from end to end; the smallest, Pinch, "
     "disappears under the spring tides.</p>\n"
     "<p>The first settlers were fishing families who followed the herring north. They named "
     "the islands after the summer nights when swarms of <a href=\"../A/Glowmoth\">glowmoths</a> "
     "make the hillsides shine like a harbor full of lamps.</p>\n"
     "<p>Today most islanders live in <a href=\"../A/Saltglass_Harbor\">Saltglass Harbor</a>. "
     "Ships find their way in by the light of <a href=\"../A/Tidebell_Lighthouse\">Tidebell "
     "Lighthouse</a>, and the coastline is charted by the <a href=\"../A/Cartographers_Guild\">"
     "Cartographers' Guild</a>.</p>\n"},
    {"Saltglass_Harbor", "Saltglass Harbor",
     "<p><img src=\"../I/harbor.png\" alt=\"The blue of the harbor\"></p>\n"
     "<p><b>Saltglass Harbor</b> is the only town of the <a href=\"../A/Lantern_Isles\">Lantern "
     "Isles</a>. Its houses are built of grey stone with roofs of turf, and the windows are "
     "glazed with the cloudy, salt-streaked glass that gives the town its name.</p>\n"
     "<p>The harbor wall shelters about forty boats. On market days the quay fills with "
     "smoked fish, wool and the bright mats of the <a href=\"../A/Kelp_Weaving\">kelp "
     "weavers</a>. Each autumn the whole town gathers on the beach for the "
     "<a href=\"../A/Driftwood_Festival\">Driftwood Festival</a>.</p>\n"},
    {"Glowmoth", "Glowmoth",
     "<p><img src=\"../I/moth.svg\" alt=\"A glowmoth\"></p>\n"
     "<p>The <b>glowmoth</b> is a small grey moth whose wings carry a pale green light. It "
     "feeds on the nectar of sea thrift and is active only on calm, warm nights.</p>\n"
     "<p>Swarms rise from the heather at midsummer. Islanders say that a good swarm foretells "
     "a good catch, and children keep a moth or two in a jar for one night before letting "
     "them go. The light fades within a day if the moth is kept indoors.</p>\n"
     "<p>See also: <a href=\"../A/Island_Weather\">Weather and seasons</a>.</p>\n"},
    {"Tidebell_Lighthouse", "Tidebell Lighthouse",
     "<p><img src=\"../I/lighthouse.svg\" alt=\"Tidebell Lighthouse\"></p>\n"
     "<p><b>Tidebell Lighthouse</b> stands on a rock at the mouth of "
     "<a href=\"../A/Saltglass_Harbor\">Saltglass Harbor</a>. Besides its lamp it carries a "
     "bronze bell hung so that the rising tide swings it: when the bell rings, boats know "
     "there is water enough over the bar.</p>\n"
     "<p>The keeper's log, kept without a break for more than a century, is the best record "
     "of the <a href=\"../A/Island_Weather\">island weather</a>.</p>\n"},
    {"Kelp_Weaving", "Kelp weaving",
     "<p><b>Kelp weaving</b> is the craft of drying long fronds of oarweed, splitting them "
     "into cords and weaving the cords into mats, baskets and sandals. Finished work is "
     "rubbed with fish oil, which makes it supple and keeps it from cracking.</p>\n"
     "<p>Patterns are handed down in families; a weaver can often tell who made a mat from "
     "the way its border is turned. The best pieces are shown at the "
     "<a href=\"../A/Driftwood_Festival\">Driftwood Festival</a>.</p>\n"},
    {"Driftwood_Festival", "Driftwood Festival",
     "<p>The <b>Driftwood Festival</b> is held on the first calm weekend after the autumn "
     "storms. Everyone in <a href=\"../A/Saltglass_Harbor\">Saltglass Harbor</a> goes down to "
     "the shore to gather the wood the sea has brought in.</p>\n"
     "<p>The finest pieces are carved into figures of boats and birds, the rest is stacked into "
     "one great bonfire. The evening ends with songs about the first settlers of the "
     "<a href=\"../A/Lantern_Isles\">Lantern Isles</a>, and with prizes for the year's best "
     "<a href=\"../A/Kelp_Weaving\">kelp weaving</a>.</p>\n"},
    {"Cartographers_Guild", "Cartographers' Guild",
     "<p><img src=\"../I/map.svg\" alt=\"The guild's chart\"></p>\n"
     "<p>The <b>Cartographers' Guild</b> keeps the charts of the islands' coasts and "
     "channels. Sandbanks move with every winter, so the guild sends out a boat each spring "
     "to take soundings and redraws its charts before the fishing season.</p>\n"
     "<p>Its members meet in a loft above the harbor, where the oldest chart, drawn on "
     "sealskin, hangs beside the newest. Apprentices learn by sounding the approach to "
     "<a href=\"../A/Tidebell_Lighthouse\">Tidebell Lighthouse</a>.</p>\n"},
    {"Island_Weather", "Weather and seasons",
     "<p>The <a href=\"../A/Lantern_Isles\">Lantern Isles</a> have short, bright summers and "
     "long, windy winters. Fog is common in early summer, when warm air drifts over the cold "
     "sea.</p>\n"
     "<p>The calm nights of midsummer bring out the <a href=\"../A/Glowmoth\">glowmoths</a>; "
     "the storms of autumn bring the driftwood for the <a href=\"../A/Driftwood_Festival\">"
     "festival</a>. Islanders read the weather from the sound of the sea on the western "
     "rocks and from the records kept at <a href=\"../A/Tidebell_Lighthouse\">Tidebell "
     "Lighthouse</a>.</p>\n"},
};

struct DemoRedirect {
    const char *url;
    const char *target;
};

constexpr DemoRedirect kRedirects[] = {
    {"Glow_Moth", "Glowmoth"},
    {"Lighthouse", "Tidebell_Lighthouse"},
    {"Festival", "Driftwood_Festival"},
};

constexpr const char kMapSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\" height=\"120\" "
    "viewBox=\"0 0 240 120\">\n"
    "<rect width=\"240\" height=\"120\" fill=\"#bfe3f2\"/>\n"
    "<ellipse cx=\"40\" cy=\"70\" rx=\"26\" ry=\"14\" fill=\"#7fb77e\"/>\n"
    "<ellipse cx=\"88\" cy=\"52\" rx=\"18\" ry=\"10\" fill=\"#7fb77e\"/>\n"
    "<ellipse cx=\"128\" cy=\"66\" rx=\"30\" ry=\"16\" fill=\"#6aa56a\"/>\n"
    "<ellipse cx=\"170\" cy=\"48\" rx=\"12\" ry=\"7\" fill=\"#7fb77e\"/>\n"
    "<ellipse cx=\"196\" cy=\"64\" rx=\"16\" ry=\"9\" fill=\"#7fb77e\"/>\n"
    "<ellipse cx=\"220\" cy=\"44\" rx=\"8\" ry=\"5\" fill=\"#7fb77e\"/>\n"
    "<ellipse cx=\"150\" cy=\"92\" rx=\"5\" ry=\"3\" fill=\"#7fb77e\"/>\n"
    "<circle cx=\"132\" cy=\"62\" r=\"3\" fill=\"#b33\"/>\n"
    "<text x=\"8\" y=\"16\" font-family=\"serif\" font-size=\"12\">The Lantern Isles</text>\n"
    "</svg>\n";

constexpr const char kMothSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"90\" "
    "viewBox=\"0 0 120 90\">\n"
    "<rect width=\"120\" height=\"90\" fill=\"#1d2433\"/>\n"
    "<ellipse cx=\"42\" cy=\"42\" rx=\"24\" ry=\"16\" fill=\"#b9f5a8\" opacity=\"0.8\"/>\n"
    "<ellipse cx=\"78\" cy=\"42\" rx=\"24\" ry=\"16\" fill=\"#b9f5a8\" opacity=\"0.8\"/>\n"
    "<ellipse cx=\"60\" cy=\"46\" rx=\"5\" ry=\"18\" fill=\"#777\"/>\n"
    "</svg>\n";

constexpr const char kLighthouseSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80\" height=\"140\" "
    "viewBox=\"0 0 80 140\">\n"
    "<rect width=\"80\" height=\"140\" fill=\"#dbeef7\"/>\n"
    "<polygon points=\"28,120 52,120 47,40 33,40\" fill=\"#f4f4f4\" stroke=\"#555\"/>\n"
    "<rect x=\"33\" y=\"60\" width=\"14\" height=\"10\" fill=\"#c33\"/>\n"
    "<rect x=\"33\" y=\"90\" width=\"14\" height=\"10\" fill=\"#c33\"/>\n"
    "<rect x=\"31\" y=\"28\" width=\"18\" height=\"12\" fill=\"#ffd65a\" stroke=\"#555\"/>\n"
    "<rect x=\"0\" y=\"120\" width=\"80\" height=\"20\" fill=\"#4d7ea8\"/>\n"
    "</svg>\n";

Item page_item(const DemoPage &page) {
    Item it;
    it.ns = 'A';
    it.url = page.url;
    it.title = page.title;
    it.mime = "text/html";
    /* A fragment, not a whole document: the server then frames it with its own page, heading,
    ** search box and navigation. */
    it.content = page.body;
    return it;
}

Item image_item(const char *url, const char *mime, std::string content) {
    Item it;
    it.ns = 'I';
    it.url = url;
    it.mime = mime;
    it.content = std::move(content);
    return it;
}

} // namespace

std::vector<Item> demo_items(Options *options) {
    if (options) {
        *options = Options();
        options->main_ns = 'A';
        options->main_url = "Main_Page";
    }
    std::vector<Item> items;
    for (const auto &page : kPages) items.push_back(page_item(page));
    for (const auto &r : kRedirects) {
        Item it;
        it.ns = 'A';
        it.url = r.url;
        it.title = r.url;
        for (char &c : it.title)
            if (c == '_') c = ' ';
        it.redirect = true;
        it.target_ns = 'A';
        it.target_url = r.target;
        items.push_back(it);
    }
    items.push_back(image_item("map.svg", "image/svg+xml", kMapSvg));
    items.push_back(image_item("moth.svg", "image/svg+xml", kMothSvg));
    items.push_back(image_item("lighthouse.svg", "image/svg+xml", kLighthouseSvg));
    items.push_back(image_item("harbor.png", "image/png", solid_png(48, 24, 70, 130, 180)));
    return items;
}

} // namespace zw
