/*
** packwright_folder.h — packs a folder of web pages, images and other files into an archive
** (packwright OUT.zim DIR). Not for generated archives: those live in the writer library.
*/
#ifndef WIKI_PACKWRIGHT_FOLDER_H
#define WIKI_PACKWRIGHT_FOLDER_H

#include <string>

namespace pw {

/* Packs every regular file below dir (recursively; names starting with '.' and symbolic links
** are skipped) into the archive out:
**   .html/.htm          -> 'A', URL = relative path without the extension, spaces as '_'
**                          ("Foo Bar.html" -> "Foo_Bar", "guide/Intro.htm" -> "guide/Intro"),
**                          title = the page's <title>, else the URL with '_' shown as spaces;
**   images (.png .jpg .jpeg .gif .svg .webp .ico .bmp) -> 'I', URL = relative path;
**   anything else       -> '-', URL = relative path;
** MIME types come from the extension (application/octet-stream when unknown). The main page is
** the top-level index.html (or .htm), else the top-level Main_Page.html (or .htm), when present.
** Unless options.index is false, every page is also indexed (title and visible text, stemmed for
** options.language) into the archive's full-text index, 'X' "fulltext/xapian", in an
** uncompressed cluster; the index is built in a scratch folder beside out.
** Returns true, or false with a one-line message in *error; nothing is written at out then. */
struct FolderOptions {
    bool index = true;
    std::string language; /* ISO 639-3 (e.g. "eng"); "" or unknown: words are not stemmed */
};
bool pack_folder(const std::string &out, const std::string &dir, const FolderOptions &options,
                 std::string *error);

} // namespace pw

#endif
