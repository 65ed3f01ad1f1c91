"""End-to-end tests of what only a persistent wiki.cgi can get wrong, through lighttpd's FastCGI
module starting two workers (scripts/lighttpd/wiki-fastcgi.conf.in).

Usage: python3 e2e_fastcgi.py BUILD_DIR  (BUILD_DIR holds wiki.cgi and packwright)

Checked: the same worker processes answer request after request; an archive replaced by rename,
or rewritten in place, is served at the next request; notes added, changed and removed show at
the next request; nothing of one request (query values, the random pick) leaks into the next;
full-text searches still reach wiki-fulltext; the damaged archives of the fuzz corpus, served one
after another by the same workers, get answers and kill none; a worker that is killed, or whose
archive is cut short under it, is replaced by the server while the other requests go on. Every other route is
checked in this mode by the other scripts (WIKI_E2E_MODE=fastcgi).
"""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wiki_server import ServerSet, run_module, server_missing, unittest_exit_code, workers  # noqa: E402

BUILD_DIR = None
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Damaged and unusual archives the archive fuzz target keeps as regressions, and the routes each
# is asked for; the bare "/search" walks the whole directory in title order.
HOSTILE_ARCHIVES = os.path.join(SOURCE_DIR, "tests", "data", "reliability", "archive")
HOSTILE_ROUTES = ("/", "/?format=json", "/random", "/search?q=a", "/search?q=a&format=json",
                  "/search", "/search?q=&start=50&format=json",
                  "/wiki/Main_Page", "/wiki/A/Main_Page?format=json", "/I/figure_1.png")
WORKERS = 2
SETTLE_TIMEOUT_S = 10.0


def pack(build_dir, folder, out):
    packwright = os.path.join(build_dir, "packwright")
    rc = os.spawnv(os.P_WAIT, packwright, [packwright, "--quiet", out, folder])
    if rc != 0 or not os.path.isfile(out):
        raise RuntimeError("packwright could not pack %s (status %d)" % (folder, rc))


def make_site(root, name, pages):
    """A folder of pages titled "<name> page <i>", each holding the word lighthouse."""
    folder = os.path.join(root, name)
    os.makedirs(folder)
    for i in range(pages):
        with open(os.path.join(folder, "p%d.html" % i), "w", encoding="utf-8") as f:
            f.write("<html><head><title>%s page %d</title></head><body><p>The lighthouse "
                    "keeper of %s wrote page %d.</p></body></html>" % (name, i, name, i))
    return folder


def workers_of(server):
    """Process ids of the wiki.cgi workers lighttpd runs now."""
    return sorted(pid for pid, _ in workers(server))


