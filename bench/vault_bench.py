#!/usr/bin/env python3
"""A vault of notes under CGI against the hello-world CGI: each route of a 10,000-note vault in
1,000 folders with 100,000 links (bench/tools/make_vault.py) run as a web server runs a CGI program
(cgi_timer: a fresh process per request), rows interleaved round by round, median wall time and
its ratio to the hello-world floor (bench/floor/hello_cgi.c, dynamically linked) of the same run.
A row of the same kind of note in a vault of ten notes shows what a note page costs when the
index costs next to nothing. With --server, every route again with the search server running
(wiki-fulltext --serve, as scripts/serve.sh starts it) and named to wiki.cgi (WIKI_SEARCH_SOCKET):
searches are asked of it, and the other pages take its word on the vault's freshness instead of
looking at every folder (app/vault_vouch.h). Then the first request that needs the index with no
cache file (a cold build), and, with --callgrind, the instructions of one request of every row
(with the server: of wiki.cgi alone, the server's answer not counted).

Usage: python3 bench/vault_bench.py --build build [--dir /tmp/vault-bench] [--notes 10000]
       [--folders 1000] [--runs 200] [--rounds 4] [--cold 3] [--callgrind]
       [--compare LABEL=PROGRAM] [--only REGEX] [--server] [--json OUT]

The cache folder is a private TMPDIR under --dir, so the figures never depend on another run's
cache; it is filled once before the rows are timed. Not a test: prints figures for
bench/README.md.
"""

import argparse
import atexit
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Targets of the issue, as ratios to the hello-world floor.
TARGETS = {"note page": 2.0, "folder page": 2.0, "/": 2.0, "search, one word": 10.0}


def note_path(k, folders):
    f = k % folders
    return "Area %02d/Folder %03d/Note %05d" % (f // 50, f, k)


def ensure_vault(directory, notes, folders):
    root = os.path.join(directory, "vault-%d-%d" % (notes, folders))
    done = os.path.join(root, ".written")
    if not os.path.exists(done):
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(HERE, "tools", "make_vault.py"), root,
                        "--notes", str(notes), "--folders", str(folders)], check=True)
        # Times long past, as a vault's notes are: a time close to its recording is not trusted.
        old = 1_700_000_000
        for d, _, files in os.walk(root, topdown=False):
            for f in files:
                os.utime(os.path.join(d, f), (old, old))
            os.utime(d, (old, old))
        with open(done, "w") as f:
            f.write("ok\n")
        os.utime(root, (old, old))
    return root


def cgi_env(root, tmp, path, query=""):
    return {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "QUERY_STRING": query,
            "PATH_INFO": path, "WIKI_PATH": root, "TMPDIR": tmp, "SCRIPT_NAME": ""}


