"""A folder of archives and notes served as a library by wiki.cgi behind lighttpd, mounted under a
prefix ("/offline", the program's SCRIPT_NAME), in CGI or through FastCGI workers
(WIKI_E2E_MODE=fastcgi).

The fixture library, written here: archives packed by packwright in two languages (English and
German), one without a full-text index, one in the older layout without metadata (named by its
file), two that both ask for the name "docs" (the second becomes "docs-2"), and Markdown notes
beside them, flat and in a subfolder. Crawled from the library's home (site_crawl.py): every book
and every page of each is reached, no reference is broken and none leads outside the prefix. The
catalogue parses with an XML parser and names every archive; the JSON home names every book.
Through FastCGI an archive replaced under the workers is served at the next request.

Usage: python3 e2e_library.py BUILD_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import site_crawl  # noqa: E402
from wiki_server import WikiServer, run_module, server_mode, unittest_exit_code  # noqa: E402

BUILD_DIR = None
MOUNT = "/offline"
ATOM = "{http://www.w3.org/2005/Atom}"


def html_page(lang, title, body):
    return ("<!DOCTYPE html>\n<html lang=\"%s\"><head><meta charset=\"utf-8\"><title>%s</title>"
            "<link rel=\"stylesheet\" href=\"style.css\"></head><body>%s</body></html>\n"
            % (lang, title, body))


def site_files(lang, words, pages):
    """A small documentation set: an index linking every page, pages linking the next one and an
    image, one stylesheet."""
    names = ["page%d.html" % i for i in range(pages)]
    files = {"style.css": "body { color: #223; }\n",
             "index.html": html_page(lang, "%s home" % words, "<h1>%s</h1><ul>%s</ul>" % (
                 words, "".join("<li><a href=\"%s\">%s</a></li>" % (n, n) for n in names)))}
    for i, name in enumerate(names):
        following = names[(i + 1) % pages]
        files[name] = html_page(lang, "%s %d" % (words, i),
                                "<p>%s, page %d. <a href=\"%s\">next</a> "
                                "<a href=\"index.html\">home</a></p>" % (words, i, following))
    return files


# file name -> (packwright options, files); the layout A site links its pages as that layout has
# them (../A/Name).
LEGACY_FILES = {
    "Main_Page.html": "<html><head><title>Legacy</title></head><body><p>Old layout. "
                      "<a href=\"../A/Second\">second</a> <a href=\"../A/Third\">third</a>"
                      "</p></body></html>",
    "Second.html": "<html><head><title>Second</title></head><body><p>Two. "
                   "<a href=\"../A/Main_Page\">main</a></p></body></html>",
    "Third.html": "<html><head><title>Third</title></head><body><p>Three.</p></body></html>",
}
ARCHIVES = {
    "a-guide.zim": (["--name", "docs"], site_files("en", "Field guide", 4)),
    "b-handbuch.zim": (["--name", "docs", "--no-index"], site_files("de", "Handbuch", 3)),
    "c-legacy.zim": (["--layout", "A"], LEGACY_FILES),
}
# What each archive is named in the library, and the page addresses its book must show.
BOOKS = {
    "docs": ["index.html", "page0.html", "page1.html", "page2.html", "page3.html"],
    "docs-2": ["index.html", "page0.html", "page1.html", "page2.html"],
    "c-legacy": ["Main_Page", "Second", "Third"],
}
NOTES = {
    "Welcome.md": "# Welcome\n\nStart with [[guides/Setup]] or [[Ideas]].\n",
    "Ideas.md": "# Ideas\n\nMore in [[guides/Deep Dive]].\n",
    "guides/Setup.md": "# Setup\n\nThen read [[Deep Dive]].\n",
    "guides/Deep Dive.md": "# Deep Dive\n\nBack to [[Welcome]].\n",
}
NOTE_PAGES = ["Welcome", "Ideas", "guides/Setup", "guides/Deep Dive"]


def write_files(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def pack(folder, out, options):
    packwright = os.path.join(BUILD_DIR, "packwright")
    subprocess.run([packwright, "--quiet"] + options + [out, folder], check=True)


def make_library(root):
    """The fixture library in root/library; the sites it was packed from beside it."""
    library = os.path.join(root, "library")
    os.makedirs(library)
    for name, (options, files) in ARCHIVES.items():
        folder = os.path.join(root, "sites", name[:-len(".zim")])
        write_files(folder, files)
        pack(folder, os.path.join(library, name), options)
    write_files(library, NOTES)
    return library


class Library(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wiki-e2e-library-")
        try:
            cls.library = make_library(cls.tmp)
            cls.server = WikiServer(os.path.join(BUILD_DIR, "wiki.cgi"), cls.library,
                                    kind="lighttpd", mount=MOUNT)
            cls.server.start()
        except Exception:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            faults = cls.server.stop()
        finally:
            shutil.rmtree(cls.tmp, ignore_errors=True)
        if faults:
            raise AssertionError("wiki.cgi reported faults:\n" + "\n".join(faults))

    def get(self, path):
        return self.server.request("GET", path)

    def test_crawl_from_the_home_reaches_every_book_and_page_inside_the_mount(self):
        site = site_crawl.HttpSite(self.server.base_url, MOUNT + "/")
        try:
            crawl = site_crawl.Crawl(site, site.url_for(MOUNT + "/"))
        finally:
            site.close()
        summary = crawl.summary()
        self.assertEqual(summary["broken"], 0, summary["broken_samples"])
        self.assertEqual(summary["type_mismatches"], 0, summary["type_samples"])
        outside = sorted(t for t in crawl.targets
                         if not urllib.parse.urlsplit(t).path.startswith(MOUNT + "/"))
        self.assertEqual(outside, [], "references leading out of the mount")
        reached = {urllib.parse.unquote(urllib.parse.urlsplit(t).path)
                   for t, ok in crawl.targets.items() if ok}
        for book, pages in BOOKS.items():
            self.assertIn("%s/%s/" % (MOUNT, book), reached, "the book's home")
            for page in pages:
                self.assertIn("%s/%s/wiki/%s" % (MOUNT, book, page), reached, book)
        for page in NOTE_PAGES:
            self.assertIn("%s/notes/wiki/%s" % (MOUNT, page), reached, "a note")

    def test_the_catalogue_parses_and_names_every_archive(self):
        r = self.get(MOUNT + "/catalog")
        self.assertEqual(r.status, 200)
        self.assertTrue(r.header("Content-Type").startswith("application/atom+xml"))
        feed = ET.fromstring(r.body)
        self.assertEqual(feed.tag, ATOM + "feed")
        names, acquired = [], []
        for entry in feed.findall(ATOM + "entry"):
            names.append(entry.findtext(ATOM + "name") or entry.findtext(ATOM + "title"))
            for link in entry.findall(ATOM + "link"):
                if link.get("rel", "").startswith("http://opds-spec.org/acquisition"):
                    acquired.append(link.get("href"))
        self.assertEqual(len(names), len(ARCHIVES), names)
        self.assertEqual(sorted(acquired),
                         sorted("%s/download/%s.zim" % (MOUNT, b) for b in BOOKS))
        for href in acquired:
            got = self.get(href)
            self.assertEqual(got.status, 200, href)
            self.assertTrue(got.body.startswith(b"ZIM\x04"), href)

    def test_the_json_home_names_every_book_with_its_language(self):
        r = self.get(MOUNT + "/?format=json")
        self.assertEqual(r.status, 200)
        books = {b["name"]: b for b in json.loads(r.body)["books"]}
        self.assertEqual(sorted(books), sorted(list(BOOKS) + ["notes"]))
        self.assertEqual(books["docs"]["language"], "eng")
        self.assertEqual(books["docs-2"]["language"], "deu")
        self.assertEqual(books["c-legacy"]["title"], "c-legacy", "no metadata: its name")
        self.assertEqual(books["docs"]["pages"], 5, "the pages packwright counted")
        self.assertEqual(books["notes"]["pages"], len(NOTES))
        self.assertIsNone(books["notes"]["download"])
        german = json.loads(self.get(MOUNT + "/?format=json&lang=deu").body)
        self.assertEqual([b["name"] for b in german["books"]], ["docs-2"])

    def test_random_pages_stay_inside_the_mount(self):
        for path in (MOUNT + "/random", MOUNT + "/docs/random", MOUNT + "/notes/random"):
            for _ in range(5):
                r = self.get(path)
                self.assertEqual(r.status, 302, path)
                location = r.header("Location")
                self.assertTrue(location.startswith(MOUNT + "/"), location)
                self.assertEqual(self.get(location).status, 200, location)

    @unittest.skipUnless(server_mode() == "fastcgi", "only workers keep archives open")
    def test_an_archive_replaced_under_the_workers_is_served_at_the_next_request(self):
        target = os.path.join(self.library, "a-guide.zim")
        kept = target + ".kept"
        shutil.copyfile(target, kept)
        try:
            for _ in range(4):  # both workers have the book open, and the others
                for book in BOOKS:
                    self.assertEqual(self.get("%s/%s/" % (MOUNT, book)).status, 200)
                self.assertIn(b"Field guide 1", self.get(MOUNT + "/docs/wiki/page1.html").body)
            folder = os.path.join(self.tmp, "sites", "replacement")
            write_files(folder, site_files("en", "Second edition", 2))
            pack(folder, target + ".new", ["--name", "docs"])
            os.rename(target + ".new", target)
            for _ in range(4):
                self.assertIn(b"Second edition 1",
                              self.get(MOUNT + "/docs/wiki/page1.html").body)
                self.assertEqual(self.get(MOUNT + "/docs/wiki/page3.html").status, 404)
                self.assertIn(b"Handbuch 1", self.get(MOUNT + "/docs-2/wiki/page1.html").body)
        finally:
            os.rename(kept, target)


if __name__ == "__main__":
    BUILD_DIR = run_module("e2e_library", sys.argv)
    if BUILD_DIR is None:
        sys.exit(2)
    sys.exit(unittest_exit_code())
