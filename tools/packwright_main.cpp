/*
** packwright_main.cpp — the packwright command: writes the sample archive, packs a folder, or
** generates a synthetic or demonstration archive. The command lines are listed in kUsage.
**
** Not for the archive format itself (tools/zim_writer.cpp) nor the folder mapping
** (tools/packwright_folder.cpp, tools/packwright_notes.cpp). The sample, demo and synthetic commands are silent on success,
** so that programs which start them keep their own output clean; packing a folder shows a
** progress line on a terminal and ends with a one-line summary on standard output (--quiet
** drops both). Failures: one line on standard error.
*/
#include "platform/platform.h"
#include "tools/archive_verify.h"
#include "tools/fulltext_index.h"
#include "tools/html_page.h"
#include "tools/packwright_folder.h"
#include "tools/packwright_notes.h"
#include "tools/zim_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exit statuses: 1 means the work was attempted and failed, 2 means the command line was refused.
// Scripts can tell them apart, and the end of kUsage promises both numbers, so they change
// together.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
/* Each index thread holds a part of at least 2 MiB of text: more threads than this would pass the
** memory bound. */
constexpr unsigned long kMostIndexThreads = pw::FulltextIndexer::kMostThreads;
/* The demonstration site is written in English: its index stems English words. */
constexpr const char *kDemoLanguage = "eng";

