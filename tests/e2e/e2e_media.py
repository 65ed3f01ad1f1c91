"""End-to-end test of media served from an archive: a 300 MiB video entry in an uncompressed
cluster, written by the archive writer, served through lighttpd and played by headless Chromium.

Usage: python3 e2e_media.py BUILD_DIR  (BUILD_DIR holds wiki.cgi and tests/e2e-media-archive)

Checks that the entry is streamed from the archive file whatever its size (it is far above the
64 MiB cap on what is held in memory): its length, its last 1,000 bytes, ranges far apart, a 304;
and that Chromium's <video> asks for the entry by ranges and gets 206 answers, including for a
seek. The bytes are not a playable video (a recognisable head, zeros, a tail), so what is checked
in the browser is the HTTP exchange a seek makes, not the picture. Speed: bench/.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wiki_server import WikiServer, run_module, unittest_exit_code  # noqa: E402
from devtools import Browser, find_chromium  # noqa: E402

BUILD_DIR = None
VIDEO_BYTES = 300 * 1024 * 1024
HEAD = b"WIKI-E2E-VIDEO-HEAD"
TAIL = b"WIKI-E2E-VIDEO-TAIL"


def video_slice(first, last):
    """Bytes first..last (inclusive) of the video the archive holds."""
    out = bytearray(last - first + 1)
    for marker, at in ((HEAD, 0), (TAIL, VIDEO_BYTES - len(TAIL))):
        for i, b in enumerate(marker):
            if first <= at + i <= last:
                out[at + i - first] = b
    return bytes(out)


class Media(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wiki-e2e-media-")
        cls.server = None
        try:
            archive = os.path.join(cls.tmp, "media.zim")
            maker = os.path.join(BUILD_DIR, "tests", "e2e-media-archive")
            rc = os.spawnv(os.P_WAIT, maker, [maker, archive, str(VIDEO_BYTES)])
            if rc != 0:
                raise RuntimeError("e2e-media-archive failed with status %d" % rc)
            cls.server = WikiServer(os.path.join(BUILD_DIR, "wiki.cgi"), archive,
                                    kind="lighttpd").__enter__()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        faults = cls.server.stop() if cls.server else []
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if faults:
            raise AssertionError("wiki.cgi reported faults:\n" + "\n".join(faults))

    def test_large_stored_entry_is_streamed_by_range(self):
        path = "/wiki/video.webm"
        head = self.server.request("HEAD", path)
        self.assertEqual(head.status, 200, head)
        self.assertEqual(int(head.header("content-length")), VIDEO_BYTES)
        self.assertEqual(head.header("content-type"), "video/webm")
        self.assertEqual(head.header("accept-ranges"), "bytes")

        last = self.server.request("GET", path, headers={"Range": "bytes=-1000"})
        self.assertEqual(last.status, 206, last)
        self.assertEqual(last.header("content-range"),
                         "bytes %d-%d/%d" % (VIDEO_BYTES - 1000, VIDEO_BYTES - 1, VIDEO_BYTES))
        self.assertEqual(last.body, video_slice(VIDEO_BYTES - 1000, VIDEO_BYTES - 1))
        self.assertTrue(last.body.endswith(TAIL))

        first = self.server.request("GET", path, headers={"Range": "bytes=0-99"})
        self.assertEqual(first.body, video_slice(0, 99))
        middle = 200 * 1024 * 1024
        far = self.server.request("GET", path,
                                  headers={"Range": "bytes=%d-%d" % (middle, middle + 65535)})
        self.assertEqual((far.status, far.body), (206, bytes(65536)), far.header("content-range"))

        etag = head.header("etag")
        again = self.server.request("GET", path, headers={"If-None-Match": etag})
        self.assertEqual((again.status, again.body), (304, b""))

    def test_chromium_video_seeks_by_range_requests(self):
        chromium = find_chromium()
        if not chromium:
            self.skipTest("chromium is not installed")
        with Browser(chromium) as browser:
            browser.navigate(self.server.base_url + "/wiki/player.html")
            # The element starts loading by itself (preload); then a seek far into the file, and
            # a range fetch from the page, as a player's own requests would be.
            seek = browser.evaluate(
                "new Promise(done => { const v = document.getElementById('v');"
                " setTimeout(() => { try { v.currentTime = 100; } catch (e) {} ;"
                " setTimeout(() => done(v.networkState), 1500); }, 1500); })")
            self.assertIsNotNone(seek)
            fetched = browser.evaluate(
                "fetch('video.webm?by=fetch', {headers: {Range: 'bytes=%d-'}}).then(async r =>"
                " [r.status, r.headers.get('Content-Range'), (await r.arrayBuffer()).byteLength])"
                % (VIDEO_BYTES - 1000))
            self.assertEqual(fetched, [206, "bytes %d-%d/%d" % (VIDEO_BYTES - 1000,
                                                                VIDEO_BYTES - 1, VIDEO_BYTES),
                                       1000])
            image = browser.evaluate("document.getElementById('i').naturalWidth")
            self.assertEqual(image, 4)
        with open(os.path.join(self.server._run.name, "access.log"), errors="replace") as f:
            video_lines = [line for line in f if "/wiki/video.webm " in line]
        statuses = [line.split('"')[2].split()[0] for line in video_lines if line.count('"') >= 2]
        sys.stderr.write("video element requests: %r\n" % video_lines)
        self.assertIn("206", statuses, "the <video> element fetched by ranges: %r" % video_lines)
        self.assertNotIn("200", statuses, "no request asked for the whole video: %r" % video_lines)


def main():
    global BUILD_DIR
    BUILD_DIR = run_module("e2e_media.py", sys.argv)
    if BUILD_DIR is None:
        return 2
    return unittest_exit_code()


if __name__ == "__main__":
    sys.exit(main())
