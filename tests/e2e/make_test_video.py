"""Records the small video of the media end-to-end test (tests/data/media/clip.webm) with
headless Chromium's own VP8 encoder (WebCodecs), and muxes it with webm.py.

Usage: python3 make_test_video.py OUT.webm

Ten seconds at five frames a second, 160x120, a key frame at every second. Second n is filled
with COLOURS[n] (so a test can tell which second a player shows by one pixel) and carries its
frame number. Run once by a developer; the committed file is what the tests use.
"""

import base64
import http.server
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webm  # noqa: E402
from devtools import Browser, find_chromium  # noqa: E402

WIDTH, HEIGHT = 160, 120
FPS = 5
SECONDS = 10
FRAME_MS = 1000 // FPS
# One colour per second, far apart in RGB so that lossy coding cannot blur one into another.
COLOURS = [(230, 25, 25), (25, 200, 25), (25, 25, 230), (230, 230, 25), (230, 25, 230),
           (25, 230, 230), (240, 140, 20), (120, 20, 200), (250, 250, 250), (20, 20, 20)]

ENCODE_JS = """
(async () => {
  const W = %(w)d, H = %(h)d, FPS = %(fps)d, N = %(n)d, colours = %(colours)s;
  const canvas = new OffscreenCanvas(W, H), g = canvas.getContext('2d');
  const chunks = [];
  const enc = new VideoEncoder({
    output: c => { const b = new Uint8Array(c.byteLength); c.copyTo(b);
                   let s = ''; for (const x of b) s += String.fromCharCode(x);
                   chunks.push([Math.round(c.timestamp / 1000), c.type === 'key', btoa(s)]); },
    error: e => { throw e; }});
  enc.configure({codec: 'vp8', width: W, height: H, bitrate: 150000, framerate: FPS});
  for (let i = 0; i < N; ++i) {
    const second = Math.floor(i / FPS), [r, gr, b] = colours[second];
    g.fillStyle = `rgb(${r},${gr},${b})`; g.fillRect(0, 0, W, H);
    g.fillStyle = second === 8 ? '#000' : '#fff'; g.font = '40px sans-serif';
    g.fillText(String(i), 10, 80);
    const frame = new VideoFrame(canvas, {timestamp: i * 1000000 / FPS});
    enc.encode(frame, {keyFrame: i %% FPS === 0});
    frame.close();
  }
  await enc.flush();
  return chunks;
})()
"""


class EmptyPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the handler's naming)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_test_video.py OUT.webm\n")
        return 2
    chromium = find_chromium()
    if not chromium:
        sys.stderr.write("make_test_video: chromium is not installed\n")
        return 1
    # WebCodecs needs a secure context: an empty page from a loopback server is one.
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EmptyPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with Browser(chromium) as browser:
        browser.navigate("http://127.0.0.1:%d/" % server.server_address[1])
        chunks = browser.evaluate(ENCODE_JS % {
            "w": WIDTH, "h": HEIGHT, "fps": FPS, "n": FPS * SECONDS,
            "colours": [list(c) for c in COLOURS]})
    server.shutdown()
    frames = [(t, key, base64.b64decode(data)) for t, key, data in chunks]
    webm.write(sys.argv[1], frames, WIDTH, HEIGHT, FRAME_MS)
    sys.stderr.write("make_test_video: %d frames, %d key frames, %d bytes\n" % (
        len(frames), sum(1 for f in frames if f[1]), os.path.getsize(sys.argv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