// Adjacent literals join into one string, which main prints whole for --help. The option loops in
// run_synthetic and run_folder are written separately from it, so an option added there needs its
// own entry here.
constexpr const char kUsage[] =
    "Usage:\n"
    "  packwright OUT.zim\n"
    "      Write the sample archive (Main_Page, Test_Article, Albert_Einstein, the redirect\n"
    "      Einstein and the image test.png).\n"
    "  packwright [OPTIONS] OUT.zim DIR\n"
    "      Pack the folder DIR recursively as a web site: every file goes to namespace C under\n"
    "      its path relative to DIR, extension kept (\"guide/Intro Page.html\" stays\n"
    "      C/guide/Intro Page.html), so the pages' relative links, stylesheets, scripts and\n"
    "      images resolve as they do on disk; nothing is rewritten. Pages (.html .htm) are\n"
    "      titled by their <title> (character references decoded), else by their path. The\n"
    "      main page is index.html (or .htm), else Main_Page.html, at the top of DIR, else the\n"
    "      shallowest index.html below it. Files with the same bytes are stored once. Images,\n"
    "      fonts, audio, video and archives go to uncompressed clusters, the rest to zstd\n"
    "      clusters. Symbolic links are followed when they lead to a place inside DIR; others\n"
    "      are reported and skipped, as are names starting with '.'. Metadata (namespace M):\n"
    "      Title, Description, Language, Creator, Publisher, Date, Name, an illustration,\n"
    "      and Counter (the entries of each type: \"text/html=120;image/png=30\").\n"
    "      A progress line shows on a terminal; one summary line (files, pages, bytes in,\n"
    "      archive size, time) ends the run on standard output. A file that cannot be read\n"
    "      stops the packing with its name.\n"
    "      Options:\n"
    "        --main PATH          main page, as a path relative to DIR\n"
    "        --title TEXT         Title (default: the main page's title, else the folder name)\n"
    "        --description TEXT   Description (default: the main page's description, else Title)\n"
    "        --language CODES     Language, ISO 639-3, e.g. eng or eng,fra (default: from the\n"
    "                             main page's lang attribute, else und)\n"
    "        --creator TEXT       Creator (default: the main page's author, else unknown)\n"
    "        --publisher TEXT     Publisher (default: packwright)\n"
    "        --date YYYY-MM-DD    Date (default: SOURCE_DATE_EPOCH when set, else today)\n"
    "        --name NAME          Name (default: the folder name in lower case; for a folder\n"
    "                             called html, doc(s), build, site, ... the folder above's)\n"
    "        --illustration FILE  a 48x48 PNG stored as Illustration_48x48@1\n"
    "        --notes              pack DIR as a folder of notes (see below)\n"
    "        --site               pack DIR as a web site even when it reads as notes\n"
    "        --follow-links       also pack what symbolic links leading outside DIR name\n"
    "        --no-index           no full-text index (by default every page's title and\n"
    "                             visible text go into X/fulltext/xapian, stemmed for the\n"
    "                             Language; see docs/fulltext.md)\n"
    "        --index-threads N    threads building the index, 1 to 8 (default: the processors\n"
    "                             this run may use, at most 8)\n"
    "        --layout A           the older mapping instead: pages in namespace A without their\n"
    "                             extension and with spaces as '_' (\"Foo Bar.html\" ->\n"
    "                             A/Foo_Bar), images (.png .jpg .jpeg .gif .svg .webp .ico\n"
    "                             .bmp) in I, the rest in '-', no metadata; link such pages\n"
    "                             with href=\"../A/Name\" and src=\"../I/file.png\"\n"
    "        --no-verify          do not read the archive back (by default every entry is\n"
    "                             read, every cluster decoded, the checksum and the index\n"
    "                             checked after packing, as --verify does)\n"
    "        --quiet              no progress line and no summary\n"
    "        --xz                 compress with xz instead of zstd: a smaller archive, slower\n"
    "                             pages (older readers know only xz)\n"
    "  packwright [OPTIONS] OUT.zim NOTES-DIR\n"
    "      Pack a folder of Markdown notes (flat, or a vault of folders with [[wiki links]],\n"
    "      embeds, front matter, callouts and tags) as a site: every note rendered as the\n"
    "      server shows it, at its path without extension (\"Projects/Plan.md\" ->\n"
    "      C/Projects/Plan), its links relative, its pictures and attachments stored under\n"
    "      their types, a page for every folder (Projects/index.html) and tag (_tags/NAME),\n"
    "      the home page index.html listing the top folder, aliases as redirects, the notes'\n"
    "      text in the full-text index. A folder is packed as notes when it holds Markdown\n"
    "      notes (.md .markdown; .txt notes are packed too) and no HTML page (.html .htm) at\n"
    "      all; --notes or --site decide instead. The options above apply but --main,\n"
    "      --layout and --follow-links; Title defaults to the folder name.\n"
    "  packwright --synthetic N [--layout A|C] [--stored | --xz] OUT.zim\n"
    "      Write a deterministic archive of N articles titled \"<Adjective> <Noun> <k>\" with\n"
    "      URLs \"<Adjective>_<Noun>_<k>\", a redirect for every tenth article, eight images\n"
    "      figure_0.png to figure_7.png and a Main_Page. Layout A (default) puts articles in\n"
    "      namespace A and images in I; layout C puts everything in C. --stored writes\n"
    "      uncompressed clusters, --xz xz clusters.\n"
    "  packwright --demo OUT.zim\n"
    "      Write a small demonstration site with linked articles, redirects, pictures and a\n"
    "      full-text index of its pages.\n"
    "  packwright --verify ARCHIVE.zim\n"
    "      Read an archive back: its checksum, every entry, every cluster decoded, every\n"
    "      redirect and its full-text index; one line names the first fault (exit 1) or\n"
    "      what was checked (exit 0).\n"
    "  packwright --help\n"
    "      Show this text.\n"
    "\n"
    "The archive is written beside OUT.zim under a temporary name and renamed into place only\n"
    "when complete; on failure nothing is left at OUT.zim. Exit status: 0 on success, 1 when\n"
    "the archive could not be written, 2 for a wrong command line.\n";

// Reports a wrong command line and returns the exit status, so that a caller can write "return
// usage_error(...)". The run functions make these checks before they start any writing, so a
// refused command line leaves the output path untouched.
int usage_error(const std::string &message) {
    std::fprintf(stderr, "packwright: %s\nTry 'packwright --help'.\n", message.c_str());
    return kExitUsage;
}

// Turns the ok/error pair of the library calls into an exit status. error is read only on failure,
// so callers may pass it unconditionally. It prints the one line on standard error that a failed
// run ends with.
int finish(bool ok, const std::string &error) {
    if (ok) return 0;
    std::fprintf(stderr, "packwright: %s\n", error.c_str());
    return kExitFailure;
}

