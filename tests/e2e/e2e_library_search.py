"""End-to-end test of the search across a library behind lighttpd (CGI): a folder of three small
sites packed by packwright, two with a full-text index and one without. "/search" ranks the pages
of every book as one list (the page a word names first, the unindexed book's title matches among
them), each hit's link answering inside its book; "book=" narrows it; the answer is the same
from the search server and from the program wiki.cgi starts when the server is gone; a book added
to the folder shows at the next search.

Usage: e2e_library_search.py BUILD_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wiki_server  # noqa: E402

BUILD_DIR = None

SITES = {
    # name: (indexed, {path: (title, heading, text)})
    "reference": (True, {
        "index.html": ("Reference", "Reference", "Containers and their members."),
        "vector.html": ("std::vector - Reference", "std::vector", "A sequence container."),
        "front.html": ("std::vector::front - Reference", "std::vector::front",
                       "The first element of the vector; the vector must not be empty."),
    }),
    "physics": (True, {
        "index.html": ("Physics", "Physics", "Notes on mechanics."),
        "vectors.html": ("Vectors in physics", "Vectors in physics",
                         "A vector has a length and a direction."),
    }),
    "notebook": (False, {
        "index.html": ("Notebook", "Notebook", "Loose pages."),
        "graphics.html": ("Vector graphics", "Vector graphics", "Curves drawn from points."),
    }),
}


def pack(folder, name, pages, indexed, out):
    site = os.path.join(folder, "site-" + name)
    os.makedirs(site)
    for path, (title, heading, text) in pages.items():
        with open(os.path.join(site, path), "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html><html lang=\"en\"><head><title>%s</title></head><body>"
                    "<main><h1>%s</h1><p>%s</p></main></body></html>" % (title, heading, text))
    argv = [os.path.join(BUILD_DIR, "packwright"), "--quiet", "--name", name]
    if not indexed:
        argv.append("--no-index")
    subprocess.run(argv + [out, site], check=True)
    shutil.rmtree(site)


class LibrarySearchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="wiki-e2e-library-")
        cls.library = os.path.join(cls.tmp.name, "library")
        os.makedirs(cls.library)
        for name, (indexed, pages) in SITES.items():
            pack(cls.tmp.name, name, pages, indexed, os.path.join(cls.library, name + ".zim"))
        cls.server = wiki_server.WikiServer(os.path.join(BUILD_DIR, "wiki.cgi"), cls.library)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def search(self, query):
        r = self.server.request("GET", "/search?" + query + "&format=json")
        self.assertEqual(200, r.status, query)
        return json.loads(r.text)

    def test_ranked_across_the_books_narrowed_and_linked_inside_each_book(self):
        found = self.search("q=vector")
        first = found["results"][0]
        self.assertEqual(("reference", "/reference/wiki/vector.html"), (first["book"], first["url"]))
        books = {h["book"] for h in found["results"]}
        self.assertEqual({"reference", "physics", "notebook"}, books)
        for hit in found["results"]:
            page = self.server.request("GET", hit["url"])
            self.assertEqual(200, page.status, hit["url"])
            self.assertIn(hit["title"], page.text, hit["url"])
        narrowed = self.search("q=vector&book=physics&book=notebook")
        self.assertEqual({"physics", "notebook"}, {h["book"] for h in narrowed["results"]})
        self.assertEqual(["notebook", "physics"], narrowed["books"])
        page = self.server.request("GET", "/search?q=vector&book=notebook")
        self.assertIn('name="book" value="notebook" checked>', page.text)
        self.assertIn('href="/notebook/wiki/graphics.html"', page.text)

    def test_the_program_answers_as_the_server_and_a_new_book_shows(self):
        queries = ("q=vector", "q=vector&book=reference", "q=points", "q=")
        served = [self.search(q) for q in queries]
        # The search server gone, wiki.cgi starts the full-text program for each query.
        for helper in self.server.helpers:
            helper.terminate()
            helper.wait(timeout=10)
        self.assertEqual(served, [self.search(q) for q in queries])
        pack(self.tmp.name, "extra", {"calc.html": ("Vector calculus", "Vector calculus",
                                                    "Divergence and curl.")}, True,
             os.path.join(self.library, "extra.zim"))
        self.assertIn("extra", {h["book"] for h in self.search("q=vector")["results"]})
        os.remove(os.path.join(self.library, "extra.zim"))
        self.assertNotIn("extra", {h["book"] for h in self.search("q=vector")["results"]})


if __name__ == "__main__":
    BUILD_DIR = wiki_server.run_module("e2e_library_search", sys.argv)
    if BUILD_DIR is None:
        sys.exit(2)
    sys.exit(wiki_server.unittest_exit_code())
