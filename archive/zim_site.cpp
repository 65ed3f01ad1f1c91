/*
** zim_site.cpp — what an archive's items are, as a web site sees them: which entries are pages
** (HTML articles a reader is offered) and which are the site's other files, and whether the
** archive keeps a site in the modern layout.
**
** Modern layout: every file of the site lies in namespace 'C' under its relative path, metadata
** in 'M', no articles in 'A', and the header's minor version is 1 or more. Its pages refer to each
** other and to their stylesheets, scripts and images by relative paths, so they are served as the
** documents they are; archives of the older layout ('A' pages whose links name namespaces) keep
** their link rewriting. Not for: finding or reading entries (zim_entry.cpp, zim_content.cpp).
*/
#include <cstring>
#include <string_view>

#include "archive/zim_internal.h"

namespace {

/* URLs under this prefix are the archive's own assets, never offered as pages. */
constexpr std::string_view kAssetsPrefix = "_assets_/";
/* MIME types of pages; a type matches with or without parameters ("text/html; charset=utf-8"). */
constexpr std::string_view kPageMimes[] = {"text/html", "application/xhtml+xml"};
/* Lowest header minor version of archives in the new namespace scheme. */
constexpr uint16_t kSiteLayoutMinorVersion = 1;

bool mime_is_page_type(std::string_view mime) {
    for (std::string_view page : kPageMimes) {
        if (mime.size() < page.size()) continue;
        bool same = true;
        for (size_t i = 0; i < page.size() && same; ++i)
            same = zim_ascii_lower(mime[i]) == page[i];
        if (!same) continue;
        if (mime.size() == page.size() || mime[page.size()] == ';' || mime[page.size()] == ' ')
            return true;
    }
    return false;
}

/* True when some entry lies in namespace ns (one bisection, no scan). */
bool has_namespace(zim_archive *archive, char ns) {
    uint32_t first = url_prefix_lower_bound(archive, ns, "");
    if (first >= archive->header.article_count) return false;
    zim_entry entry;
    uint64_t names = 0;
    return zim_read_entry_head(archive, first, &entry, &names) == 0 && entry.namespace_ == ns;
}

} // namespace

/* 1 when entry is a content entry whose MIME type is an HTML page type, else 0. */
extern "C" int zim_entry_is_html(const zim_archive *archive, const zim_entry *entry) {
    if (!archive || !entry || entry->mimetype == ZIM_REDIRECT_MIME) return 0;
    return mime_is_page_type(zim_get_mimetype(archive, entry->mimetype)) ? 1 : 0;
}

/*
** 1 when entry is a page a reader is offered (popular list, random pick, title search, listing):
** an HTML content entry in 'A' or 'C' whose URL is not under "_assets_/". Redirects are not pages
** (their targets are). Else 0.
*/
extern "C" int zim_entry_is_page(const zim_archive *archive, const zim_entry *entry) {
    if (!zim_entry_is_html(archive, entry)) return 0;
    if (entry->namespace_ != 'A' && entry->namespace_ != 'C') return 0;
    return std::strncmp(entry->url, kAssetsPrefix.data(), kAssetsPrefix.size()) != 0 ? 1 : 0;
}

/*
** 1 when the archive keeps a site in the modern layout: header minor version 1 or more, metadata
** in 'M' and no entry in 'A'; else 0 (null included). Archives written with namespaced links
** ('A' pages, or none of the metadata the modern layout always carries) answer 0.
*/
extern "C" int zim_is_site_layout(zim_archive *archive) {
    if (!archive || archive->header.minor_version < kSiteLayoutMinorVersion) return 0;
    return has_namespace(archive, 'M') && !has_namespace(archive, 'A') ? 1 : 0;
}
