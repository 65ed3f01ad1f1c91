#!/usr/bin/env python3
"""Search across a library benchmark (bench/README.md, "Full-text search across a library").

Generates a site of N pages (default 20,000) with fulltext_bench.py's generator, packs it whole
into one archive with its full-text index, and packs the same pages as BOOKS archives (default
10, each a share of the page folders) in one library folder. Then times, through the search
server (wiki-fulltext --serve, as deployed), the same queries in the one archive and across the
library, in interleaved rounds: wiki.cgi's wall and CPU time (bench/runner/cgi_timer.c) and the
server's CPU for the row (from /proc), with the load average.

Usage: bench/library_search_bench.py [--build DIR] [--data DIR] [--pages N] [--books N]
                                     [--runs N] [--fresh]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fulltext_bench as fb  # noqa: E402

TARGET_RATIO = 2.0  # the search across the books at most 2x the same query in one archive
ROUNDS = 5


def pack(build, out, site):
    subprocess.run([os.path.join(build, "packwright"), "--quiet", "--language", "eng",
                    "--follow-links", out, site], check=True)


def make_fixtures(build, data, pages, books, fresh):
    site = os.path.join(data, "library-site-%d" % pages)
    whole = os.path.join(data, "library-whole-%d.zim" % pages)
    library = os.path.join(data, "library-%d-books-%d" % (books, pages))
    if fresh or not os.path.isdir(site):
        shutil.rmtree(site, ignore_errors=True)
        fb.log("generating %d pages in %s" % (pages, site))
        fb.generate_site(site, pages)
    if fresh or not os.path.exists(whole):
        fb.log("packing the whole site")
        pack(build, whole, site)
    if fresh or not os.path.isdir(library):
        shutil.rmtree(library, ignore_errors=True)
        os.makedirs(library)
        folders = sorted(os.listdir(site))
        share = (len(folders) + books - 1) // books
        for k in range(books):
            part = os.path.join(data, "library-part-%d" % k)
            shutil.rmtree(part, ignore_errors=True)
            os.makedirs(part)
            for name in folders[k * share:(k + 1) * share]:
                os.symlink(os.path.join(site, name), os.path.join(part, name))
            fb.log("packing book %d of %d" % (k + 1, books))
            pack(build, os.path.join(library, "book%02d.zim" % k), part)
            shutil.rmtree(part)
    return whole, library


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--data", default=None, help="default: BUILD/bench-data")
    ap.add_argument("--pages", type=int, default=20000)
    ap.add_argument("--books", type=int, default=10)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--fresh", action="store_true", help="generate and pack again")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    data = os.path.abspath(args.data or os.path.join(build, "bench-data"))
    os.makedirs(data, exist_ok=True)
    whole, library = make_fixtures(build, data, args.pages, args.books, args.fresh)

    run_dir = tempfile.mkdtemp(prefix="library-bench-")
    socket_path = os.path.join(run_dir, "search.sock")
    server = fb.start_search_server(os.path.join(build, "wiki-fulltext"), socket_path)

    def env(content, query):
        return {"REQUEST_METHOD": "GET", "PATH_INFO": "/search", "QUERY_STRING": query,
                "GATEWAY_INTERFACE": "CGI/1.1", "WIKI_PATH": content,
                "WIKI_SEARCH_SOCKET": socket_path}

    two = "q=" + fb.meeting_query().replace(" ", "+")
    one = "q=" + fb.meeting_query().split()[0]
    apart = "q=" + fb.APART_QUERY.replace(" ", "+")
    pairs = [("two-word query", two), ("two-word query, JSON", two + "&format=json"),
             ("one word", one), ("two words never together", apart)]
    rows = []
    for label, query in pairs:
        rows.append(("one archive: " + label, env(whole, query)))
        rows.append(("%d books: %s" % (args.books, label), env(library, query)))
    per_round = max(1, args.runs // ROUNDS)
    walls = {label: [] for label, _ in rows}
    cpus = {label: [] for label, _ in rows}
    server_cpu = {label: 0.0 for label, _ in rows}
    loads = [load_average()]
    try:
        for _ in range(ROUNDS):
            for label, e in rows:
                before = fb.process_cpu(server.pid)
                wall, cpu, _ = fb.time_request(build, os.path.join(build, "wiki.cgi"), e, per_round)
                server_cpu[label] += fb.process_cpu(server.pid) - before
                walls[label] += wall
                cpus[label] += cpu
            loads.append(load_average())
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(run_dir, ignore_errors=True)

    print("pages %d, books %d; load average over the run: %s" % (args.pages, args.books,
                                                                 " | ".join(loads)))
    print("%-44s %10s %10s %14s" % ("request (wiki.cgi -> search server)", "wall us", "cpu us",
                                    "server cpu us"))
    served = {}
    for label, _ in rows:
        mean_server = server_cpu[label] * 1e6 / (ROUNDS * (per_round + fb.WARMUP))
        served[label] = (fb.median(walls[label]), mean_server)
        print("%-44s %10.0f %10.0f %14.0f" % (label, fb.median(walls[label]),
                                              fb.median(cpus[label]), mean_server))
    verdicts = []
    for label, _ in pairs:
        a = served["one archive: " + label]
        b = served["%d books: %s" % (args.books, label)]
        ratio = b[0] / a[0]
        verdicts.append(ratio <= TARGET_RATIO)
        # The one archive's question may be answered from the server's kept answers (no CPU).
        cpu_ratio = "%.2fx" % (b[1] / a[1]) if a[1] > 0 else "n/a (kept answer)"
        print("%-44s wall %.2fx, server cpu %s" % ("ratio, " + label, ratio, cpu_ratio))
    print("target: across %d books <= %.0fx one archive, through the search server: %s"
          % (args.books, TARGET_RATIO, "MET" if all(verdicts) else "MISS"))


if __name__ == "__main__":
    main()