def timed(build, program, env, runs, warmup=3):
    cmd = [os.path.join(build, "cgi_timer"), "--runs", str(runs), "--warmup", str(warmup)]
    for k, v in env.items():
        cmd += ["--env", "%s=%s" % (k, v)]
    out = subprocess.run(cmd + ["--", program], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def instructions(program, env):
    out = os.path.join(env["TMPDIR"], "callgrind.out")
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program],
                       env=env, capture_output=True, text=True)
    for line in r.stderr.splitlines():
        if "refs:" in line:
            return int(line.split("refs:")[1].replace(",", "").strip())
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--dir", default="/tmp/vault-bench")
    ap.add_argument("--notes", type=int, default=10000)
    ap.add_argument("--folders", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--cold", type=int, default=3, help="cold builds timed (cache file removed)")
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--compare", metavar="LABEL=PROGRAM", action="append", default=[],
                    help="also time every route with another build of wiki.cgi, in the same rounds")
    ap.add_argument("--server", action="store_true",
                    help="also time every route with the search server running and named")
    ap.add_argument("--only", metavar="REGEX",
                    help="time only the routes whose name matches (the floor and the 10-note rows stay)")
    ap.add_argument("--pauses", type=int, default=0, metavar="N",
                    help="with --server: also time N note pages, each after a pause longer than the "
                         "server's two seconds between looks at the vault, against the hello-world "
                         "after the same pauses (5 s each)")
    ap.add_argument("--json")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    os.makedirs(args.dir, exist_ok=True)
    root = ensure_vault(args.dir, args.notes, args.folders)
    # The same kind of note in a vault of ten notes in one folder: what a note page costs when
    # the index costs nothing (the renderer's and the program's own share).
    small = ensure_vault(args.dir, 10, 1)
    tmp = os.path.join(os.path.abspath(args.dir), "tmp")
    os.makedirs(tmp, exist_ok=True)
    cgi = os.path.join(build, "wiki.cgi")
    hello = os.path.join(build, "bench-hello.cgi")
    k = args.notes // 8 + 3
    note = "/wiki/" + note_path(k, args.folders)
    folder = "/wiki/" + os.path.dirname(note_path(k, args.folders)) + "/"
    routes = [
        ("note page", note, ""),
        ("folder page", folder, ""),
        ("/", "/", ""),
        ("search, one word", "/search", "q=lantern"),
        ("search, no hit", "/search", "q=zzzqqq"),
        ("tag", "/search", "q=%23group5"),
    ]
    if args.only:
        routes = [r for r in routes if re.search(args.only, r[0])]
    small_note = "/wiki/" + note_path(3, 1)
    programs = [("wiki.cgi", cgi)] + [tuple(p.split("=", 1)) for p in args.compare]
    if timed(build, cgi, cgi_env(small, tmp, small_note), 1, warmup=1)["status"] != 200:
        sys.exit("vault_bench: %s answered no page" % small_note)
    # Each program keeps its cache in a folder of its own (another build may write another
    # version of the file). Every route once: the answer must be a page, and the file is written.
    def tmp_of(label):
        d = tmp if label == "wiki.cgi" else tmp + "-" + label
        os.makedirs(d, exist_ok=True)
        return d
    for label, program in programs:
        for _, path, query in routes:
            r = timed(build, program, cgi_env(root, tmp_of(label), path, query), 1, warmup=1)
            if r["status"] != 200:
                sys.exit("vault_bench: %s %s?%s answered %d" % (label, path, query, r["status"]))
    servers = []
    served_rows = []
    if args.server:
        # Each answerer of a server keeps one vault: the 10-note vault has a server of its own,
        # so that its rows never make the big vault's answerers look at their vault again.
        def serve(name):
            socket_path = os.path.join(tmp, name)
            servers.append(subprocess.Popen([os.path.join(build, "wiki-fulltext"), "--serve", socket_path],
                                            stdin=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=tmp)))
            atexit.register(servers[-1].terminate)  # also when a check below ends the run
            for _ in range(500):
                if os.path.exists(socket_path):
                    break
                time.sleep(0.01)
            return socket_path
        socket_path = serve("search.sock")
        small_socket = serve("search-small.sock")
        served = [(name, root, path, query, socket_path) for name, path, query in routes]
        served.insert(0, ("note page, 10-note vault", small, small_note, "", small_socket))
        # A compared build asks the same server (its own cache file describes the same tree).
        for label, program in programs:
            for name, vault, path, query, sock in served:
                env = dict(cgi_env(vault, tmp_of(label), path, query), WIKI_SEARCH_SOCKET=sock)
                tag = "server" if label == "wiki.cgi" else label + ", server"
                served_rows.append(("%s [%s]" % (name, tag), program, env))
                # Every answerer keeps its own index under its own watch: each is asked until it
                # has caught up (two looks at the vault each, the first watching its folders).
                for _ in range(24):
                    if timed(build, program, env, 1, warmup=0)["status"] != 200:
                        sys.exit("vault_bench: %s?%s answered no page through the server" % (path, query))
    rows = [("hello-world floor", hello, {"TMPDIR": tmp}),
            ("note page, 10-note vault", cgi, cgi_env(small, tmp, small_note))]
    for label, program in programs[1:]:
        rows.append(("note page, 10-note vault [%s]" % label, program, cgi_env(small, tmp_of(label), small_note)))
    for label, program in programs:
        for name, path, query in routes:
            rows.append(((name if label == "wiki.cgi" else "%s [%s]" % (name, label)), program,
                         cgi_env(root, tmp_of(label), path, query)))
    rows += served_rows
    walls = {r[0]: [] for r in rows}
    per_round = max(1, args.runs // args.rounds)
    load = os.getloadavg()
    # A server's answerer that has not yet watched every folder from before a look answers
    # "unknown" and looks again (some 50 ms): a server row's runs are timed once every answerer
    # has caught up.
    def caught_up(build, program, env):
        if "WIKI_SEARCH_SOCKET" in env:
            timed(build, program, env, 8, warmup=0)
            time.sleep(0.2)
    for _ in range(args.rounds):
        for name, program, env in rows:
            caught_up(build, program, env)
            walls[name] += timed(build, program, env, per_round)["wall_us"]
    load_after = os.getloadavg()
    floor = statistics.median(walls["hello-world floor"])
    result = {"load_before": load, "load_after": load_after, "rows": {}}
    print("load average %.1f %.1f %.1f before, %.1f %.1f %.1f after" % (load + load_after))
    print("%-40s %10s %8s %12s" % ("row", "median us", "x hello", "Minstr"))
    for name, program, env in rows:
        med = statistics.median(walls[name])
        minstr = None
        if args.callgrind:
            caught_up(build, program, env)
            n = instructions(program, dict(os.environ, **env))
            minstr = n / 1e6 if n else None
        result["rows"][name] = {"median_us": med, "x_hello": med / floor, "minstr": minstr}
        print("%-40s %10.0f %8.2f %12s" % (name, med, med / floor,
                                            "%.2f" % minstr if minstr else "-"))
    # A reader who turns a page every few seconds: each page comes after a pause longer than the
    # server's two seconds between its looks at the vault. A pause slows any process that follows
    # it (its caches cold), so the floor is timed after the same pauses, in turn with the page.
    paused = [row for row in served_rows if row[0].startswith("note page [server]")]
    if args.pauses and paused:
        name, program, env = paused[0]
        caught_up(build, program, env)
        page_walls, floor_walls = [], []
        for _ in range(args.pauses):
            time.sleep(2.5)
            page_walls += timed(build, program, env, 1, warmup=0)["wall_us"]
            time.sleep(2.5)
            floor_walls += timed(build, hello, {"TMPDIR": tmp}, 1, warmup=0)["wall_us"]
        med, paused_floor = statistics.median(page_walls), statistics.median(floor_walls)
        for label, us in (("hello-world after a 2.5 s pause", paused_floor),
                          ("note page after a 2.5 s pause [server]", med)):
            result["rows"][label] = {"median_us": us, "x_hello": us / paused_floor, "minstr": None}
            print("%-40s %10.0f %8.2f %12s" % (label, us, us / paused_floor, "-"))
    # The servers answered the counted requests of their rows too.
    for server in servers:
        server.terminate()
        server.wait()
    # Cold: the cache file removed, the notes in the page cache.
    cache = [os.path.join(tmp, d) for d in os.listdir(tmp) if d.startswith("pagewell-cache-")]
    colds = []
    for _ in range(args.cold):
        for d in cache:
            for f in os.listdir(d):
                if f.startswith("vault-"):
                    os.remove(os.path.join(d, f))
        r = timed(build, cgi, cgi_env(root, tmp, "/search", "q=lantern"), 1, warmup=0)
        colds.append((r["wall_us"][0], r["cpu_us"][0]))
    if colds:
        wall = statistics.median(c[0] for c in colds)
        cpu = statistics.median(c[1] for c in colds)
        result["cold"] = {"wall_us": wall, "cpu_us": cpu}
        print("cold build (first search, no cache file): wall %.0f ms, CPU %.0f ms" % (wall / 1e3, cpu / 1e3))
    for name, target in TARGETS.items():
        if name not in result["rows"]:
            continue
        x = result["rows"][name]["x_hello"]
        print("target %-20s <= %4.1fx hello: %5.2fx %s" % (name, target, x, "MET" if x <= target else "MISS"))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
