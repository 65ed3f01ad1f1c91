/*
** zim_demo.cpp — the demonstration archive (packwright --demo): a small guide to the Lantern
** Isles, an invented archipelago, so that a newcomer sees articles, links, redirects, painted
** pictures and (with the full-text index packwright adds) search working together. Every text
** and picture here is original. Not used by the tests as a fixture.
*/
#include "tools/zim_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zw {

namespace {

// One article of the guide. The strings are literals with static lifetime, so the table can hold
// bare pointers. Nothing checks the links inside the bodies against the table, so changing a url
// means changing each href and each kRedirects target that spells it.
struct DemoPage {
    // Key of the page, with underscores for spaces. Links in the bodies spell it exactly, as in
    // ../A/Sea_Thrift for Sea_Thrift.
    const char *url;
    // Shown name, stored apart from the url because the two can differ: Island_Weather is titled
    // "Weather and seasons", and Main_Page "The Lantern Isles".
    const char *title;
    // Links here are relative: ../A/ leads to another page and ../I/ to a picture that demo_items
    // adds.
    const char *body; /* HTML between <body> and </body>, without the heading */
};

// demo_items emits the pages in this order, but the start page is chosen by its url, Main_Page,
// not by being the first row. An img source must repeat a url given to image_item in demo_items,
// such as harbor.png or map.svg.
constexpr DemoPage kPages[] = {
    {"Main_Page", "The Lantern Isles",
     "<p><img src=\"../I/harbor.png\" alt=\"Saltglass Harbor at dusk, Tidebell Lighthouse lit\"></p>\n"
     "<p>Welcome to this small field guide to the <a href=\"../A/Lantern_Isles\">Lantern "
     "Isles</a>, a chain of seven green islands in a cold northern sea. The guide is a "
     "demonstration: every place, creature and custom in it is invented.</p>\n"
     "<h2>Places</h2>\n<ul>\n"
     "<li><a href=\"../A/Lantern_Isles\">The islands</a>: geography and history</li>\n"
     "<li><a href=\"../A/Greathold\">Greathold</a> and <a href=\"../A/Pinch\">Pinch</a>, the "
     "largest and the smallest</li>\n"
     "<li><a href=\"../A/Saltglass_Harbor\">Saltglass Harbor</a>, the only town</li>\n"
     "<li><a href=\"../A/Tidebell_Lighthouse\">Tidebell Lighthouse</a></li>\n"
     "<li><a href=\"../A/Puffin_Cliffs\">Puffin Cliffs</a> and <a href=\"../A/Seal_Rocks\">Seal "
     "Rocks</a></li>\n"
     "<li><a href=\"../A/Basalt_Ridge\">The basalt ridge</a> beneath them all</li>\n"
     "</ul>\n<h2>Life on the islands</h2>\n<ul>\n"
     "<li><a href=\"../A/First_Settlers\">The first settlers</a> and the "
     "<a href=\"../A/Herring_Fleet\">herring fleet</a></li>\n"
     "<li><a href=\"../A/Turf_Houses\">Turf houses</a> and <a href=\"../A/Saltglass\">saltglass"
     "</a></li>\n"
     "<li><a href=\"../A/Kelp_Weaving\">Kelp weaving</a> and the <a href=\"../A/Wool_Market\">wool "
     "market</a></li>\n"
     "<li><a href=\"../A/Smoked_Herring\">Smoked herring</a> and <a href=\"../A/Island_Music\">"
     "island music</a></li>\n"
     "<li><a href=\"../A/Ferry_Gull\">The ferry</a> and the <a href=\"../A/Storm_Lanterns\">storm "
     "lanterns</a></li>\n"
     "<li><a href=\"../A/Cartographers_Guild\">The Cartographers' Guild</a> and its "
     "<a href=\"../A/Soundings\">soundings</a></li>\n"
     "<li><a href=\"../A/Keepers_Log\">The keeper's log</a></li>\n"
     "</ul>\n<h2>Nature and seasons</h2>\n<ul>\n"
     "<li><a href=\"../A/Glowmoth\">The glowmoth</a>, which gave the islands their name</li>\n"
     "<li><a href=\"../A/Sea_Thrift\">Sea thrift</a></li>\n"
     "<li><a href=\"../A/Island_Weather\">Weather and seasons</a>, "
     "<a href=\"../A/Midsummer_Night\">Midsummer Night</a> and the "
     "<a href=\"../A/Winter_Dark\">winter dark</a></li>\n"
     "<li><a href=\"../A/Driftwood_Festival\">The Driftwood Festival</a></li>\n"
     "</ul>\n"
     "<p>Try the search box: <em>Glow</em> or <em>Drift</em> find titles by how they begin, and "
     "a word of a page's text, such as <em>festival</em>, <em>bonfire</em> or <em>herring</em>, "
     "finds every page that uses it. Or ask for a random article.</p>\n"},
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
     "<p><img src=\"../I/harbor.png\" alt=\"Saltglass Harbor at dusk\"></p>\n"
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
    {"Greathold", "Greathold",
     "<p><b>Greathold</b> is the largest of the <a href=\"../A/Lantern_Isles\">Lantern Isles</a>, "
     "barely a day's walk from end to end. Its spine of heather-covered hills rises to the "
     "Watch, a bare summit from which all seven islands can be seen on a clear day.</p>\n"
     "<p>Most of the island's sheep graze its eastern slopes, and its wool is sold at the "
     "<a href=\"../A/Wool_Market\">wool market</a> in <a href=\"../A/Saltglass_Harbor\">Saltglass "
     "Harbor</a>, which lies in a sheltered bay on its southern shore.</p>\n"},
    {"Pinch", "Pinch",
     "<p><b>Pinch</b> is the smallest of the <a href=\"../A/Lantern_Isles\">Lantern Isles</a>: a "
     "low hump of shingle and sea thrift that disappears under the spring tides.</p>\n"
     "<p>Nobody lives there, but every summer a family of ringed plovers nests on its highest "
     "stones, and children row out to count their eggs. The <a href=\"../A/Cartographers_Guild\">"
     "Cartographers' Guild</a> marks it on every chart with a small dotted circle.</p>\n"},
    {"Herring_Fleet", "Herring fleet",
     "<p>The <b>herring fleet</b> of <a href=\"../A/Saltglass_Harbor\">Saltglass Harbor</a> is "
     "about forty open boats with brown sails. They follow the shoals north in early summer and "
     "come home heavy in autumn, guided over the bar by <a href=\"../A/Tidebell_Lighthouse\">"
     "Tidebell Lighthouse</a>.</p>\n"
     "<p>The catch is gutted on the quay, salted in barrels or hung in the smokehouses that make "
     "<a href=\"../A/Smoked_Herring\">smoked herring</a>. The <a href=\"../A/First_Settlers\">first "
     "settlers</a> came north after the same shoals.</p>\n"},
    {"Sea_Thrift", "Sea thrift",
     "<p><b>Sea thrift</b> is a low cushion plant with pink flowers on thin stalks. It covers the "
     "cliff tops and the shingle of <a href=\"../A/Pinch\">Pinch</a> in early summer.</p>\n"
     "<p>Its nectar feeds the <a href=\"../A/Glowmoth\">glowmoth</a>, and islanders say that a "
     "year of thick thrift is a year of bright swarms on <a href=\"../A/Midsummer_Night\">Midsummer "
     "Night</a>.</p>\n"},
    {"Turf_Houses", "Turf houses",
     "<p>The <b>turf houses</b> of the islands have thick walls of grey stone and roofs of turf laid "
     "over driftwood rafters. Grass grows on the roofs, and in summer a goat is sometimes seen "
     "grazing on one.</p>\n"
     "<p>The small windows are glazed with <a href=\"../A/Saltglass\">saltglass</a>. A house is "
     "kept warm in the <a href=\"../A/Winter_Dark\">winter dark</a> by a peat fire that is never "
     "allowed to go out.</p>\n"},
    {"Saltglass", "Saltglass",
     "<p><b>Saltglass</b> is the cloudy, salt-streaked glass made on the islands from beach sand "
     "and the ash of burnt kelp. It lets in light but not the view, and it gave "
     "<a href=\"../A/Saltglass_Harbor\">Saltglass Harbor</a> its name.</p>\n"
     "<p>Glass is blown only in late winter, when the kilns can run for weeks without wind "
     "changing. The best panes go to the lamp room of <a href=\"../A/Tidebell_Lighthouse\">Tidebell "
     "Lighthouse</a>; the rest to <a href=\"../A/Turf_Houses\">turf houses</a> and "
     "<a href=\"../A/Storm_Lanterns\">storm lanterns</a>.</p>\n"},
    {"Puffin_Cliffs", "Puffin Cliffs",
     "<p><img src=\"../I/cliffs.png\" alt=\"Puffin Cliffs at noon\"></p>\n"
     "<p>The <b>Puffin Cliffs</b> form the western edge of <a href=\"../A/Greathold\">Greathold</a>: "
     "two hundred feet of dark <a href=\"../A/Basalt_Ridge\">basalt</a> where thousands of puffins "
     "nest in burrows in the turf at the top.</p>\n"
     "<p>Islanders read the <a href=\"../A/Island_Weather\">weather</a> from the sound of the "
     "swell at the foot of the cliffs: a deep boom means a storm a day away.</p>\n"},
    {"Midsummer_Night", "Midsummer Night",
     "<p><img src=\"../I/moth.svg\" alt=\"A glowmoth\"></p>\n"
     "<p>On <b>Midsummer Night</b> the islanders climb the hills to watch the "
     "<a href=\"../A/Glowmoth\">glowmoths</a> rise from the heather. The sun barely sets, and the "
     "green light of the swarms shows against a pale sky.</p>\n"
     "<p>Songs are sung, <a href=\"../A/Island_Music\">fiddles</a> are played, and no lamp may be "
     "lit on the hills until dawn.</p>\n"},
    {"Storm_Lanterns", "Storm lanterns",
     "<p><b>Storm lanterns</b> are the tall lamps of iron and <a href=\"../A/Saltglass\">saltglass"
     "</a> that islanders hang in their doorways on stormy nights, so that anyone caught outside "
     "can find a house.</p>\n"
     "<p>A lantern left burning after a storm means someone is still at sea. When the "
     "<a href=\"../A/Herring_Fleet\">fleet</a> is late, the whole harbor front is lit.</p>\n"},
    {"Ferry_Gull", "Ferry Gull",
     "<p>The <b>Ferry Gull</b> is the only ferry of the <a href=\"../A/Lantern_Isles\">Lantern "
     "Isles</a>, a broad wooden boat that calls at four of the islands twice a week.</p>\n"
     "<p>It carries mail, sheep, peat and passengers, and it waits for the bell of "
     "<a href=\"../A/Tidebell_Lighthouse\">Tidebell Lighthouse</a> before it crosses the bar.</p>\n"},
    {"Island_Music", "Island music",
     "<p><b>Island music</b> is played on fiddles and a small drum of sealskin. Most tunes are "
     "reels for dancing; the slow airs are sung at the <a href=\"../A/Driftwood_Festival\">"
     "Driftwood Festival</a> and on <a href=\"../A/Midsummer_Night\">Midsummer Night</a>.</p>\n"
     "<p>Many songs tell of the <a href=\"../A/First_Settlers\">first settlers</a> and of boats "
     "lost in the <a href=\"../A/Winter_Dark\">winter dark</a>.</p>\n"},
    {"Smoked_Herring", "Smoked herring",
     "<p><b>Smoked herring</b> is the islands' best-known food: fish from the "
     "<a href=\"../A/Herring_Fleet\">herring fleet</a>, salted overnight and hung for three days "
     "in smokehouses fired with driftwood and peat.</p>\n"
     "<p>It is eaten with oatcakes and butter, and traded at the <a href=\"../A/Wool_Market\">"
     "market</a> for grain from the mainland.</p>\n"},
    {"Basalt_Ridge", "Basalt ridge",
     "<p>The <a href=\"../A/Lantern_Isles\">Lantern Isles</a> stand on a <b>ridge of basalt</b>, "
     "old lava that cooled into columns. The columns show at the <a href=\"../A/Puffin_Cliffs\">"
     "Puffin Cliffs</a> and at <a href=\"../A/Seal_Rocks\">Seal Rocks</a>.</p>\n"
     "<p>Between the islands the ridge lies only a few fathoms down, which is why the "
     "<a href=\"../A/Soundings\">soundings</a> of the channels matter so much.</p>\n"},
    {"Keepers_Log", "Keeper's log",
     "<p>The <b>keeper's log</b> of <a href=\"../A/Tidebell_Lighthouse\">Tidebell Lighthouse</a> "
     "has been kept without a break for more than a century: wind, sea, fog, ships passing, "
     "and the hour the lamp was lit.</p>\n"
     "<p>It is the best record of the <a href=\"../A/Island_Weather\">island weather</a>, and the "
     "<a href=\"../A/Cartographers_Guild\">Cartographers' Guild</a> copies it every spring.</p>\n"},
    {"Soundings", "Soundings",
     "<p><b>Soundings</b> are the depths measured with a lead line from a small boat, the way the "
     "<a href=\"../A/Cartographers_Guild\">Cartographers' Guild</a> charts the channels each "
     "spring.</p>\n"
     "<p>Sandbanks move with every winter storm, so a chart older than a year is not trusted "
     "near the bar of <a href=\"../A/Saltglass_Harbor\">Saltglass Harbor</a>.</p>\n"},
    {"Wool_Market", "Wool market",
     "<p>The <b>wool market</b> fills the quay of <a href=\"../A/Saltglass_Harbor\">Saltglass "
     "Harbor</a> on the first day of each month. Fleeces from <a href=\"../A/Greathold\">"
     "Greathold</a> are sold beside knitted jumpers, <a href=\"../A/Kelp_Weaving\">kelp mats</a> "
     "and <a href=\"../A/Smoked_Herring\">smoked herring</a>.</p>\n"
     "<p>Prices are agreed by a handshake and written on a slate that stays on the harbor wall "
     "until the next market.</p>\n"},
    {"Seal_Rocks", "Seal Rocks",
     "<p><b>Seal Rocks</b> are a group of flat <a href=\"../A/Basalt_Ridge\">basalt</a> ledges "
     "north of <a href=\"../A/Greathold\">Greathold</a> where grey seals haul out to rest and, in "
     "autumn, to have their pups.</p>\n"
     "<p>The <a href=\"../A/Ferry_Gull\">ferry</a> slows down as it passes, so that visitors can "
     "see them.</p>\n"},
    {"Winter_Dark", "Winter dark",
     "<p>The <b>winter dark</b> is the six weeks around midwinter when the sun rises only a hand's "
     "breadth above the sea. Boats stay in harbor, and work moves indoors to the looms and the "
     "glass kilns that make <a href=\"../A/Saltglass\">saltglass</a>.</p>\n"
     "<p>On clear nights green and violet lights ripple across the northern sky; on stormy ones "
     "every doorway shows a <a href=\"../A/Storm_Lanterns\">storm lantern</a>.</p>\n"},
    {"First_Settlers", "First settlers",
     "<p>The <b>first settlers</b> of the <a href=\"../A/Lantern_Isles\">Lantern Isles</a> were "
     "fishing families who followed the herring north in open boats. They wintered in caves "
     "under the <a href=\"../A/Puffin_Cliffs\">cliffs</a> before they built the first "
     "<a href=\"../A/Turf_Houses\">turf houses</a>.</p>\n"
     "<p>Their names are carved on a stone by the harbor, and their story is sung each year at "
     "the <a href=\"../A/Driftwood_Festival\">Driftwood Festival</a>.</p>\n"},
};

// A second name for an article. It carries no title of its own, since demo_items derives one from
// the url.
struct DemoRedirect {
    // Must differ from the urls in kPages, since both kinds of item are made under the letter 'A'.
    const char *url;
    // Must be the url of a kPages row, spelled the same way. Nothing checks it when the items are
    // built.
    const char *target;
};

// Each row leads straight to an article, not to another redirect, so one step is enough to reach
// the text.
constexpr DemoRedirect kRedirects[] = {
    {"Glow_Moth", "Glowmoth"},
    {"Lighthouse", "Tidebell_Lighthouse"},
    {"Festival", "Driftwood_Festival"},
    {"Greathold_Island", "Greathold"},
    {"Pinch_Island", "Pinch"},
};

// Seven ellipses stand for the seven islands the text speaks of. The darker, largest one carries
// the red dot, and the smallest has radii of only 5 and 3. SVG paints in document order, so the
// blue background must come first. The xmlns attribute is needed because the picture is loaded
// through an img element as a document of its own.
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

// The wings mirror each other about x = 60, with centres 18 to either side at 42 and 78. Each has
// a radius of 24, so they overlap from 54 to 66, and the grey body, drawn last, covers most of
// that seam.
constexpr const char kMothSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"90\" "
    "viewBox=\"0 0 120 90\">\n"
    "<rect width=\"120\" height=\"90\" fill=\"#1d2433\"/>\n"
    "<ellipse cx=\"42\" cy=\"42\" rx=\"24\" ry=\"16\" fill=\"#b9f5a8\" opacity=\"0.8\"/>\n"
    "<ellipse cx=\"78\" cy=\"42\" rx=\"24\" ry=\"16\" fill=\"#b9f5a8\" opacity=\"0.8\"/>\n"
    "<ellipse cx=\"60\" cy=\"46\" rx=\"5\" ry=\"18\" fill=\"#777\"/>\n"
    "</svg>\n";

// The tower narrows from 24 units wide at y = 120 to 14 at y = 40. The lamp room, 18 wide, ends at
// y = 40 and so rests on its top, and the water starts at y = 120, at its foot.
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

/* ---- Painted pictures: small scenes drawn pixel by pixel ---- */

struct Rgb {
    // Channels run from 0 to 255 but stay fractional while a scene is painted. Rounding happens
    // once, in Canvas::png, so repeated blends do not pile up rounding errors.
    double r, g, b;
};

// Linear blend: t = 0 gives a, t = 1 gives b, and a channel going from 72 to 250 is 161 at t =
// 0.5. The clamp lets callers pass a ratio that runs past the end of a gradient; the end colour
// then simply continues.
Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A picture held as a grid of colours and built up in layers: each paint call goes over what
// earlier calls left, so the order of calls decides what hides what. x grows to the right and y
// grows downwards, which is why "higher" in the scenes means a smaller y.
class Canvas {
public:
    // The canvas starts black, so a scene must first cover it with a background. Widening w to
    // size_t before the product keeps the pixel count from wrapping in 32-bit arithmetic.
    Canvas(unsigned w, unsigned h) : w_(w), h_(h), px_(size_t{w} * h, Rgb{0, 0, 0}) {}
    unsigned w() const { return w_; }
    unsigned h() const { return h_; }
    /* Paints every pixel for which inside(x, y) holds with colour(x, y), blended by alpha. */
    template <typename Inside, typename Colour>
    void paint(Inside inside, Colour colour, double alpha = 1.0) {
        // inside is asked about each pixel, 57600 times a call at 320 by 180, while colour runs
        // only where it said yes. The test is yes or no, so edges are hard, without smoothing.
        // With alpha 1 the new colour replaces the old one; with 0.35 the pixel keeps 65 percent
        // of what was there.
        for (unsigned y = 0; y < h_; ++y)
            for (unsigned x = 0; x < w_; ++x)
                if (inside(double(x), double(y)))
                    px_[y * w_ + x] = mix(px_[y * w_ + x], colour(double(x), double(y)), alpha);
    }
    // Flattens the grid to three bytes a pixel, row after row with no padding. The canvas is left
    // unchanged.
    std::string png() const {
        std::string bytes;
        bytes.reserve(px_.size() * 3);
        // Clamping comes before the rounding and the cast, because a value outside 0 to 255 would
        // otherwise lose its high bits in the char and turn into an unrelated shade. 254.6 becomes
        // byte 255.
        for (const Rgb &c : px_)
            for (double v : {c.r, c.g, c.b})
                bytes.push_back(static_cast<char>(std::lround(std::clamp(v, 0.0, 255.0))));
        // rgb_png cuts the buffer at multiples of width * 3, which is 960 bytes for these scenes,
        // so the buffer must hold exactly w_ * h_ * 3 bytes.
        return rgb_png(w_, h_, bytes);
    }

private:
    unsigned w_, h_;
    // Row by row from the top: pixel (x, y) sits at y * w_ + x. The length is set in the
    // constructor and does not change afterwards.
    std::vector<Rgb> px_;
};

// The scenes place their shapes at fixed pixel positions, so another size would crop or extend
// them, not scale them. Size also matters because rgb_png stores without compression: 180 rows of
// 961 bytes are 172980 bytes, which take three stored blocks.
constexpr unsigned kPictureWidth = 320;
constexpr unsigned kPictureHeight = 180;

/* Saltglass Harbor at dusk: a sky from amber to violet, a low sun, the lit lighthouse on its
** rock, the harbor wall and the houses, the sea catching the light. */
std::string harbor_png() {
    // Layers go from back to front: sky, sun, sea, hills, houses, wall, rock, tower, beam and
    // lamp. Moving a call changes what covers what.
    Canvas c(kPictureWidth, kPictureHeight);
    // Row of the waterline. Heights in this scene are given relative to it, so changing it moves
    // the buildings, sun and sea together; the x positions are fixed numbers.
    const double horizon = 112;
    // Accepts each pixel, so the first layer leaves none of the initial black.
    auto any = [](double, double) { return true; };
    // Violet at the top, amber at the waterline; halfway, at y = 56, the colour is (161, 111,
    // 105). Below row 112 the ratio passes 1 and mix holds the amber, which the sea then covers.
    c.paint(any, [&](double, double y) {
        return mix(Rgb{72, 52, 120}, Rgb{250, 170, 90}, y / horizon);
    });
    // The centre is (230, 106), six rows above the waterline, with radius 16. The disc is painted
    // whole, and the sea, painted next, hides its rows from 112 down, which makes the sun look
    // half set.
    c.paint([&](double x, double y) { return std::hypot(x - 230, y - horizon + 6) < 16; },
            [](double, double) { return Rgb{255, 214, 120}; });
    // The colour is built in two steps: a base that darkens towards the viewer, then a warm
    // reflection laid over it.
    c.paint([&](double, double y) { return y >= horizon; }, [&](double x, double y) {
        // A product of two sines lies between -1 and 1, so wave stays between 0 and 1 and can
        // scale the reflection directly.
        const double wave = 0.5 + 0.5 * std::sin(x * 0.21 + y * 0.9) * std::sin(y * 0.37);
        // The ratio runs over the 68 rows below the waterline: at y = 146 it is 0.5, giving (40,
        // 50, 95).
        Rgb sea = mix(Rgb{60, 70, 120}, Rgb{20, 30, 70}, (y - horizon) / (c.h() - horizon));
        // A bell curve around x = 230, the column of the sun, so the two numbers must change
        // together. It is 1 at the centre, about 0.37 at 18 pixels to the side and practically
        // nothing at 54, which keeps the glitter in a narrow path.
        const double glitter = std::exp(-std::pow((x - 230) / 18.0, 2)) * wave;
        return mix(sea, Rgb{255, 200, 120}, glitter * 0.8);
    });
    /* The hills of Greathold behind the town. */
    c.paint([&](double x, double y) {
        // The two sines make the ridge between 6 and 46 pixels high, so it never sinks below the
        // waterline; at x = 0 it is 26 high. Stopping at x = 200 keeps the hills clear of the sun,
        // whose left edge is near 214.
        return y < horizon && y > horizon - 26 - 14 * std::sin(x / 40.0) - 6 * std::sin(x / 13.0) &&
               x < 200;
    }, [](double, double) { return Rgb{44, 40, 70}; });
    /* Houses along the harbor wall, with lit windows. */
    for (int i = 0; i < 7; ++i) {
        // Houses are 18 wide and start 24 apart, which leaves gaps of 6. The last one spans 162 to
        // 180, still behind the wall that ends at 190. i % 3 varies the height: top is 96, 92, 88
        // and then 96 again.
        const double left = 18 + i * 24, top = horizon - 16 - (i % 3) * 4;
        c.paint([&](double x, double y) {
            // The distance from the middle column gives a gable that falls one pixel per column.
            // For the first house the peak is at (27, 88) and the left eave at row 97. Roof and
            // wall are thus one shape, filled from this line down to the waterline.
            const double roof = top - 8 + std::abs(x - left - 9);
            return x >= left && x < left + 18 && y >= roof && y < horizon;
        }, [](double, double) { return Rgb{30, 28, 50}; });
        // A square of 5 by 5 pixels, columns 24 to 28 and rows 99 to 103 for the first house. It
        // has to follow its house, which would otherwise cover it.
        c.paint([&](double x, double y) {
            return x >= left + 6 && x < left + 11 && y >= top + 3 && y < top + 8;
        }, [](double, double) { return Rgb{255, 220, 130}; });
    }
    /* The wall, the lighthouse rock, the tower and its beam. */
    c.paint([&](double x, double y) { return y >= horizon && y < horizon + 5 && x < 190; },
            [](double, double) { return Rgb{38, 34, 56}; });
    // Dividing the x distance by 2.2 stretches the circle into an ellipse about 24 pixels to each
    // side and 11 up and down, centred on (286, 116). Its top lies near row 105, so the tower,
    // painted next down to row 109, stands on it with no gap.
    c.paint([&](double x, double y) { return std::hypot((x - 286) / 2.2, y - horizon - 4) < 11; },
            [](double, double) { return Rgb{25, 22, 40}; });
    // The tower widens downwards: the half width is 4 at row 60 and 7 at row 110.
    c.paint([&](double x, double y) {
        const double half = 4 + (y - (horizon - 52)) * 0.06;
        return y > horizon - 52 && y < horizon - 2 && std::abs(x - 286) < half;
    }, [&](double, double y) {
        // Bands nine rows high. y is above the waterline here, so the quotient is negative or zero
        // and the remainder is 0 or -1, never 1; the test therefore relies on any nonzero value
        // counting as true. Row 109 gives 0 and is red, row 100 gives -1 and is pale.
        return int((y - horizon) / 9) % 2 ? Rgb{235, 230, 225} : Rgb{180, 50, 50};
    });
    // A wedge opening to the left from the lamp, over the town. Its half height is 2 at the lamp
    // and 14 at 100 pixels away. The low alpha lets the sky, hills and houses show through.
    c.paint([&](double x, double y) {
        const double dy = y - (horizon - 56), dx = 286 - x;
        return dx > 0 && std::abs(dy) < 2 + dx * 0.12;
    }, [](double, double) { return Rgb{255, 240, 170}; }, 0.35);
    // Centred on (286, 56), the point where the beam starts. It comes after the beam and is
    // opaque, so the beam does not tint it.
    c.paint([&](double x, double y) { return std::hypot(x - 286, y - horizon + 56) < 4; },
            [](double, double) { return Rgb{255, 245, 190}; });
    return c.png();
}

/* Puffin Cliffs at noon: a blue sky, dark basalt columns under green turf, white surf and the
** puffins on the ledges. */
std::string cliffs_png() {
    // The layers again run from back to front: sky, sea, rock, turf, surf, then the birds. The
    // rock covers sea as well as sky, since it reaches down to the last row.
    Canvas c(kPictureWidth, kPictureHeight);
    // Waterline of this scene. The sky gradient, the sea and the top of the surf follow it, while
    // the cliff, the turf and the birds have rows of their own and would stay put.
    const double sea_level = 140;
    c.paint([](double, double) { return true; },
            [&](double, double y) { return mix(Rgb{120, 170, 225}, Rgb{205, 228, 245}, y / sea_level); });
    // A single sine of x and y together gives slanting stripes, and the wave value, between 0 and
    // 1, is itself the blend ratio between the two blues.
    c.paint([&](double, double y) { return y >= sea_level; },
            [&](double x, double y) {
                const double wave = 0.5 + 0.5 * std::sin(x * 0.15 + y * 1.3);
                return mix(Rgb{40, 95, 140}, Rgb{70, 130, 170}, wave);
            });
    // Right-hand edge of the rock for a given row: a base of 170, a sway of up to 12 either way,
    // and a lean that adds 0.12 for each row above 180, so the top overhangs the foot. Row 42
    // gives about 194. Rock, turf and surf share it, so a change keeps them lined up.
    auto cliff_edge = [](double y) { return 170 + 12 * std::sin(y / 17.0) + (180 - y) * 0.12; };
    c.paint([&](double x, double y) { return y > 38 && x < cliff_edge(y); },
            [](double x, double) {
                // A dark line two pixels wide every 14 columns, at x = 0, 1, 14, 15 and so on,
                // suggests the joints between the columns of basalt.
                const bool joint = std::fmod(x, 14.0) < 1.5;
                return joint ? Rgb{28, 28, 34} : Rgb{58, 56, 66};
            });
    // Rows 31 to 42, overlapping the first rows of the rock so that no sky shows between them. The
    // edge is taken once, at row 42, and extended by 6, so the turf ends in a straight line near x
    // = 200 and juts out over the cliff. The green changes from column to column, with the sine
    // scaled to 0 to 1.
    c.paint([&](double x, double y) { return y > 30 && y <= 42 && x < cliff_edge(42) + 6; },
            [](double x, double) { return mix(Rgb{80, 140, 60}, Rgb{110, 165, 70}, std::sin(x) * 0.5 + 0.5); });
    // Foam follows the edge from row 135 to the bottom. It begins 4 pixels inside the rock, and
    // sin(y) lets its outer side vary between 6 and 14 pixels beyond the edge, which makes it
    // ragged.
    c.paint([&](double x, double y) {
        const double edge = cliff_edge(y);
        return y > sea_level - 6 && x > edge - 4 && x < edge + 10 + 4 * std::sin(y);
    }, [](double, double) { return Rgb{245, 248, 250}; }, 0.8);
    for (int i = 0; i < 14; ++i) {
        // The multiples wrapped by % scatter the birds without random numbers, so they stay in
        // place from run to run: i = 1 gives (57, 83) and i = 4 gives (28, 82). The ranges keep px
        // below 160 and py below 130, so the birds sit on the rock, clear of its edge and above
        // the surf.
        const double px = 20 + (i * 37) % 140, py = 60 + (i * 23) % 70;
        // Scaling y by 0.8 makes the dark body taller than wide, 4 pixels against 3.2 from the
        // centre. The pale patch and the orange beak come after it because both overlap it.
        c.paint([&](double x, double y) { return std::hypot(x - px, (y - py) * 0.8) < 3.2; },
                [](double, double) { return Rgb{20, 20, 24}; });
        c.paint([&](double x, double y) { return std::hypot(x - px - 1, y - py + 1) < 1.6; },
                [](double, double) { return Rgb{240, 240, 235}; });
        // Three pixels to the right of the body's centre, so each bird faces the sea.
        c.paint([&](double x, double y) { return std::hypot(x - px - 3, y - py) < 1.3; },
                [](double, double) { return Rgb{240, 120, 40}; });
    }
    for (int i = 0; i < 5; ++i) {
        // Centres run from x = 210 to 286 in steps of 19, with rows 40, 52, 64, 40, 52. The
        // leftmost wing tip is past x = 203, just clear of the turf.
        const double bx = 210 + i * 19, by = 40 + (i % 3) * 12;
        c.paint([&](double x, double y) {
            // Distance from the bird's middle column. The line drops 0.45 rows per pixel to either
            // side, so the tips, 6 pixels out, hang 2.7 rows below the middle: a thin inverted V,
            // 13 pixels wide.
            const double d = std::abs(x - bx);
            return d < 7 && std::abs(y - (by + d * 0.45)) < 0.9;
        }, [](double, double) { return Rgb{40, 40, 50}; });
    }
    return c.png();
}

// Turns a table row into an article item. Fields not named here keep whatever a new Item holds.
// The 'A' is repeated in the links of the bodies and in main_ns and target_ns, so it cannot be
// changed here alone.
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

// Sets no title, unlike the articles. content is taken by value and then moved on, so a painted
// picture of some 173 kB need not be duplicated; the SVG arrays are converted to a string on the
// way in.
Item image_item(const char *url, const char *mime, std::string content) {
    Item it;
    it.ns = 'I';
    it.url = url;
    it.mime = mime;
    it.content = std::move(content);
    return it;
}

} // namespace