// Reads a plain decimal number: digits alone, no sign, space or suffix. *out is set only on
// success, so a caller's default survives a refusal.
bool parse_count(const std::string &text, uint64_t *out) {
    // Twelve digits at most keep the value at or below 999,999,999,999, far inside 64 bits, so the
    // loop below needs no overflow check.
    if (text.empty() || text.size() > 12) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // One digit at a time: "305" goes 3, then 30 + 0 = 30, then 300 + 5 = 305.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = value;
    return true;
}

// Arguments may come in any order, since nothing is written until the whole line has been read. A
// repeated --synthetic or --layout overrides the earlier one, while a second output name is an
// error.
int run_synthetic(const std::vector<std::string> &args) {
    uint64_t count = 0;
    bool have_count = false, stored = false, xz = false;
    char layout = 'A';
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--synthetic") {
            if (i + 1 >= args.size() || !parse_count(args[i + 1], &count))
                return usage_error("--synthetic needs an article count");
            // A separate flag is needed because 0 is a count parse_count accepts, so count itself
            // cannot tell "not given" from "given as 0".
            have_count = true;
            ++i;
        } else if (a == "--layout") {
            if (i + 1 >= args.size() || (args[i + 1] != "A" && args[i + 1] != "C"))
                return usage_error("--layout takes A or C");
            // The pre-increment steps onto the value and past it, so that the loop does not take
            // "A" or "C" for the output file. The test above has already made sure that the value
            // exists.
            layout = args[++i][0];
        } else if (a == "--stored") {
            stored = true;
        } else if (a == "--xz") {
            // Recorded here and applied after the loop, so the place of --xz on the line makes no
            // difference.
            xz = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage_error("unknown option '" + a + "'");
        } else if (out.empty()) {
            out = a;
        } else {
            return usage_error("more than one output file");
        }
    }
    if (!have_count || out.empty()) return usage_error("--synthetic needs N and OUT.zim");
    zw::Options options;
    options.compress = !stored;
    if (xz) options.codec = zw::Codec::xz;
    std::string error;
    return finish(zw::write_synthetic(out, count, layout, options, &error), error);
}

