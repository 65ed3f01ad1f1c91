"""Browser test: headless Chromium loads pages of wiki.cgi served by lighttpd, as a reader would.

Usage: python3 e2e_browser.py BUILD_DIR  (BUILD_DIR holds wiki.cgi and packwright)

For the index, an article with images, a search and a note, it checks what the browser rendered:
the document title and heading, every same-origin link answering 200 or 302, every image
decoded (naturalWidth > 0), and no console or loading error. A note of the test vault, with its
callouts, embeds and backlinks, is looked at in both colour schemes: embedded pictures take the
size written after "|". A screenshot of each page is kept
in BUILD_DIR/test-artifacts/. Exits 77 (skipped) when Chromium is not installed.
"""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devtools import Browser, find_chromium  # noqa: E402
from e2e_http import png_bytes  # noqa: E402
from wiki_server import WikiServer  # noqa: E402

SKIP = 77
BUILD_DIR = None
ARTIFACTS = None
SITE = "Pagewell"
MAX_ARTICLES_TRIED = 30

# What the page shows: title, heading, same-origin links and images, read from the live DOM.
PAGE_FACTS_JS = """JSON.stringify({
  title: document.title,
  heading: (document.querySelector('h1.firstHeading') || {}).textContent || null,
  anyHeading: (document.querySelector('h1') || {}).textContent || null,
  links: [...document.querySelectorAll('a[href]')]
           .filter(a => a.origin === location.origin).map(a => a.pathname + a.search),
  images: [...document.images].map(i => ({src: i.src, complete: i.complete,
                                           width: i.naturalWidth})),
  searchValue: (document.querySelector('input[name=q]') || {}).value,
})"""


# WCAG's least contrast for normal text.
MIN_TEXT_CONTRAST = 4.5

# Contrast ratio between the text colour and the background colour of the element the selector
# (%s) names, from the computed style (both colours are opaque rgb() values here).
CONTRAST_JS = """(() => {
  const style = getComputedStyle(document.querySelector("%s"));
  const lum = c => {
    const [r, g, b] = c.match(/[0-9.]+/g).slice(0, 3).map(v => {
      v = v / 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const a = lum(style.color), b = lum(style.backgroundColor);
  return String((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05));
})()"""


def make_notes(root):
    notes = os.path.join(root, "notes")
    os.makedirs(notes)
    files = {
        "Welcome.md": "# Welcome\n\nThese are **my notes**. See [the other note](/wiki/Other_Note)"
                      " and [a picture](/I/dot.png).\n\n- one\n- two\n\n```\ncode & <tags>\n```\n"
                      "\n| Name | Size |\n|---|---:|\n| one | 1 |\n",
        "Other_Note.md": "Back to [Welcome](/wiki/Welcome).\n",
    }
    for name, text in files.items():
        with open(os.path.join(notes, name), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(notes, "dot.png"), "wb") as f:
        f.write(png_bytes(8, 8, (20, 120, 220)))
    return notes


# The vault written for the tests, beside this folder.
VAULT_FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "vault")

# Each embedded picture's size attributes and the size it is drawn at.
EMBED_SIZES_JS = """JSON.stringify([...document.querySelectorAll('img.embed')].map(i => {
  const r = i.getBoundingClientRect();
  return [i.getAttribute('width'), i.getAttribute('height'), Math.round(r.width),
          Math.round(r.height)];
}))"""

# What a vault's note page holds around the note, by the classes the renderer writes.
VAULT_PARTS_JS = """JSON.stringify({
  callouts: document.querySelectorAll('.callout').length,
  noteEmbeds: document.querySelectorAll('.note-embed').length,
  backlinks: [...document.querySelectorAll('h2')].some(h => h.textContent === 'Linked from'),
  background: getComputedStyle(document.body).backgroundColor,
})"""


def make_vault(root):
    """A copy of the test vault without its links out, with a picture four times wider than
    high, so that a width-only embed shows whether the proportions are kept."""
    vault = os.path.join(root, "vault")
    shutil.copytree(VAULT_FIXTURE, vault, symlinks=True,
                    ignore=lambda d, names: [n for n in names
                                             if os.path.islink(os.path.join(d, n))])
    with open(os.path.join(vault, "assets", "pic.png"), "wb") as f:
        f.write(png_bytes(40, 10, (220, 120, 20)))
    return vault


