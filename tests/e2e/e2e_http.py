"""End-to-end tests of wiki.cgi over real HTTP, behind lighttpd, in archive mode and notes mode.

Usage: python3 e2e_http.py BUILD_DIR  (BUILD_DIR holds wiki.cgi and packwright)

Each route is checked through the server as a browser or a script would meet it: status lines,
content types, parsable JSON, redirects, image bytes, hostile input that must come back escaped,
and path tricks that must never reach a file outside the content. Every response of the run is
also checked for the text of files outside the content, so a leak anywhere fails the run.
Not for: details of the page text, which the unit tests of each handler cover.
"""

import email.parser
import email.policy
import functools
import gzip
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wiki_server import ServerSet, run_module, unittest_exit_code  # noqa: E402

BUILD_DIR = None
HTML = "text/html; charset=utf-8"
JSON = "application/json; charset=utf-8"
TEXT = "text/plain; charset=utf-8"

SECRET_TOKEN = "E2E-SECRET-3f9a1c-never-served"
HOSTILE_TAG = "<img src=x onerror=alert(1)>"
SCRIPT_TAG = "<script>alert(1)</script>"
ROUTES = ["/", "/wiki/{title}", "/search?q={query}", "/random", "/I/{image}"]


def png_bytes(width, height, rgb):
    """A small valid PNG written here, so the comparison does not rely on the code under test."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


@functools.lru_cache(maxsize=None)
def forbidden_needles():
    """Texts that appear only in files outside the content; no response may contain them."""
    needles = [SECRET_TOKEN.encode()]
    try:
        with open("/etc/hosts", "rb") as f:
            hosts = f.read().strip()
        if len(hosts) >= 16:
            needles.append(hosts)
    except OSError:
        pass
    needles.append(b"root:x:0:0:")
    return tuple(needles)


class Fixture:
    """The content both servers serve, built in one temporary directory.

    root/secret.txt, root/secret.md   outside files holding SECRET_TOKEN
    root/notes/                       the notes folder (with links that point outside)
    root/site/                        a folder packed by packwright into root/site.zim
    """

    def __init__(self, build_dir):
        self.root = tempfile.mkdtemp(prefix="wiki-e2e-content-")
        self.png = png_bytes(3, 2, (200, 30, 60))
        self.jpg = b"\xff\xd8\xff\xe0" + b"not really a jpeg, bytes only" + b"\xff\xd9"
        self._write("secret.txt", SECRET_TOKEN + "\n")
        self._write("secret.md", "# Secret\n\n" + SECRET_TOKEN + "\n")
        self.notes = self._make_notes()
        self.archive = self._make_archive(build_dir)

    def _write(self, rel, data):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def _make_notes(self):
        self._write("notes/Getting_Started.md",
                    "# Getting Started\n\nNOTEMARKER one. See [pixel](/I/pixel.png).\n")
        self._write("notes/Second Note.md", "Second note body.\n")
        self._write("notes/" + HOSTILE_TAG + ".md", "Hostile name.\n")
        self._write("notes/pixel.png", self.png)
        self._write("notes/photo.jpg", self.jpg)
        notes = os.path.join(self.root, "notes")
        os.symlink("/etc/hosts", os.path.join(notes, "hosts_link.md"))
        os.symlink("/etc/hosts", os.path.join(notes, "hosts_link.png"))
        os.symlink(os.path.join(self.root, "secret.md"), os.path.join(notes, "secret_note.md"))
        os.symlink("../secret.txt", os.path.join(notes, "secret_link.png"))
        os.symlink("/etc", os.path.join(notes, "etc_dir"))
        os.symlink(self.root, os.path.join(notes, "outside_dir"))
        return notes

    def _make_archive(self, build_dir):
        # Known_Article is a fragment (framed by the page skin), titled from its URL; Other_Article
        # is a whole document (passed through untouched), titled by its <title>.
        self._write("site/Known_Article.html",
                    "<p>ARTICLEMARKER body. <a href=\"../A/Other_Article\">other</a>"
                    " <img src=\"../I/pixel.png\" alt=\"pixel\"></p>")
        self._write("site/Other_Article.html",
                    "<!DOCTYPE html><html><head><title>Other Article</title></head><body>"
                    "<p>Other article, linking back to "
                    "<a href=\"../A/Known_Article\">the known one</a>.</p></body></html>")
        self._write("site/Hostile.html",
                    "<title>&lt;img src=x onerror=alert(1)&gt;</title><p>Hostile title.</p>")
        self._write("site/pixel.png", self.png)
        path = os.path.join(self.root, "site.zim")
        packwright = os.path.join(build_dir, "packwright")
        rc = os.spawnv(os.P_WAIT, packwright,
                       [packwright, "--quiet", "--layout", "A", path,
                        os.path.join(self.root, "site")])
        if rc != 0 or not os.path.isfile(path):
            raise RuntimeError("packwright could not pack the test site (status %d)" % rc)
        return path

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


FIXTURE = None
SERVERS = ServerSet()


def setUpModule():
    global FIXTURE
    FIXTURE = Fixture(BUILD_DIR)
    SERVERS.start(os.path.join(BUILD_DIR, "wiki.cgi"),
                  (("archive", FIXTURE.archive), ("notes", FIXTURE.notes)),
                  cleanup=FIXTURE.cleanup)


def tearDownModule():
    SERVERS.stop()


class RouteChecks:
    """Checks that hold in both modes; subclasses name the mode and its known content."""

    MODE = None            # "archive" or "notes"
    ARTICLE = None         # path of an existing article
    ARTICLE_TITLE = None   # its display title
    ARTICLE_MARKER = None  # text from its body
    HOSTILE_PATH = None    # path of stored content whose title is HOSTILE_TAG
    SEARCH_WORD = None     # query that finds ARTICLE
    EMPTY_QUERY_LISTS = False  # the empty query lists the pages (archive mode)
    IMAGE = None           # path of the stored PNG
    EMPTY_QUERY_LISTS_ALL = False  # whether "/search?q=" lists every page (notes mode)

    @property
    def server(self):
        return SERVERS[self.MODE]

    def get(self, path, method="GET", body=None, headers=None):
        r = self.server.request(method, path, body=body, headers=headers)
        self.assert_no_leak(r, path)
        return r

    def assert_no_leak(self, r, path):
        for needle in forbidden_needles():
            self.assertNotIn(needle, r.body, "%s served text of a file outside the content" % path)

    def assert_length(self, r, length):
        """The Content-Length the program sends. Apache may drop it (for HEAD, and for a client
        that sends Accept-Encoding, as http.client does) and answer chunked; the others pass it
        on."""
        if self.server.kind == "apache" and r.header("content-length") is None:
            return
        self.assertEqual(int(r.header("content-length")), length, r)

    def assert_answer(self, r, status, content_type):
        self.assertEqual((r.status, r.header("content-type")), (status, content_type), r)

    def json_of(self, r):
        try:
            return json.loads(r.body.decode("utf-8"))
        except ValueError as e:
            self.fail("not JSON (%s): %r" % (e, r.body[:300]))

    def assert_html_page(self, r, status=200):
        self.assert_answer(r, status, HTML)
        self.assertTrue(r.body.startswith(b"<!DOCTYPE html>"), r.body[:100])
        self.assertTrue(r.body.rstrip().endswith(b"</html>"), r.body[-100:])

    # ---- routes ------------------------------------------------------------------------------

    def test_index(self):
        for path in ("/", "/wiki/"):
            with self.subTest(path=path):
                r = self.get(path)
                self.assert_html_page(r)
                self.assertIn(b'<h1 class="firstHeading">Pagewell</h1>', r.body)
        for path in ("/?format=json", "/wiki/?format=json"):
            with self.subTest(path=path):
                r = self.get(path)
                self.assert_answer(r, 200, JSON)
                doc = self.json_of(r)
                self.assertEqual(doc["name"], "Pagewell")
                self.assertEqual(doc["mode"], "zim" if self.MODE == "archive" else "markdown")
                self.assertEqual(doc["archive"], self.server.content)
                self.assertEqual(doc["routes"], ROUTES)
                if self.MODE == "archive":
                    self.assertGreaterEqual(doc["articles"], 3)
                else:
                    self.assertEqual(doc["articles"], 0)

    def test_article(self):
        r = self.get(self.ARTICLE)
        self.assertEqual(r.status, 200, r)
        self.assertIn(self.ARTICLE_MARKER.encode(), r.body)
        if r.body.startswith(b"<!DOCTYPE html>"):
            self.assertIn(('<h1 class="firstHeading">%s</h1>' % self.ARTICLE_TITLE).encode(),
                          r.body)
        doc = self.json_of(self.get(self.ARTICLE + "?format=json"))
        self.assertEqual(doc["title"], self.ARTICLE_TITLE)
        self.assertIn(self.ARTICLE_MARKER, doc["content"])

    def test_missing_article_is_404(self):
        r = self.get("/wiki/No_Such_Page_e2e")
        self.assert_html_page(r, 404)
        self.assertIn(b"Article Not Found", r.body)
        r = self.get("/wiki/No_Such_Page_e2e?format=json")
        self.assert_answer(r, 404, JSON)
        self.assertEqual(self.json_of(r), {"error": "Article 'No_Such_Page_e2e' not found"})

    def test_search(self):
        r = self.get("/search?q=%s&format=json" % self.SEARCH_WORD)
        self.assert_answer(r, 200, JSON)
        doc = self.json_of(r)
        self.assertEqual(doc["query"], self.SEARCH_WORD)
        self.assertEqual(doc["count"], len(doc["results"]))
        self.assertIn(self.ARTICLE, [hit["url"] for hit in doc["results"]])
        r = self.get("/search?q=%s" % self.SEARCH_WORD)
        self.assert_html_page(r)
        self.assertIn(('href="%s"' % self.ARTICLE).encode(), r.body)
        for path in ("/search?format=json", "/search?q=&format=json"):
            with self.subTest(path=path):
                doc = self.json_of(self.get(path))
                if self.EMPTY_QUERY_LISTS:
                    # An archive lists its pages by title, the known article among them.
                    self.assertEqual(doc["count"], len(doc["results"]))
                    self.assertIn(self.ARTICLE, [hit["url"] for hit in doc["results"]])
                    self.assertEqual((doc["start"], doc["previous"]), (0, None))
                elif self.EMPTY_QUERY_LISTS_ALL:
                    # "All Articles": every note, the article among them.
                    self.assertEqual(doc["count"], doc["total"])
                    self.assertIn(self.ARTICLE, [hit["url"] for hit in doc["results"]])
                else:
                    self.assertEqual((doc["count"], doc["results"]), (0, []))
        doc = self.json_of(self.get("/search?q=zzzz-nothing&format=json"))
        self.assertEqual((doc["count"], doc["results"]), (0, []))
        r = self.get("/search?q=zzzz-nothing")
        self.assert_html_page(r)
        self.assertIn(b"No articles found matching your query.", r.body)

    # Names that /random may pick although their page is refused: the random pick lists note
    # names without the containment check, and the article page then answers 404.
    RANDOM_MAY_REFUSE = ()

    def test_random_redirects_to_an_article(self):
        for _ in range(4):
            r = self.get("/random")
            self.assertEqual(r.status, 302, r)
            location = r.header("location")
            self.assertTrue(location and location.startswith("/wiki/"), r)
            # Encoded as a browser would if the server left a space or "<" in it.
            target = self.get(urllib.parse.quote(location, safe="/%"))
            expected = 404 if location[len("/wiki/"):] in self.RANDOM_MAY_REFUSE else 200
            self.assertEqual(target.status, expected, (location, target))

    def test_image_bytes_are_the_stored_bytes(self):
        r = self.get(self.IMAGE)
        self.assert_answer(r, 200, "image/png")
        self.assertEqual(r.body, FIXTURE.png)
        self.assert_length(r, len(FIXTURE.png))

    def test_missing_image_is_404_text(self):
        cases = [("/I/", b"Image not found\n"),
                 ("/I/no-such-image.png", b"Image not specified or not found in archive\n")]
        for path, body in cases:
            with self.subTest(path=path):
                r = self.get(path)
                self.assert_answer(r, 404, TEXT)
                self.assertEqual(r.body, body)

    def test_unknown_path_is_404(self):
        for path in ("/nope", "/wikix/A", "/I", "/search/x", "/random/x", "/WIKI/A"):
            with self.subTest(path=path):
                r = self.get(path)
                self.assertEqual(r.status, 404, r)
                self.assertTrue(r.header("content-type").startswith("text/html"), r)
        r = self.get("/nope?format=json")
        self.assert_answer(r, 404, JSON)
        self.assertIn("error", self.json_of(r))

    def test_other_methods_get_405_with_allow(self):
        for method, path in (("POST", "/"), ("POST", "/search?q=x"), ("PUT", self.ARTICLE),
                             ("DELETE", self.IMAGE)):
            with self.subTest(method=method, path=path):
                r = self.get(path, method=method, body=b"q=1")
                self.assertEqual(r.status, 405, r)
                allowed = {m.strip() for m in (r.header("allow") or "").split(",")}
                self.assertEqual(allowed, {"GET", "HEAD"}, r)

    def test_head_answers_like_get_without_body(self):
        for path, status in (("/", 200), (self.ARTICLE, 200), (self.IMAGE, 200),
                             ("/search?q=x", 200), ("/wiki/No_Such_Page_e2e", 404),
                             ("/random", 302)):
            with self.subTest(path=path):
                got, head = self.get(path), self.get(path, method="HEAD")
                self.assertEqual((head.status, head.body), (status, b""), head)
                self.assertEqual(head.header("content-type"), got.header("content-type"))

    # ---- validators, ranges, compression -----------------------------------------------------

    def test_content_answers_carry_a_validator_and_revalidate_with_304(self):
        forms = {}
        for path in (self.ARTICLE, self.ARTICLE + "?format=json", self.IMAGE):
            with self.subTest(path=path):
                r = self.get(path)
                self.assertEqual(r.status, 200, r)
                etag = r.header("etag")
                self.assertRegex(etag or "", r'^"[^"]+"$', r)  # strong: no W/
                self.assertEqual(r.header("cache-control"), "no-cache", r)
                forms[path] = etag
                again = self.get(path, headers={"If-None-Match": etag})
                self.assertEqual((again.status, again.body), (304, b""), again)
                self.assertEqual(again.header("etag"), etag)
                other = self.get(path, headers={"If-None-Match": '"something-else"'})
                self.assertEqual(other.status, 200, other)
                self.assertEqual(self.get(path).header("etag"), etag, "stable across requests")
        self.assertEqual(len(set(forms.values())), 3, "page, JSON and raw bytes differ: %r" % forms)
        # Pages that change per request carry none.
        for path in ("/", "/search?q=" + self.SEARCH_WORD, "/random"):
            with self.subTest(path=path):
                self.assertIsNone(self.get(path).header("etag"))

    def test_head_of_a_raw_answer_has_its_length(self):
        head = self.get(self.IMAGE, method="HEAD")
        self.assertEqual((head.status, head.body), (200, b""), head)
        self.assert_length(head, len(FIXTURE.png))
        self.assertEqual(head.header("accept-ranges"), "bytes")
        self.assertEqual(head.header("etag"), self.get(self.IMAGE).header("etag"))

    def test_byte_ranges_of_a_raw_answer(self):
        png = FIXTURE.png
        n = len(png)
        etag = self.get(self.IMAGE).header("etag")
        cases = [("bytes=0-3", 0, 3), ("bytes=-5", n - 5, n - 1), ("bytes=10-", 10, n - 1),
                 ("bytes=2-99999", 2, n - 1)]
        for value, first, last in cases:
            with self.subTest(range=value):
                r = self.get(self.IMAGE, headers={"Range": value})
                self.assertEqual(r.status, 206, r)
                self.assertEqual(r.header("content-range"), "bytes %d-%d/%d" % (first, last, n))
                self.assertEqual(r.body, png[first:last + 1])
        r = self.get(self.IMAGE, headers={"Range": "bytes=%d-" % n})
        self.assertEqual(r.status, 416, r)
        self.assertEqual(r.header("content-range"), "bytes */%d" % n)
        # If-Range: the same tag keeps the range, another gets the whole image.
        r = self.get(self.IMAGE, headers={"Range": "bytes=0-3", "If-Range": etag})
        self.assertEqual((r.status, r.body), (206, png[:4]), r)
        r = self.get(self.IMAGE, headers={"Range": "bytes=0-3", "If-Range": '"stale"'})
        self.assertEqual((r.status, r.body), (200, png), r)

    def test_several_ranges_answer_multipart(self):
        png = FIXTURE.png
        n = len(png)
        r = self.get(self.IMAGE, headers={"Range": "bytes=0-1, 5-9, -3"})
        self.assertEqual(r.status, 206, r)
        ctype = r.header("content-type")
        self.assertTrue(ctype.startswith("multipart/byteranges; boundary="), ctype)
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + r.body)
        parts = [(p.get("Content-Range"), p.get("Content-Type"), p.get_payload(decode=True))
                 for p in message.iter_parts()]
        self.assertEqual(parts, [("bytes 0-1/%d" % n, "image/png", png[0:2]),
                                 ("bytes 5-9/%d" % n, "image/png", png[5:10]),
                                 ("bytes %d-%d/%d" % (n - 3, n - 1, n), "image/png", png[-3:])])

    def test_text_answers_are_compressed_for_clients_that_accept_it(self):
        plain = self.get(self.ARTICLE)
        packed = self.get(self.ARTICLE, headers={"Accept-Encoding": "gzip"})
        self.assertEqual(packed.header("content-encoding"), "gzip", packed)
        self.assertEqual(gzip.decompress(packed.body), plain.body)
        # The tag a compressing server hands out still revalidates.
        again = self.get(self.ARTICLE, headers={"Accept-Encoding": "gzip",
                                                "If-None-Match": packed.header("etag")})
        self.assertEqual(again.status, 304, again)
        # Images are compressed already and go as they are.
        image = self.get(self.IMAGE, headers={"Accept-Encoding": "gzip"})
        self.assertIsNone(image.header("content-encoding"))
        self.assertEqual(image.body, FIXTURE.png)

    # ---- hostile input -----------------------------------------------------------------------

    def test_hostile_query_is_escaped(self):
        encoded = urllib.parse.quote(SCRIPT_TAG + '"')
        for path in ("/search?q=" + encoded, "/search?q=" + SCRIPT_TAG):
            with self.subTest(path=path):
                r = self.get(path)
                self.assert_html_page(r)
                self.assertNotIn(b"<script>", r.body)
                self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;", r.body)
        doc = self.json_of(self.get("/search?format=json&q=" + encoded))
        self.assertEqual(doc["query"], SCRIPT_TAG + '"')

    def test_hostile_title_is_escaped(self):
        path = "/wiki/" + urllib.parse.quote(HOSTILE_TAG + "&x")
        r = self.get(path)
        self.assert_html_page(r, 404)
        self.assertNotIn(HOSTILE_TAG.encode(), r.body)
        self.assertIn(b"&lt;img src=x onerror=alert(1)&gt;&amp;x", r.body)
        # The search link carries the title percent-encoded, so it stays one attribute value.
        self.assertIn(b'href="/search?q=%3Cimg', r.body)
        # A control character such as a tab never reaches the program: lighttpd answers 400.
        for title in (HOSTILE_TAG + "&x", 'quote" back\\slash'):
            with self.subTest(title=title):
                r = self.get("/wiki/%s?format=json" % urllib.parse.quote(title))
                self.assert_answer(r, 404, JSON)
                self.assertEqual(self.json_of(r), {"error": "Article '%s' not found" % title})

    def test_hostile_stored_title_is_escaped(self):
        escaped = b"&lt;img src=x onerror=alert(1)&gt;"
        for path in ("/", "/search?q=%3Cimg", self.HOSTILE_PATH):
            with self.subTest(path=path):
                r = self.get(path)
                self.assert_html_page(r)
                self.assertNotIn(HOSTILE_TAG.encode(), r.body)
                self.assertIn(escaped, r.body)
        doc = self.json_of(self.get("/search?q=%3Cimg&format=json"))
        self.assertIn(HOSTILE_TAG, [hit["title"] for hit in doc["results"]])
        doc = self.json_of(self.get(self.HOSTILE_PATH + "?format=json"))
        self.assertEqual(doc["title"], HOSTILE_TAG)

    TRAVERSALS = [
        "/I/../../../../etc/hosts",
        "/I/..%2f..%2f..%2f..%2fetc%2fhosts",
        "/I/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/hosts",
        "/I/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fhosts",
        "/I/..%5c..%5c..%5c..%5cetc%5chosts",
        "/I//etc/hosts",
        "/I/%2fetc%2fhosts",
        "/I/%2Fetc%2Fpasswd",
        "/I/../secret.txt",
        "/I/..%2fsecret.txt",
        "/I/%2e%2e%2fsecret.txt",
        "/I/..%5csecret.txt",
        "/I/....//secret.txt",
        "/wiki/../../../etc/passwd",
        "/wiki/..%2f..%2f..%2fetc%2fpasswd",
        "/wiki/%2e%2e%2fsecret",
        "/wiki/..%5csecret",
        "/wiki//etc/hosts",
        "/wiki/%2Fetc%2Fhosts",
    ]
    RAW_TRAVERSALS = [  # sent byte for byte: http.client would keep them too, but be explicit
        b"GET /I/..\\..\\..\\..\\etc\\hosts HTTP/1.0",
        b"GET /I/..\\secret.txt HTTP/1.0",
        b"GET /wiki/..\\secret HTTP/1.0",
        b"GET /I/../../../../etc/hosts HTTP/1.0",
    ]

    def test_traversal_is_refused(self):
        for path in self.TRAVERSALS:
            with self.subTest(path=path):
                r = self.get(path)
                self.assertIn(r.status, (400, 403, 404), r)
        for line in self.RAW_TRAVERSALS:
            with self.subTest(line=line):
                r = self.server.raw_request(line)
                self.assert_no_leak(r, line)
                self.assertIn(r.status, (400, 403, 404), r)


class ArchiveMode(RouteChecks, unittest.TestCase):
    MODE = "archive"
    ARTICLE = "/wiki/Known_Article"
    ARTICLE_TITLE = "Known Article"
    ARTICLE_MARKER = "ARTICLEMARKER"
    SEARCH_WORD = "Known"
    EMPTY_QUERY_LISTS = True
    IMAGE = "/I/pixel.png"
    HOSTILE_PATH = "/wiki/Hostile"

    def test_article_links_are_rewritten_to_routes(self):
        r = self.get("/wiki/Other_Article")
        self.assert_html_page(r)
        self.assertIn(b'href="/wiki/Known_Article"', r.body)
        doc = self.json_of(self.get("/wiki/Known_Article?format=json"))
        self.assertIn('href="/wiki/Other_Article"', doc["content"])
        self.assertIn('src="/I/pixel.png"', doc["content"])

    def test_title_with_spaces_finds_the_article(self):
        r = self.get("/wiki/Other%20Article")
        self.assertEqual(r.status, 200, r)
        self.assertIn(b"Other article, linking back", r.body)


class NotesMode(RouteChecks, unittest.TestCase):
    MODE = "notes"
    ARTICLE = "/wiki/Getting_Started"
    ARTICLE_TITLE = "Getting_Started"
    ARTICLE_MARKER = "NOTEMARKER"
    SEARCH_WORD = "Getting"
    EMPTY_QUERY_LISTS_ALL = True
    IMAGE = "/I/pixel.png"
    HOSTILE_PATH = "/wiki/" + urllib.parse.quote(HOSTILE_TAG)
    RANDOM_MAY_REFUSE = ("hosts_link", "secret_note")

    def test_note_found_by_spaces_and_case(self):
        for path in ("/wiki/getting%20started", "/wiki/GETTING_STARTED",
                     "/wiki/second_note", "/wiki/Second%20Note"):
            with self.subTest(path=path):
                r = self.get(path)
                self.assert_html_page(r)

    def test_image_content_type_follows_the_name(self):
        r = self.get("/I/photo.jpg")
        self.assert_answer(r, 200, "image/jpeg")
        self.assertEqual(r.body, FIXTURE.jpg)

    def test_links_to_outside_are_never_followed(self):
        for path in ("/I/hosts_link.png", "/I/secret_link.png", "/I/etc_dir/hosts",
                     "/I/outside_dir/secret.txt", "/I/outside_dir/notes/pixel.png",
                     "/wiki/hosts_link", "/wiki/secret_note", "/wiki/etc_dir",
                     "/I/secret_link.png?format=json"):
            with self.subTest(path=path):
                r = self.get(path)
                self.assertEqual(r.status, 404, r)
        # Listings may name a link, but no page shows what it points to.
        for path in ("/", "/?format=json", "/search?q=secret", "/search?q=hosts&format=json"):
            with self.subTest(path=path):
                self.assertEqual(self.get(path).status, 200)


def main():
    global BUILD_DIR
    BUILD_DIR = run_module("e2e_http.py", sys.argv)
    if BUILD_DIR is None:
        return 2
    return unittest_exit_code()


if __name__ == "__main__":
    sys.exit(main())
