/*
** folder_metadata.cpp — checks and defaults for the metadata entries of a packed folder.
*/
#include "tools/folder_metadata.h"

#include "base/wk_bytes.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>

namespace pw {

namespace {

// Turns command-line values and the facts gathered about a folder into the archive's metadata
// entries. folder_metadata checks the given date and language first, then settles each text value
// by falling from the given one to the page's or folder's own and last to a constant, and reads
// the illustration at the end. folder_telling_name picks a descriptive name from a path.
// folder_counter is separate: it formats the type counts of an entry list into one more entry.
// Nothing is kept between calls.
constexpr char kTextType[] = "text/plain";
constexpr char kPngType[] = "image/png";
constexpr char kIllustrationName[] = "Illustration_48x48@1";
constexpr char kCounterName[] = "Counter";
constexpr unsigned kIllustrationSide = 48;
// 1 << 20 is 1 MiB; a file of exactly that size is still accepted.
constexpr size_t kMaxIllustrationBytes = 1 << 20;
constexpr char kUndetermined[] = "und";
constexpr char kUnknownCreator[] = "unknown";
constexpr char kPublisher[] = "packwright";

/* Names of output folders that say nothing of what is in them: the folder above says it. */
constexpr std::string_view kGenericFolderNames[] = {"html", "doc", "docs", "public", "site",
                                                    "_build", "build", "out", "output", "dist",
                                                    "www", "htdocs"};

// The whole name must match once lowered: "HTML" is generic, "html5" is not.
bool is_generic_folder_name(const std::string &name) {
    const std::string lowered = wk_ascii_lowered(name);
    return std::find(std::begin(kGenericFolderNames), std::end(kGenericFolderNames), lowered) !=
           std::end(kGenericFolderNames);
}

/* Two-letter language codes (ISO 639-1) and their three-letter forms (ISO 639-3), for the
** languages documentation is most often written in. */
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {"ar", "ara"}, {"bg", "bul"}, {"ca", "cat"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"},
    {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"fa", "fas"},
    {"fi", "fin"}, {"fr", "fra"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"},
    {"id", "ind"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"},
    {"nb", "nob"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
    {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sr", "srp"}, {"sv", "swe"}, {"th", "tha"},
    {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"}, {"zh", "zho"},
};

/* "en", "en-GB", "EN_us" -> "eng"; a three-letter code passes; anything else -> "und". */
std::string iso639_3(std::string_view lang) {
    // Without a separator find_first_of gives npos, and substr then keeps the whole tag.
    std::string primary = wk_ascii_lowered(lang.substr(0, lang.find_first_of("-_")));
    // Only the shape of a three-letter code is checked, not whether it is assigned.
    if (primary.size() == 3 &&
        std::all_of(primary.begin(), primary.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return primary;
    // The table is searched for the two-letter form, so "EN_us", cut to "en", yields "eng", while
    // an unlisted "cy" falls through to "und".
    for (const auto &l : kLanguages)
        if (l.first == primary) return std::string(l.second);
    return kUndetermined;
}

bool is_date(std::string_view d) {
    // The length is tested first, so the fixed positions read below all exist.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    // These are the digit positions around the two dashes; the cast keeps isdigit defined for
    // bytes above 127.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(d[i]))) return false;
    int month = std::atoi(std::string(d.substr(5, 2)).c_str());
    int day = std::atoi(std::string(d.substr(8, 2)).c_str());
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool is_language_list(std::string_view l) {
    if (l.empty()) return false;
    // Each code takes three letters and a comma, hence the step of 4. For "eng,fra" the pass at 0
    // finds the comma at 3, and the pass at 4 ends at 7, the length, so the list is accepted.
    // "eng," fails at 4, as 7 exceeds 4.
    for (size_t at = 0;; at += 4) {
        if (at + 3 > l.size()) return false;
        for (size_t i = at; i < at + 3; ++i)
            if (l[i] < 'a' || l[i] > 'z') return false;
        if (at + 3 == l.size()) return true;
        if (l[at + 3] != ',') return false;
    }
}

std::string date_of(std::time_t t) {
    std::tm parts{};
    // The date is in UTC, so the same time gives the same text in every time zone: 86400 is
    // 1970-01-02 everywhere.
    if (!gmtime_r(&t, &parts)) return "1970-01-01";
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

/* SOURCE_DATE_EPOCH (seconds since 1970) when it holds a number, else now. */
std::time_t build_time(std::time_t now) {
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (!epoch || !*epoch) return now;
    char *end = nullptr;
    long long seconds = std::strtoll(epoch, &end, 10);
    // The number must run to the end of the variable: "86400" is used, while "86400x" and "-1"
    // give now.
    return *end == '\0' && seconds >= 0 ? static_cast<std::time_t>(seconds) : now;
}

std::string archive_name(std::string_view folder) {
    std::string name = wk_ascii_lowered(folder);
    // Works byte by byte after lowering, so "My Docs" becomes "my_docs", and a character of
    // several bytes can become several underscores.
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return name.empty() ? "site" : name;
}

} // namespace

std::string folder_telling_name(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code failed;
    // Made absolute so that a relative path such as "." has named folders above it to climb
    // through; if that fails, the path is used as given.
    fs::path at = fs::absolute(fs::path(path), failed);
    if (failed) at = fs::path(path);
    at = at.lexically_normal();
    if (at.filename().empty()) at = at.parent_path(); /* "dir/" */
    const std::string own = at.filename().string();
    // Climbs until a name is not generic: "/srv/manual/docs/html/" passes "html" and "docs" and
    // returns "manual". When every name is generic, as in "/docs/html", the folder's own name,
    // "html", is returned.
    for (fs::path up = at; !up.filename().empty(); up = up.parent_path()) {
        const std::string name = up.filename().string();
        if (!is_generic_folder_name(name)) return name;
        if (up.parent_path() == up) break;
    }
    return own;
}

namespace {

uint32_t be32(const std::string &b, size_t at) {
    uint32_t v = 0;
    // Most significant byte first, as PNG stores numbers: 00 00 00 30 gives 48. The cast stops a
    // byte of 0x80 or more from being sign-extended over the higher bits. The caller makes sure
    // four bytes follow at.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

/* Reads the illustration and checks it is a PNG of 48x48 pixels (signature and IHDR). */
bool read_illustration(const std::string &path, std::string *out, std::string *error) {
    constexpr size_t kIhdrEnd = 24; /* signature 8, length 4, "IHDR" 4, width 4, height 4 */
    plat_file_owner file(plat_file_open(path.c_str()));
    const uint64_t size = plat_file_size(file.f);
    // The size is limited before the buffer is resized, so a huge file is refused without
    // allocating for it.
    if (!file.f || size > kMaxIllustrationBytes) {
        *error = "--illustration: cannot read '" + path + "' (a PNG file of at most 1 MiB)";
        return false;
    }
    out->resize(static_cast<size_t>(size));
    if (size && plat_file_read_at(file.f, 0, &(*out)[0], out->size()) != out->size()) {
        *error = "--illustration: cannot read '" + path + "'";
        return false;
    }
    // The length test comes first because the later ones read up to byte 23; an empty file, which
    // skips the read above, is refused here too. Width sits at offset 16 and height at 20.
    if (out->size() < kIhdrEnd || out->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        out->compare(12, 4, "IHDR") != 0 || be32(*out, 16) != kIllustrationSide ||
        be32(*out, 20) != kIllustrationSide) {
        *error = "--illustration: '" + path + "' is not a 48x48 PNG image";
        return false;
    }
    return true;
}

// Returns a copy, so nested calls may pass temporaries and constants.
std::string first_of(const std::string &a, const std::string &b) { return a.empty() ? b : a; }

} // namespace

bool folder_metadata(const pack_metadata &given, const folder_facts &facts, std::time_t now,
                     std::vector<metadata_entry> *out, std::string *error) {
    // An empty field means not given, so only non-empty values are checked.
    if (!given.date.empty() && !is_date(given.date)) {
        *error = "--date: '" + given.date + "' is not a date of the form YYYY-MM-DD";
        return false;
    }
    if (!given.language.empty() && !is_language_list(given.language)) {
        *error = "--language: '" + given.language +
                 "' is not a list of ISO 639-3 codes such as 'eng' or 'eng,fra'";
        return false;
    }
    // Settled before the table because Description falls back to this final title, wherever it
    // came from.
    const std::string title = first_of(given.title, first_of(facts.main_title, facts.folder_name));
    // A given list is kept as written; only the page's own tag is converted, "en-GB" to "eng".
    const std::string language =
        !given.language.empty() ? given.language
        : facts.main_lang.empty() ? std::string(kUndetermined)
                                  : iso639_3(facts.main_lang);
    const std::pair<const char *, std::string> texts[] = {
        {"Title", title},
        {"Description", first_of(given.description, first_of(facts.main_description, title))},
        {"Language", language},
        {"Creator", first_of(given.creator, first_of(facts.main_author, kUnknownCreator))},
        {"Publisher", first_of(given.publisher, kPublisher)},
        {"Date", given.date.empty() ? date_of(build_time(now)) : given.date},
        {"Name", given.name.empty() ? archive_name(facts.folder_name) : given.name},
    };
    out->clear();
    for (const auto &t : texts) out->push_back({t.first, kTextType, t.second});
    if (!given.illustration.empty()) {
        metadata_entry png{kIllustrationName, kPngType, ""};
        // A failure here leaves the text entries already in *out, so *out counts only when true is
        // returned.
        if (!read_illustration(given.illustration, &png.bytes, error)) return false;
        out->push_back(std::move(png));
    }
    return true;
}

metadata_entry folder_counter(const zw::EntryList &entries, char ns) {
    metadata_entry counter{kCounterName, kTextType, ""};
    for (const auto &type : entries.content_counts(ns)) {
        // The separator goes before every item but the first, so none trails; without content
        // entries the value stays empty. Items keep the order content_counts gives them.
        if (!counter.bytes.empty()) counter.bytes += ';';
        counter.bytes += type.first + "=" + std::to_string(type.second);
    }
    return counter;
}

} // namespace pw
