"""Hostile requests against wiki.cgi behind lighttpd, in archive mode and notes mode.

Usage: python3 hostile_http.py BUILD_DIR  (BUILD_DIR holds wiki.cgi and packwright)

Adds to the end-to-end suite (tests/e2e/e2e_http.py, whose traversal and escaping cases are not
repeated here) what a hostile client or a hostile content source can still try: NUL bytes and
encodings that decode to separators, overlong paths and query strings, quotes that would break
out of an attribute, names carrying CR LF into a header line (a note or archive URL reaching the
Location of /random, a MIME type reaching Content-Type, a request path or query), and control
bytes that must stay valid JSON. Every answer must be a refusal or an escaped page: never a 500,
never a crash or sanitizer report, never a byte of a file outside the content, never an extra
header line.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from wiki_server import ServerSet, run_module, unittest_exit_code  # noqa: E402

BUILD_DIR = None
SECRET = "HOSTILE-SECRET-51d0e2"
QUOTE_NAME = 'q" onmouseover="alert(1)\' x'
CRLF_NAME = "evil\r\nX-Injected: 1"
LF_NAME = "lf\nSet-Cookie: stolen=1"
INJECTED_HEADERS = ("x-injected", "set-cookie", "x-a")
PIXEL = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"
         b"\x90wS\xde\x00\x00\x00\x0cIDAT\x08\xd7c\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\x18\xdd\x8d"
         b"\xb0\x00\x00\x00\x00IEND\xaeB`\x82")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


class Fixture:
    """root/secret.txt outside; root/notes (hostile names, links, a subfolder); root/lone (one note
    named with CR LF, so /random must pick it); root/site.zim and root/mime.zim (packed by
    packwright; mime.zim's MIME list patched to carry CR LF)."""

    def __init__(self, build_dir):
        self.root = tempfile.mkdtemp(prefix="wiki-hostile-")
        r = self.root
        write(r + "/secret.txt", SECRET + "\n")
        write(r + "/secret.md", "# Secret\n" + SECRET + "\n")
        self.notes = r + "/notes"
        write(self.notes + "/Start.md", "# Start\n\nSTARTMARKER\n")
        write(self.notes + "/" + QUOTE_NAME + ".md", "quote name\n")
        write(self.notes + "/" + CRLF_NAME + ".md", "crlf name\n")
        write(self.notes + "/" + LF_NAME + ".md", "lf name\n")
        write(self.notes + "/pixel.png", PIXEL)
        write(self.notes + "/subdir/Inner.md", "inner\n")
        os.symlink(r, self.notes + "/linked_sub")
        os.symlink("Start.md", self.notes + "/inner_link.md")
        os.symlink("../secret.md", self.notes + "/secret_link.md")
        self.lone = r + "/lone"
        write(self.lone + "/" + CRLF_NAME + ".md", "the only note\n")
        site = r + "/site"
        write(site + "/Start.html", "<p>ARCHIVEMARKER</p>")
        write(site + "/Quoted.html", "<title>q&quot; onmouseover=&quot;alert(1)' x</title><p>quoted</p>")
        write(site + "/" + CRLF_NAME + ".html", "<p>crlf url</p>")
        write(site + "/pixel.png", PIXEL)
        self.archive = self._pack(build_dir, site, r + "/site.zim")
        self.mime_archive = self._patched_mime(r + "/site.zim", r + "/mime.zim")

    @staticmethod
    def _pack(build_dir, folder, out):
        packwright = os.path.join(build_dir, "packwright")
        rc = os.spawnv(os.P_WAIT, packwright, [packwright, "--quiet", "--layout", "A", out, folder])
        if rc != 0 or not os.path.isfile(out):
            raise RuntimeError("packwright failed (%d) for %s" % (rc, folder))
        return out

    @staticmethod
    def _patched_mime(src, dst):
        """A copy whose MIME type "image/png" reads "i\\r\\nX-A: b" (same length)."""
        with open(src, "rb") as f:
            data = bytearray(f.read())
        mime_pos = int.from_bytes(data[56:64], "little")
        at = data.index(b"image/png\x00", mime_pos)
        data[at:at + 9] = b"i\r\nX-A: b"
        with open(dst, "wb") as f:
            f.write(data)
        return dst

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


FIXTURE = None
SERVERS = ServerSet()


def setUpModule():
    global FIXTURE
    FIXTURE = Fixture(BUILD_DIR)
    SERVERS.start(os.path.join(BUILD_DIR, "wiki.cgi"),
                  (("archive", FIXTURE.archive), ("notes", FIXTURE.notes),
                   ("lone", FIXTURE.lone), ("mime", FIXTURE.mime_archive)),
                  cleanup=FIXTURE.cleanup)


def tearDownModule():
    SERVERS.stop()


class Hostile:
    """Checks shared by both modes; each request goes out byte for byte (raw_request)."""

    MODE = None
    ARTICLE = None       # path of a page that exists
    QUOTED_PAGE = None   # path of the page titled with QUOTE_NAME-like quotes

    def server(self, mode=None):
        return SERVERS[mode or self.MODE]

    def get(self, target, mode=None, method="GET"):
        """Sends target unchanged and checks what every answer must satisfy."""
        if isinstance(target, str):
            target = target.encode("latin-1")
        r = self.server(mode).raw_request(method.encode() + b" " + target + b" HTTP/1.0")
        where = target[:120]
        self.assertNotIn(SECRET.encode(), r.body, "%r served a file outside the content" % where)
        self.assertNotEqual(r.status, 500, "%r: %r" % (where, r))
        for name in INJECTED_HEADERS:
            self.assertNotIn(name, r.headers, "%r: header injected: %r" % (where, r.headers))
        ctype = r.header("content-type") or ""
        if ctype.startswith("application/json"):
            try:
                json.loads(r.body.decode("utf-8"))
            except ValueError as e:
                self.fail("%r: JSON does not parse (%s): %r" % (where, e, r.body[:300]))
        if ctype.startswith("text/html"):
            self.assert_no_breakout(r.body, where)
        return r

    def assert_no_breakout(self, body, where):
        for raw in (b'" onmouseover="', b"<script>", b"<img src=x"):
            self.assertNotIn(raw, body, "%r: markup reached the page unescaped" % where)

    def test_nul_bytes_are_refused_or_cut(self):
        for target in ("/wiki/Start%00.md", "/wiki/%00", "/I/pixel.png%00.txt",
                       "/I/..%00/secret.txt", "/search?q=%00%3Cscript%3E",
                       "/search?q=a%00b&format=json", "/wiki/Start?format=json%00x"):
            with self.subTest(target=target):
                r = self.get(target)
                self.assertIn(r.status, (200, 400, 404), r)

    def test_encoded_separators_never_leave_the_content(self):
        for target in ("/I/%2e%2e%2f%2e%2e%2fsecret.txt", "/I/.%2e/secret.txt",
                       "/I/%252e%252e%252fsecret.txt", "/I/..%255csecret.txt",
                       "/I/%c0%ae%c0%ae/secret.txt", "/I/....%2f%2f....%2f%2fsecret.txt",
                       "/I/%2F%2E%2E%2Fsecret.txt", "/wiki/..%2F..%2Fsecret",
                       "/I/linked_sub/secret.txt", "/I/linked_sub%2fsecret.txt",
                       "/wiki/linked_sub%2Fsecret", "/I/secret_link.md", "/wiki/secret_link",
                       "/I/" + FIXTURE.root + "/secret.txt", "/I/%2F" + FIXTURE.root[1:] + "/secret.txt"):
            with self.subTest(target=target):
                r = self.get(target)
                self.assertIn(r.status, (400, 403, 404), r)

    def test_overlong_paths_and_queries(self):
        cases = ["/wiki/" + "A" * 4000, "/I/" + "a" * 4000 + ".png", "/wiki/" + "%41" * 2500,
                 "/search?q=" + "x" * 6000, "/search?q=" + "%3Cscript%3E" * 500 + "&format=json",
                 "/search?" + "q=1&" * 1500 + "format=json", "/?" + "a" * 7000,
                 "/wiki/" + "../" * 1000 + "secret.txt"]
        for target in cases:
            with self.subTest(target=target[:40]):
                r = self.get(target)
                self.assertIn(r.status, (200, 302, 400, 404, 413, 414, 431), r)

    def test_header_lines_carry_no_injected_line(self):
        for target in ("/wiki/a%0d%0aX-Injected:%201", "/I/a%0d%0aX-Injected:%201.png",
                       "/search?q=%0d%0aX-Injected:%201", "/search?q=%0aX-Injected:%201&format=json",
                       "/random?x=%0d%0aX-Injected:%201", "/nope%0d%0aX-Injected:%201"):
            with self.subTest(target=target):
                self.get(target)

    def test_random_location_is_an_encoded_local_path(self):
        for _ in range(6):
            r = self.get("/random")
            self.assertEqual(r.status, 302, r)
            location = r.header("location")
            self.assertTrue(location.startswith("/wiki/"), r)
            self.assertFalse(any(c in location for c in " \t\r\n\"'<>"), location)

    def test_quotes_in_query_stay_inside_their_attribute_and_string(self):
        query = urllib.parse.quote('" onmouseover="alert(1)\'<script>')
        self.get("/search?q=" + query)
        r = self.get("/search?format=json&q=" + query + "%5c%5c%22")
        self.assertEqual(json.loads(r.body)["query"], '" onmouseover="alert(1)\'<script>\\\\"')
        # lighttpd refuses control bytes in a query (400); the fuzz targets send them directly.
        r = self.get("/search?format=json&q=a%0a%09%01b")
        self.assertIn(r.status, (200, 400), r)

    def test_quoted_title_is_escaped_in_html_and_intact_in_json(self):
        for target in ("/", "/search?q=q", self.QUOTED_PAGE):
            with self.subTest(target=target):
                r = self.get(target)
                self.assertEqual(r.status, 200, r)
        r = self.get("/search?q=q&format=json")
        titles = [hit["title"] for hit in json.loads(r.body)["results"]]
        self.assertTrue(any('onmouseover="alert(1)' in t for t in titles), titles)


class ArchiveMode(Hostile, unittest.TestCase):
    MODE = "archive"
    ARTICLE = "/wiki/Start"
    QUOTED_PAGE = "/wiki/Quoted"

    def test_mime_type_with_crlf_stays_one_header_line(self):
        r = self.get("/I/pixel.png", mode="mime")
        self.assertEqual(r.status, 200, r)
        self.assertEqual(r.body, PIXEL)
        self.assertNotIn("\n", r.header("content-type"))

    def test_archive_url_with_crlf_is_listed_and_found_escaped(self):
        r = self.get("/search?q=evil&format=json")
        urls = [hit["url"] for hit in json.loads(r.body)["results"]]
        self.assertIn("/wiki/" + CRLF_NAME.replace(" ", "_"), urls)
        self.get("/search?q=evil")


class NotesMode(Hostile, unittest.TestCase):
    MODE = "notes"
    ARTICLE = "/wiki/Start"
    QUOTED_PAGE = "/wiki/" + urllib.parse.quote(QUOTE_NAME)

    def test_lone_crlf_note_is_reached_through_an_encoded_location(self):
        r = self.get("/random", mode="lone")
        self.assertEqual(r.status, 302, r)
        location = r.header("location")
        self.assertEqual(urllib.parse.unquote(location), "/wiki/" + CRLF_NAME)
        # lighttpd refuses a path that decodes to control bytes, so such a note has no page.
        page = self.get(location, mode="lone")
        self.assertIn(page.status, (200, 400, 404), page)

    def test_links_and_subfolders_inside_the_notes(self):
        # A link below the root is refused even when it points inside; a subfolder is a folder
        # of the vault (its address without the slash leads to its page). Either way: an
        # answer, no leak.
        for target in ("/wiki/inner_link", "/I/inner_link.md", "/I/subdir/Inner.md",
                       "/wiki/subdir%2FInner", "/wiki/subdir"):
            with self.subTest(target=target):
                r = self.get(target)
                self.assertIn(r.status, (200, 302, 404), r)
                if r.status == 302:
                    self.assertEqual(r.header("location"), "/wiki/subdir/", r)
        self.assertEqual(self.get("/wiki/inner_link").status, 404)


def main():
    global BUILD_DIR
    BUILD_DIR = run_module("hostile_http.py", sys.argv)
    if BUILD_DIR is None:
        return 2
    return unittest_exit_code()


if __name__ == "__main__":
    sys.exit(main())
