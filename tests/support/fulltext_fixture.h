/*
** fulltext_fixture.h — a small site whose pages are known, packed into an archive with its
** full-text index, for the tests of the indexer, the archive reader and the search route.
*/
#ifndef WIKI_TESTS_FULLTEXT_FIXTURE_H
#define WIKI_TESTS_FULLTEXT_FIXTURE_H

#include <string>
#include <vector>

#include "tools/zim_writer.h"

namespace wt {

struct FixturePage {
    std::string path;  /* URL in 'C' */
    std::string title;
    std::string text;  /* visible text */
    std::string heading = ""; /* the page's own name (its <h1>); "" for none */
};

/* The pages of the fixture site (see the .cpp for what each one is there to show). */
const std::vector<FixturePage> &fulltext_pages();

/* Number of generated "filler" pages, all matching the word "filler", for paging. */
constexpr int kFillerPages = 45;

/* The bytes of a finished index of pages, built in work_dir with language; fails the current
** test on error. */
std::string build_index(const std::string &work_dir, const std::vector<FixturePage> &pages,
                        const std::string &language = "eng");

/* The fixture's archive items: one HTML page per fixture page in 'C', a main page, and (when
** index is not empty) the index entry, which asks for an uncompressed cluster. */
std::vector<zw::Item> fulltext_items(const std::string &index);

/* Writes the fixture archive with its index to path (index built in work_dir). */
void write_fulltext_archive(const std::string &path, const std::string &work_dir);

} // namespace wt

#endif
