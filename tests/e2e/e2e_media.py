"""End-to-end test of media served from an archive: a playable 300 MiB video entry in an
uncompressed cluster, written by the archive writer, served through lighttpd and played by
headless Chromium.

Usage: python3 e2e_media.py BUILD_DIR  (BUILD_DIR holds wiki.cgi and tests/e2e-media-archive)

The video is the ten-second VP8 clip of tests/data/media/clip.webm (each second filled with its
own colour, see make_test_video.py) re-muxed with a Void element of about 300 MiB between its
fifth and sixth second: seconds 0-4 lie in the first 25 KiB, seconds 5-9 after the Void, at the
end of the file. The file and the archive are sparse, so they cost no disk and little time.

Checks that the entry is streamed from the archive file whatever its size (it is far above the
64 MiB cap on what is held in memory): its length, its last 1,000 bytes, ranges far apart, a 304;
and that Chromium's <video> plays it and seeks in it: after a seek to 9.5 s it reports 'seeked'
with a decoded frame (readyState at least HAVE_CURRENT_DATA) whose pixels have the colour of
second 9, which lies only after the Void; the server answered the element with 206 ranges, one
of them starting inside the Void or past it (the player jumped over it), and no request asked
for the whole entry with a 200. Speed: bench/.
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wiki_server import WikiServer, run_module, stop_and_clean, unittest_exit_code  # noqa: E402
from devtools import Browser, find_chromium  # noqa: E402
import make_test_video  # noqa: E402
import webm  # noqa: E402

BUILD_DIR = None
VIDEO_BYTES = 300 * 1024 * 1024
CLIP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "media", "clip.webm")
VOID_BEFORE_SECOND = 5
COLOUR_TOLERANCE = 48  # per channel: VP8 is lossy, the colours are far apart

# Seeks to `to` seconds once the metadata is there, waits for 'seeked' and answers the time,
# readyState and the colour of the frame shown (drawn into a canvas, one pixel in a corner). The
# frame a paused player shows may be painted a little after 'seeked' (on a loaded machine, the
# one before the seek is drawn first), so the colour is sampled again until it is the colour
# expected or ten seconds have passed; the last sample is answered either way.
SEEK_JS = """
new Promise((done, fail) => {
  const v = document.getElementById('v');
  const want = %(want)s, tolerance = %(tolerance)d;
  const timer = setTimeout(() => fail(new Error('no seeked event, readyState ' + v.readyState +
                                                ', error ' + (v.error && v.error.code))), 60000);
  const sample = () => {
    const c = document.createElement('canvas');
    c.width = v.videoWidth; c.height = v.videoHeight;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0);
    return [v.currentTime, v.readyState, v.duration,
            Array.from(g.getImageData(4, 4, 1, 1).data).slice(0, 3)];
  };
  const settled = (s) => s[1] >= 2 && s[3].every((x, i) => Math.abs(x - want[i]) <= tolerance);
  const seek = () => {
    v.addEventListener('seeked', () => {
      clearTimeout(timer);
      const until = Date.now() + 10000;
      const look = () => {
        const s = sample();
        if (settled(s) || Date.now() > until) done(s); else setTimeout(look, 50);
      };
      look();
    }, {once: true});
    v.currentTime = %(to)s;
  };
  if (v.readyState >= 1) seek(); else v.addEventListener('loadedmetadata', seek, {once: true});
})
"""


def file_slice(path, first, last):
    """Bytes first..last (inclusive) of the file at path."""
    with open(path, "rb") as f:
        f.seek(first)
        return f.read(last - first + 1)


class Media(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wiki-e2e-media-")
        cls.server = None
        try:
            cls.video = os.path.join(cls.tmp, "video.webm")
            cls.void = webm.write(cls.video, webm.read_frames(CLIP), make_test_video.WIDTH,
                                  make_test_video.HEIGHT, make_test_video.FRAME_MS,
                                  void_before=VOID_BEFORE_SECOND, total_size=VIDEO_BYTES)
            archive = os.path.join(cls.tmp, "media.zim")
            maker = os.path.join(BUILD_DIR, "tests", "e2e-media-archive")
            rc = os.spawnv(os.P_WAIT, maker, [maker, archive, cls.video])
            if rc != 0:
                raise RuntimeError("e2e-media-archive failed with status %d" % rc)
            cls.server = WikiServer(os.path.join(BUILD_DIR, "wiki.cgi"), archive,
                                    kind="lighttpd").__enter__()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        stop_and_clean(cls.server, cls.tmp)

    def expect_slice(self, response, first, last):
        self.assertEqual(response.status, 206, response)
        self.assertEqual(response.header("content-range"),
                         "bytes %d-%d/%d" % (first, last, VIDEO_BYTES))
        self.assertEqual(response.body, file_slice(self.video, first, last))

    def test_large_stored_entry_is_streamed_by_range(self):
        path = "/wiki/video.webm"
        head = self.server.request("HEAD", path)
        self.assertEqual(head.status, 200, head)
        self.assertEqual(int(head.header("content-length")), VIDEO_BYTES)
        self.assertEqual(head.header("content-type"), "video/webm")
        self.assertEqual(head.header("accept-ranges"), "bytes")

        self.expect_slice(self.server.request("GET", path, headers={"Range": "bytes=-1000"}),
                          VIDEO_BYTES - 1000, VIDEO_BYTES - 1)
        self.expect_slice(self.server.request("GET", path, headers={"Range": "bytes=0-99"}), 0, 99)
        void_first, void_end = self.void
        self.expect_slice(self.server.request("GET", path, headers={
            "Range": "bytes=%d-%d" % (void_end - 100, void_end + 99)}), void_end - 100,
            void_end + 99)
        middle = 200 * 1024 * 1024
        far = self.server.request("GET", path,
                                  headers={"Range": "bytes=%d-%d" % (middle, middle + 65535)})
        self.assertEqual((far.status, far.body), (206, bytes(65536)), far.header("content-range"))
        self.assertLess(void_first, middle)

        etag = head.header("etag")
        again = self.server.request("GET", path, headers={"If-None-Match": etag})
        self.assertEqual((again.status, again.body), (304, b""))

    def test_chromium_video_seeks_past_the_gap_by_range_requests(self):
        chromium = find_chromium()
        if not chromium:
            self.skipTest("chromium is not installed")
        with Browser(chromium) as browser:
            browser.call("Network.enable")
            browser.navigate(self.server.base_url + "/wiki/player.html")
            seen = {}
            for to, second in ((9.5, 9), (2.5, 2)):
                want = make_test_video.COLOURS[second]
                time, ready, duration, rgb = browser.evaluate(
                    SEEK_JS % {"to": to, "want": list(want), "tolerance": COLOUR_TOLERANCE})
                seen[to] = (time, ready, rgb)
                self.assertAlmostEqual(time, to, places=3)
                self.assertAlmostEqual(duration, 10.0, places=3)
                self.assertGreaterEqual(ready, 2, "no decoded frame after the seek to %s" % to)
                self.assertTrue(all(abs(a - b) <= COLOUR_TOLERANCE for a, b in zip(rgb, want)),
                                "frame at %s s shows %r, second %d is %r" % (to, rgb, second, want))
            image = browser.evaluate("document.getElementById('i').naturalWidth")
            self.assertEqual(image, 4)
            answers = [e["params"]["response"] for e in browser.events
                       if e["method"] == "Network.responseReceived"
                       and e["params"]["response"]["url"].endswith("/wiki/video.webm")]
        ranges = [(a["status"], {k.lower(): v for k, v in a["headers"].items()}
                   .get("content-range")) for a in answers]
        sys.stderr.write("seeks (time, readyState, colour): %r\nvideo answers: %r\n"
                         % (seen, ranges))
        self.assertTrue(ranges, "the <video> element made no request that was seen")
        self.assertTrue(all(status == 206 for status, _ in ranges), ranges)
        starts = [int(r.split(" ")[1].split("-")[0]) for _, r in ranges if r]
        # The player reads blocks of its own size, so the jump lands inside the Void's last block
        # or past it; what matters is that it did not read its way through 300 MiB of Void.
        self.assertTrue(any(self.void[0] < start for start in starts),
                        "no range starting past the Void at %d: %r" % (self.void[0], ranges))
        with open(os.path.join(self.server._run.name, "access.log"), errors="replace") as f:
            video_lines = [line for line in f if "/wiki/video.webm " in line]
        statuses = [line.split('"')[2].split()[0] for line in video_lines if line.count('"') >= 2]
        self.assertNotIn("200", statuses, "no request asked for the whole video: %r" % video_lines)


def main():
    global BUILD_DIR
    BUILD_DIR = run_module("e2e_media.py", sys.argv)
    if BUILD_DIR is None:
        return 2
    return unittest_exit_code()


if __name__ == "__main__":
    sys.exit(main())
