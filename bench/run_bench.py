#!/usr/bin/env python3
"""The wiki's per-request benchmark: wiki.cgi against the floor of what a CGI process must do.

Builds its fixtures (synthetic archives written by packwright in both namespace layouts, a folder
of notes), starts one lighttpd per (program, content) pair on loopback ports, checks once that
every route answers what it should, then measures every route and both floor programs in the
same run, interleaved round by round:

  * throughput through lighttpd with wrk (requests per second; median and spread over rounds),
  * direct execution without a web server (bench/runner/cgi_timer.c: wall time per request and
    peak resident memory),
  * system calls per request (strace -c) and peak heap per request (valgrind massif, on the
    dynamically linked build of the same code, since a static binary hides malloc from it),

and prints one table with the ratios to the hello-world CGI and to the open-and-decompress floor,
followed by the targets of the performance issue, each marked met or missed.

Not for: correctness testing (the tests own that; the checks here only make sure a measurement
measures the intended answer). Usage: see --help, or scripts/bench.sh.
"""

import argparse
import json
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
KIB = 1024
MIB = 1024 * 1024

# Per article, what a synthetic archive costs on disk (measured: about 350 bytes per article
# compressed plus directory and pointer lists); used only to refuse sizes the disk cannot hold.
EST_BYTES_PER_ARTICLE = 600
NOTES_COUNT_DEFAULT = 10000
LOAD_WARN = 1.5

