#!/usr/bin/env python3
"""Vault search benchmark (bench/README.md, "Searching a vault").

Writes a vault of 10,000 notes in 1,000 folders with 100,000 wiki links (tools/make_vault.py;
kept in DATA/vault-10000), starts the search server (wiki-fulltext --serve, as scripts/serve.sh
deploys it), and times searches of the vault through wiki.cgi, one process per request
(runner/cgi_timer.c), against the hello-world CGI floor: answered in wiki.cgi's own process
(which opens the vault's index for each request) and asked of the server (which keeps the index
in memory under a watch of the vault's folders). Rows are taken in rounds, interleaved, so that a
change of the shared machine's load falls on all of them alike.

Usage: bench/vault_search_bench.py [--build DIR] [--data DIR] [--runs N] [--rounds N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fulltext_bench import (median, process_cpu, start_search_server, time_request,  # noqa: E402
                            WARMUP)

TARGET_IN_PROCESS = 10.0  # a search without the server costs at most 10x the hello-world
TARGET_SERVED = 3.0       # and at most 3x through the search server
NOTES = 10000
FOLDERS = 1000

# Each query, with what it searches: text that every note holds, a name, an alias, a tag, nothing.
QUERIES = [
    ("one word in all", "q=quiet"),
    ("a name", "q=Note+05000"),
    ("an alias", "q=N5000"),
    ("a tag", "q=%23tag1"),
    ("no hit", "q=zzz_no_such_note"),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--data", default=None, help="default: BUILD/bench-data")
    ap.add_argument("--runs", type=int, default=100, help="requests per row, over all rounds")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    data = os.path.abspath(args.data or os.path.join(build, "bench-data"))
    vault = os.path.join(data, "vault-%d" % NOTES)
    if not os.path.isdir(vault):
        print("writing the vault into %s" % vault, file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "tools",
                                                     "make_vault.py"), vault,
                        "--notes", str(NOTES), "--folders", str(FOLDERS)], check=True)

    run_dir = tempfile.mkdtemp(prefix="vault-search-bench-")
    socket_path = os.path.join(run_dir, "search.sock")
    server = start_search_server(os.path.join(build, "wiki-fulltext"), socket_path)

    def env(query, served):
        e = {"REQUEST_METHOD": "GET", "PATH_INFO": "/search", "QUERY_STRING": query,
             "GATEWAY_INTERFACE": "CGI/1.1", "WIKI_PATH": vault}
        if served:
            e["WIKI_SEARCH_SOCKET"] = socket_path
        return e

    rows = [("hello-world floor (dynamic C)", "bench-hello.cgi", env("", False))]
    for what, query in QUERIES:
        rows.append(("%s -> search server" % what, "wiki.cgi", env(query, True)))
        rows.append(("%s, in wiki.cgi" % what, "wiki.cgi", env(query, False)))
    print("vault: %s (%d notes in %d folders)" % (vault, NOTES, FOLDERS))
    print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    walls = {label: [] for label, _, _ in rows}
    cpus = {label: [] for label, _, _ in rows}
    server_cpu = {}
    per_round = max(1, args.runs // args.rounds)
    try:
        for _ in range(args.rounds):
            for label, program, e in rows:
                served = "WIKI_SEARCH_SOCKET" in e
                before = process_cpu(server.pid) if served else 0.0
                wall, cpu, _ = time_request(build, os.path.join(build, program), e, per_round)
                if served:
                    server_cpu[label] = server_cpu.get(label, 0.0) + process_cpu(server.pid) - before
                walls[label] += wall
                cpus[label] += cpu
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(run_dir, ignore_errors=True)
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
    hello = median(walls[rows[0][0]])
    hello_cpu = median(cpus[rows[0][0]])
    print("\n%-36s %10s %8s %8s %8s %12s" % ("request (median of %d runs)" % (per_round * args.rounds),
                                           "wall us", "x hello", "cpu us", "x hello",
                                           "server cpu us"))
    ratios = {}
    for label, _, _ in rows:
        wall, cpu = median(walls[label]), median(cpus[label])
        ratios[label] = wall / hello
        mean = ""
        if label in server_cpu:
            # The mean over every request of the row, cgi_timer's warm-up ones included.
            mean = "%.0f" % (server_cpu[label] * 1e6 / (args.rounds * (per_round + WARMUP)))
        print("%-36s %10.0f %8.2f %8.0f %8.2f %12s" % (label, wall, wall / hello, cpu,
                                                      cpu / hello_cpu, mean))
    for what, _ in QUERIES:
        for suffix, target in ((" -> search server", TARGET_SERVED), (", in wiki.cgi", TARGET_IN_PROCESS)):
            ratio = ratios[what + suffix]
            print("target: %s%s <= %.0fx hello-world: %s (%.2fx wall)"
                  % (what, suffix, target, "MET" if ratio <= target else "MISS", ratio))


if __name__ == "__main__":
    main()