/* The folder of path (where scratch files go beside it). */
std::string folder_of(const std::string &path) {
    // Examples: "out/site.zim" gives "out", "site.zim" has no slash and gives ".", and "/site.zim"
    // has its slash at position 0 and gives "/", where cutting at the slash would leave an empty
    // name.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/* Adds the full-text index of the items' pages (HTML in namespace A) to items. */
bool add_demo_index(const std::string &work_dir, std::vector<zw::Item> *items,
                    std::string *error) {
    // The indexer is driven in a fixed order: begin with a scratch place and a language, add_page
    // for each page, then finish, which hands over the index as one string. An error at any of
    // these steps ends the function before items is changed.
    pw::FulltextIndexer indexer;
    if (!indexer.begin(work_dir, kDemoLanguage, error)) return false;
    for (const zw::Item &item : *items) {
        // Redirects have no text of their own, and the pictures and other files are not pages, so
        // neither goes into the index. They stay in items and are still archived.
        if (item.redirect || item.ns != 'A' || item.mime != "text/html") continue;
        pw::html_page page;
        // A page the HTML reader turns down is left out of the index without failing the run. It
        // remains in the archive.
        if (!pw::html_page_read(item.content, &page)) continue;
        if (!indexer.add_page(item.url, item.title, page.heading, page.text, error)) return false;
    }
    std::string index;
    if (!indexer.finish(&index, error)) return false;
    // Appended after the loop has ended: push_back may move the vector's storage, which would
    // invalidate the reference the loop holds. The string is moved because an index can be large
    // and is not needed here again.
    items->push_back(pw::fulltext_item(std::move(index)));
    return true;
}

int run_demo(const std::vector<std::string> &args) {
    if (args.size() != 2) return usage_error("--demo takes one output file");
    zw::Options options;
    // demo_items is handed the options as well as returning the items, so it has to run before
    // write_archive reads them.
    std::vector<zw::Item> items = zw::demo_items(&options);
    std::string error;
    // The index is made from the items while they are still here, since the next call moves them
    // away. Its scratch files go to the output's folder, the same place the archive is written.
    if (!add_demo_index(folder_of(args[1]), &items, &error)) return finish(false, error);
    return finish(zw::write_archive(args[1], std::move(items), options, &error), error);
}

/* Reads the archive at path back; on success prints what was checked unless quiet. */
bool verify(const std::string &path, bool quiet, std::string *error) {
    pw::verify_counts counts;
    // On failure the reason already in *error gets the archive's name in front, giving "'a.zim' is
    // damaged: " and then the reason. The caller prints it through finish.
    if (!pw::verify_archive(path, &counts, error)) {
        *error = "'" + path + "' is damaged: " + *error;
        return false;
    }
    // run_folder verifies quietly, since its own summary line says "(read back)". run_verify asks
    // for the printed line, which is the whole result of that command.
    if (quiet) return true;
    // An archive without an index is not a failure here. The line says so, so that a reader does
    // not assume an index was checked.
    const std::string index = counts.has_index ? ", full-text index of " +
                                                     std::to_string(counts.indexed_pages) + " pages"
                                               : ", no full-text index";
    std::printf("packwright: verified %s: %llu entries (%llu redirects), %llu clusters%s\n",
                path.c_str(), static_cast<unsigned long long>(counts.entries),
                static_cast<unsigned long long>(counts.redirects),
                static_cast<unsigned long long>(counts.clusters), index.c_str());
    return true;
}

int run_verify(const std::vector<std::string> &args) {
    if (args.size() != 2) return usage_error("--verify takes one archive");
    std::string error;
    return finish(verify(args[1], false, &error), error);
}

int run_sample(const std::string &out) {
    zw::Options options;
    std::vector<zw::Item> items = zw::sample_items(&options);
    std::string error;
    return finish(zw::write_archive(out, std::move(items), options, &error), error);
}

/* Options of the folder command that take a value, and where each value goes. */
struct ValueOption {
    // In each row exactly one of the two member pointers is set and the other is null. run_folder
    // tests field first and otherwise uses meta_field without a check, so a row with both null
    // would be dereferenced.
    const char *name;
    std::string pw::pack_options::*field;
    std::string pw::pack_metadata::*meta_field;
};

// A new option taking free text needs just a row here, plus its usage entry. Options whose value
// must be checked or converted, such as --layout and --index-threads, have their own branches in
// run_folder instead.
constexpr ValueOption kValueOptions[] = {
    {"--main", &pw::pack_options::main_path, nullptr},
    {"--title", nullptr, &pw::pack_metadata::title},
    {"--description", nullptr, &pw::pack_metadata::description},
    {"--language", nullptr, &pw::pack_metadata::language},
    {"--creator", nullptr, &pw::pack_metadata::creator},
    {"--publisher", nullptr, &pw::pack_metadata::publisher},
    {"--date", nullptr, &pw::pack_metadata::date},
    {"--name", nullptr, &pw::pack_metadata::name},
    {"--illustration", nullptr, &pw::pack_metadata::illustration},
};

// A decimal megabyte, not 1,048,576 bytes: 2,500,000 bytes is shown as 2.5 MB.
constexpr double kMegabyte = 1e6;
// Columns the progress line is padded to. show_progress and the blanking in run_folder share it,
// so that a shorter line covers what a longer one left behind.
constexpr int kProgressWidth = 100;

double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / kMegabyte; }

/* Set by SIGINT or SIGTERM: the packing stops at the next file and cleans up after itself. */
volatile std::sig_atomic_t g_stop = 0;
// Which signal asked for the stop. run_folder raises the same one again after the clean-up, so an
// interrupt from the keyboard and a termination request end the process differently.
int g_stop_signal = 0;

// Just two assignments, because very little may be done inside a signal handler: printing or
// freeing memory here could interrupt the same operation in the main program. The packing notices
// g_stop through options.stop, and run_folder does the rest.
extern "C" void on_stop_signal(int signal_number) {
    g_stop = 1;
    g_stop_signal = signal_number;
}

// Kept at file level because the progress function receives nothing but the counts. run_folder
// sets it before packing starts, and time_left reads it.
std::chrono::steady_clock::time_point g_started;