// Builds the whole archive content afresh on each call: articles first, then redirects, then
// pictures. options may be null when the caller wants only the items.
std::vector<Item> demo_items(Options *options) {
    // The caller's options are reset to defaults before the start page is set, so anything stored
    // there earlier is lost. Settings of the caller's own must be made after this call.
    if (options) {
        *options = Options();
        options->main_ns = 'A';
        // Must stay the url of a row in kPages.
        options->main_url = "Main_Page";
    }
    std::vector<Item> items;
    for (const auto &page : kPages) items.push_back(page_item(page));
    for (const auto &r : kRedirects) {
        Item it;
        it.ns = 'A';
        it.url = r.url;
        // The url doubles as the title once its underscores become spaces: Greathold_Island is
        // listed as "Greathold Island".
        it.title = r.url;
        for (char &c : it.title)
            if (c == '_') c = ' ';
        // A redirect gets a target in place of a body, so neither mime nor content is set.
        it.redirect = true;
        it.target_ns = 'A';
        it.target_url = r.target;
        items.push_back(it);
    }
    // These names are what the img elements use after ../I/. Renaming one here breaks the pages
    // that show it: map.svg, for example, appears in both Lantern_Isles and Cartographers_Guild.
    items.push_back(image_item("map.svg", "image/svg+xml", kMapSvg));
    items.push_back(image_item("moth.svg", "image/svg+xml", kMothSvg));
    items.push_back(image_item("lighthouse.svg", "image/svg+xml", kLighthouseSvg));
    // The PNGs are painted during this call, not read from disk, so the demonstration needs no
    // picture files beside the program.
    items.push_back(image_item("harbor.png", "image/png", harbor_png()));
    items.push_back(image_item("cliffs.png", "image/png", cliffs_png()));
    return items;
}

} // namespace zw
