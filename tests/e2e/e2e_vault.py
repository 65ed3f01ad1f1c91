"""End-to-end test of a vault of notes (tests/data/vault) behind a real web server, in CGI or
FastCGI (WIKI_E2E_MODE): crawled from "/" as a reader would click, every note is reached, every
link the app resolves answers 200 with the note it names (its heading, an attachment's bytes),
no raw "[[" or "[!" is left on any page outside code, a link to a note not written yet is
marked as such, and nothing outside the folder (a symbolic link inside pointing out, a climbing
path) is ever served.

Usage: e2e_vault.py BUILD_DIR
"""

import html.parser
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wiki_server  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VAULT = os.path.join(SOURCE_DIR, "tests", "data", "vault")
BUILD_DIR = None
# At most this many pages are fetched: the fixture has a few dozen.
MAX_PAGES = 200
CODE = re.compile(r"<(code|pre)[ >].*?</\1>", re.S)
HEADING = re.compile(r'<h1 class="firstHeading">(.*?)</h1>', re.S)


def vault_notes():
    """Every note of the fixture that must be reached: its address and its title."""
    notes = {}
    for folder, dirs, files in os.walk(VAULT):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not os.path.islink(os.path.join(folder, d))]
        for name in files:
            path = os.path.join(folder, name)
            if not name.endswith(".md") or name.startswith(".") or os.path.islink(path):
                continue
            rel = os.path.relpath(path, VAULT)[:-3]
            with open(path, encoding="utf-8") as f:
                text = f.read()
            title = re.search(r"^title: (.+)$", text, re.M) if text.startswith("---\n") else None
            notes[rel] = title.group(1) if title and not title.group(1).startswith("[") else os.path.basename(rel)
    return notes


class Links(html.parser.HTMLParser):
    """The references of a page: (tag, attribute value, class)."""

    def __init__(self):
        super().__init__()
        self.refs = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for key in ("href", "src"):
            if a.get(key):
                self.refs.append((tag, a[key], a.get("class") or ""))


class VaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = wiki_server.WikiServer(os.path.join(BUILD_DIR, "wiki.cgi"), VAULT)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def get(self, path):
        return self.server.request("GET", path)

    def crawl(self):
        """Pages reached from "/", their bodies, and every reference found with its page."""
        seen, queue, pages, refs = set(), ["/"], {}, []
        while queue and len(pages) < MAX_PAGES:
            path = queue.pop(0)
            if path in seen:
                continue
            seen.add(path)
            r = self.get(path)
            self.assertEqual(200, r.status, path)
            pages[path] = r.text
            parser = Links()
            parser.feed(pages[path])
            for tag, value, cls in parser.refs:
                url = urllib.parse.urlsplit(urllib.parse.urljoin(path, value))
                if url.scheme or url.netloc or not url.path.startswith(("/wiki/", "/I/")):
                    continue
                refs.append((path, tag, url.path, cls))
                if tag == "a" and url.path.startswith("/wiki/") and "is-unresolved" not in cls:
                    queue.append(url.path)
        return pages, refs

    def test_crawl_reaches_every_note_and_every_link_answers(self):
        pages, refs = self.crawl()
        notes = vault_notes()
        reached = {urllib.parse.unquote(p[len("/wiki/"):]) for p in pages if p.startswith("/wiki/")}
        for address in notes:
            self.assertIn(address, reached, "note not reached from /")
        for path, body in pages.items():
            shown = CODE.sub("", body)
            for raw in ("[[", "[!"):
                at = shown.find(raw)
                self.assertEqual(-1, at, "%s on %s: ...%s" % (raw, path, shown[max(0, at - 80):at + 40]))
        unresolved = 0
        for page, tag, path, cls in refs:
            if "is-unresolved" in cls:
                unresolved += 1
                self.assertEqual(404, self.get(path).status, path)
                continue
            r = self.get(path)
            self.assertEqual(200, r.status, "%s on %s" % (path, page))
            address = urllib.parse.unquote(path[len("/wiki/"):]) if path.startswith("/wiki/") else None
            if address in notes:  # the note it names, by its heading
                heading = HEADING.search(r.text)
                self.assertIsNotNone(heading, path)
                self.assertEqual(notes[address], heading.group(1).replace("&amp;", "&"), path)
            if path.startswith("/I/"):
                with open(os.path.join(VAULT, urllib.parse.unquote(path[len("/I/"):])), "rb") as f:
                    self.assertEqual(f.read(), r.body, path)
        self.assertGreater(unresolved, 0, "the link to a note not written yet")

    def test_nothing_outside_the_folder(self):
        for path in ("/wiki/Secret%20Link", "/I/Secret%20Link.md",
                     "/wiki/Linked%20Folder/secret", "/I/Linked%20Folder/secret.md",
                     "/I/../vault-outside/secret.md", "/I/..%2fvault-outside%2fsecret.md",
                     "/wiki/.obsidian/Hidden", "/I/.obsidian/app.json"):
            r = self.get(path)
            self.assertEqual(404, r.status, path)
            self.assertNotIn("Secret outside", r.text, path)

    def test_media_answers_byte_ranges(self):
        r = self.server.request("GET", "/I/assets/sound.mp3", headers={"Range": "bytes=3-8"})
        self.assertEqual(206, r.status)
        self.assertEqual(b"fixtur", r.body)
        self.assertEqual("audio/mpeg", r.header("Content-Type"))


if __name__ == "__main__":
    BUILD_DIR = wiki_server.run_module("e2e_vault", sys.argv)
    if BUILD_DIR is None:
        sys.exit(2)
    sys.exit(wiki_server.unittest_exit_code())
