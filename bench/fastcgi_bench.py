#!/usr/bin/env python3
"""Persistent (FastCGI) against per-request (CGI) wiki.cgi, and against lighttpd sending the same
article bytes as a static file: one lighttpd process, three listening sockets, measured with wrk
in one run, interleaved round by round. Then the memory of a worker after 1,000 and after 100,000
mixed requests.

Usage: python3 bench/fastcgi_bench.py --build build [--duration 5] [--rounds 2]
       [--concurrency 2] [--memory-requests 100000] [--json OUT]

Fixture: a `packwright --synthetic 10000` archive (layout A) in a temporary folder. Routes: "/",
a title search, a warm article (the same one every request), an image, and the article's bytes
as a static file. Not a test: prints figures for bench/README.md.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

WORKERS = 2
ARTICLES = 10000

CONFIG = """
server.modules = ( "mod_alias", "mod_setenv", "mod_cgi", "mod_fastcgi" )
server.bind          = "127.0.0.1"
server.port          = {cgi_port}
server.document-root = "{run}/htdocs"
server.errorlog      = "{run}/error.log"
server.tag           = "lighttpd"
setenv.add-environment = ( "WIKI_PATH" => "{content}" )

$SERVER["socket"] == "127.0.0.1:{cgi_port}" {{
    alias.url  = ( "/" => "{cgi}/" )
    cgi.assign = ( "/wiki.cgi" => "" )
}}
$SERVER["socket"] == "127.0.0.1:{fcgi_port}" {{
    fastcgi.server = ( "/" => ( "wiki" => (
        "socket" => "{run}/wiki.sock", "bin-path" => "{cgi}", "max-procs" => {workers},
        "check-local" => "disable", "fix-root-scriptname" => "enable" ) ) )
}}
$SERVER["socket"] == "127.0.0.1:{memory_port}" {{
    fastcgi.server = ( "/" => ( "wiki" => (
        "socket" => "{run}/memory.sock", "bin-path" => "{cgi}", "max-procs" => 1,
        "check-local" => "disable", "fix-root-scriptname" => "enable" ) ) )
}}
$SERVER["socket"] == "127.0.0.1:{static_port}" {{
    server.document-root = "{run}/htdocs"
}}
"""

MIXED_LUA = """
local paths = {%s}
local i = 0
request = function()
    i = i + 1
    return wrk.format("GET", paths[(i %% #paths) + 1])
end
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url):
    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args):
            return None
    opener = urllib.request.build_opener(NoRedirect)
    try:
        with opener.open(url, timeout=30) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def wrk(url, duration, concurrency, script=None):
    """Requests per second and total requests of one wrk run."""
    cmd = ["wrk", "-t1", "-c%d" % concurrency, "-d%ds" % duration, "--latency"]
    if script:
        cmd += ["-s", script]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rate, total, int(bad.group(1)) if bad else 0


def workers(server_pid, cgi):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == server_pid and os.path.realpath("/proc/%s/exe" % entry) == cgi:
                pids.append(int(entry))
        except OSError:
            pass
    return sorted(pids)


def memory_kib(pid):
    """VmRSS, RssAnon and RssFile of a process, in KiB."""
    found = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile"):
                found[name] = int(value.split()[0])
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--duration", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--concurrency", type=int, default=2)
    ap.add_argument("--memory-requests", type=int, default=100000)
    ap.add_argument("--json")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    cgi = os.path.realpath(os.path.join(build, "wiki.cgi"))
    run = tempfile.mkdtemp(prefix="wiki-fcgi-bench-")
    server = None
    try:
        os.makedirs(os.path.join(run, "htdocs"))
        archive = os.path.join(run, "synthetic.zim")
        subprocess.run([os.path.join(build, "packwright"), "--synthetic", str(ARTICLES), archive],
                       check=True, stdout=subprocess.DEVNULL)
        ports = {name + "_port": free_port() for name in ("cgi", "fcgi", "memory", "static")}
        with open(os.path.join(run, "lighttpd.conf"), "w") as f:
            f.write(CONFIG.format(run=run, content=archive, cgi=cgi, workers=WORKERS, **ports))
        server = subprocess.Popen(["lighttpd", "-D", "-f", os.path.join(run, "lighttpd.conf")])
        base = {mode: "http://127.0.0.1:%d" % ports[mode + "_port"]
                for mode in ("cgi", "fcgi", "memory", "static")}
        for _ in range(100):
            try:
                fetch(base["fcgi"] + "/")
                break
            except OSError:
                time.sleep(0.1)
        status, headers, _ = fetch(base["cgi"] + "/random")
        article = urllib.request.quote(headers["Location"])
        status, _, body = fetch(base["fcgi"] + article)
        assert status == 200, status
        with open(os.path.join(run, "htdocs", "article.html"), "wb") as f:
            f.write(body)
        routes = [("/", "/"), ("search", "/search?q=Lofty"), ("article", article),
                  ("image", "/I/figure_3.png")]
        results = {name: {"cgi": [], "fcgi": []} for name, _ in routes}
        results["static article"] = {"static": []}
        for round_ in range(args.rounds):
            for name, path in routes:
                for mode in ("cgi", "fcgi"):
                    rate, _, bad = wrk(base[mode] + path, args.duration, args.concurrency)
                    assert bad == 0, (name, mode, bad)
                    results[name][mode].append(rate)
            rate, _, _ = wrk(base["static"] + "/article.html", args.duration, args.concurrency)
            results["static article"]["static"].append(rate)
        best = {name: {mode: max(v) for mode, v in modes.items()} for name, modes in results.items()}
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
        print("%-16s %12s %12s %8s" % ("route", "CGI req/s", "FastCGI", "ratio"))
        for name, _ in routes:
            b = best[name]
            print("%-16s %12.0f %12.0f %7.1fx" % (name, b["cgi"], b["fcgi"], b["fcgi"] / b["cgi"]))
        static = best["static article"]["static"]
        print("%-16s %12s %12.0f   FastCGI article / static = %.2fx" %
              ("static article", "", static, best["article"]["fcgi"] / static))

        # Memory: the one worker of its own socket, after 1,000 mixed requests and after the rest.
        mixed = [article, "/", "/search?q=Lofty", "/I/figure_3.png", "/random",
                 "/wiki/No_Such_Page", "/search?q=", "/wiki/Main_Page?format=json"]
        lua = os.path.join(run, "mixed.lua")
        with open(lua, "w") as f:
            f.write(MIXED_LUA % ", ".join('"%s"' % p for p in mixed))
        for i in range(1000):
            fetch(base["memory"] + mixed[i % len(mixed)])
        before = set(workers(server.pid, cgi))
        early = {pid: memory_kib(pid) for pid in before}
        done = 1000
        while done < args.memory_requests:
            _, total, _ = wrk(base["memory"] + "/", 10, args.concurrency, lua)
            done += total
        late = {pid: memory_kib(pid) for pid in workers(server.pid, cgi)}
        print("worker memory (KiB) after 1,000 and after %d mixed requests:" % done)
        for pid in sorted(early):
            if pid not in late:
                print("  pid %d ended during the run" % pid)
            else:  # the two workers of the ratio runs sit idle through this phase
                e, l = early[pid], late[pid]
                print("  pid %d  VmRSS %d -> %d (%+.1f%%)  RssAnon %d -> %d  RssFile %d -> %d" % (
                    pid, e["VmRSS"], l["VmRSS"], 100.0 * (l["VmRSS"] - e["VmRSS"]) / e["VmRSS"],
                    e["RssAnon"], l["RssAnon"], e["RssFile"], l["RssFile"]))
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"best": best, "memory_early": early, "memory_late": late,
                           "requests": done}, f, indent=2)
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(run, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
