"""Load and fault tests of wiki.cgi behind lighttpd on loopback.

Usage: python3 load_faults.py BUILD_DIR  (BUILD_DIR holds wiki.cgi and packwright)

Load: a bounded burst (10,000 requests, 1,000 in a sanitizer build, or LOAD_REQUESTS; split over
archive and notes mode) from 16 threads across every route. Each answer must equal, byte for byte, the answer the same request got
when the server was idle (/random: a 302 to an article), and lighttpd must hold no more
descriptors and little more memory afterwards than after the warm-up.

Faults while serving, between requests: the archive replaced, truncated to many sizes and
removed; notes created and deleted while listings run; files that cannot be read (a FIFO, a
directory, a dangling link; permission bits do not stop root, so chmod 000 is not used); and
packwright writing onto a full file system (a small tmpfs), which must fail and leave no archive,
old or partial, under the final name. Each fault must end in a complete answer, never a crash, a
500 or a hang. Exit status 77 (skipped) is not used: cases that cannot run here say why and pass.
"""

import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from wiki_server import WikiServer, run_module, unittest_exit_code  # noqa: E402

BUILD_DIR = None
CONCURRENCY = 16
# Under AddressSanitizer every CGI process costs several times more: a tenth of the load there.
LOAD_REQUESTS_NORMAL = 10000
LOAD_REQUESTS_SANITIZED = 1000
# The load is cut short at this point so that a slow, shared machine still ends the suite in
# time; what counts is that every answer sent was right and nothing leaked, not the rate.
LOAD_DEADLINE_S = 120
# ... yet enough requests must have gone through for the leak checks to mean something.
LOAD_AT_LEAST = 1000
RSS_SLACK_KB = 8 * 1024
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"
       b"\x90wS\xde\x00\x00\x00\x0cIDAT\x08\xd7c\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\x18\xdd\x8d"
       b"\xb0\x00\x00\x00\x00IEND\xaeB`\x82")


def load_requests():
    if "LOAD_REQUESTS" in os.environ:
        return int(os.environ["LOAD_REQUESTS"])
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            sanitized = "WIKI_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        sanitized = False
    return LOAD_REQUESTS_SANITIZED if sanitized else LOAD_REQUESTS_NORMAL


def packwright(*args):
    exe = os.path.join(BUILD_DIR, "packwright")
    return subprocess.run([exe] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def fetch(server, path, timeout=10.0):
    """(status, content-type, location, body) of one request on a fresh connection."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        return r.status, r.getheader("Content-Type"), r.getheader("Location"), r.read()
    finally:
        conn.close()


def lighttpd_usage(server):
    """(open descriptors, resident KiB, running children) of the lighttpd process."""
    pid = server.process.pid
    fds = len(os.listdir("/proc/%d/fd" % pid))
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    children = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            children += len(f.read().split())
    return fds, rss, children


def open_files(server):
    """What lighttpd's descriptors point at, for failure messages."""
    fd_dir = "/proc/%d/fd" % server.process.pid
    out = []
    for fd in sorted(os.listdir(fd_dir), key=int):
        try:
            out.append("%s->%s" % (fd, os.readlink(os.path.join(fd_dir, fd))))
        except OSError:
            pass
    return out


def settled_usage(server, fds_at_most=None, timeout=10.0):
    """lighttpd's usage once every CGI child has ended (and, given fds_at_most, once closing
    connections have let go of their sockets), or as it is when timeout runs out."""
    deadline = time.monotonic() + timeout
    while True:
        usage = lighttpd_usage(server)
        settled = usage[2] == 0 and (fds_at_most is None or usage[0] <= fds_at_most)
        if settled or time.monotonic() > deadline:
            return usage
        time.sleep(0.05)


class Content:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="wiki-load-")
        self.archive = os.path.join(self.root, "synthetic.zim")
        r = packwright("--synthetic", "300", self.archive)
        if r.returncode != 0:
            raise RuntimeError("packwright failed: %r" % r.stderr)
        self.notes = os.path.join(self.root, "notes")
        for i in range(40):
            write("%s/Note_%02d.md" % (self.notes, i), "# Note %d\n\nBody of note %d with **bold**.\n" % (i, i))
        write(self.notes + "/pixel.png", PNG)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


CONTENT = None


def setUpModule():
    global CONTENT
    CONTENT = Content()


def tearDownModule():
    if CONTENT:
        CONTENT.cleanup()


