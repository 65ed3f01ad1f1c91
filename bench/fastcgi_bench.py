#!/usr/bin/env python3
"""Persistent mode (FastCGI) against its floor: wiki.cgi's workers and a trivial FastCGI responder
that sends the very same answers (bench/floor/fcgi_floor.c), behind one lighttpd with the same
number of workers, measured with wrk in short runs interleaved round by round. Then the system
calls of one worker per request, and its memory after 1,000 and after 100,000 mixed requests.

Usage: python3 bench/fastcgi_bench.py --build build [--articles 1000000] [--layout A]
       [--duration 3] [--rounds 5] [--threads 2] [--connections 8] [--memory-requests 100000]
       [--search-archive ZIM [--search-query 'two words'] [--distinct-queries N]
        [--search-server WIKI_FULLTEXT]] [--program WIKI_CGI] [--json OUT]

Fixture: `packwright --synthetic N --layout L`, written once into BUILD/bench-data-fastcgi/.
Routes: a warm article (the same one every request), "/", a title search, an image, and the 304
of the article (If-None-Match with its ETag). Each route's answer is taken from wiki.cgi run once
as a CGI program and stored for the floor, which sends it byte for byte.
--search-archive adds, in the same rounds, full-text queries answered through the search server
(wiki-fulltext --serve) by two more workers serving that archive: the same query again and again
(its answer kept by the server after the first), and --distinct-queries two-word queries in turn
(more than it keeps: each one matched afresh), both against the floor sending the one query's
answer. Memory is reported as the worker's own (RssAnon), the archive mapping's resident pages,
all file pages and VmRSS. Not a test: prints figures for bench/README.md.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

WORKERS = 2

CONFIG = """
server.modules = ( "mod_setenv", "mod_fastcgi" )
server.bind          = "127.0.0.1"
server.port          = {wiki_port}
server.document-root = "{run}"
server.errorlog      = "{run}/error.log"
server.tag           = "lighttpd"
server.max-keep-alive-requests = 100000
setenv.add-environment = ( "WIKI_PATH" => "{content}" )

