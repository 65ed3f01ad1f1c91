#!/usr/bin/env python3
"""Answers of two search servers to the same full-text queries, compared: how many answers differ
byte for byte, and how many first pages of hits are the same (links in order, total, snippets).

usage: fulltext_compare.py OLD_WIKI_FULLTEXT NEW_WIKI_FULLTEXT ARCHIVE.zim [ARCHIVE.zim ...] [-v]

The queries: every line of bench/snippet_queries.txt and, as a reader types it, the same with its
last word cut to 2, 3, ... letters, on every archive; the benchmark's word pairs (fastcgi_bench.py)
and a few of another kind (a phrase, '-', OR, a misspelling, no hit, non-ASCII, a wildcard) on the
first. Each is asked of both servers (one answerer each, over their sockets, as wiki.cgi asks
them) as JSON and as HTML, a few second pages too, then once more in the other order (the new
server's kept answers and kept pages).
"""
import atexit
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fastcgi_bench import DISTINCT_WORDS  # noqa: E402

OTHER_KINDS = ['"list comprehension"', "vector -push", "thread OR lock", "tutorail",
               "zzzznothing", "\u0441\u0442\u0440", "sock*", "string format page2"]


def typed(queries):
    """Each query, then the same with its last word cut to 2, 3, ... letters."""
    out = []
    for q in queries:
        out.append(q)
        head, _, last = q.rpartition(" ")
        for n in range(2, len(last)):
            out.append((head + " " if head else "") + last[:n])
    return out


def cases_of(archives):
    with open(os.path.join(HERE, "snippet_queries.txt")) as f:
        base = [line.strip() for line in f if line.strip()]
    pairs = ["%s %s" % (a, b) for a in DISTINCT_WORDS for b in DISTINCT_WORDS if a < b]
    cases = []
    for k, zim in enumerate(archives):
        queries = typed(base) + (pairs + OTHER_KINDS if k == 0 else [])
        cases += [(zim, q) for q in dict.fromkeys(queries)]
    return cases


def start(binary, run):
    sock = os.path.join(run, "%d.sock" % len(os.listdir(run)))
    proc = subprocess.Popen([binary, "--serve", sock, "--answerers", "1"])
    atexit.register(lambda: (proc.terminate(), proc.wait()))
    deadline = time.time() + 30
    while not os.path.exists(sock):
        if time.time() > deadline or proc.poll() is not None:
            sys.exit("%s did not start" % binary)
        time.sleep(0.05)
    return sock


def ask(sock, zim, query, fmt, first=0):
    """The server's answer (status, headers and body) to the query, as wiki.cgi asks it."""
    fields = {"q": query}
    if fmt:
        fields["format"] = fmt
    if first:
        fields["start"] = str(first)
    env = ["REQUEST_METHOD=GET", "PATH_INFO=/search",
           "QUERY_STRING=" + urllib.parse.urlencode(fields), "GATEWAY_INTERFACE=CGI/1.1",
           "SCRIPT_NAME=", "WIKI_ARCHIVE_PATH=" + zim]
    body = zim.encode() + b"\0" + b"".join(e.encode() + b"\0" for e in env)
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(sock)
        s.sendall(b"WKQ2" + struct.pack("<I", len(body)) + body)
        with s.makefile("rb") as answer:
            return answer.read()


def first_page(answer):
    """Links in order, total and snippets of a JSON answer (its frame and headers left out)."""
    body = answer.split(b"\r\n\r\n", 1)[-1] if b"\r\n\r\n" in answer else answer.split(b"\n\n", 1)[-1]
    try:
        j = json.loads(body)
    except ValueError:
        return None
    hits = j.get("results", [])
    return ([h["url"] for h in hits], j.get("total"), [h.get("snippet") for h in hits])


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    if len(args) < 3:
        sys.exit(__doc__)
    old, new, archives = args[0], args[1], [os.path.abspath(a) for a in args[2:]]
    run = tempfile.mkdtemp(prefix="fulltext-compare-")
    atexit.register(lambda: subprocess.run(["rm", "-rf", run]))
    old_sock, new_sock = start(old, run), start(new, run)
    cases = cases_of(archives)
    asked = different = same_pages = 0
    for fmt in ("json", ""):
        for zim, q in cases:
            for first in ((0, 20) if q in ("file", "string", "vector") else (0,)):
                a, b = ask(old_sock, zim, q, fmt, first), ask(new_sock, zim, q, fmt, first)
                asked += 1
                if a != b:
                    different += 1
                    if verbose:
                        print("different: %s %r %s start=%d" % (os.path.basename(zim), q,
                                                                fmt or "html", first))
                if fmt == "json" and first == 0:
                    page = first_page(a)
                    if page is not None and page == first_page(b):
                        same_pages += 1
    for zim, q in reversed(cases):
        asked += 1
        if ask(old_sock, zim, q, "json") != ask(new_sock, zim, q, "json"):
            different += 1
            if verbose:
                print("different, asked again: %s %r" % (os.path.basename(zim), q))
    print("queries %d: first pages the same %d; answers compared %d, different %d"
          % (len(cases), same_pages, asked, different))
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