class Persistent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wiki-e2e-fastcgi-")
        cls.servers = ServerSet()
        try:
            first = make_site(cls.tmp, "first", 3)
            second = make_site(cls.tmp, "second", 5)
            cls.first_zim = os.path.join(cls.tmp, "first.zim")
            cls.second_zim = os.path.join(cls.tmp, "second.zim")
            pack(BUILD_DIR, first, cls.first_zim)
            pack(BUILD_DIR, second, cls.second_zim)
            cls.live = os.path.join(cls.tmp, "live.zim")
            shutil.copyfile(cls.first_zim, cls.live)
            cls.notes = os.path.join(cls.tmp, "notes")
            os.makedirs(cls.notes)
            cls.write_note("Kept.md", "# Kept\n\nKEPTMARKER\n")
        except Exception:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise
        cls.servers.start(os.path.join(BUILD_DIR, "wiki.cgi"),
                          (("archive", cls.live), ("notes", cls.notes)),
                          cleanup=lambda: shutil.rmtree(cls.tmp, ignore_errors=True),
                          kind="lighttpd", mode="fastcgi")
        cls.archive = cls.servers["archive"]
        cls.notes_server = cls.servers["notes"]

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()  # raises when a worker reported a fault

    @classmethod
    def write_note(cls, name, text):
        with open(os.path.join(cls.notes, name), "w", encoding="utf-8") as f:
            f.write(text)

    def json_of(self, server, path):
        r = server.request("GET", path)
        self.assertEqual(r.status, 200, r)
        return json.loads(r.body)

    def served_site(self):
        """Which packed site the archive server serves now: "first" or "second", by the title of
        its page p1.html (both sites have one)."""
        return self.json_of(self.archive, "/wiki/p1.html?format=json")["title"].split()[0]

    def wait_for_workers(self, server, count):
        """The worker ids once count of them run (lighttpd starts a missing one on demand)."""
        deadline = time.monotonic() + SETTLE_TIMEOUT_S
        while True:
            server.request("GET", "/?format=json")
            pids = workers_of(server)
            if len(pids) == count or time.monotonic() > deadline:
                return pids
            time.sleep(0.1)

    def test_the_same_workers_answer_every_request(self):
        before = self.wait_for_workers(self.archive, WORKERS)
        self.assertEqual(len(before), WORKERS)
        for i in range(40):
            self.assertEqual(self.archive.request("GET", "/wiki/p%d.html" % (i % 3)).status, 200)
        self.assertEqual(workers_of(self.archive), before)

    def test_query_values_and_random_picks_are_per_request(self):
        with_query = self.json_of(self.archive, "/search?q=first&format=json")
        self.assertEqual(with_query["query"], "first")
        # No "q" at all now: the previous request's value must not be seen.
        listing = self.json_of(self.archive, "/search?format=json")
        self.assertEqual(listing["query"], "")
        picks = {self.archive.request("GET", "/random").header("location") for _ in range(30)}
        self.assertGreater(len(picks), 1, picks)

    def test_fulltext_search_reaches_the_search_program(self):
        answer = self.json_of(self.archive, "/search?q=lighthouse+keeper&format=json")
        self.assertGreater(answer["count"], 0, answer)
        self.assertIn("score", answer["results"][0])
        page = self.archive.request("GET", "/search?q=lighthouse")
        self.assertEqual(page.status, 200)
        self.assertIn(b"<b>lighthouse</b>", page.body.lower())

    def home_lists(self):
        """Which site's pages the home page lists: "first" or "second" (or both, or none)."""
        body = self.archive.request("GET", "/").body
        return " ".join(name for name in ("first", "second") if b"%s page" % name.encode() in body)

    def test_replaced_archive_is_served_at_the_next_request(self):
        # What a worker keeps of an archive (its mapping, the namespaces and the first pages of its
        # directory, decompressed clusters) must go with the file it came from.
        try:
            for _ in range(4):  # both workers have the first archive open
                self.assertEqual(self.served_site(), "first")
                self.assertEqual(self.home_lists(), "first")
            staged = self.live + ".new"
            shutil.copyfile(self.second_zim, staged)
            os.rename(staged, self.live)
            for _ in range(4):
                self.assertEqual(self.served_site(), "second")
                self.assertEqual(self.home_lists(), "second")
            self.assertEqual(self.archive.request("GET", "/wiki/p4.html").status, 200)
            # Rewritten in place (the same file number, another size and time).
            shutil.copyfile(self.first_zim, self.live)
            for _ in range(4):
                self.assertEqual(self.served_site(), "first")
                self.assertEqual(self.home_lists(), "first")
            self.assertEqual(self.archive.request("GET", "/wiki/p4.html").status, 404)
        finally:
            shutil.copyfile(self.first_zim, self.live)

    def test_hostile_archives_one_after_another_in_the_same_workers(self):
        before = self.wait_for_workers(self.archive, WORKERS)
        self.assertEqual(len(before), WORKERS)
        try:
            for name in sorted(os.listdir(HOSTILE_ARCHIVES)):
                staged = self.live + ".new"
                shutil.copyfile(os.path.join(HOSTILE_ARCHIVES, name), staged)
                os.rename(staged, self.live)
                for path in HOSTILE_ROUTES:
                    for _ in range(WORKERS):  # each worker meets the archive
                        r = self.archive.request("GET", path)
                        self.assertIn(r.status, (200, 302, 404), "%s %s: %r" % (name, path, r))
        finally:
            shutil.copyfile(self.first_zim, self.live)
        # No worker died on the way (a death would also show as a 5xx above).
        self.assertEqual(workers_of(self.archive), before)

    def test_notes_changes_show_at_the_next_request(self):
        server = self.notes_server
        self.assertEqual(server.request("GET", "/wiki/Fresh").status, 404)
        self.write_note("Fresh.md", "# Fresh\n\nFRESHMARKER one\n")
        try:
            r = server.request("GET", "/wiki/Fresh")
            self.assertEqual(r.status, 200)
            self.assertIn(b"FRESHMARKER one", r.body)
            time.sleep(0.01)  # another modification time, whatever the file system's grain
            self.write_note("Fresh.md", "# Fresh\n\nFRESHMARKER two, longer\n")
            r = server.request("GET", "/wiki/Fresh")
            self.assertIn(b"FRESHMARKER two", r.body)
            hits = self.json_of(server, "/search?q=FRESHMARKER&format=json")
            self.assertEqual([h["title"] for h in hits["results"]], ["Fresh"])
        finally:
            os.remove(os.path.join(self.notes, "Fresh.md"))
        self.assertEqual(server.request("GET", "/wiki/Fresh").status, 404)
        self.assertEqual(self.json_of(server, "/search?q=FRESHMARKER&format=json")["count"], 0)

    def test_a_killed_worker_is_replaced_and_requests_go_on(self):
        before = self.wait_for_workers(self.archive, WORKERS)
        self.assertEqual(len(before), WORKERS)
        os.kill(before[0], signal.SIGKILL)
        statuses = [self.archive.request("GET", "/wiki/p1.html").status for _ in range(20)]
        # lighttpd may hand the dead worker one request before it notices; the rest are answered.
        self.assertGreaterEqual(statuses.count(200), 19, statuses)
        after = self.wait_for_workers(self.archive, WORKERS)
        self.assertEqual(len(after), WORKERS, after)
        self.assertNotIn(before[0], after)

    def test_archive_cut_short_under_the_workers(self):
        try:
            for _ in range(4):
                self.assertEqual(self.archive.request("GET", "/wiki/p2.html").status, 200)
            size = os.path.getsize(self.live)
            with open(self.live, "r+b") as f:
                f.truncate(size // 3)
            # Answered, whatever the answer: an error page, a 404 or a server error for a worker
            # that died reading; never a hang, and the server goes on.
            for path in ("/", "/wiki/p2.html", "/search?q=lighthouse", "/random"):
                self.assertIn(self.archive.request("GET", path).status, (200, 302, 404, 500, 502,
                                                                         503), path)
        finally:
            shutil.copyfile(self.first_zim, self.live)
        self.assertEqual(len(self.wait_for_workers(self.archive, WORKERS)), WORKERS)
        for _ in range(4):
            self.assertEqual(self.archive.request("GET", "/wiki/p2.html").status, 200)


if __name__ == "__main__":
    BUILD_DIR = run_module("e2e_fastcgi", sys.argv)
    if BUILD_DIR is None:
        sys.exit(2)
    if server_missing("lighttpd"):
        sys.exit(77)
    sys.exit(unittest_exit_code())
