"""The library's costs (bench/README.md, "A library of archives"): its home page of 100 archives
against the hello-world CGI, a page and an image of a book against the same request in
single-archive mode, and the home page through a FastCGI worker.

Fixture (written once into BUILD/bench-data-library/): BOOKS sites packed by packwright, each of
PAGES pages of about 2 KB and one PNG image, half English and half German, every archive with its
metadata and its Counter, and ten Markdown notes beside them (the notes book's card too).

CGI rows, measured round after round in turn (runner/cgi_timer.c: a fresh process per request,
no web server): the hello-world; the library home with the cards kept in the user's cache (as
every request after the first finds them); the same home with no usable cache folder (every card
read from its archive, the notes' index built anew); a page and an image of the middle book under
its prefix; the same page and image with the archive served alone. Per row: the median wall and
CPU time per request and their ratio to the hello-world, and the instructions of one request
(valgrind callgrind; the same on a busy machine as on an idle one).

FastCGI: lighttpd with two workers (tests/e2e/wiki_server.py), the home page asked REQUESTS
times in a row over one connection: the wall time per answer as the client sees it, and the
workers' CPU time per request (their clock ticks before and after).

Usage: python3 bench/library_bench.py --build build [--books 100] [--rounds 5] [--runs 100]
"""

import argparse
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from wiki_server import WikiServer, workers  # noqa: E402

CALLGRIND_REFS = re.compile(r"refs:\s*([0-9,]+)")
TICKS = os.sysconf("SC_CLK_TCK")


def png(width, height, rgb):
    """A solid-colour PNG."""
    row = b"\0" + bytes(rgb) * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def make_fixture(build, folder, books, pages):
    """The library folder (written when missing) and the path of its middle archive."""
    library = os.path.join(folder, "library-%d" % books)
    middle = os.path.join(library, "book%03d.zim" % (books // 2))
    if os.path.isfile(middle):
        return library, middle
    sites = os.path.join(folder, "sites")
    shutil.rmtree(library, ignore_errors=True)
    os.makedirs(library)
    filler = "<p>" + "The lighthouse keeper wrote another line of the log. " * 36 + "</p>"
    for b in range(books):
        site = os.path.join(sites, "book%03d" % b)
        os.makedirs(site, exist_ok=True)
        lang = "en" if b % 2 == 0 else "de"
        links = "".join('<li><a href="page%d.html">page %d</a></li>' % (p, p) for p in range(pages))
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write('<html lang="%s"><head><title>Book %d</title></head><body><ul>%s</ul>'
                    '</body></html>' % (lang, b, links))
        for p in range(pages):
            with open(os.path.join(site, "page%d.html" % p), "w") as f:
                f.write('<html lang="%s"><head><title>Book %d page %d</title></head><body>'
                        '<img src="img.png">%s</body></html>' % (lang, b, p, filler))
        with open(os.path.join(site, "img.png"), "wb") as f:
            f.write(png(64, 64, (b, 80, 160)))
        subprocess.run([os.path.join(build, "packwright"), "--quiet", "--no-index",
                        os.path.join(library, "book%03d.zim" % b), site], check=True)
    for n in range(10):
        with open(os.path.join(library, "note%d.md" % n), "w") as f:
            f.write("# Note %d\n\nSee [[note%d]].\n" % (n, (n + 1) % 10))
    shutil.rmtree(sites)
    return library, middle


class Row:
    def __init__(self, key, program, env):
        self.key, self.program, self.env = key, program, env
        self.wall, self.cpu, self.instructions = [], [], None


def cgi_env(path, content, tmpdir=None):
    env = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "SERVER_PROTOCOL": "HTTP/1.1",
           "SERVER_NAME": "127.0.0.1", "SERVER_PORT": "80", "SCRIPT_NAME": "", "PATH_INFO": path,
           "QUERY_STRING": "", "PATH": "/usr/bin:/bin"}
    if content:
        env["WIKI_PATH"] = content
    if tmpdir:
        env["TMPDIR"] = tmpdir
    return env


def run_direct(build, row, runs):
    cmd = [os.path.join(build, "cgi_timer"), "--runs", str(runs), "--warmup", "2"]
    for k, v in row.env.items():
        cmd += ["--env", "%s=%s" % (k, v)]
    out = json.loads(subprocess.run(cmd + ["--", row.program], check=True, capture_output=True,
                                    text=True).stdout)
    if out["status"] != 200 or out["exit"] != 0:
        raise SystemExit("%s answered %d (exit %d)" % (row.key, out["status"], out["exit"]))
    row.wall.append(statistics.median(out["wall_us"]))
    row.cpu.append(statistics.median(out["cpu_us"]))


def run_callgrind(row):
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                           row.program], env=row.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    m = CALLGRIND_REFS.search(proc.stderr)
    row.instructions = int(m.group(1).replace(",", "")) if m else None