/* "about 2 min 10 s left", from the share of the work done so far: every byte is read once
** while the folder is walked and once more while its cluster is written. "" when too early. */
std::string time_left(const pw::pack_counts &c) {
    constexpr double kMinimumShare = 0.01;
    constexpr long kSecondsPerMinute = 60;
    // Each byte counts twice, once read and once written. With 100 MB in the folder the total is
    // 200 MB. After reading all of it and writing 20 MB, 120 MB are done.
    const double total = 2.0 * static_cast<double>(c.bytes_total);
    const double done = static_cast<double>(c.bytes_in + c.bytes_written);
    // An empty folder has a total of 0, which would make the share a division by zero. The minimum
    // share of one percent also means that done is above 0 below, where it is the divisor.
    if (total <= 0 || done / total < kMinimumShare) return "";
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - g_started;
    // Remaining time is the time spent, scaled by work left over work done: 195 s for 120 of 200
    // MB gives 195 * 80 / 120 = 130 s. The lower bound of 0 is needed because the survey leaves
    // out linked files, whose bytes can carry done past total.
    const long left = std::max(0L, std::lround(spent.count() * (total - done) / done));
    char text[48];
    // 130 s becomes ", about 2 min 10 s left". The leading comma is part of the text, so that
    // show_progress can append the result directly and an empty one leaves no stray punctuation.
    if (left >= kSecondsPerMinute)
        std::snprintf(text, sizeof text, ", about %ld min %ld s left", left / kSecondsPerMinute,
                      left % kSecondsPerMinute);
    else
        std::snprintf(text, sizeof text, ", about %ld s left", left);
    // The array ends with this function, but the return type is std::string, so the characters are
    // copied out.
    return text;
}

/* Rewrites the progress line in place on the terminal. */
void show_progress(const pw::pack_counts &c) {
    char line[200];
    // No file written yet means that the folder is still being read, and the line counts against
    // the survey's totals. Once writing starts, the line counts against what was actually read.
    if (c.files_written == 0)
        std::snprintf(line, sizeof line, "packwright: reading %llu of %llu files (%llu pages), "
                      "%.1f of %.1f MB%s",
                      static_cast<unsigned long long>(c.files),
                      static_cast<unsigned long long>(c.files_total),
                      static_cast<unsigned long long>(c.pages), megabytes(c.bytes_in),
                      megabytes(c.bytes_total), time_left(c).c_str());
    else
        std::snprintf(line, sizeof line, "packwright: writing %llu of %llu files, %.1f of %.1f MB%s",
                      static_cast<unsigned long long>(c.files_written),
                      static_cast<unsigned long long>(c.files - c.duplicates),
                      megabytes(c.bytes_written), megabytes(c.bytes_in), time_left(c).c_str());
    // The carriage return goes back to the first column without starting a new line, and the
    // padding overwrites the previous text. No newline follows, so run_folder has to blank the
    // line before anything else is printed.
    std::fprintf(stderr, "\r%-*s", kProgressWidth, line);
    std::fflush(stderr);
}

// Repeats, so "././guide/index.html" becomes "guide/index.html". A path that runs out, as "./"
// does, ends up empty, and the comparison then fails and stops the loop.
std::string without_dot_slash(std::string path) {
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return path;
}

