/*
** packwright_main.cpp — the packwright command: writes the sample archive, packs a folder, or
** generates a synthetic or demonstration archive. The command lines are listed in kUsage.
**
** Not for the archive format itself (tools/zim_writer.cpp) nor the folder mapping
** (tools/packwright_folder.cpp). Silent on success, so that programs which start it keep their
** own output clean; one line on standard error on failure.
*/
#include "tools/packwright_folder.h"
#include "tools/zim_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char kUsage[] =
    "Usage:\n"
    "  packwright OUT.zim\n"
    "      Write the sample archive (Main_Page, Test_Article, Albert_Einstein, the redirect\n"
    "      Einstein and the image test.png).\n"
    "  packwright [--no-index] [--language CODE] OUT.zim DIR\n"
    "      Pack the folder DIR recursively: .html/.htm pages go to namespace A with the\n"
    "      extension dropped and spaces as '_' (\"Foo Bar.html\" -> A/Foo_Bar), titled by their\n"
    "      <title> or else by the URL with '_' as spaces; images (.png .jpg .jpeg .gif .svg\n"
    "      .webp .ico .bmp) go to namespace I under their relative path; other files go to\n"
    "      namespace '-'. The main page is index.html, else Main_Page.html, when present.\n"
    "      Names starting with '.' and symbolic links are skipped; pages are stored as they\n"
    "      are, so link them with href=\"../A/Name\" and src=\"../I/file.png\".\n"
    "      Every page's title and visible text also go into the archive's full-text index\n"
    "      (X/fulltext/xapian), words stemmed for --language (ISO 639-3, e.g. eng; none by\n"
    "      default); --no-index leaves the index out.\n"
    "  packwright --synthetic N [--layout A|C] [--stored] OUT.zim\n"
    "      Write a deterministic archive of N articles titled \"<Adjective> <Noun> <k>\" with\n"
    "      URLs \"<Adjective>_<Noun>_<k>\", a redirect for every tenth article, eight images\n"
    "      figure_0.png to figure_7.png and a Main_Page. Layout A (default) puts articles in\n"
    "      namespace A and images in I; layout C puts everything in C. --stored writes\n"
    "      uncompressed clusters.\n"
    "  packwright --demo OUT.zim\n"
    "      Write a small demonstration site with linked articles, redirects and images.\n"
    "  packwright --help\n"
    "      Show this text.\n"
    "\n"
    "The archive is written beside OUT.zim under a temporary name and renamed into place only\n"
    "when complete; on failure nothing is left at OUT.zim. Exit status: 0 on success, 1 when\n"
    "the archive could not be written, 2 for a wrong command line.\n";

int usage_error(const std::string &message) {
    std::fprintf(stderr, "packwright: %s\nTry 'packwright --help'.\n", message.c_str());
    return kExitUsage;
}

int finish(bool ok, const std::string &error) {
    if (ok) return 0;
    std::fprintf(stderr, "packwright: %s\n", error.c_str());
    return kExitFailure;
}

bool parse_count(const std::string &text, uint64_t *out) {
    if (text.empty() || text.size() > 12) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = value;
    return true;
}

int run_synthetic(const std::vector<std::string> &args) {
    uint64_t count = 0;
    bool have_count = false, stored = false;
    char layout = 'A';
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--synthetic") {
            if (i + 1 >= args.size() || !parse_count(args[i + 1], &count))
                return usage_error("--synthetic needs an article count");
            have_count = true;
            ++i;
        } else if (a == "--layout") {
            if (i + 1 >= args.size() || (args[i + 1] != "A" && args[i + 1] != "C"))
                return usage_error("--layout takes A or C");
            layout = args[++i][0];
        } else if (a == "--stored") {
            stored = true;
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
    std::string error;
    return finish(zw::write_synthetic(out, count, layout, options, &error), error);
}

int run_demo(const std::vector<std::string> &args) {
    if (args.size() != 2) return usage_error("--demo takes one output file");
    zw::Options options;
    std::vector<zw::Item> items = zw::demo_items(&options);
    std::string error;
    return finish(zw::write_archive(args[1], std::move(items), options, &error), error);
}

int run_sample(const std::string &out) {
    zw::Options options;
    std::vector<zw::Item> items = zw::sample_items(&options);
    std::string error;
    return finish(zw::write_archive(out, std::move(items), options, &error), error);
}

int run_folder(const std::vector<std::string> &args) {
    pw::FolderOptions options;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--no-index") {
            options.index = false;
        } else if (a == "--language") {
            if (i + 1 >= args.size()) return usage_error("--language needs a language code");
            options.language = args[++i];
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage_error("unknown option '" + a + "'");
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 2) return usage_error("a folder is packed with OUT.zim DIR");
    std::string error;
    return finish(pw::pack_folder(paths[0], paths[1], options, &error), error);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("no output file given");
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const auto &a : args)
        if (a == "--synthetic") return run_synthetic(args);
    if (args[0] == "--demo") return run_demo(args);
    if (args.size() == 1 && args[0][0] != '-') return run_sample(args[0]);
    return run_folder(args);
}
