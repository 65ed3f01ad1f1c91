#!/usr/bin/env python3
"""Full-text search benchmark (bench/README.md, "Full-text search").

Generates a site of N HTML pages (default 100,000) of pseudo-English text, packs it with
packwright and its full-text index, reports the index size and the build throughput, then times
requests to wiki.cgi (fork/exec per request, bench/runner/cgi_timer.c) against the hello-world
CGI floor: a two-word full-text query (wiki.cgi hands it to wiki-fulltext), the other routes of
wiki.cgi, and the linking alternatives that were weighed against the hand-over. Searches run
both through the search server (wiki-fulltext --serve, as scripts/serve.sh deploys it) and with
the program started per query; with a notes folder (run_bench.py's 10,000 notes), its search and
a note page too.

Usage: bench/fulltext_bench.py [--build DIR] [--data DIR] [--pages N] [--runs N] [--fresh]
                               [--notes FOLDER] [--compare PROGRAM]
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

TARGET_RATIO = 5.0  # a two-word query costs at most 5x the hello-world floor
PAGES_PER_FOLDER = 1000
WORDS_PER_PAGE = 150
VOCABULARY = 20000
# Two words that meet on many pages: the 20th and 21st most frequent of the vocabulary, each on
# about half of the pages (see meeting_query).
MEETING_RANKS = (20, 21)
# Two words that never meet on a page: AND finds nothing, so the search also tries the spelling
# correction and then any of the words (the slowest path of a query that finds something).
APART_QUERY = "harbor lantern"
SEED = 12
# Each row's runs are taken in this many rounds, interleaved with the other rows.
ROUNDS = 5
WARMUP = 2  # requests cgi_timer sends before the timed ones


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def make_vocabulary(rng):
    syllables = ["ba", "ce", "di", "fo", "gu", "ha", "je", "ki", "lo", "mu", "na", "pe",
                 "qui", "ro", "sa", "te", "vi", "wo", "xa", "ze", "bra", "cla", "dre", "flo"]
    words = {"harbor", "lantern", "amber", "river", "garden", "signal", "copper", "meadow"}
    while len(words) < VOCABULARY:
        words.add("".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))))
    words = sorted(words)
    rng.shuffle(words)
    # Zipf-like weights: the k-th word is about 1/k as frequent as the first.
    weights = [1.0 / (k + 1) for k in range(len(words))]
    return words, weights


def generate_site(folder, pages):
    rng = random.Random(SEED)
    words, weights = make_vocabulary(rng)
    total = 0
    for i in range(pages):
        sub = os.path.join(folder, "p%03d" % (i // PAGES_PER_FOLDER))
        if i % PAGES_PER_FOLDER == 0:
            os.makedirs(sub, exist_ok=True)
        body = rng.choices(words, weights, k=WORDS_PER_PAGE)
        title = "%s %s %d" % (body[0].capitalize(), body[1], i)
        paragraphs = [" ".join(body[k:k + 50]) for k in range(0, WORDS_PER_PAGE, 50)]
        html = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title>"
                "<style>p{margin:1em}</style></head><body><nav><a href=\"/\">Home</a></nav>"
                "<h1>%s</h1>%s<script>var page=%d;</script></body></html>\n"
                % (title, title, "".join("<p>%s.</p>" % p for p in paragraphs), i))
        data = html.encode()
        total += len(data)
        with open(os.path.join(sub, "page%d.html" % i), "wb") as f:
            f.write(data)
    return total


def meeting_query():
    """The two words of MEETING_RANKS, as the generator's vocabulary ranks them."""
    words, _ = make_vocabulary(random.Random(SEED))
    return " ".join(words[rank] for rank in MEETING_RANKS)


def site_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            total += os.path.getsize(os.path.join(root, name))
    return total


def index_size(archive):
    """Size of the 'X' "fulltext/xapian" blob, read from the archive's own tables."""
    with open(archive, "rb") as f:
        data = f.read()
    count, clusters = struct.unpack_from("<II", data, 24)
    url_ptr, _, cluster_ptr = struct.unpack_from("<QQQ", data, 32)
    for i in range(count - 1, -1, -1):
        pos = struct.unpack_from("<Q", data, url_ptr + 8 * i)[0]
        mime, _, ns = struct.unpack_from("<HBc", data, pos)
        if ns != b"X" or mime == 0xFFFF:
            continue
        cluster, blob = struct.unpack_from("<II", data, pos + 8)
        url = data[pos + 16:data.index(b"\0", pos + 16)]
        if url != b"fulltext/xapian":
            continue
        start = struct.unpack_from("<Q", data, cluster_ptr + 8 * cluster)[0]
        width = 8 if data[start] & 0x10 else 4
        fmt = "<Q" if width == 8 else "<I"
        a = struct.unpack_from(fmt, data, start + 1 + width * blob)[0]
        b = struct.unpack_from(fmt, data, start + 1 + width * (blob + 1))[0]
        return b - a
    return 0


