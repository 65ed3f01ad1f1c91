/*
** library_fixture.h — a small library for the tests of the search across it: two books with a
** full-text index and one without, each with its Name and Title metadata, in one folder.
*/
#ifndef WIKI_TESTS_LIBRARY_FIXTURE_H
#define WIKI_TESTS_LIBRARY_FIXTURE_H

#include <string>
#include <vector>

#include "tests/support/fulltext_fixture.h"
#include "tests/support/test_support.h"
#include "tools/fulltext_index.h"

namespace libt {

/* Writes the archive of a book: its pages as HTML in 'C', its Name and Title, and an index of the
** pages when indexed (built in work_dir). */
inline void write_book(const std::string &path, const std::string &work_dir, const std::string &name,
                       const std::string &title, const std::vector<wt::FixturePage> &pages,
                       bool indexed) {
    std::vector<zw::Item> items;
    for (const wt::FixturePage &p : pages)
        items.push_back(wt::article('C', p.path, p.title,
                                    "<html><head><title>" + p.title + "</title></head><body><h1>" +
                                        (p.heading.empty() ? p.title : p.heading) + "</h1><p>" +
                                        p.text + "</p></body></html>"));
    items.push_back(wt::article('M', "Name", "", name, "text/plain"));
    items.push_back(wt::article('M', "Title", "", title, "text/plain"));
    if (indexed) items.push_back(pw::fulltext_item(wt::build_index(work_dir, pages)));
    wt::build_archive(path, items);
}

/* Pages of the book "ref" (indexed): the page named std::vector and member pages that repeat the
** word more often, and ten "filler" pages. */
inline std::vector<wt::FixturePage> reference_pages() {
    std::vector<wt::FixturePage> pages = {
        {"std/vector.html", "std::vector - reference", "A sequence container.", "std::vector"},
        {"std/vector/front.html", "std::vector::front - reference",
         "Returns the first element of the vector; the vector must not be empty. vector vector.",
         "std::vector::front"},
        {"std/vector/back.html", "std::vector::back - reference",
         "Returns the last element of the vector. vector vector vector.", "std::vector::back"},
    };
    for (int i = 0; i < 10; ++i)
        pages.push_back({"filler/" + std::to_string(i) + ".html", "Ref filler " + std::to_string(i),
                         "filler text"});
    return pages;
}

/* Pages of the book "physics" (indexed). */
inline std::vector<wt::FixturePage> physics_pages() {
    return {{"vectors.html", "Vectors in physics",
             "A vector has a length and a direction; vector sums add vector arrows."},
            {"boats.html", "Why boats float", "Buoyancy keeps boats afloat."}};
}

/* Pages of the book "notebook" (no index): found by their titles alone; 25 "Filler" pages. */
inline std::vector<wt::FixturePage> notebook_pages() {
    std::vector<wt::FixturePage> pages = {
        {"graphics.html", "Vector graphics", "Lines and curves drawn from points, scaled freely."},
        {"harbour.html", "Harbour", "Boats leave the harbour at dawn."},
    };
    for (int i = 0; i < 25; ++i)
        pages.push_back({"f" + std::to_string(i) + ".html", "Filler " + std::to_string(i),
                         "nothing"});
    return pages;
}

/* The library folder dir (its own work files go to work_dir): ref.zim, physics.zim (indexed)
** and notebook.zim (no index). */
inline void write_library(const std::string &dir, const std::string &work_dir) {
    write_book(dir + "/ref.zim", work_dir, "ref", "C++ reference", reference_pages(), true);
    write_book(dir + "/physics.zim", work_dir, "physics", "Physics notes", physics_pages(), true);
    write_book(dir + "/notebook.zim", work_dir, "notebook", "Notebook", notebook_pages(), false);
}

} // namespace libt

#endif