$SERVER["socket"] == "127.0.0.1:{wiki_port}" {{
    fastcgi.server = ( "/" => ( "wiki" => (
        "socket" => "{run}/wiki.sock", "bin-path" => "{cgi}", "max-procs" => {workers},
        "bin-environment" => ( "WIKI_PATH" => "{content}" ),
        "check-local" => "disable", "fix-root-scriptname" => "enable" ) ) )
}}
$SERVER["socket"] == "127.0.0.1:{floor_port}" {{
    fastcgi.server = ( "/" => ( "floor" => (
        "socket" => "{run}/floor.sock", "bin-path" => "{floor}", "max-procs" => {workers},
        "bin-environment" => ( "FLOOR_DIR" => "{run}/answers" ),
        "check-local" => "disable", "fix-root-scriptname" => "enable" ) ) )
}}
$SERVER["socket"] == "127.0.0.1:{search_port}" {{
    setenv.set-environment = ( "WIKI_PATH" => "{search_content}" )
    fastcgi.server = ( "/" => ( "search" => (
        "socket" => "{run}/search-wiki.sock", "bin-path" => "{cgi}", "max-procs" => {workers},
        "bin-environment" => ( "WIKI_PATH" => "{search_content}"{search_env} ),
        "check-local" => "disable", "fix-root-scriptname" => "enable" ) ) )
}}
$SERVER["socket"] == "127.0.0.1:{single_port}" {{
    fastcgi.server = ( "/" => ( "single" => (
        "socket" => "{run}/single.sock", "bin-path" => "{run}/single.cgi", "max-procs" => 1,
        "bin-environment" => ( "WIKI_PATH" => "{content}" ),
        "check-local" => "disable", "fix-root-scriptname" => "enable" ) ) )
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


# The distinct queries, each wrk thread starting half a list (or a third, ...) after the one
# before: threads that walked the list in step would ask each question twice in a row, the
# second time answered from what the search server kept.
DISTINCT_LUA = """
local counter = 0
function setup(thread)
    thread:set("id", counter)
    counter = counter + 1
end
local paths = {%s}
local threads = %d
local i = 0
function init(args)
    i = math.floor((id or 0) * #paths / threads)
end
request = function()
    i = i + 1
    return wrk.format("GET", paths[(i %% #paths) + 1])
end
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url, headers=None):
    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args):
            return None
    opener = urllib.request.build_opener(NoRedirect)
    try:
        with opener.open(urllib.request.Request(url, headers=headers or {}), timeout=30) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def wrk(url, args, headers=None, script=None, duration=None):
    """Requests per second, total requests and non-2xx/3xx count of one wrk run."""
    cmd = ["wrk", "-t%d" % args.threads, "-c%d" % args.connections,
           "-d%ds" % (duration or args.duration)]
    for name, value in (headers or {}).items():
        cmd += ["-H", "%s: %s" % (name, value)]
    if script:
        cmd += ["-s", script]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rate, total, int(bad.group(1)) if bad else 0


def cpu_ticks(pids):
    """User and system clock ticks used so far by the processes pids (gone ones count 0)."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def timed_wrk(url, args, headers, pids, script=None):
    """One wrk run: its rate, and the CPU time in microseconds per request of pids (the web
    server, the workers and the search server) and of wrk itself, from their clock ticks around
    the run."""
    import resource
    tick_us = 1e6 / os.sysconf("SC_CLK_TCK")
    before = cpu_ticks(pids)
    own = resource.getrusage(resource.RUSAGE_CHILDREN)
    rate, total, bad = wrk(url, args, headers, script=script)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    served = (cpu_ticks(pids) - before) * tick_us
    client = ((after.ru_utime - own.ru_utime) + (after.ru_stime - own.ru_stime)) * 1e6
    return rate, bad, (served + client) / max(total, 1)


def cgi_answer(cgi, content, path, query, env_extra=None):
    """What wiki.cgi writes for one request, run as a CGI program: the floor sends these bytes."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GATEWAY_INTERFACE": "CGI/1.1",
           "REQUEST_METHOD": "GET", "PATH_INFO": path, "QUERY_STRING": query,
           "SCRIPT_NAME": "", "SERVER_PROTOCOL": "HTTP/1.1", "WIKI_PATH": content}
    env.update(env_extra or {})
    return subprocess.run([cgi], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          check=True).stdout


def children(server_pid, exe):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == server_pid and os.path.realpath("/proc/%s/exe" % entry) == exe:
                pids.append(int(entry))
        except OSError:
            pass
    return sorted(pids)


def memory_kib(pid, mapped_file):
    """VmRSS, RssAnon and RssFile of a process, in KiB, and (as "mapping") the resident part of
    its mappings of mapped_file: RssAnon is what the worker owns (heap, stack, caches), the
    mapping's pages are the archive's page cache, shared and droppable, at most the file's size."""
    found = {"mapping": 0}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile"):
                found[name] = int(value.split()[0])
    target = os.path.realpath(mapped_file)
    inside = False
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if head and "-" in head[0] and len(head) >= 5:
                inside = len(head) >= 6 and head[5] == target
            elif inside and head and head[0] == "Rss:":
                found["mapping"] += int(head[1])
    return found


def syscalls_per_request(pid, url, headers, count):
    """System calls of process pid (or of all the processes of a list, added up) over count
    requests of url (or of each of a list of urls in turn), per request, by name."""
    out = tempfile.NamedTemporaryFile(suffix=".strace", delete=False).name
    traced = []
    for one in (pid if isinstance(pid, list) else [pid]):
        traced += ["-p", str(one)]
    tracer = subprocess.Popen(["strace", "-c", "-o", out] + traced,
                              stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    urls = url if isinstance(url, list) else [url]
    for i in range(count):
        fetch(urls[i % len(urls)], headers)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    calls = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                calls[parts[-1]] = int(parts[3]) / count
    os.unlink(out)
    return calls


def fixture(build, articles, layout):
    folder = os.path.join(build, "bench-data-fastcgi")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "synthetic-%d-%s.zim" % (articles, layout))
    if not os.path.exists(path):
        subprocess.run([os.path.join(build, "packwright"), "--synthetic", str(articles),
                        "--layout", layout, path + ".part"], check=True, stdout=subprocess.DEVNULL)
        os.rename(path + ".part", path)
    return path


# Words of the Python documentation, two at a time: more distinct queries than the search server
# keeps answers of, asked in turn, so that every one is matched afresh.
DISTINCT_WORDS = ("string", "format", "list", "dict", "file", "socket", "thread", "class",
                  "import", "module", "error", "type", "function", "object", "path", "time",
                  "date", "test", "unicode", "value", "number", "queue", "event", "loop")


def distinct_queries(count):
    """count questions, each asked once: the word pairs, then the same pairs again with a
    variable no answer reads ("n"), which makes them other questions for the server's kept
    answers (so that more questions than all its answerers keep answers of can be asked) and
    costs the same match and snippets."""
    pairs = [(a, b) for a in DISTINCT_WORDS for b in DISTINCT_WORDS if a < b]
    queries = []
    for n in range((count + len(pairs) - 1) // len(pairs)):
        for pair in pairs:
            fields = {"q": "%s %s" % pair}
            if n:
                fields["n"] = str(n)
            queries.append("/search?" + urllib.parse.urlencode(fields))
    return queries[:count]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--articles", type=int, default=1000000)
    ap.add_argument("--layout", default="A", choices=("A", "C"))
    ap.add_argument("--duration", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--connections", type=int, default=8)
    ap.add_argument("--memory-requests", type=int, default=100000)
    ap.add_argument("--strace-requests", type=int, default=300)
    ap.add_argument("--search-archive", help="an archive with a full-text index")
    ap.add_argument("--search-query", default="string format")
    ap.add_argument("--distinct-queries", type=int, default=1500,
                    help="two-word queries asked in turn (more than the server keeps answers of)")
    ap.add_argument("--program", help="the wiki.cgi to measure (default: BUILD/wiki.cgi)")
    ap.add_argument("--search-server",
                    help="the wiki-fulltext to serve searches (default: BUILD/wiki-fulltext)")
    ap.add_argument("--search-answerers", type=int,
                    help="the search server's answerer processes (--answerers; default: its own "
                         "choice)")
    ap.add_argument("--json")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    cgi = os.path.realpath(args.program or os.path.join(build, "wiki.cgi"))
    floor = os.path.realpath(os.path.join(build, "bench-fcgi-floor"))
    content = fixture(build, args.articles, args.layout)
    search_content = os.path.abspath(args.search_archive) if args.search_archive else content
    run = tempfile.mkdtemp(prefix="wiki-fcgi-bench-")
    server = search = None
    try:
        search_env = ""
        sock = os.path.join(run, "search.sock")
        if args.search_archive:
            search_exe = os.path.realpath(args.search_server or
                                          os.path.join(build, "wiki-fulltext"))
            answerers = (["--answerers", str(args.search_answerers)]
                         if args.search_answerers else [])
            search = subprocess.Popen([search_exe, "--serve", sock] + answerers,
                                      env=dict(os.environ, WIKI_PATH=search_content),
                                      stdout=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists(sock):
                    break
                time.sleep(0.1)
            search_env = ', "WIKI_SEARCH_SOCKET" => "%s"' % sock

        # The routes and their answers, taken from wiki.cgi as a CGI program. A route is (name,
        # uri, headers, which wiki workers answer it, wrk script or None).
        location = fetch_location(cgi, content)
        article_path = urllib.parse.unquote(location)
        routes = [("article", location, None, "wiki", None), ("/", "/", None, "wiki", None),
                  ("title search", "/search?q=Lofty", None, "wiki", None),
                  ("image", "/I/figure_3.png", None, "wiki", None)]
        fulltext_uri = "/search?" + urllib.parse.urlencode({"q": args.search_query})
        if args.search_archive:
            routes.append(("full-text, kept", fulltext_uri, None, "search", None))
        answers = os.path.join(run, "answers")
        os.makedirs(answers)
        manifest = []
        etag = None
        for i, (name, uri, _, kind, _) in enumerate(routes):
            path, _, query = uri.partition("?")
            served = search_content if kind == "search" else content
            extra = {"WIKI_SEARCH_SOCKET": sock} if kind == "search" else None
            body = cgi_answer(cgi, served, urllib.parse.unquote(path), query, extra)
            with open(os.path.join(answers, "a%d" % i), "wb") as f:
                f.write(body)
            manifest.append("%s\ta%d" % (uri, i))
            if name == "article":
                etag = re.search(rb"ETag: (\S+)", body).group(1).decode()
        body = cgi_answer(cgi, content, article_path, "", {"HTTP_IF_NONE_MATCH": etag})
        assert body.startswith(b"Status: 304"), body[:80]
        with open(os.path.join(answers, "a304"), "wb") as f:
            f.write(body)
        manifest.append("%s\t304\ta304" % location)
        routes.append(("304 of the article", location, {"If-None-Match": etag}, "wiki", None))
        with open(os.path.join(answers, "manifest"), "w") as f:
            f.write("\n".join(manifest) + "\n")
        if args.search_archive:
            # Every query matched afresh; the floor sends the one query's answer (of like size).
            lua = os.path.join(run, "distinct.lua")
            with open(lua, "w") as f:
                f.write(DISTINCT_LUA % (", ".join('"%s"' % q for q in
                                                  distinct_queries(args.distinct_queries)),
                                        args.threads))
            routes.append(("full-text, distinct", fulltext_uri, None, "search", lua))

        # A copy of the program for the single worker, so that it is told from the others.
        single_cgi = os.path.join(run, "single.cgi")
        shutil.copy(cgi, single_cgi)
        ports = {name + "_port": free_port() for name in ("wiki", "floor", "single", "search")}
        with open(os.path.join(run, "lighttpd.conf"), "w") as f:
            f.write(CONFIG.format(run=run, content=content, search_content=search_content,
                                  cgi=cgi, floor=floor, workers=WORKERS, search_env=search_env,
                                  **ports))
        server = subprocess.Popen(["lighttpd", "-D", "-f", os.path.join(run, "lighttpd.conf")])
        base = {kind: "http://127.0.0.1:%d" % ports[kind + "_port"]
                for kind in ("wiki", "floor", "single", "search")}
        for _ in range(100):
            try:
                fetch(base["wiki"] + "/")
                fetch(base["floor"] + "/")
                break
            except OSError:
                time.sleep(0.1)
        # Every route answers alike through both programs before it is timed.
        for name, uri, headers, kind, script in routes:
            wiki_status, _, wiki_body = fetch(base[kind] + uri, headers)
            floor_status, _, floor_body = fetch(base["floor"] + uri, headers)
            assert wiki_status == floor_status and wiki_status in (200, 304), (name, wiki_status)
            assert len(wiki_body) == len(floor_body), (name, len(wiki_body), len(floor_body))

        def search_family():
            """The search server and its answerer processes (none when it answers alone)."""
            return [search.pid] + children(search.pid, search_exe) if search else []

        def search_memory_kib():
            """The memory of the search server and its answerers, added up."""
            total = {}
            for pid in search_family():
                for key, value in memory_kib(pid, search_content).items():
                    total[key] = total.get(key, 0) + value
            return total

        search_memory = [search_memory_kib()] if search else []
        load_before = os.getloadavg()
        rates = {name: {"wiki": [], "floor": []} for name, _, _, _, _ in routes}
        cpu = {name: {"wiki": [], "floor": []} for name, _, _, _, _ in routes}
        for _ in range(args.rounds):
            for name, uri, headers, kind, script in routes:
                for side in ("wiki", "floor"):
                    if side == "wiki":
                        pids = [server.pid] + children(server.pid, cgi) + (
                            search_family() if kind == "search" else [])
                        url, lua = base[kind] + uri, script
                    else:
                        pids = [server.pid] + children(server.pid, floor)
                        url, lua = base["floor"] + uri, None
                    rate, bad, per_request = timed_wrk(url, args, headers, pids, lua)
                    assert bad == 0, (name, side, bad)
                    rates[name][side].append(rate)
                    cpu[name][side].append(per_request)
        load = os.getloadavg()
        print("%d rounds of %d s per row, wrk -t%d -c%d, %d workers each; load average before "
              "%.2f %.2f %.2f, after %.2f %.2f %.2f" % (
                  args.rounds, args.duration, args.threads, args.connections, WORKERS,
                  *load_before, *load))
        print("req/s: median over rounds; x floor: median of the per-round ratios (min..max);")
        print("CPU us/req: server, workers (and the search server) and wrk together (median); "
              "CPU x floor: floor's / wiki's")
        print("%-20s %10s %10s %8s %12s %10s %10s %10s" % (
            "route", "wiki req/s", "floor", "x floor", "(min..max)", "wiki CPU", "floor CPU",
            "CPU x fl"))
        for name, _, _, _, _ in routes:
            w, f = rates[name]["wiki"], rates[name]["floor"]
            per_round = [a / b for a, b in zip(w, f)]
            wc, fc = statistics.median(cpu[name]["wiki"]), statistics.median(cpu[name]["floor"])
            print("%-20s %10.0f %10.0f %7.2fx %5.2f..%-5.2f %10.1f %10.1f %9.2fx" % (
                name, statistics.median(w), statistics.median(f),
                statistics.median(per_round), min(per_round), max(per_round), wc, fc, fc / wc))

        if search:
            search_memory.append(search_memory_kib())
            print("search server memory (KiB; with its %d answerers) before and after the rounds: "
                  "RssAnon %d -> %d, "
                  "VmRSS %d -> %d" % (len(search_family()) - 1,
                                      search_memory[0]["RssAnon"], search_memory[1]["RssAnon"],
                                      search_memory[0]["VmRSS"], search_memory[1]["VmRSS"]))

        # System calls of one worker per request (the single worker's socket), and of the
        # search server per full-text query.
        fetch(base["single"] + "/")
        single = children(server.pid, os.path.realpath(single_cgi))
        calls = {}
        if single and shutil.which("strace"):
            for name, uri, headers, kind, script in routes:
                if kind != "wiki":
                    continue
                for _ in range(20):  # warm
                    fetch(base["single"] + uri, headers)
                calls[name] = syscalls_per_request(single[0], base["single"] + uri, headers,
                                                   args.strace_requests)
            if search:
                for name, uri in (("full-text, kept (server)", fulltext_uri),
                                  ("full-text, distinct (server)", None)):
                    queries = distinct_queries(args.distinct_queries)
                    urls = [base["search"] + (uri or queries[i % len(queries)])
                            for i in range(args.strace_requests)]
                    calls[name] = syscalls_per_request(search_family(), urls, None,
                                                       args.strace_requests)
            for name, per in calls.items():
                top = sorted(per.items(), key=lambda kv: -kv[1])[:6]
                print("  syscalls/request %-28s %5.1f  %s" % (
                    name, sum(per.values()), " ".join("%s:%.1f" % (k, v) for k, v in top)))

        # Memory: the one worker of its own socket, after 1,000 mixed requests and after the rest.
        memory = None
        if single:
            mixed = [location, "/", "/search?q=Lofty", "/I/figure_3.png", "/random",
                     "/wiki/No_Such_Page", "/search?q=", "/wiki/Main_Page?format=json",
                     "/search?q=zzz_no_such_title"]
            lua = os.path.join(run, "mixed.lua")
            with open(lua, "w") as f:
                f.write(MIXED_LUA % ", ".join('"%s"' % p for p in mixed))
            for i in range(1000):
                fetch(base["single"] + mixed[i % len(mixed)])
            early = memory_kib(single[0], content)
            done = 1000
            while done < args.memory_requests:
                _, total, _ = wrk(base["single"] + "/", args, script=lua, duration=10)
                done += total
            late = memory_kib(single[0], content)
            memory = {"early": early, "late": late, "requests": done}
            growth = {k: 100.0 * (late[k] - early[k]) / early[k] if early[k] else 0.0
                      for k in early}
            print("worker memory (KiB) after 1,000 and after %d mixed requests:" % done)
            for key, label in (("RssAnon", "its own (heap, stack, caches)"),
                               ("mapping", "the archive's mapped pages"),
                               ("RssFile", "all mapped file pages"),
                               ("VmRSS", "resident in all")):
                print("  %-8s %8d -> %8d (%+.1f%%)  %s" % (key, early[key], late[key],
                                                        growth[key], label))
            print("  flat memory (the worker's own, RssAnon, within 10%%): %s" % (
                "MET" if growth["RssAnon"] <= 10.0 else "MISSED"))
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"rates": rates, "cpu_us": cpu, "syscalls": calls, "memory": memory,
                           "load": load}, f, indent=2)
    finally:
        if server:
            server.terminate()
            server.wait()
        if search:
            search.terminate()
            search.wait()
        shutil.rmtree(run, ignore_errors=True)


def fetch_location(cgi, content):
    """The article the benchmark reads: the target of /random, drawn once."""
    head = cgi_answer(cgi, content, "/random", "")
    return re.search(rb"Location: (\S+)", head).group(1).decode()


if __name__ == "__main__":
    sys.exit(main())