def time_request(build, program, env, runs):
    """Median wall and CPU time (user + system, microseconds) of runs requests, and the size."""
    cmd = [os.path.join(build, "cgi_timer"), "--runs", str(runs), "--warmup", str(WARMUP)]
    for k, v in env.items():
        cmd += ["--env", "%s=%s" % (k, v)]
    cmd += ["--", program]
    r = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    if r["status"] != 200 or r["exit"] != 0:
        raise SystemExit("%s answered %d (exit %d)" % (program, r["status"], r["exit"]))
    return r["wall_us"], r["cpu_us"], r["bytes"]


def process_cpu(pid):
    """User + system CPU seconds of a running process and of its running children (the search
    server's answerers)."""
    ticks = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(entry) == pid or int(fields[1]) == pid:
            ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def start_search_server(program, socket_path):
    """The search server as scripts/serve.sh runs it, once its socket is there (a few seconds)."""
    server = subprocess.Popen([program, "--serve", socket_path], stdin=subprocess.DEVNULL)
    for _ in range(500):
        if os.path.exists(socket_path):
            break
        time.sleep(0.01)
    return server


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--data", default=None, help="default: BUILD/bench-data")
    ap.add_argument("--pages", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--fresh", action="store_true", help="generate and pack again")
    ap.add_argument("--notes", default=None, metavar="FOLDER",
                    help="notes folder for the notes rows (default: DATA/notes-10000, if present)")
    ap.add_argument("--compare", default=None, metavar="PROGRAM",
                    help="another wiki-fulltext (say, the one before a change) timed beside it")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    data = os.path.abspath(args.data or os.path.join(build, "bench-data"))
    site = os.path.join(data, "fulltext-site-%d" % args.pages)
    archive = os.path.join(data, "fulltext-%d.zim" % args.pages)
    os.makedirs(data, exist_ok=True)

    if args.fresh or not os.path.isdir(site):
        shutil.rmtree(site, ignore_errors=True)
        log("generating %d pages in %s" % (args.pages, site))
        generate_site(site, args.pages)
    size = site_bytes(site)
    pack_seconds = None
    if args.fresh or not os.path.exists(archive):
        log("packing with the full-text index")
        t0 = time.monotonic()
        subprocess.run([os.path.join(build, "packwright"), "--language", "eng", archive, site],
                       check=True)
        pack_seconds = time.monotonic() - t0
        with open(archive + ".seconds", "w") as f:
            f.write("%.3f\n" % pack_seconds)
    else:
        with open(archive + ".seconds") as f:
            pack_seconds = float(f.read())
    ix = index_size(archive)
    print("site: %d pages, %.1f MiB of HTML; archive %.1f MiB, index %.1f MiB (%.0f bytes/page)"
          % (args.pages, size / 2**20, os.path.getsize(archive) / 2**20, ix / 2**20,
             ix / args.pages))
    print("pack with index: %.1f s, %.0f pages/s, %.2f MB/s of HTML"
          % (pack_seconds, args.pages / pack_seconds, size / 1e6 / pack_seconds))

    def cgi_env(path, query=""):
        return {"REQUEST_METHOD": "GET", "PATH_INFO": path, "QUERY_STRING": query,
                "GATEWAY_INTERFACE": "CGI/1.1", "WIKI_PATH": archive}

    # The search server as scripts/serve.sh runs it beside the web server; the rows that name it
    # ask it through WIKI_SEARCH_SOCKET, the others start the search program per query.
    run_dir = tempfile.mkdtemp(prefix="fulltext-bench-")
    socket_path = os.path.join(run_dir, "search.sock")
    server = None
    server_program = os.path.join(build, "wiki-fulltext")
    if os.path.exists(server_program):
        server = start_search_server(server_program, socket_path)

    def served_env(path, query):
        env = cgi_env(path, query)
        env["WIKI_SEARCH_SOCKET"] = socket_path
        return env

    q = "q=" + meeting_query().replace(" ", "+")
    apart = "q=" + APART_QUERY.replace(" ", "+")
    rows = [
        ("hello-world floor (dynamic C)", "bench-hello.cgi", cgi_env("/")),
        ("wiki.cgi / (static)", "wiki.cgi", cgi_env("/")),
        ("wiki.cgi /wiki/p000/page7.html", "wiki.cgi", cgi_env("/wiki/p000/page7.html")),
        ("wiki.cgi two-word query -> search server", "wiki.cgi", served_env("/search", q)),
        ("wiki.cgi two-word query, JSON, search server", "wiki.cgi",
         served_env("/search", q + "&format=json")),
        ("wiki.cgi two words never together, search server", "wiki.cgi",
         served_env("/search", apart)),
        ("wiki.cgi two-word query -> wiki-fulltext", "wiki.cgi", cgi_env("/search", q)),
        ("wiki.cgi two-word query, JSON", "wiki.cgi", cgi_env("/search", q + "&format=json")),
        ("wiki-fulltext two-word query, started directly", "wiki-fulltext", cgi_env("/search", q)),
        ("wiki.cgi two words never together (3 attempts)", "wiki.cgi", cgi_env("/search", apart)),
        ("alt: wiki.cgi dynamic, linking libxapian: /", "bench-wiki-xapian.cgi", cgi_env("/")),
        ("alt: wiki.cgi dynamic (plugin loaded on demand): /", "bench-wiki-dynamic.cgi",
         cgi_env("/")),
    ]
    if args.compare:
        rows.append(("compared program, two-word query, started directly",
                     os.path.abspath(args.compare), cgi_env("/search", q)))
    # The notes folder of run_bench.py, when it was made: its search asked of the server too.
    notes = os.path.abspath(args.notes or os.path.join(data, "notes-10000"))
    if os.path.isdir(notes):
        def notes_env(path, query="", served=False):
            env = cgi_env(path, query)
            env["WIKI_PATH"] = notes
            if served:
                env["WIKI_SEARCH_SOCKET"] = socket_path
            return env
        rows += [
            ("notes: one word in all -> search server", "wiki.cgi",
             notes_env("/search", "q=quiet", served=True)),
            ("notes: one word in all, per request", "wiki.cgi", notes_env("/search", "q=quiet")),
            ("notes: note page", "wiki.cgi", notes_env("/wiki/Note 05000 Garden")),
        ]
    print("two-word query: %s; words never together: %s" % (meeting_query(), APART_QUERY))
    print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    # The rows take their runs in rounds, one row after another, so that a change of the shared
    # machine's load falls on all of them alike; CPU time (user + system) is reported beside the
    # wall time because it depends less on what else runs.
    present = []
    for label, program, env in rows:
        path = os.path.join(build, program)
        if not os.path.exists(path):
            log("skipping %s: %s not built" % (label, program))
            continue
        present.append((label, path, env))
    walls = {label: [] for label, _, _ in present}
    cpus = {label: [] for label, _, _ in present}
    sizes = {}
    per_round = max(1, args.runs // ROUNDS)
    server_cpu = {}  # label -> the server's CPU seconds over the row's requests
    try:
        for _ in range(ROUNDS):
            for label, path, env in present:
                served = server and "WIKI_SEARCH_SOCKET" in env
                before = process_cpu(server.pid) if served else None
                wall, cpu, nbytes = time_request(build, path, env, per_round)
                if served:
                    server_cpu[label] = (server_cpu.get(label, 0.0) + process_cpu(server.pid)
                                         - before)
                walls[label] += wall
                cpus[label] += cpu
                sizes[label] = nbytes
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(run_dir, ignore_errors=True)
    results = [(label, median(walls[label]), median(cpus[label]), sizes[label])
               for label, _, _ in present]
    hello, hello_cpu = results[0][1], results[0][2]
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
    print("\n%-52s %10s %8s %8s %8s %8s" % ("request (median of %d runs)" % (per_round * ROUNDS),
                                            "wall us", "x hello", "cpu us", "x hello", "bytes"))
    for label, wall, cpu, nbytes in results:
        print("%-52s %10.0f %8.2f %8.0f %8.2f %8d"
              % (label, wall, wall / hello, cpu, cpu / hello_cpu, nbytes))
        if label in server_cpu:
            # The mean over every request of the row, cgi_timer's warm-up ones included.
            mean = server_cpu[label] * 1e6 / (ROUNDS * (per_round + WARMUP))
            print("%-52s %10s %8s %8.0f %8.2f" % ("  + the search server's CPU (mean)", "", "",
                                                     mean, mean / hello_cpu))
    print("(cpu us: the program's own; the search server's work for a row is the line under it)")
    for label, verdict in (("wiki.cgi two-word query -> search server", "as deployed"),
                           ("wiki.cgi two-word query -> wiki-fulltext", "without the server")):
        found = [w for name, w, _, _ in results if name == label]
        if found:
            ratio = found[0] / hello
            print("target: two-word query <= %.0fx hello-world, %s: %s (%.2fx wall)"
                  % (TARGET_RATIO, verdict, "MET" if ratio <= TARGET_RATIO else "MISS", ratio))


if __name__ == "__main__":
    main()