# ---------------------------------------------------------------------------------------------
# Small helpers


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def die(msg):
    log("bench: " + msg)
    sys.exit(1)


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def percentile(xs, p):
    if not xs:
        return float("nan")
    s = sorted(xs)
    k = (len(s) - 1) * p
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def human_count(n):
    if n >= 1000000 and n % 1000000 == 0:
        return "%dM" % (n // 1000000)
    if n >= 1000 and n % 1000 == 0:
        return "%dk" % (n // 1000)
    return str(n)


def load_average():
    try:
        return os.getloadavg()[0]
    except OSError:
        return float("nan")


# ---------------------------------------------------------------------------------------------
# Fixtures


class Content:
    """One content source: a synthetic archive (size, layout) or the notes folder."""

    def __init__(self, key, path, kind, size=0, layout=""):
        self.key, self.path, self.kind, self.size, self.layout = key, path, kind, size, layout
        self.article = None  # names of the measured article (archives)
        self.cluster = None  # where it lives (archives)
        self.image_cluster = None

    @property
    def is_archive(self):
        return self.kind == "archive"


def probe(build, *args):
    out = subprocess.run([os.path.join(build, "bench_probe")] + [str(a) for a in args],
                         check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def measured_article_index(size):
    """The article the routes ask for: in the middle of the archive, and one that has a redirect
    (the writer gives article i a redirect when i % 10 == 3)."""
    i = size // 2
    return i - i % 10 + 3 if size > 10 else 0


def file_digest(path):
    import hashlib
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def ensure_archive(args, size, layout):
    """The synthetic archive of size articles in layout, rewritten when it is missing or was
    written by another packwright (its digest is kept beside the archive)."""
    path = os.path.join(args.data, "synthetic-%d-%s.zim" % (size, layout))
    stamp = path + ".writer"
    writer = file_digest(os.path.join(args.build, "packwright"))
    stale = not os.path.exists(stamp) or open(stamp).read().strip() != writer
    if (args.fresh_data or stale) and os.path.exists(path):
        os.remove(path)
    if not os.path.exists(path):
        need = size * EST_BYTES_PER_ARTICLE * 2
        free = shutil.disk_usage(args.data).free
        if free < need:
            log("bench: skipping %s entries, layout %s: %d MiB free, about %d MiB needed"
                % (human_count(size), layout, free // MIB, need // MIB))
            return None
        log("bench: writing %s (packwright --synthetic %d --layout %s)..." % (path, size, layout))
        t0 = time.monotonic()
        subprocess.run([os.path.join(args.build, "packwright"), "--synthetic", str(size),
                        "--layout", layout, path], check=True)
        log("bench:   %.0f s, %d MiB" % (time.monotonic() - t0, os.path.getsize(path) // MIB))
        with open(stamp, "w") as f:
            f.write(writer + "\n")
    c = Content("%s-%s" % (human_count(size), layout), path, "archive", size, layout)
    c.article = probe(args.build, "names", measured_article_index(size))[0]
    c.cluster = probe(args.build, "locate", path, layout, c.article["url"])[0]
    image_ns = "I" if layout == "A" else "C"
    c.image_cluster = probe(args.build, "locate", path, image_ns, "figure_3.png")[0]
    return c


NOTE_WORDS = ["harbor", "lantern", "river", "meadow", "forest", "bridge", "castle", "valley",
              "garden", "island", "canyon", "orchard", "tower", "market", "chapel", "lake"]


def note_name(k):
    return "Note %05d %s" % (k, NOTE_WORDS[k % len(NOTE_WORDS)].capitalize())


def note_text(k):
    a, b = NOTE_WORDS[k % 16], NOTE_WORDS[(k // 16) % 16]
    return ("# %s\n\nNotes about the **%s** near the %s, written on day %d.\n\n"
            "- walked from the `%s` to the %s\n- see [the next note](/wiki/%s)\n"
            "- see [the previous note](/wiki/%s)\n\n"
            "```\nroute %d: %s -> %s\n```\n\n## Later\n\nThe %s was quiet; the %s was not. "
            "Both are worth another visit when the weather allows it.\n"
            % (note_name(k), a, b, k % 365, a, b, urllib.parse.quote(note_name(k + 1)),
               urllib.parse.quote(note_name(max(k - 1, 0))), k, a, b, a, b)) * 3


def ensure_notes(args, count):
    path = os.path.join(args.data, "notes-%d" % count)
    stamp = os.path.join(path, ".complete")
    if args.fresh_data and os.path.exists(path):
        shutil.rmtree(path)
    if not os.path.exists(stamp):
        log("bench: writing %d notes into %s..." % (count, path))
        os.makedirs(path, exist_ok=True)
        for k in range(count):
            with open(os.path.join(path, note_name(k) + ".md"), "w") as f:
                f.write(note_text(k))
        # One image beside the notes, served under /I/.
        png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                            "1f15c4890000000d49444154789c6360000002000154a24f5f0000000049454e44ae426082")
        with open(os.path.join(path, "figure.png"), "wb") as f:
            f.write(png)
        open(stamp, "w").close()
    c = Content("notes-%s" % human_count(count), path, "notes", count)
    c.article = {"title": note_name(count // 2)}
    return c


# ---------------------------------------------------------------------------------------------
# What is measured


class Row:
    """One measured (program, content, request) triple and its results."""

    def __init__(self, key, label, program, content, path, query="", expect=200, marker=None,
                 kind="wiki", direct=True, wrk=True):
        self.key, self.label, self.program, self.content = key, label, program, content
        self.path, self.query, self.expect, self.marker = path, query, expect, marker
        self.kind, self.direct, self.wrk = kind, direct, wrk
        self.rps, self.wall_us, self.cpu_us, self.rss_kib, self.minflt = [], [], [], [], []
        self.latency_ms = []
        self.syscalls = None
        self.heap_bytes = None
        self.instructions = None
        self.response_bytes = None
        self.server = None

    def url_path(self):
        p = urllib.parse.quote(self.path, safe="/_-.~")
        return p + ("?" + self.query if self.query else "")


def archive_rows(c, programs):
    a = c.article
    ns = c.layout
    wiki = programs["wiki"]
    rows = [
        ("index", "/", "/", "", 200, "<ul>"),
        ("article", "article by URL", "/wiki/" + a["url"], "", 200, a["title"]),
        ("title", "article by title text", "/wiki/" + a["title"], "", 200, a["title"]),
        ("redirect", "redirect to it", "/wiki/" + a["redirect_url"], "", 200, a["title"]),
        ("image", "image", "/I/figure_3.png", "", 200, None),
        ("search", "exact-prefix search", "/search", "q=" + urllib.parse.quote(a["url"][:-1]),
         200, "/wiki/" + a["url"][:-1]),
        ("nohit", "search, no hit (scan)", "/search", "q=zzz_no_such_title", 200, None),
        ("random", "/random", "/random", "", 302, None),
        ("404", "404 (fallback scans)", "/wiki/No_Such_Page_" + ns, "", 404, None),
    ]
    if ns == "C":
        # The same image as a site's file, on the route a packed site's pages reach it by.
        rows.append(("siteimage", "image by /wiki/ path", "/wiki/figure_3.png", "", 200, None))
    out = [Row("%s/%s" % (c.key, k), label, wiki, c, path, q, status, marker)
           for k, label, path, q, status, marker in rows]
    out.append(Row("%s/floor" % c.key, "floor: open+decompress", programs["decompress"], c, "/",
                   "cluster=%d" % c.cluster["cluster"], 200, "decompressed", kind="floor"))
    return out


def notes_rows(c, programs):
    wiki = programs["wiki"]
    title = c.article["title"]
    rows = [
        ("index", "/", "/", "", 200, "<ul>"),
        ("article", "note by name", "/wiki/" + title, "", 200, "<h1"),
        ("search", "search (name contains)", "/search", "q=" + urllib.parse.quote(title[:10]), 200,
         None),
        ("nohit", "search, no hit", "/search", "q=zzz_no_such_note", 200, None),
        # A word of every note's text: 10,000 text hits, a page of 50 snippets.
        ("word", "search, one word in all", "/search", "q=quiet", 200, "quiet"),
        ("random", "/random", "/random", "", 302, None),
        ("image", "image", "/I/figure.png", "", 200, None),
        ("404", "404", "/wiki/No such note", "", 404, None),
    ]
    return [Row("%s/%s" % (c.key, k), label, wiki, c, path, q, status, marker)
            for k, label, path, q, status, marker in rows]


def variant_rows(c, programs):
    """wiki.cgi linked each candidate way, on the routes where process start-up weighs most."""
    out = []
    for name in ("wiki-dynamic", "wiki-static-runtime", "wiki-static"):
        if name not in programs:
            continue
        out.append(Row("%s/%s/index" % (c.key, name), "/  [%s]" % name, programs[name], c, "/", "",
                       200, "<ul>", kind="variant"))
        out.append(Row("%s/%s/article" % (c.key, name), "article  [%s]" % name, programs[name], c,
                       "/wiki/" + c.article["url"], "", 200, c.article["title"], kind="variant"))
    return out


# ---------------------------------------------------------------------------------------------
# Servers


class Server:
    def __init__(self, run_dir, program, content_path):
        self.port = free_port()
        self.program = program
        conf = open(os.path.join(HERE, "lighttpd.conf.in")).read()
        for name, value in (("PORT", str(self.port)), ("RUN_DIR", run_dir), ("CGI", program),
                            ("CGI_NAME", os.path.basename(program)),
                            ("CONTENT", content_path or run_dir)):
            if '"' in value or "\\" in value:
                die("cannot put %r into a lighttpd configuration" % value)
            conf = conf.replace("@%s@" % name, value)
        self.conf_path = os.path.join(run_dir, "lighttpd-%d.conf" % self.port)
        with open(self.conf_path, "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen(["lighttpd", "-D", "-f", self.conf_path],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_ready(self, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                die("lighttpd exited at once (see %s)" % self.conf_path)
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        die("lighttpd on port %d did not come up" % self.port)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def http_get(port, url_path):
    """One request: (status, headers dict, body bytes)."""
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("GET", url_path)
        resp = conn.getresponse()
        body = resp.read()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, body
    finally:
        conn.close()


# ---------------------------------------------------------------------------------------------
# Measurements


def cgi_env(row):
    env = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "SERVER_PROTOCOL": "HTTP/1.1",
           "SERVER_NAME": "127.0.0.1", "SERVER_PORT": "80", "SCRIPT_NAME": "",
           "PATH_INFO": row.path, "QUERY_STRING": row.query}
    if row.content is not None:
        env["WIKI_PATH"] = row.content.path
    return env


def run_direct(args, row, runs):
    cmd = [os.path.join(args.build, "cgi_timer"), "--runs", str(runs), "--warmup", "1"]
    for k, v in cgi_env(row).items():
        cmd += ["--env", "%s=%s" % (k, v)]
    cmd += ["--", row.program]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True,
                         cwd=os.path.dirname(row.program)).stdout
    r = json.loads(out)
    if r["status"] != row.expect or r["exit"] != 0:
        die("%s answered status %d (exit %d) when run directly; expected %d"
            % (row.key, r["status"], r["exit"], row.expect))
    row.wall_us += r["wall_us"]
    row.cpu_us += r["cpu_us"]
    row.rss_kib += r["maxrss_kib"]
    row.minflt += r["minflt"]
    row.response_bytes = r["bytes"]


WRK_RPS = re.compile(r"Requests/sec:\s*([0-9.]+)")
WRK_LAT50 = re.compile(r"^\s*50%\s+([0-9.]+)(us|ms|s)\s*$", re.M)
WRK_ERRORS = re.compile(r"Socket errors: (.*)")


def run_wrk(args, row):
    url = "http://127.0.0.1:%d%s" % (row.server.port, row.url_path())
    cmd = ["wrk", "-t", str(args.threads), "-c", str(args.connections), "-d",
           "%ds" % max(1, round(args.duration)), "--latency", url]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    m = WRK_RPS.search(out)
    if not m:
        die("wrk printed no rate for %s:\n%s" % (row.key, out))
    row.rps.append(float(m.group(1)))
    lat = WRK_LAT50.search(out)
    if lat:
        scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[lat.group(2)]
        row.latency_ms.append(float(lat.group(1)) * scale)
    errors = WRK_ERRORS.search(out)
    if errors and "timeout 0" not in errors.group(1):
        log("bench: wrk reported socket errors for %s: %s" % (row.key, errors.group(1)))


STRACE_TOTAL = re.compile(r"^\s*100\.00\s+\S+\s+\S+\s+(\d+)\s+(?:(\d+)\s+)?total\s*$", re.M)


def run_strace(args, row):
    with tempfile.NamedTemporaryFile(prefix="bench-strace-", suffix=".txt", delete=False) as t:
        trace = t.name
    try:
        env = cgi_env(row)
        subprocess.run(["strace", "-f", "-c", "-o", trace, row.program], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       cwd=os.path.dirname(row.program), check=False)
        text = open(trace).read()
        m = STRACE_TOTAL.search(text)
        if m:
            calls = {}
            for line in text.splitlines():
                parts = line.split()
                if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                    calls[parts[-1]] = int(parts[3])
            row.syscalls = (int(m.group(1)), calls)
    finally:
        os.remove(trace)


CALLGRIND_REFS = re.compile(r"refs:\s*([0-9,]+)")


def run_callgrind(args, row):
    """Instructions one request executes (user space, start-up included): the same on a busy
    machine as on an idle one, so it checks the timings that load can blur."""
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                           row.program], env=cgi_env(row), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, cwd=os.path.dirname(row.program),
                          check=False)
    m = CALLGRIND_REFS.search(proc.stderr)
    if m:
        row.instructions = int(m.group(1).replace(",", ""))


def run_massif(args, row, program):
    with tempfile.NamedTemporaryFile(prefix="bench-massif-", suffix=".out", delete=False) as t:
        out_file = t.name
    try:
        subprocess.run(["valgrind", "--tool=massif", "--peak-inaccuracy=0.0", "--time-unit=B",
                        "--massif-out-file=" + out_file, program], env=cgi_env(row),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       cwd=os.path.dirname(program), check=False)
        # The largest snapshot of requested heap bytes (allocator overhead not counted).
        peak = 0
        for line in open(out_file):
            if line.startswith("mem_heap_B="):
                peak = max(peak, int(line.split("=")[1]))
        row.heap_bytes = peak
    except (OSError, ValueError):
        pass
    finally:
        if os.path.exists(out_file):
            os.remove(out_file)


# ---------------------------------------------------------------------------------------------
# Report


def fmt(x, pattern="%.0f"):
    return "-" if x is None or x != x else pattern % x


def row_summary(row):
    rps = median(row.rps) if row.rps else None
    ms = median(row.wall_us) / 1000 if row.wall_us else None
    return rps, ms


def print_table(args, groups, hello, floors):
    hello_rps, hello_ms = row_summary(hello)
    conc = "wrk -t%d -c%d" % (args.threads, args.connections)
    print()
    print("Per-request cost, %s; %d round(s) x %gs per row through lighttpd, interleaved; direct ="
          " %d fork/exec runs per row per round without a server" % (
              conc, args.rounds, args.duration, args.direct_runs))
    print("x hello / x floor: throughput ratio to the hello-world CGI / to open+decompress of the"
          " same cluster (same archive); t/hello: direct-time ratio")
    head = "%-24s %-28s %8s %13s %7s %7s %8s %15s %7s %8s %6s %5s %9s %8s" % (
        "content", "route", "req/s", "spread", "xhello", "xfloor", "direct", "p10..p90 ms",
        "t/hello", "RSS KiB", "faults", "sysc", "heap KiB", "Minstr")
    print(head)
    print("-" * len(head))
    for title, rows in groups:
        for row in rows:
            rps, ms = row_summary(row)
            floor = floors.get(row.content.key) if row.content is not None else None
            floor_rps = row_summary(floor)[0] if floor is not None and floor is not row else None
            spread = ("%.0f..%.0f" % (min(row.rps), max(row.rps))) if row.rps else "-"
            p = ("%.2f..%.2f" % (percentile(row.wall_us, 0.1) / 1000,
                                 percentile(row.wall_us, 0.9) / 1000)) if row.wall_us else "-"
            print("%-24s %-28s %8s %13s %7s %7s %8s %15s %7s %8s %6s %5s %9s %8s" % (
                title, row.label[:28], fmt(rps), spread,
                fmt(rps / hello_rps if rps and hello_rps else None, "%.2f"),
                fmt(rps / floor_rps if rps and floor_rps else None, "%.2f"),
                fmt(ms, "%.2f"), p,
                fmt(ms / hello_ms if ms and hello_ms else None, "%.2f"),
                fmt(max(row.rss_kib) if row.rss_kib else None),
                fmt(median(row.minflt) if row.minflt else None),
                fmt(row.syscalls[0] if row.syscalls else None),
                fmt(row.heap_bytes / KIB if row.heap_bytes else None),
                fmt(row.instructions / 1e6 if row.instructions else None, "%.2f")))
            title = ""
        print()


class Targets:
    def __init__(self):
        self.lines = []

    def check(self, name, ok, detail):
        if ok is None:
            self.lines.append(("n/a ", name, detail))
        else:
            self.lines.append(("MET " if ok else "MISS", name, detail))


def evaluate_targets(args, rows_by_key, contents, hello, floors):
    t = Targets()
    hello_rps, hello_ms = row_summary(hello)
    big = [c for c in contents if c.is_archive and c.size == 1000000]
    if not big:
        big = sorted([c for c in contents if c.is_archive], key=lambda c: -c.size)[:2]
        t.lines.append(("note", "no 1,000,000-entry archive in this run; targets judged on the "
                        "largest archives present", ""))

    def ratio(key, base_rps):
        r = rows_by_key.get(key)
        rps = row_summary(r)[0] if r else None
        return (rps / base_rps) if rps and base_rps else None

    for c in big:
        floor_rps = row_summary(floors[c.key])[0]
        for route, goal in (("index", 0.85), ("random", 0.85), ("search", 0.85), ("404", 0.7)):
            x = ratio("%s/%s" % (c.key, route), hello_rps)
            t.check("%s %s >= %.2fx hello" % (c.key, route, goal), None if x is None else x >= goal,
                    "%.2fx" % x if x is not None else "")
        for route in ("article", "redirect", "image"):
            x = ratio("%s/%s" % (c.key, route), floor_rps)
            extra = ""
            if route == "image":
                extra = " (image cluster %d KiB vs article cluster %d KiB)" % (
                    c.image_cluster["cluster_bytes"] // KIB, c.cluster["cluster_bytes"] // KIB)
            t.check("%s %s >= 0.90x floor" % (c.key, route), None if x is None else x >= 0.9,
                    ("%.2fx" % x if x is not None else "") + extra)
        # An image in an uncompressed cluster costs a lookup and a copy: within 10 % of a process
        # that does nothing.
        for route in ("image", "siteimage"):
            if "%s/%s" % (c.key, route) not in rows_by_key:
                continue
            x = ratio("%s/%s" % (c.key, route), hello_rps)
            t.check("%s %s (uncompressed cluster) >= 0.90x hello" % (c.key, route),
                    None if x is None else x >= 0.9, "%.2fx" % x if x is not None else "")
        if c.layout == "A":
            x = ratio("%s/title" % c.key, floor_rps)
            t.check("%s article by title text >= 0.70x floor" % c.key,
                    None if x is None else x >= 0.7, "%.2fx" % x if x is not None else "")
        nohit = rows_by_key.get("%s/nohit" % c.key)
        if nohit and nohit.wall_us and hello_ms:
            x = (median(nohit.wall_us) / 1000) / hello_ms
            y = hello_rps / row_summary(nohit)[0] if nohit.rps and hello_rps else None
            t.check("%s search without hit <= 10x hello time" % c.key, x <= 10,
                    "direct %.1fx (%.2f ms vs %.2f ms)%s" % (
                        x, median(nohit.wall_us) / 1000, hello_ms,
                        "; through lighttpd %.1fx" % y if y else ""))
        art = rows_by_key.get("%s/article" % c.key)
        if art and art.heap_bytes:
            limit = 2 * c.cluster["cluster_bytes"] + MIB
            t.check("%s article peak heap <= 2 x cluster + 1 MiB" % c.key, art.heap_bytes <= limit,
                    "%d KiB (limit %d KiB, cluster %d KiB)" % (
                        art.heap_bytes // KIB, limit // KIB, c.cluster["cluster_bytes"] // KIB))
    # Notes: a one-word search within 10x the hello-world's time, a note page within 2x.
    for c in contents:
        if c.is_archive or not hello_ms:
            continue
        for route, goal in (("word", 10), ("nohit", 10), ("article", 2)):
            row = rows_by_key.get("%s/%s" % (c.key, route))
            if not (row and row.wall_us):
                continue
            x = (median(row.wall_us) / 1000) / hello_ms
            y = hello_rps / row_summary(row)[0] if row.rps and hello_rps else None
            t.check("%s %s <= %dx hello time" % (c.key, row.label, goal), x <= goal,
                    "direct %.1fx (%.2f ms vs %.2f ms)%s" % (
                        x, median(row.wall_us) / 1000, hello_ms,
                        "; through lighttpd %.1fx" % y if y else ""))
    for layout in ("A", "C"):
        small = [c for c in contents if c.is_archive and c.layout == layout and c.size == 10000]
        large = [c for c in contents if c.is_archive and c.layout == layout and c.size == 1000000]
        if not small or not large:
            continue
        for route in ("article", "redirect"):
            a = rows_by_key.get("%s/%s" % (small[0].key, route))
            b = rows_by_key.get("%s/%s" % (large[0].key, route))
            if not (a and b and a.wall_us and b.wall_us):
                continue
            ta, tb = median(a.wall_us), median(b.wall_us)
            change = (tb - ta) / ta
            ra, rb = row_summary(a)[0], row_summary(b)[0]
            through = ""
            if ra and rb:
                through = "; through lighttpd %+.1f%%" % ((ra / rb - 1) * 100)
            if a.instructions and b.instructions:
                through += "; instructions %+.1f%%" % ((b.instructions / a.instructions - 1) * 100)
            t.check("layout %s %s: 10k -> 1M entries changes time < 10%%" % (layout, route),
                    abs(change) < 0.10, "direct %+.1f%% (%.2f -> %.2f ms)%s" % (
                        change * 100, ta / 1000, tb / 1000, through))
    return t


# ---------------------------------------------------------------------------------------------
# Main


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="build directory with wiki.cgi and bench programs")
    p.add_argument("--data", help="where fixtures are kept between runs (default BUILD/bench-data)")
    p.add_argument("--quick", action="store_true", help="about two minutes once the fixtures exist")
    p.add_argument("--sizes", help="archive sizes in entries, comma-separated "
                   "(default 10000,1000000,5000000; --quick 10000,1000000)")
    p.add_argument("--layouts", default="C,A", help="namespace layouts (default C,A)")
    p.add_argument("--notes", type=int, help="notes in the notes folder (default 10000; 0: none)")
    p.add_argument("--rounds", type=int, help="interleaved rounds (default 3; --quick 1)")
    p.add_argument("--duration", type=float, help="seconds of wrk per row per round "
                   "(default 3; --quick 1)")
    p.add_argument("--direct-runs", type=int, help="direct executions per row per round "
                   "(default 20; --quick 8)")
    p.add_argument("--connections", type=int, default=4, help="wrk connections (default 4)")
    p.add_argument("--threads", type=int, default=1, help="wrk threads (default 1)")
    p.add_argument("--only", help="measure only rows whose key matches this regular expression")
    p.add_argument("--no-wrk", action="store_true", help="skip the web-server measurements")
    p.add_argument("--no-strace", action="store_true", help="skip system-call counts")
    p.add_argument("--no-heap", action="store_true", help="skip the valgrind heap profiles")
    p.add_argument("--no-instructions", action="store_true",
                   help="skip the instruction counts (valgrind callgrind)")
    p.add_argument("--no-variants", action="store_true",
                   help="skip the rows of wiki.cgi linked the other ways")
    p.add_argument("--compare", action="append", default=[], metavar="LABEL=PROGRAM",
                   help="also measure another build of wiki.cgi on every wiki route, row beside "
                   "row (e.g. before=/tmp/old/wiki.cgi); repeatable")
    p.add_argument("--fresh-data", action="store_true", help="rewrite the fixtures")
    p.add_argument("--json", help="also write every raw figure to this file")
    a = p.parse_args()
    a.build = os.path.abspath(a.build)
    a.data = os.path.abspath(a.data or os.path.join(a.build, "bench-data"))
    quick = a.quick
    if a.sizes is None:
        a.sizes = "10000,1000000" if quick else "10000,1000000,5000000"
    a.sizes = [int(s) for s in a.sizes.split(",") if s]
    a.layouts = [s.strip().upper() for s in a.layouts.split(",") if s.strip()]
    if any(l not in ("A", "C") for l in a.layouts):
        p.error("--layouts takes A and/or C")
    a.notes = NOTES_COUNT_DEFAULT if a.notes is None else a.notes
    a.rounds = a.rounds or (1 if quick else 3)
    a.duration = a.duration or (1.0 if quick else 3.0)
    a.direct_runs = a.direct_runs or (8 if quick else 20)
    if quick:
        # Instruction counts take about a minute of valgrind per archive; quick runs skip them.
        a.no_instructions = True
    return a


def find_programs(build):
    names = {"wiki": "wiki.cgi", "hello": "bench-hello.cgi", "hello-static": "bench-hello-static.cgi",
             "decompress": "bench-decompress.cgi", "wiki-dynamic": "bench-wiki-dynamic.cgi",
             "wiki-static-runtime": "bench-wiki-static-runtime.cgi",
             "wiki-static": "bench-wiki-static.cgi"}
    programs = {}
    for key, name in names.items():
        path = os.path.join(build, name)
        if os.access(path, os.X_OK):
            programs[key] = path
    for required in ("wiki", "hello", "decompress"):
        if required not in programs:
            die("%s is missing from %s (build the target bench-programs)" % (names[required], build))
    for tool in ("cgi_timer", "bench_probe", "packwright"):
        if not os.access(os.path.join(build, tool), os.X_OK):
            die("%s is missing from %s (build the target bench-programs)" % (tool, build))
    return programs


def check_tools(args):
    need = ["lighttpd"] + ([] if args.no_wrk else ["wrk"]) + ([] if args.no_strace else ["strace"])
    need += [] if args.no_heap and args.no_instructions else ["valgrind"]
    missing = [t for t in need if shutil.which(t) is None]
    if missing:
        die("missing tools: %s (scripts/install-deps.sh bench installs them)" % " ".join(missing))


def verify(rows):
    """Every route must answer what it should before its figures mean anything."""
    for row in rows:
        status, headers, body = http_get(row.server.port, row.url_path())
        if status != row.expect:
            die("%s answered %d through lighttpd; expected %d" % (row.key, status, row.expect))
        if row.marker and row.marker.encode() not in body:
            die("%s: the answer lacks %r" % (row.key, row.marker))
        if row.label == "image" and not headers.get("content-type", "").startswith("image/"):
            die("%s: not an image (%s)" % (row.key, headers.get("content-type")))


def main():
    args = parse_args()
    check_tools(args)
    programs = find_programs(args.build)
    os.makedirs(args.data, exist_ok=True)
    started = time.monotonic()
    load = load_average()
    if load > LOAD_WARN:
        log("bench: warning: load average %.2f; figures will be noisy (ratios less so)" % load)

    contents = []
    for size in args.sizes:
        for layout in args.layouts:
            c = ensure_archive(args, size, layout)
            if c:
                contents.append(c)
    if args.notes:
        contents.append(ensure_notes(args, args.notes))

    hello = Row("hello", "hello world (C, dynamic)", programs["hello"], None, "/", "", 200, "Hello",
                kind="floor")
    rows = [hello]
    if "hello-static" in programs:
        rows.append(Row("hello-static", "hello world (C, static)", programs["hello-static"], None,
                        "/", "", 200, "Hello", kind="floor"))
    groups = [("reference", list(rows))]
    floors = {}
    for c in contents:
        group = archive_rows(c, programs) if c.is_archive else notes_rows(c, programs)
        if c.is_archive:
            floors[c.key] = group[-1]
        groups.append(("%s %s" % (c.key, "(%d KiB cluster)" % (c.cluster["cluster_bytes"] // KIB)
                                   if c.is_archive else ""), group))
        rows += group
    if not args.no_variants:
        archives = [c for c in contents if c.is_archive]
        if archives:
            pick = max(archives, key=lambda c: (c.size, c.layout == "C"))
            group = variant_rows(pick, programs)
            groups.append(("%s link variants" % pick.key, group))
            rows += group
    for pair in args.compare:
        label, _, program = pair.partition("=")
        program = os.path.abspath(program)
        if not label or not os.access(program, os.X_OK):
            die("--compare takes LABEL=PROGRAM with an executable PROGRAM, not %r" % pair)
        for _, group in groups:
            for row in [r for r in group if r.kind == "wiki"]:
                twin = Row(row.key + "@" + label, "%s [%s]" % (row.label, label), program,
                           row.content, row.path, row.query, row.expect, row.marker,
                           kind="compare")
                group.insert(group.index(row) + 1, twin)
                rows.append(twin)
    if args.only:
        keep = re.compile(args.only)
        essential = {hello.key} | {f.key for f in floors.values()}
        rows = [r for r in rows if keep.search(r.key) or r.key in essential]
        groups = [(t, [r for r in g if r in rows]) for t, g in groups]
        groups = [(t, g) for t, g in groups if g]
    rows_by_key = {r.key: r for r in rows}

    run_dir = tempfile.mkdtemp(prefix="wiki-bench-")
    os.makedirs(os.path.join(run_dir, "htdocs"))
    servers = {}
    try:
        for row in rows:
            skey = (row.program, row.content.path if row.content else None)
            if skey not in servers:
                servers[skey] = Server(run_dir, row.program, skey[1])
            row.server = servers[skey]
        for s in servers.values():
            s.wait_ready()
        verify(rows)
        log("bench: %d rows, %d servers; measuring (%d round(s))..." % (len(rows), len(servers),
                                                                      args.rounds))
        for rnd in range(args.rounds):
            order = list(rows)
            random.Random(rnd).shuffle(order)
            for row in order:
                run_direct(args, row, args.direct_runs)
                if not args.no_wrk:
                    run_wrk(args, row)
            log("bench:   round %d done (%.0f s so far)" % (rnd + 1, time.monotonic() - started))
        if not args.no_strace:
            for row in rows:
                run_strace(args, row)
        if not args.no_instructions:
            for row in rows:
                run_callgrind(args, row)
        if not args.no_heap and "wiki-dynamic" in programs:
            # Every route of the target-sized archives, and the article route everywhere.
            judged = 1000000 if any(c.size == 1000000 for c in contents) else \
                max([c.size for c in contents if c.is_archive] or [0])
            if args.quick:
                judged = -1  # article rows only
            for row in rows:
                if row.kind == "wiki" and (row.key.endswith("/article") or (
                        row.content.is_archive and row.content.size == judged)):
                    run_massif(args, row, programs["wiki-dynamic"])
    finally:
        for s in servers.values():
            s.stop()
        shutil.rmtree(run_dir, ignore_errors=True)

    print_table(args, groups, hello, floors)
    for c in contents:
        if c.is_archive:
            print("%s: %d entries, %d clusters, %d MiB; article %r in cluster %d (%d KiB stored, "
                  "%d KiB decompressed); figure_3.png in cluster %d (%d KiB decompressed)" % (
                      c.key, c.cluster["entries"], c.cluster["clusters"],
                      os.path.getsize(c.path) // MIB, c.article["url"], c.cluster["cluster"],
                      c.cluster["stored_bytes"] // KIB, c.cluster["cluster_bytes"] // KIB,
                      c.image_cluster["cluster"], c.image_cluster["cluster_bytes"] // KIB))
    syscall_rows = [r for r in rows if r.syscalls and r.kind != "variant"]
    if syscall_rows:
        print()
        print("System calls per request (strace -f -c), the most frequent:")
        for r in syscall_rows:
            top = sorted(r.syscalls[1].items(), key=lambda kv: -kv[1])[:6]
            print("  %-34s %4d  %s" % (r.key, r.syscalls[0],
                                        " ".join("%s:%d" % kv for kv in top)))
    targets = evaluate_targets(args, rows_by_key, contents, hello, floors)
    print()
    print("Targets (throughput ratios through the same lighttpd, in this run):")
    for mark, name, detail in targets.lines:
        print("  [%s] %-58s %s" % (mark, name, detail))
    print()
    print("Load average at start %.2f, at end %.2f; %.0f s in all." % (
        load, load_average(), time.monotonic() - started))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"args": {k: v for k, v in vars(args).items()},
                       "rows": [{"key": r.key, "label": r.label, "program": r.program,
                                 "path": r.path, "query": r.query, "rps": r.rps,
                                 "latency_ms": r.latency_ms, "wall_us": r.wall_us,
                                 "cpu_us": r.cpu_us, "maxrss_kib": r.rss_kib, "minflt": r.minflt,
                                 "syscalls": r.syscalls, "heap_bytes": r.heap_bytes,
                                 "instructions": r.instructions,
                                 "response_bytes": r.response_bytes} for r in rows],
                       "contents": [{"key": c.key, "path": c.path, "article": c.article,
                                     "cluster": c.cluster, "image_cluster": c.image_cluster}
                                    for c in contents],
                       "targets": targets.lines}, f, indent=1)


if __name__ == "__main__":
    main()
