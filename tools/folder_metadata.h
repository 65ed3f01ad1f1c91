/*
** folder_metadata.h — the metadata entries (namespace 'M') packwright writes for a folder: the
** values given on the command line, checked, and defaults taken from the folder and its main
** page for the rest. Not for reading metadata back.
*/
#ifndef WIKI_FOLDER_METADATA_H
#define WIKI_FOLDER_METADATA_H

#include "tools/packwright_folder.h"
#include "tools/zim_writer.h"

#include <ctime>
#include <string>
#include <vector>

namespace pw {

/* What the folder says about itself: its name, and what its main page declares. */
struct folder_facts {
    std::string folder_name;  /* last component of the folder's path */
    std::string main_title;   /* the main page's title ("" without a main page or title) */
    std::string main_lang;    /* its <html lang>, e.g. "en" or "en-GB" */
    std::string main_description, main_author;
};

struct metadata_entry {
    std::string name; /* URL in 'M', e.g. "Title" */
    std::string mime;
    std::string bytes;
};

/* The metadata entries Title, Description, Language, Creator, Publisher, Date, Name (text/plain)
** and, when an illustration is given, Illustration_48x48@1 (image/png). Defaults for empty fields:
** Title: the main page's title, else the folder name; Description: the main page's description
** meta, else the Title; Language: the main page's lang as an ISO 639-3 code ("en" -> "eng"),
** else "und"; Creator: the main page's author meta, else "unknown"; Publisher: "packwright";
** Date: SOURCE_DATE_EPOCH when set (for reproducible archives), else now (UTC), as YYYY-MM-DD;
** Name: the folder name in lower case with characters other than letters, digits, '-', '_' and
** '.' as '_'. now: the current time. Given values are checked: Date must read YYYY-MM-DD, Language
** one or more three-letter lower-case codes separated by commas, the illustration a readable
** 48x48 PNG. Returns true, or false with a one-line message in *error naming the option. */
bool folder_metadata(const pack_metadata &given, const folder_facts &facts, std::time_t now,
                     std::vector<metadata_entry> *out, std::string *error);

/* The "Counter" entry (text/plain): how many content entries of namespace ns entries holds of
** each MIME type, as "type=count" items joined by ';' in byte order of the types, e.g.
** "image/png=3;text/css=1;text/html=120". Redirects are left out; an entry that shares another's
** bytes counts, as it is a page of its own. A reader counts the site's pages from it without
** walking the directory. */
metadata_entry folder_counter(const zw::EntryList &entries, char ns);

} // namespace pw

#endif /* WIKI_FOLDER_METADATA_H */