class ServerCase(unittest.TestCase):
    """Starts lighttpd for content; fails the test when the program crashed or reported a fault."""

    def serve(self, content):
        server = WikiServer(os.path.join(BUILD_DIR, "wiki.cgi"), content)
        server.start()
        self.addCleanup(self._stop, server)
        return server

    def _stop(self, server):
        faults = server.stop()
        self.assertEqual(faults, [], "wiki.cgi reported faults")

    def assert_complete(self, answer, where):
        status, ctype, location, body = answer
        self.assertNotEqual(status, 500, "%s: %r" % (where, body[:300]))
        self.assertIsNotNone(ctype if status != 302 else location, where)
        if ctype and ctype.startswith("application/json"):
            # Names from a damaged archive need not be UTF-8 and are passed on byte for byte;
            # what must hold is the structure.
            json.loads(body.decode("utf-8", errors="replace"))
        elif ctype and ctype.startswith("text/html"):
            self.assertTrue(body.rstrip().endswith(b"</html>"), "%s: cut page %r" % (where, body[-100:]))


def routes(server):
    """Every route, with names taken from the content itself."""
    status, _, _, body = fetch(server, "/search?q=a&format=json")
    hits = json.loads(body)["results"] if status == 200 else []
    articles = [h["url"] for h in hits[:6]]
    out = ["/", "/?format=json", "/search?q=a", "/search?q=No&format=json", "/search?q=zzzz",
           "/wiki/Missing_Page", "/wiki/Missing_Page?format=json", "/I/pixel.png", "/I/figure_0.png", "/I/missing.png",
           "/random", "/nope"]
    for url in articles:
        out += [url, url + "?format=json"]
    return out


