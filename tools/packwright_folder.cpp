/*
** packwright_folder.cpp — turns a folder of pages, images and other files into archive items.
**
** The mapping from file names to namespaces, URLs, titles and MIME types is stated in
** packwright_folder.h. This file walks the folder through the platform layer (it never follows
** links) and hands the items to the writer; it does not rewrite the pages' links.
*/
#include "tools/packwright_folder.h"

#include "platform/platform.h"
#include "tools/fulltext_index.h"
#include "tools/zim_writer.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
#include <vector>

namespace pw {

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kReadChunk = 1 << 20;

struct FileKind {
    std::string_view extension; /* lower case, without the dot */
    char ns;
    std::string_view mime;
};

constexpr FileKind kKinds[] = {
    {"html", 'A', "text/html"},        {"htm", 'A', "text/html"},
    {"png", 'I', "image/png"},         {"jpg", 'I', "image/jpeg"},
    {"jpeg", 'I', "image/jpeg"},       {"gif", 'I', "image/gif"},
    {"svg", 'I', "image/svg+xml"},     {"webp", 'I', "image/webp"},
    {"ico", 'I', "image/x-icon"},      {"bmp", 'I', "image/bmp"},
    {"css", '-', "text/css"},          {"js", '-', "application/javascript"},
    {"json", '-', "application/json"}, {"txt", '-', "text/plain"},
    {"xml", '-', "application/xml"},   {"pdf", '-', "application/pdf"},
    {"woff", '-', "font/woff"},        {"woff2", '-', "font/woff2"},
    {"ttf", '-', "font/ttf"},          {"otf", '-', "font/otf"},
    {"mp3", '-', "audio/mpeg"},        {"ogg", '-', "audio/ogg"},
    {"mp4", '-', "video/mp4"},         {"webm", '-', "video/webm"},
};
constexpr FileKind kOtherKind = {"", '-', "application/octet-stream"};

constexpr const char *kMainPageNames[] = {"index.html", "index.htm", "Main_Page.html",
                                          "Main_Page.htm"};

const FileKind &kind_of(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return kOtherKind;
    std::string ext(name.substr(dot + 1));
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &k : kKinds)
        if (k.extension == ext) return k;
    return kOtherKind;
}

bool read_whole(const std::string &path, std::string *out) {
    plat_file_owner file(plat_file_open(path.c_str()));
    if (!file.f) return false;
    uint64_t size = plat_file_size(file.f);
    out->resize(static_cast<size_t>(size));
    for (uint64_t at = 0; at < size;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, size - at));
        if (plat_file_read_at(file.f, at, &(*out)[at], want) != want) return false;
        at += want;
    }
    return true;
}

std::string decode_basic_entities(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool matched = false;
        for (const auto &e : kEntities) {
            if (text.substr(i, e.first.size()) == e.first) {
                out.push_back(e.second);
                i += e.first.size();
                matched = true;
                break;
            }
        }
        if (!matched) out.push_back(text[i++]);
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

/* The text of the first <title> element, whitespace collapsed; empty when there is none. */
std::string html_title(const std::string &html) {
    const std::string low = lower(html);
    size_t open = low.find("<title");
    if (open == std::string::npos) return "";
    size_t start = low.find('>', open);
    if (start == std::string::npos) return "";
    size_t end = low.find("</title", ++start);
    if (end == std::string::npos) return "";
    std::string collapsed;
    for (size_t i = start; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(html[i]);
        if (std::isspace(c)) {
            if (!collapsed.empty() && collapsed.back() != ' ') collapsed.push_back(' ');
        } else {
            collapsed.push_back(static_cast<char>(c));
        }
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return decode_basic_entities(collapsed);
}

std::string replace_all(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

/* The folder holding the file path names ("." for a bare name). */
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind(PLAT_SEP);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

struct Packer {
    std::vector<zw::Item> items;
    FulltextIndexer *indexer = nullptr; /* null: no full-text index */
    std::string main_url;
    int main_rank = -1; /* position in kMainPageNames of the best main page seen */

    bool add_file(const std::string &path, const std::string &relative, std::string *error) {
        zw::Item item;
        if (!read_whole(path, &item.content)) {
            *error = "cannot read '" + path + "'";
            return false;
        }
        const FileKind &kind = kind_of(relative);
        item.ns = kind.ns;
        item.mime = std::string(kind.mime);
        if (kind.ns == 'A') {
            item.url = replace_all(relative.substr(0, relative.rfind('.')), ' ', '_');
            item.title = html_title(item.content);
            if (item.title.empty()) item.title = replace_all(item.url, '_', ' ');
            note_main_page(relative, item.url);
            if (indexer && !indexer->add_html(item.url, item.content, error)) return false;
        } else {
            item.url = relative;
        }
        items.push_back(std::move(item));
        return true;
    }

    void note_main_page(const std::string &relative, const std::string &url) {
        for (int rank = 0; rank < static_cast<int>(std::size(kMainPageNames)); ++rank) {
            if (relative == kMainPageNames[rank] && (main_rank < 0 || rank < main_rank)) {
                main_rank = rank;
                main_url = url;
            }
        }
    }

    /* Names are sorted so that the same folder always packs the same way. */
    bool add_folder(const std::string &path, const std::string &relative, int depth,
                    std::string *error) {
        std::vector<std::string> names;
        {
            plat_dir_owner dir(plat_dir_open(path.c_str()));
            if (!dir.d) {
                *error = "cannot read folder '" + path + "'";
                return false;
            }
            while (const char *name = plat_dir_next(dir.d))
                if (name[0] != '.') names.emplace_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const auto &name : names) {
            const std::string child = path + PLAT_SEP + name;
            const std::string child_rel = relative.empty() ? name : relative + "/" + name;
            const int attr = plat_attributes(child.c_str());
            if (attr == PLAT_ATTR_MISSING || (attr & PLAT_ATTR_LINK)) continue;
            if (attr & PLAT_ATTR_DIRECTORY) {
                if (depth >= kMaxDepth) {
                    *error = "folder nesting too deep at '" + child + "'";
                    return false;
                }
                if (!add_folder(child, child_rel, depth + 1, error)) return false;
            } else if (!add_file(child, child_rel, error)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

bool pack_folder(const std::string &out, const std::string &dir, const FolderOptions &folder,
                 std::string *error) {
    Packer packer;
    FulltextIndexer indexer;
    if (folder.index) {
        if (!indexer.begin(folder_of(out), folder.language, error)) return false;
        packer.indexer = &indexer;
    }
    std::string root = dir;
    while (root.size() > 1 && root.back() == PLAT_SEP) root.pop_back();
    if (!packer.add_folder(root, "", 0, error)) return false;
    if (packer.items.empty()) {
        *error = "no files to pack in '" + dir + "'";
        return false;
    }
    if (folder.index && indexer.pages() > 0) {
        std::string index;
        if (!indexer.finish(&index, error)) return false;
        packer.items.push_back(fulltext_item(std::move(index)));
    }
    zw::Options options;
    if (packer.main_rank >= 0) {
        options.main_ns = 'A';
        options.main_url = packer.main_url;
    }
    return zw::write_archive(out, std::move(packer.items), options, error);
}

} // namespace pw