class BrowserPages(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wiki-e2e-browser-")
        cls.stack = []
        try:
            demo = os.path.join(cls.tmp, "demo.zim")
            packwright = os.path.join(BUILD_DIR, "packwright")
            rc = os.spawnv(os.P_WAIT, packwright, [packwright, "--demo", demo])
            if rc != 0:
                raise RuntimeError("packwright --demo failed with status %d" % rc)
            cgi = os.path.join(BUILD_DIR, "wiki.cgi")
            cls.archive = cls._keep(WikiServer(cgi, demo).__enter__())
            cls.notes = cls._keep(WikiServer(cgi, make_notes(cls.tmp)).__enter__())
            cls.vault = cls._keep(WikiServer(cgi, make_vault(cls.tmp)).__enter__())
            cls.browser = cls._keep(Browser(find_chromium()))
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def _keep(cls, thing):
        cls.stack.append(thing)
        return thing

    @classmethod
    def tearDownClass(cls):
        faults = []
        while cls.stack:
            thing = cls.stack.pop()
            if isinstance(thing, WikiServer):
                faults += thing.stop()
            else:
                thing.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if faults:
            raise AssertionError("wiki.cgi reported faults:\n" + "\n".join(faults))

    def visit(self, server, path, shot):
        """Loads path, keeps a screenshot, and checks what every page must satisfy."""
        errors = self.browser.navigate(server.base_url + path)
        facts = json.loads(self.browser.evaluate(PAGE_FACTS_JS))
        self.browser.screenshot(os.path.join(ARTIFACTS, "browser-%s.png" % shot))
        # Browsers ask every site for /favicon.ico on their own; the site has none and says 404.
        errors = [e for e in errors if not e.endswith("/favicon.ico")]
        self.assertEqual(errors, [], "%s reported errors" % path)
        self.assertTrue(facts["title"], "%s has no title" % path)
        for image in facts["images"]:
            self.assertTrue(image["complete"] and image["width"] > 0,
                            "%s: image did not load: %r" % (path, image))
        self.assert_links_resolve(server, path, facts["links"])
        return facts

    def assert_links_resolve(self, server, page, links):
        for link in sorted(set(links)):
            r = server.request("GET", link)
            self.assertIn(r.status, (200, 302), "%s links to %s, which answers %d"
                          % (page, link, r.status))

    def article_with_image(self, facts):
        """The first article of the index's list whose HTML shows an image."""
        for link in [l for l in facts["links"] if l.startswith("/wiki/")][:MAX_ARTICLES_TRIED]:
            r = self.archive.request("GET", link)
            if r.status == 200 and re.search(rb'<img[^>]+src="/I/', r.body):
                return link
        self.fail("no article listed on the index shows an image")

    def test_archive_pages(self):
        index = self.visit(self.archive, "/", "archive-index")
        self.assertEqual((index["title"], index["heading"]), ("Main Page \u2014 " + SITE, SITE))
        self.assertIn("/random", index["links"])

        article = self.article_with_image(index)
        page = self.visit(self.archive, article, "archive-article")
        if page["heading"]:
            # A fragment, framed by the site's page.
            self.assertEqual(page["title"], "%s \u2014 %s" % (page["heading"], SITE))
        else:
            # A whole document, shown as the archive stores it.
            self.assertTrue(page["anyHeading"], "article page has no heading")
        self.assertTrue(any(i["src"].startswith(self.archive.base_url + "/I/")
                            for i in page["images"]), page["images"])

        word = (page["heading"] or page["anyHeading"]).split()[0]
        found = self.visit(self.archive, "/search?q=" + urllib.parse.quote(word), "archive-search")
        self.assertEqual(found["heading"], "Search results")
        self.assertEqual(found["searchValue"], word)
        self.assertIn(article, found["links"])

        self.visit(self.archive, "/random", "archive-random")

    def test_buttons_readable_in_both_colour_schemes(self):
        self.visit(self.archive, "/", "archive-index-colours")
        for scheme in ("light", "dark"):
            self.browser.call("Emulation.setEmulatedMedia", features=[
                {"name": "prefers-color-scheme", "value": scheme}])
            ratio = float(self.browser.evaluate(CONTRAST_JS % "a.search-btn[href='/random']"))
            self.assertGreaterEqual(ratio, MIN_TEXT_CONTRAST,
                                    "Read Random Article in the %s scheme" % scheme)
        self.browser.call("Emulation.setEmulatedMedia", features=[])

    def test_notes_pages(self):
        index = self.visit(self.notes, "/", "notes-index")
        self.assertEqual(index["heading"], SITE)
        self.assertIn("/wiki/Welcome", index["links"])
        note = self.visit(self.notes, "/wiki/Welcome", "notes-article")
        self.assertEqual((note["title"], note["heading"]), ("Welcome \u2014 " + SITE, "Welcome"))
        self.assertIn("/wiki/Other_Note", note["links"])
        self.assertIn("/I/dot.png", note["links"])
        rendered = self.browser.evaluate(
            "document.querySelector('.mw-parser-output strong').textContent + '|' + "
            "document.querySelector('pre.wiki-code').textContent")
        self.assertEqual(rendered, "my notes|code & <tags>\n")
        # A Markdown table is ruled and padded, as the note apps draw one (not bare text in rows).
        cell = json.loads(self.browser.evaluate(
            "(() => { const s = getComputedStyle(document.querySelector('.mw-parser-output td'));"
            " return JSON.stringify([s.borderTopStyle, s.borderTopWidth, s.paddingLeft]); })()"))
        self.assertEqual(cell[:2], ["solid", "1px"], cell)
        self.assertGreater(float(cell[2].rstrip("px")), 0, cell)

    def test_vault_note_in_both_colour_schemes(self):
        backgrounds = set()
        for scheme in ("light", "dark"):
            self.browser.call("Emulation.setEmulatedMedia", features=[
                {"name": "prefers-color-scheme", "value": scheme}])
            errors = self.browser.navigate(self.vault.base_url + "/wiki/Home")
            self.browser.screenshot(os.path.join(ARTIFACTS, "browser-vault-note-%s.png" % scheme),
                                    full_page=True)
            errors = [e for e in errors if not e.endswith("/favicon.ico")]
            self.assertEqual(errors, [], "the vault's Home page reported errors (%s)" % scheme)
            sizes = json.loads(self.browser.evaluate(EMBED_SIZES_JS))
            self.assertIn(["300", "200", 300, 200], sizes, "![[pic.png|300x200]] (%s)" % scheme)
            self.assertIn(["300", None, 300, 75], sizes, "![[pic.png|300]], 4:1 (%s)" % scheme)
            parts = json.loads(self.browser.evaluate(VAULT_PARTS_JS))
            self.assertGreaterEqual(parts["callouts"], 3, parts)
            self.assertGreaterEqual(parts["noteEmbeds"], 1, parts)
            self.assertTrue(parts["backlinks"], parts)
            backgrounds.add(parts["background"])
        self.browser.call("Emulation.setEmulatedMedia", features=[])
        self.assertEqual(len(backgrounds), 2, "the page looks the same in both schemes")

    def test_a_heading_linked_to_shows_below_the_header(self):
        # A [[Note#Heading]] link scrolls the page to the heading: the header, which stays on
        # top, must not cover it.
        for width in (1280, 420):
            self.browser.call("Emulation.setDeviceMetricsOverride", width=width, height=900,
                              deviceScaleFactor=1, mobile=False)
            self.browser.navigate("about:blank")  # a load of its own, not a jump within the page
            self.browser.navigate(self.vault.base_url + "/wiki/Home#tasks")
            where = json.loads(self.browser.evaluate(
                "JSON.stringify([document.querySelector('header').getBoundingClientRect().bottom,"
                " document.getElementById('tasks').nextElementSibling.getBoundingClientRect().top,"
                " window.scrollY])"))
            self.assertGreater(where[2], 0, "the page did not scroll to #tasks (%d wide)" % width)
            self.assertGreaterEqual(where[1], where[0],
                                    "the Tasks heading is under the header (%d wide): %s"
                                    % (width, where))
        self.browser.call("Emulation.clearDeviceMetricsOverride")


def main():
    global BUILD_DIR, ARTIFACTS
    if len(sys.argv) < 2:
        print("usage: e2e_browser.py BUILD_DIR", file=sys.stderr)
        return 2
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    if not find_chromium():
        print("e2e_browser: chromium is not installed; skipped")
        return SKIP
    ARTIFACTS = os.path.join(BUILD_DIR, "test-artifacts")
    os.makedirs(ARTIFACTS, exist_ok=True)
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