def worker_ticks(server):
    """CPU clock ticks (user + system) of the server's wiki.cgi workers so far."""
    return sum(ticks for _, ticks in workers(server))


def fastcgi_home(build, library, requests):
    """Wall time per answer and the workers' CPU time per request for "/", in microseconds."""
    import http.client
    with WikiServer(os.path.join(build, "wiki.cgi"), library, kind="lighttpd",
                    mode="fastcgi") as server:
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)

        def ask(path):
            conn.request("GET", path)
            r = conn.getresponse()
            body = r.read()
            if r.status != 200:
                raise SystemExit("FastCGI %s answered %d" % (path, r.status))
            return body
        for _ in range(50):
            ask("/")
        results = {}
        for path in ("/", "/book%03d/wiki/page1.html" % 50):
            before, start = worker_ticks(server), time.perf_counter()
            for _ in range(requests):
                ask(path)
            wall = (time.perf_counter() - start) / requests * 1e6
            cpu = (worker_ticks(server) - before) / TICKS / requests * 1e6
            results[path] = (wall, cpu)
        conn.close()
        return results


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default="build")
    p.add_argument("--books", type=int, default=100)
    p.add_argument("--pages", type=int, default=20)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--runs", type=int, default=100, help="requests per row and round")
    p.add_argument("--fastcgi-requests", type=int, default=3000)
    p.add_argument("--no-callgrind", action="store_true")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    data = os.path.join(build, "bench-data-library")
    library, middle = make_fixture(build, data, args.books, args.pages)
    no_cache = os.path.join(data, "no-such-folder")  # TMPDIR where no cache folder can be made
    wiki = os.path.join(build, "wiki.cgi")
    book = "/book%03d" % (args.books // 2)
    rows = [
        Row("hello-world", os.path.join(build, "bench-hello.cgi"), cgi_env("/", None)),
        Row("library home, cards cached", wiki, cgi_env("/", library)),
        Row("library home, no cache", wiki, cgi_env("/", library, no_cache)),
        Row("book page", wiki, cgi_env(book + "/wiki/page1.html", library)),
        Row("single-archive page", wiki, cgi_env("/wiki/page1.html", middle)),
        Row("book image", wiki, cgi_env(book + "/wiki/img.png", library)),
        Row("single-archive image", wiki, cgi_env("/wiki/img.png", middle)),
    ]
    load_start = os.getloadavg()
    for r in range(args.rounds):
        for row in rows:
            run_direct(build, row, args.runs)
        print("round %d done" % (r + 1), file=sys.stderr)
    if not args.no_callgrind and shutil.which("valgrind"):
        for row in rows:
            run_callgrind(row)
    fastcgi = fastcgi_home(build, library, args.fastcgi_requests)
    load_end = os.getloadavg()

    hello = rows[0]
    hello_wall, hello_cpu = statistics.median(hello.wall), statistics.median(hello.cpu)
    print("%d archives + 10 notes, %d rounds of %d requests per row; load average %.1f at the "
          "start, %.1f at the end" % (args.books, args.rounds, args.runs, load_start[0],
                                        load_end[0]))
    print("| row | wall us | x hello | CPU us | x hello | instructions |")
    print("|---|---:|---:|---:|---:|---:|")
    figures = {}
    for row in rows:
        wall, cpu = statistics.median(row.wall), statistics.median(row.cpu)
        figures[row.key] = (wall, cpu, row.instructions)
        print("| %s | %.0f | %.2fx | %.0f | %.2fx | %s |" % (
            row.key, wall, wall / hello_wall, cpu, cpu / hello_cpu,
            "{:,}".format(row.instructions) if row.instructions else "-"))
    for kind in ("page", "image"):
        b, s = figures["book " + kind], figures["single-archive " + kind]
        print("book %s / single-archive %s: wall %.2fx, CPU %.2fx%s" % (
            kind, kind, b[0] / s[0], b[1] / s[1],
            ", instructions %.3fx" % (b[2] / s[2]) if b[2] and s[2] else ""))
    for path, (wall, cpu) in fastcgi.items():
        print("FastCGI %s: %.0f us per answer at the client, workers' CPU %.0f us per request"
              % (path, wall, cpu))


if __name__ == "__main__":
    main()
