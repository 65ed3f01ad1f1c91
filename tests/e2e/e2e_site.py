"""A static web site packed by packwright and served by wiki.cgi behind lighttpd browses as it
does from disk.

The fixture site, written here, holds what real documentation sets hold: nested folders, ../
links, folder links, #fragments and ?queries, srcset, a stylesheet with url() to an image and a
font and an @import, a script, media, a symbolic link inside the folder (packed) and one leading
outside (skipped, and named by no page), identical files, character references in titles, and
non-ASCII and spaces in file names. The crawler (site_crawl.py) reads it from disk and over HTTP:
the served site must reach the same pages from "/" and from its main page as the folder does from
its index.html, with no broken reference and every type right. Headless Chromium then opens one
page both ways and must find the same styles, images and script effects (screenshots are kept in
BUILD_DIR/test-artifacts for a look by eye).

Usage: python3 e2e_site.py BUILD_DIR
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
from e2e_http import png_bytes  # noqa: E402
from wiki_server import WikiServer, run_module, stop_and_clean, unittest_exit_code  # noqa: E402

BUILD_DIR = None
SITE_TITLE = "Caf\u00e9 & Cr\u00e8me \u2014 Guide"

DOT = png_bytes(40, 40, (30, 90, 200))

STYLE = """@import "theme/colors.css";
body { background: #f0e8d8 url("img/paper.png") repeat; }
@font-face { font-family: "Site Font"; src: url(fonts/site.woff2) format("woff2"); }
.note { background-image: url('theme/../img/dot.png'); }
"""
COLORS = "h1 { color: rgb(128, 0, 32); }\n"
SCRIPT = "document.documentElement.dataset.scriptRan = 'yes';\n"


def page(title, body, depth=0, extra_head=""):
    up = "../" * depth
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>%s</title><link rel=\"stylesheet\" href=\"%sstyle.css\">"
            "<link rel=\"icon\" href=\"%simg/dot.png\">%s"
            "<script src=\"%s_static/app.js\"></script></head>\n<body>%s</body></html>\n"
            % (title, up, up, extra_head, up, body))


FILES = {
    "index.html": page(
        "Caf&eacute; &amp; Cr&egrave;me &#8212; Guide",
        "<h1>Welcome</h1>"
        "<p class=\"note\">Read the <a href=\"guide/\">guide</a>, the "
        "<a href=\"guide/deep/Caf%C3%A9%20menu.html#drinks\">caf\u00e9 menu</a>, the "
        "<a href=\"notes%20and%20tips.html?from=home\">notes</a> and "
        "<a href=\"guide/index.html#top\">the guide again</a>.</p>"
        "<img src=\"img/dot.png\" srcset=\"img/dot.png 1x, img/dot-2x.png 2x\" alt=\"dot\">"
        "<picture><source srcset=\"img/wide.png\" media=\"(min-width: 2000px)\">"
        "<img src=\"img/dot.png\" alt=\"pic\"></picture>"
        "<a href=\"mailto:someone@example.org\">mail</a> "
        "<a href=\"https://example.org/elsewhere\">elsewhere</a>"),
    "notes and tips.html": page(
        "Notes &lt;and&gt; tips",
        "<h1>Notes</h1><p><a href=\"./\">home</a> <a href=\"guide/../index.html\">home again</a>"
        " <a href=\"#\">top</a></p><video controls src=\"media/clip.mp4\" poster=\"img/dot.png\">"
        "<track src=\"media/clip.vtt\" kind=\"captions\"></video>"
        "<audio src=\"media/sound.mp3\"></audio>"),
    "guide/index.html": page(
        "Guide", "<h1 id=\"top\">Guide</h1><p><a href=\"../\">up</a> <a href=\"deep/\">deeper</a> "
        "<a href=\"../notes%20and%20tips.html\">notes</a> "
        "<a href=\"../linked/copy.html\">through a link</a> <a href=\"copy.html\">copy</a></p>"
        "<img src=\"../img/dot%20copy.png\" alt=\"copy\">", depth=1),
    "guide/deep/index.html": page(
        "Deep", "<h1>Deep</h1><p><a href=\"../../index.html\">home</a> "
        "<a href=\"Caf\u00e9 menu.html\">menu</a></p>"
        "<iframe src=\"../../notes%20and%20tips.html\"></iframe>", depth=2),
    "guide/deep/Caf\u00e9 menu.html": page(
        "Caf&eacute; menu", "<h1 id=\"drinks\">Drinks</h1><p style=\"background: "
        "url('../../img/dot.png')\"><a href=\"../index.html\">guide</a> "
        "<a href=\"./?view=all\">this folder</a></p>", depth=2,
        extra_head="<style>h2 { background: url(../../img/wide.png); }</style>"),
    "guide/copy.html": page("Copy", "<h1>Copy</h1><p><a href=\"../index.html\">home</a></p>",
                            depth=1),
    "style.css": STYLE,
    "theme/colors.css": COLORS,
    "_static/app.js": SCRIPT,
    "img/dot.png": DOT,
    "img/dot copy.png": DOT,  # identical bytes: stored once
    "img/dot-2x.png": png_bytes(80, 80, (30, 90, 200)),
    "img/wide.png": png_bytes(200, 20, (20, 160, 60)),
    "img/paper.png": png_bytes(16, 16, (245, 238, 220)),
    "fonts/site.woff2": b"wOF2\0\1\0\0not a real font but bytes",
    "media/clip.mp4": b"\0\0\0\x18ftypmp42 not really a video",
    "media/clip.vtt": "WEBVTT\n",
    "media/sound.mp3": b"ID3\3\0\0\0 not really audio",
    "outside-only.txt": "never referenced\n",
}


def write_site(root):
    site = os.path.join(root, "site")
    for rel, data in FILES.items():
        path = os.path.join(site, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    # A folder reached through a link inside the site, and a link leading out (skipped).
    os.symlink("guide", os.path.join(site, "linked"))
    with open(os.path.join(root, "outside.js"), "w") as f:
        f.write("outside\n")
    os.symlink("../../outside.js", os.path.join(site, "_static", "outside.js"))
    return site


# What a page shows once its stylesheets, images, fonts and scripts have been applied.
PAGE_FACTS_JS = r"""
(async () => {
  await document.fonts.ready;
  const css = (el, p) => el ? getComputedStyle(el).getPropertyValue(p) : null;
  const imgs = [...document.images].map(
      i => [i.complete, i.naturalWidth, i.currentSrc.split('/').pop()]);
  return JSON.stringify({
    title: document.title,
    bodyBackground: css(document.body, 'background-color'),
    bodyImage: css(document.body, 'background-image').split('/').pop(),
    headingColor: css(document.querySelector('h1'), 'color'),
    script: document.documentElement.dataset.scriptRan || null,
    images: imgs,
    sheets: document.styleSheets.length,
  });
})()
"""


class SiteServedAsOnDisk(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wiki-e2e-site-")
        cls.server = None
        try:
            cls.site = write_site(cls.tmp)
            cls.archive = os.path.join(cls.tmp, "site.zim")
            packwright = os.path.join(BUILD_DIR, "packwright")
            run = subprocess.run([packwright, cls.archive, cls.site], capture_output=True,
                                 text=True)
            if run.returncode != 0:
                raise RuntimeError("packwright failed: " + run.stderr)
            cls.pack_out, cls.pack_err = run.stdout, run.stderr
            cls.server = WikiServer(os.path.join(BUILD_DIR, "wiki.cgi"), cls.archive)
            cls.server.start()
            disk = site_crawl.DiskSite(cls.site)
            cls.disk = site_crawl.Crawl(disk, disk.url_for("index.html"))
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        stop_and_clean(cls.server, cls.tmp)

    def served_crawl(self, start):
        site = site_crawl.HttpSite(self.server.base_url, "/wiki/")
        try:
            return site_crawl.Crawl(site, site.url_for(start))
        finally:
            site.close()

    def test_packwright_reports_the_outside_link(self):
        self.assertIn("skipped '_static/outside.js': symbolic link leads outside the folder",
                      self.pack_err)
        self.assertIn("packwright: packed ", self.pack_out)

    def test_fixture_is_sound_on_disk(self):
        d = self.disk.summary()
        self.assertEqual((d["broken"], d["broken_samples"]), (0, []))
        self.assertEqual(len(self.disk.pages), 7, sorted(self.disk.pages))
        self.assertGreater(d["references"], 50)
        self.assertEqual(d["external"], 2)

    def check_served(self, start):
        served = self.served_crawl(start)
        s = served.summary()
        self.assertEqual((s["broken"], s["broken_samples"]), (0, []), "from %s" % start)
        self.assertEqual((s["type_mismatches"], s["type_samples"]), (0, []), "from %s" % start)
        if start == "/":
            # "/" also lists pages of the archive that no page links (here: those reached only
            # through the linked folder); each must be a page of the folder.
            self.assertLessEqual(self.disk.pages, served.pages)
            disk = site_crawl.DiskSite(self.site)
            for extra in served.pages - self.disk.pages:
                self.assertTrue(disk.fetch(disk.url_for(extra)).ok, extra)
        else:
            self.assertEqual(served.pages, self.disk.pages, "pages reached from %s" % start)
        # Every target the folder names was fetched and checked for its type.
        kinds = {site_crawl.expected_type(t) for t in served.targets}
        for want in ("css", "js", "png", "woff2", "mp4", "mp3"):
            self.assertIn(site_crawl.EXPECTED_TYPES[want], kinds, want)
        return served

    def test_served_from_the_home_page_like_disk(self):
        self.check_served("/")

    def test_served_from_the_main_page_like_disk(self):
        served = self.check_served("/wiki/index.html")
        self.assertEqual(served.references, self.disk.references)
        self.assertEqual(served.external, self.disk.external)

    def test_full_text_search_through_the_deployment(self):
        # "drinks" is only in a page's text (its title is "Café menu"): only the full-text index
        # finds it, asked of the deployment's search server (or of the program it starts).
        r = self.server.request("GET", "/search?q=drinks&format=json")
        self.assertEqual(r.status, 200)
        answer = json.loads(r.body)
        self.assertEqual([hit["title"] for hit in answer["results"]][:1], ["Caf\u00e9 menu"],
                         answer)
        self.assertIn("<b>Drinks</b>", answer["results"][0]["snippet"])
        alive = [p.poll() is None for p in self.server.helpers]
        self.assertTrue(all(alive), "a helper of the deployment stopped: %s" % alive)

    def test_same_look_in_chromium(self):
        try:
            from devtools import Browser, find_chromium
        except ImportError:
            self.skipTest("devtools helper missing")
        chromium = find_chromium()
        if not chromium:
            self.skipTest("chromium is not installed")
        artifacts = os.path.join(BUILD_DIR, "test-artifacts")
        os.makedirs(artifacts, exist_ok=True)
        page = "guide/deep/Caf\u00e9 menu.html"
        urls = {
            "disk": "file://" + urllib.parse.quote(os.path.join(self.site, "index.html")),
            "served": self.server.base_url + "/wiki/index.html",
            "disk-menu": "file://" + urllib.parse.quote(os.path.join(self.site, page)),
            "served-menu": self.server.base_url + "/wiki/" + urllib.parse.quote(page),
        }
        facts = {}
        with Browser(chromium) as browser:
            for name, url in urls.items():
                browser.navigate(url)
                facts[name] = json.loads(browser.evaluate(PAGE_FACTS_JS))
                browser.screenshot(os.path.join(artifacts, "site-%s.png" % name))
        self.assertEqual(facts["disk"], facts["served"])
        self.assertEqual(facts["disk-menu"], facts["served-menu"])
        home = facts["served"]
        self.assertEqual(home["title"], SITE_TITLE)
        self.assertEqual(home["headingColor"], "rgb(128, 0, 32)", "@import-ed sheet applied")
        self.assertEqual(home["bodyBackground"], "rgb(240, 232, 216)", "stylesheet applied")
        self.assertEqual(home["bodyImage"], 'paper.png")', "url() in the stylesheet")
        self.assertEqual(home["script"], "yes", "script ran")
        self.assertTrue(all(c and w > 0 for c, w, _ in home["images"]), home["images"])


if __name__ == "__main__":
    BUILD_DIR = run_module("e2e_site", sys.argv)
    if BUILD_DIR is None:
        sys.exit(2)
    sys.exit(unittest_exit_code())