class Load(ServerCase):

    def run_load(self, server, count):
        paths = routes(server)
        golden = {p: fetch(server, p) for p in paths if p != "/random"}
        for p, answer in golden.items():
            self.assert_complete(answer, p)
        failures = []
        lock = threading.Lock()
        deadline = time.monotonic() + LOAD_DEADLINE_S
        answered = [0]

        def worker(k, n):
            for i in range(n):
                if time.monotonic() > deadline:
                    return
                p = paths[(k * 7 + i) % len(paths)]
                try:
                    answer = fetch(server, p)
                except Exception as e:  # noqa: BLE001 - any failure to answer counts
                    with lock:
                        failures.append("%s: %r" % (p, e))
                    continue
                if p == "/random":
                    ok = answer[0] == 302 and (answer[2] or "").startswith("/wiki/")
                else:
                    ok = answer == golden[p]
                with lock:
                    answered[0] += 1
                    if not ok:
                        failures.append("%s: got %r" % (p, answer[:3]))

        def burst(total):
            per = -(-total // CONCURRENCY)  # rounded up: at least total requests
            threads = [threading.Thread(target=worker, args=(k, per)) for k in range(CONCURRENCY)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return per * CONCURRENCY

        burst(min(400, count // 4))  # warm-up: lighttpd's pools reach their working size
        before = settled_usage(server)
        files_before = open_files(server)
        answered[0] = 0
        started = time.monotonic()
        sent = burst(count)
        took = time.monotonic() - started
        after = settled_usage(server, fds_at_most=before[0])
        self.assertEqual(failures[:10], [], "%d failed or wrong answers of %d" % (len(failures), sent))
        self.assertGreaterEqual(answered[0], min(sent, LOAD_AT_LEAST),
                                "only %d answers in %d s: the server answers too slowly or not at all"
                                % (answered[0], LOAD_DEADLINE_S))
        self.assertEqual(after[2], 0, "CGI children still running after the load")
        self.assertLessEqual(after[0], before[0], "lighttpd descriptors grew: %r -> %r" % (
            files_before, open_files(server)))
        self.assertLess(after[1] - before[1], RSS_SLACK_KB, "lighttpd memory grew: %r -> %r" % (before, after))
        print("load: %d of %d requests in %.1f s, lighttpd fds %d -> %d, rss %d -> %d KiB"
              % (answered[0], sent, took, before[0], after[0], before[1], after[1]), file=sys.stderr)

    def test_archive_mode_under_load(self):
        self.run_load(self.serve(CONTENT.archive), load_requests() // 2)

    def test_notes_mode_under_load(self):
        self.run_load(self.serve(CONTENT.notes), load_requests() // 2)


class Faults(ServerCase):

    def answer_everything(self, server, where):
        for p in ("/", "/?format=json", "/wiki/Amber_Harbor_0", "/wiki/Amber_Harbor_0?format=json",
                  "/search?q=Amber", "/search?q=Amber&format=json", "/search?q=zz", "/random",
                  "/I/figure_0.png", "/wiki/Note_01"):
            self.assert_complete(fetch(server, p), "%s %s" % (where, p))

    def test_archive_replaced_truncated_and_removed_between_requests(self):
        work = tempfile.mkdtemp(dir=CONTENT.root)
        live = os.path.join(work, "live.zim")
        shutil.copy(CONTENT.archive, live)
        server = self.serve(live)
        self.assertEqual(fetch(server, "/wiki/Amber_Harbor_0")[0], 200)

        other = os.path.join(work, "other.zim")
        self.assertEqual(packwright("--synthetic", "5", "--stored", other).returncode, 0)
        os.replace(other, live)
        doc = json.loads(fetch(server, "/?format=json")[3])
        self.assertLess(doc["articles"], 20, "the replaced archive is not the one served")
        self.answer_everything(server, "replaced")

        with open(CONTENT.archive, "rb") as f:
            full = f.read()
        rng = random.Random(6)
        sizes = [0, 1, 79, 80, 81, 120, 400, 1000, len(full) // 3, len(full) // 2, len(full) - 1]
        for size in sizes:
            with open(live, "wb") as f:
                f.write(full[:size])
            self.answer_everything(server, "truncated to %d" % size)
        for _ in range(4):  # garbage of the right size, and damage at random places
            data = bytearray(full)
            for _ in range(64):
                data[rng.randrange(len(data))] = rng.randrange(256)
            with open(live, "wb") as f:
                f.write(bytes(data))
            self.answer_everything(server, "damaged")
        os.remove(live)
        self.answer_everything(server, "removed")

    def test_notes_deleted_during_listings(self):
        notes = tempfile.mkdtemp(dir=CONTENT.root)
        for i in range(30):
            write("%s/Keep_%02d.md" % (notes, i), "keep %d\n" % i)
        server = self.serve(notes)
        stop = threading.Event()

        def churn():
            i = 0
            while not stop.is_set():
                path = "%s/Churn_%03d.md" % (notes, i % 200)
                if os.path.exists(path):
                    os.remove(path)
                else:
                    write(path, "churn\n")
                i += 1

        thread = threading.Thread(target=churn)
        thread.start()
        try:
            for i in range(150):
                p = ("/", "/?format=json", "/search?q=Churn", "/search?q=Churn&format=json",
                     "/random", "/wiki/Churn_%03d" % (i % 200))[i % 6]
                answer = fetch(server, p)
                self.assert_complete(answer, p)
                self.assertIn(answer[0], (200, 302, 404), p)
        finally:
            stop.set()
            thread.join()

    def test_files_that_cannot_be_read(self):
        notes = tempfile.mkdtemp(dir=CONTENT.root)
        write(notes + "/Fine.md", "fine\n")
        os.mkfifo(notes + "/blocked.md")
        os.mkfifo(notes + "/blocked.png")
        os.mkdir(notes + "/folder.md")
        os.symlink(notes + "/gone.md", notes + "/dangling.md")
        server = self.serve(notes)
        for p in ("/wiki/blocked", "/I/blocked.png", "/I/blocked.md", "/wiki/folder",
                  "/I/folder.md", "/wiki/dangling", "/I/dangling.md"):
            answer = fetch(server, p, timeout=8.0)  # a FIFO opened for reading would hang here
            self.assert_complete(answer, p)
            self.assertEqual(answer[0], 404, p)
        for p in ("/", "/?format=json", "/search?q=b&format=json", "/random"):
            self.assert_complete(fetch(server, p, timeout=8.0), p)
        if os.geteuid() == 0:
            print("faults: unreadable-by-permission case not run: root reads through mode 000",
                  file=sys.stderr)

    def test_packwright_on_a_full_disk_leaves_no_archive(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        mnt = tempfile.mkdtemp(dir=CONTENT.root)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mnt],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % r.stderr.decode().strip())
        try:
            out = os.path.join(mnt, "out.zim")
            r = packwright("--synthetic", "3000", "--stored", out)
            self.assertNotEqual(r.returncode, 0, "packwright reported success on a full disk")
            self.assertEqual(os.listdir(mnt), [], "a full disk left files behind")
            # An archive already in place survives a failed rewrite untouched.
            old = b"OLD ARCHIVE BYTES"
            write(out, old)
            r = packwright("--synthetic", "3000", "--stored", out)
            self.assertNotEqual(r.returncode, 0)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), old)
            self.assertEqual(os.listdir(mnt), ["out.zim"])
        finally:
            subprocess.run(["umount", mnt])


def main():
    global BUILD_DIR
    BUILD_DIR = run_module("load_faults.py", sys.argv)
    if BUILD_DIR is None:
        return 2
    return unittest_exit_code()


if __name__ == "__main__":
    sys.exit(main())
