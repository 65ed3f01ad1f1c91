"""The vault fixture (tests/data/vault) packed by packwright into an archive and served by wiki.cgi
behind the web server, read as a reader of the archive would read it.

From the archive's home page the crawler (site_crawl.py) must reach every note of the vault (the
Markdown files below it, hidden names and symbolic links left out, as the server leaves them)
with no broken reference and every type right; pictures, sound and PDF answer with their types;
an alias answers with its note; a full-text search finds a note by a word of its text. Headless
Chromium then shows the home note (callouts, embeds, backlinks) in both colour schemes, with its
stylesheet applied, its pictures loaded and a picture sized "|300x200" drawn at that size (screenshots in BUILD_DIR/test-artifacts).

Usage: python3 e2e_vault_pack.py BUILD_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import site_crawl  # noqa: E402
from wiki_server import WikiServer, run_module, stop_and_clean, unittest_exit_code  # noqa: E402

BUILD_DIR = None
VAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "vault")
NOTE_EXTENSIONS = (".md", ".markdown", ".txt")

NOTE_FACTS_JS = r"""
JSON.stringify({
  sheets: document.styleSheets.length,
  images: [...document.images].map(i => [i.complete, i.naturalWidth]),
  callout: getComputedStyle(document.querySelector('.callout-warning')).borderLeftStyle,
  background: getComputedStyle(document.body).backgroundColor,
  embeds: document.querySelectorAll('.note-embed').length,
  backlinks: document.querySelectorAll('.backlinks li').length,
})
"""


def vault_note_addresses(root):
    """The address of every note the vault serves: its path without extension."""
    found = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")
                   and not os.path.islink(os.path.join(folder, d))]
        for name in files:
            path = os.path.join(folder, name)
            if name.startswith(".") or os.path.islink(path) or not name.endswith(NOTE_EXTENSIONS):
                continue
            found.add(os.path.splitext(os.path.relpath(path, root))[0])
    return found


class VaultPackedAndServed(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wiki-e2e-vault-pack-")
        cls.server = None
        try:
            cls.archive = os.path.join(cls.tmp, "vault.zim")
            run = subprocess.run([os.path.join(BUILD_DIR, "packwright"), "--language", "eng",
                                  cls.archive, VAULT], capture_output=True, text=True)
            if run.returncode != 0:
                raise RuntimeError("packwright failed: " + run.stderr)
            cls.pack_out = run.stdout
            cls.server = WikiServer(os.path.join(BUILD_DIR, "wiki.cgi"), cls.archive)
            cls.server.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        stop_and_clean(cls.server, cls.tmp)

    def get(self, path):
        return self.server.request("GET", urllib.parse.quote(path, safe="/?=&%"))

    def test_every_note_reached_from_the_home_page(self):
        site = site_crawl.HttpSite(self.server.base_url, "/wiki/")
        try:
            crawl = site_crawl.Crawl(site, site.url_for("/wiki/index.html"))
        finally:
            site.close()
        s = crawl.summary()
        self.assertEqual((s["broken"], s["broken_samples"]), (0, []))
        self.assertEqual((s["type_mismatches"], s["type_samples"]), (0, []))
        notes = vault_note_addresses(VAULT)
        self.assertGreaterEqual(len(notes), 9)
        self.assertLessEqual(notes, crawl.pages, "notes not reached from the home page")
        kinds = {site_crawl.expected_type(t) for t in crawl.targets}
        for want in ("png", "mp3"):
            self.assertIn(site_crawl.EXPECTED_TYPES[want], kinds, want)
        self.assertIn("packwright: notes: %d notes" % len(notes), self.pack_out)

    def test_attachments_answer_with_their_types(self):
        for path, kind in (("/wiki/assets/pic.png", "image/png"),
                           ("/wiki/assets/doc.pdf", "application/pdf"),
                           ("/wiki/assets/sound.mp3", "audio/mpeg"),
                           ("/wiki/_assets_/notes.css", "text/css")):
            r = self.get(path)
            self.assertEqual(r.status, 200, path)
            self.assertTrue(r.header("Content-Type").startswith(kind), (path, r.header("Content-Type")))

    def test_nothing_from_outside_or_hidden(self):
        for path in ("/wiki/Secret Link", "/wiki/.obsidian/Hidden", "/wiki/Linked Folder/secret"):
            self.assertEqual(self.get(path).status, 404, path)

    def test_alias_answers_with_its_note(self):
        r = self.get("/wiki/Start")
        self.assertEqual(r.status, 200)
        self.assertIn("<title>Welcome home", r.text)

    def test_full_text_search_finds_a_word_of_a_note(self):
        # "sugar" is only in the text of "Crème brûlée", not in any title.
        r = self.get("/search?q=sugar&format=json")
        self.assertEqual(r.status, 200)
        hits = json.loads(r.body)["results"]
        self.assertEqual([h["title"] for h in hits], ["Cr\u00e8me br\u00fbl\u00e9e"], hits)
        self.assertIn("<b>Sugar</b>", hits[0]["snippet"])

    # The size each picture embedded with "|WxH" is drawn at.
    SIZED_EMBEDS_JS = """JSON.stringify([...document.querySelectorAll('img.embed[height]')]
        .map(i => [Math.round(i.getBoundingClientRect().width),
                   Math.round(i.getBoundingClientRect().height)]))"""

    def test_home_note_in_chromium_in_both_schemes(self):
        try:
            from devtools import Browser, find_chromium
        except ImportError:
            self.skipTest("devtools helper missing")
        chromium = find_chromium()
        if not chromium:
            self.skipTest("chromium is not installed")
        artifacts = os.path.join(BUILD_DIR, "test-artifacts")
        os.makedirs(artifacts, exist_ok=True)
        backgrounds = set()
        with Browser(chromium) as browser:
            for scheme in ("light", "dark"):
                browser.call("Emulation.setEmulatedMedia", features=[
                    {"name": "prefers-color-scheme", "value": scheme}])
                browser.navigate(self.server.base_url + "/wiki/Home")
                facts = json.loads(browser.evaluate(NOTE_FACTS_JS))
                browser.screenshot(os.path.join(artifacts, "vault-pack-home-%s.png" % scheme))
                self.assertEqual(facts["sheets"], 1, scheme)
                self.assertEqual(facts["callout"], "solid", "callout styled (%s)" % scheme)
                self.assertTrue(facts["images"] and all(c and w > 0 for c, w in facts["images"]),
                                facts["images"])
                self.assertGreaterEqual(facts["embeds"], 1)
                self.assertEqual(json.loads(browser.evaluate(self.SIZED_EMBEDS_JS)), [[300, 200]],
                                 "![[pic.png|300x200]] (%s)" % scheme)
                self.assertGreaterEqual(facts["backlinks"], 1)
                backgrounds.add(facts["background"])
        self.assertEqual(len(backgrounds), 2, "light and dark differ: %s" % backgrounds)


if __name__ == "__main__":
    BUILD_DIR = run_module("e2e_vault_pack", sys.argv)
    if BUILD_DIR is None:
        sys.exit(2)
    sys.exit(unittest_exit_code())
