"""What a newcomer does first: scripts/serve.sh with nothing configured serves the demo archive,
built on the spot as on a fresh clone, and a search for a word of a page's text (not of its
title) finds that page, through the search server the script starts beside the web server.

The script is run as a person runs it (its own process group, stopped with Ctrl-C, that is
SIGINT), with the build directory of the tests so that it builds nothing new; the demo archive
is removed first, so the script has to make it, as it does on a fresh clone.

Usage: python3 e2e_demo.py BUILD_DIR
"""

import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wiki_server import free_port, run_module, unittest_exit_code  # noqa: E402

BUILD_DIR = None
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVE = os.path.join(ROOT, "scripts", "serve.sh")
# The script configures the build directory and checks its targets before it serves.
START_TIMEOUT_S = 180.0
STOP_TIMEOUT_S = 30.0
REQUEST_TIMEOUT_S = 20.0
CONTENT_VARIABLES = ("WIKI_ARCHIVE_PATH", "WIKI_PATH", "WIKI_ROOT", "WIKI_RUN_DIR")


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=REQUEST_TIMEOUT_S) as r:
            return r.status, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")


class DemoOnAFreshClone(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        demo = os.path.join(BUILD_DIR, "demo", "demo.zim")
        if os.path.exists(demo):
            os.remove(demo)
        cls.port = free_port()
        env = {k: v for k, v in os.environ.items() if k not in CONTENT_VARIABLES}
        env.update(WIKI_BUILD_DIR=BUILD_DIR, WIKI_SKIP_DEPS="1", WIKI_PORT=str(cls.port))
        cls.log = open(os.path.join(BUILD_DIR, "e2e-demo-serve.log"), "w")
        cls.serve = subprocess.Popen(["sh", SERVE], env=env, stdout=cls.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        cls.base = "http://127.0.0.1:%d" % cls.port
        deadline = time.monotonic() + START_TIMEOUT_S
        while True:
            try:
                if get(cls.base + "/")[0] == 200:
                    break
            except OSError:
                pass
            if cls.serve.poll() is not None or time.monotonic() > deadline:
                cls.tearDownClass()
                raise RuntimeError("scripts/serve.sh did not serve; see %s" % cls.log.name)
            time.sleep(0.5)

    @classmethod
    def tearDownClass(cls):
        if cls.serve.poll() is None:
            cls.serve.send_signal(signal.SIGINT)
            try:
                cls.serve.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                os.killpg(cls.serve.pid, signal.SIGKILL)
                cls.serve.wait()
        cls.log.close()

    def search(self, words):
        return get(self.base + "/search?q=" + urllib.parse.quote(words))

    def test_a_word_of_a_pages_text_finds_the_page(self):
        cases = [
            ("festival", "Driftwood_Festival"),   # the first search
            ("bonfire", "Driftwood_Festival"),    # a word of the text alone
            ("puffins", "Puffin_Cliffs"),
            ("smokehouses", "Smoked_Herring"),
        ]
        for words, page in cases:
            with self.subTest(words=words):
                status, body = self.search(words)
                self.assertEqual(status, 200)
                self.assertIn('/wiki/%s"' % page, body)

    def test_a_word_of_no_page_finds_nothing(self):
        status, body = self.search("zeppelin")
        self.assertIn(status, (200, 404))
        self.assertNotIn("/wiki/Driftwood_Festival\"", body)

    def test_the_demo_shows_its_pictures(self):
        status, body = get(self.base + "/wiki/Main_Page")
        self.assertEqual(status, 200)
        self.assertIn("harbor.png", body)
        status, png = get(self.base + "/I/harbor.png")
        self.assertEqual(status, 200)


if __name__ == "__main__":
    BUILD_DIR = run_module("e2e_demo.py", sys.argv)
    if BUILD_DIR is None:
        sys.exit(2)
    sys.exit(unittest_exit_code())