// Works in three stages: read and check the whole command line, pack as a site or as notes, then
// read the archive back and report. The checks that involve several options wait until the loop is
// over, so the options may come in any order.
int run_folder(const std::vector<std::string> &args) {
    pw::pack_options options;
    bool quiet = false, read_back = true, as_notes = false, as_site = false;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // The table is searched before the named options. A match takes the next argument as its
        // value, whatever it looks like, so a title may begin with a dash.
        const ValueOption *valued = nullptr;
        for (const auto &v : kValueOptions)
            if (a == v.name) valued = &v;
        if (valued) {
            if (i + 1 >= args.size()) return usage_error(a + " needs a value");
            // The member pointer picks the string to fill: --main leads to options.main_path,
            // --title to options.metadata.title. It is a reference, so the assignment below writes
            // into options itself.
            std::string &field = valued->field ? options.*(valued->field)
                                               : options.metadata.*(valued->meta_field);
            field = args[++i];
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--notes") {
            as_notes = true;
        } else if (a == "--site") {
            as_site = true;
        } else if (a == "--no-verify") {
            read_back = false;
        } else if (a == "--follow-links") {
            options.follow_outside_links = true;
        } else if (a == "--xz") {
            options.xz = true;
        } else if (a == "--no-index") {
            options.index = false;
        } else if (a == "--index-threads") {
            // A missing value becomes "", which the test below refuses together with an empty one,
            // so no separate message is needed.
            const char *n = i + 1 < args.size() ? args[i + 1].c_str() : "";
            char *end = nullptr;
            const unsigned long threads = std::strtoul(n, &end, 10);
            // *end is the first character strtoul did not use: "4" leaves it at the terminator,
            // while "4x" leaves it at 'x' and is refused. "0" is refused too, although 0 in
            // index_threads has a meaning of its own: it is the default that leaves the choice to
            // the packing.
            if (!*n || *end || threads < 1 || threads > kMostIndexThreads)
                return usage_error("--index-threads takes a number from 1 to " +
                                   std::to_string(kMostIndexThreads));
            options.index_threads = static_cast<unsigned>(threads);
            ++i;
        } else if (a == "--memory-budget") {
            /* Not in the usage text: for tests, which make every list spill with a budget of a
            ** few bytes. */
            uint64_t bytes = 0;
            // Zero is refused because memory_budget uses 0 for the writer's default, so it would
            // not give the tiny budget that was asked for.
            if (i + 1 >= args.size() || !parse_count(args[i + 1], &bytes) || bytes < 1)
                return usage_error("--memory-budget takes a number of bytes");
            options.memory_budget = static_cast<size_t>(bytes);
            ++i;
        } else if (a == "--layout") {
            if (i + 1 >= args.size() || (args[i + 1] != "A" && args[i + 1] != "C"))
                return usage_error("--layout takes A or C");
            options.layout = args[++i][0];
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage_error("unknown option '" + a + "'");
        } else {
            // Plain arguments are collected and not judged yet. Their order matters: the first is
            // the archive, the second the folder.
            paths.push_back(a);
        }
    }
    // Reached with options but one path, as in "--quiet OUT.zim". main takes a lone file name for
    // the sample archive before it gets here.
    if (paths.size() < 2) return usage_error("a folder needs OUT.zim and DIR");
    if (paths.size() > 2) return usage_error("too many arguments");
    // Main page paths are relative to the folder without a leading "./", so "./index.html" has to
    // be cut to "index.html" to name the same file.
    options.main_path = without_dot_slash(options.main_path);
    if (as_notes && as_site) return usage_error("--notes and --site exclude each other");
    // An explicit choice spares the look into the folder: --notes makes the first operand true,
    // --site makes the second false. is_notes_folder is called only when neither was given.
    const bool notes = as_notes || (!as_site && pw::is_notes_folder(paths[1]));
    // Tests the resulting values, not whether the options appeared, so "--layout C" is accepted
    // for notes because it equals the default.
    if (notes && (options.layout != 'C' || !options.main_path.empty() || options.follow_outside_links))
        return usage_error("--main, --layout and --follow-links do not apply to a folder of notes");

    // The progress line depends on carriage returns, which would clutter a log file, so it is
    // shown only when standard error is a terminal.
    const bool show = !quiet && plat_stderr_is_terminal();
    const auto started = std::chrono::steady_clock::now();
    g_started = started;
    /* An interrupted run stops at the next file, so that the scratch folder of the index and
    ** the unfinished archive are removed on the way out. */
    options.stop = &g_stop;
    // Installed after the last usage error and before packing starts. Until this point an
    // interrupt ends the process in the usual way, and there is nothing to clean up.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    pw::pack_counts counts;
    std::string error;
    pw::notes_counts vault;
    // An empty function when nothing is to be shown. This also spares the survey of the folder,
    // which pack_folder makes only when there is a progress function.
    const pw::pack_progress progress = show ? pw::pack_progress(show_progress) : pw::pack_progress();
    // Both packers fill counts, warnings and error alike, so the reporting below is shared. vault
    // is filled for notes alone and is printed only in that case.
    const bool ok = notes ? pw::pack_notes(paths[0], paths[1], options, progress, &counts, &vault, &error)
                          : pw::pack_folder(paths[0], paths[1], options, progress, &counts, &error);
    // Overwrites the progress line with spaces and returns to the first column, so that warnings
    // and messages do not start in the middle of it.
    if (show) std::fprintf(stderr, "\r%-*s\r", kProgressWidth, "");
    // Printed even with --quiet and even after a failure: a skipped file changes what the archive
    // holds, and the user has no other notice of it.
    for (const auto &w : counts.warnings) std::fprintf(stderr, "packwright: %s\n", w.c_str());
    // Both conditions are needed. A signal that arrives too late to stop the packing leaves ok
    // true, and the finished archive is then kept and reported.
    if (!ok && g_stop) {
        std::fprintf(stderr, "packwright: interrupted; nothing was written\n");
        // Without the default action restored, the raise below would just call on_stop_signal
        // again and the process would carry on. With it, the signal ends the process, and a shell
        // or script sees it as interrupted.
        std::signal(g_stop_signal, SIG_DFL);
        std::raise(g_stop_signal); /* the caller sees how the run ended */
    }
    // Runs only after a successful packing, when the archive is in place under its final name.
    // --no-verify skips it.
    if (ok && read_back && !verify(paths[0], true, &error)) {
        std::remove(paths[0].c_str()); /* a damaged archive is not left to be served */
        return finish(false, error);
    }
    if (ok && !quiet) {
        // Taken after the read-back, so the time in the summary covers packing and verification
        // together.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("packwright: packed %llu files (%llu pages, %llu stored once as copies, "
                    "%llu skipped), %.1f MB in, archive %.1f MB%s, %.1f s\n",
                    static_cast<unsigned long long>(counts.files),
                    static_cast<unsigned long long>(counts.pages),
                    static_cast<unsigned long long>(counts.duplicates),
                    static_cast<unsigned long long>(counts.skipped), megabytes(counts.bytes_in),
                    megabytes(counts.archive_bytes), read_back ? " (read back)" : "",
                    took.count());
        if (notes)
            std::printf("packwright: notes: %llu notes, %llu folder pages, %llu tag pages, %llu "
                        "attachments, %llu aliases; %llu of %llu links resolved\n",
                        static_cast<unsigned long long>(vault.notes),
                        static_cast<unsigned long long>(vault.folders),
                        static_cast<unsigned long long>(vault.tags),
                        static_cast<unsigned long long>(vault.attachments),
                        static_cast<unsigned long long>(vault.aliases),
                        static_cast<unsigned long long>(vault.links_resolved),
                        static_cast<unsigned long long>(vault.links));
    }
    // Reached both after success and after an ordinary failure. In the second case it prints the
    // packer's message and gives exit status 1.
    return finish(ok, error);
}

} // namespace

int main(int argc, char **argv) {
    /* Every allocation of 1 MiB or more (the entry list's blocks, the blob table, the writer's
    ** lists) gets a mapping of its own, given back whole when freed: otherwise later blocks may
    ** come from the heap, where the walk's freed blob table stays resident as holes among the
    ** entries. */
    plat_map_large_allocations(size_t{1} << 20);
    // Drops the program name, so args[0] is the first real argument in every function called from
    // here.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("no output file given");
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Looked for in every position, since --layout, --stored and --xz may stand before it. --demo
    // and --verify take no options and are recognised only as the first argument.
    for (const auto &a : args)
        if (a == "--synthetic") return run_synthetic(args);
    if (args[0] == "--demo") return run_demo(args);
    if (args[0] == "--verify") return run_verify(args);
    // A single argument with a leading dash is taken for a mistyped option. Without this test,
    // "--quite" would create a sample archive of that name.
    if (args.size() == 1 && !args[0].empty() && args[0][0] == '-')
        return usage_error("unknown option '" + args[0] + "'");
    if (args.size() == 1) return run_sample(args[0]);
    // Two or more arguments remain, which run_folder sorts into options and the two paths.
    return run_folder(args);
}
