#!/usr/bin/env python3
"""Tries the notes mode on real Markdown nobody here wrote, against a reference rendering.

Usage: scripts/notes_trial.py BUILD_DIR OUT_DIR

Gathers the Node.js API reference (nodejs-doc, /usr/share/doc/nodejs/api/*.md.gz, unpacked) and
the other Markdown files of at least 2 KiB under /usr/share/doc into OUT_DIR/notes (needs
`scripts/install-deps.sh trial`), renders every note with wiki.cgi (as a CGI request, like the web
server would) and with md-reference (md4c's own HTML renderer, built in BUILD_DIR), and prints
the count of each element in both, the notes whose links between notes fail, and the search
figures. Screenshots are taken separately (see docs/notes.md).
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

ELEMENTS = ["table", "em", "strong", "ol", "ul", "li", "blockquote", "p", "pre", "code", "a",
            "img", "h1", "h2", "h3", "h4", "del", "hr"]


def gather(out):
    notes = os.path.join(out, "notes")
    shutil.rmtree(notes, ignore_errors=True)
    os.makedirs(notes)
    for path in sorted(glob.glob("/usr/share/doc/nodejs/api/*.md.gz")):
        with gzip.open(path, "rb") as src, open(os.path.join(notes, os.path.basename(path)[:-3]), "wb") as dst:
            dst.write(src.read())
    others = subprocess.run(["find", "/usr/share/doc", "-name", "*.md", "-size", "+2k"],
                            capture_output=True, text=True).stdout.split()
    for path in sorted(others):
        if "/nodejs/" in path:
            continue
        name = path.split("/")[4] + "-" + os.path.basename(path)
        shutil.copy(path, os.path.join(notes, name))
    return notes


def cgi(build, notes, path, query=""):
    env = {"REQUEST_METHOD": "GET", "PATH_INFO": path, "QUERY_STRING": query, "WIKI_PATH": notes,
           "PATH": "/usr/bin:/bin"}
    return subprocess.run([os.path.join(build, "wiki.cgi")], env=env, capture_output=True).stdout


def count(html, tag):
    return len(re.findall(rb"<" + tag.encode() + rb"[ >]", html))


def main():
    build, out = sys.argv[1], sys.argv[2]
    notes = gather(out)
    files = sorted(os.listdir(notes))
    ours, ref = {}, {}
    link_targets = {}
    for name in files:
        stem = name.rsplit(".", 1)[0]
        page = cgi(build, notes, "/wiki/" + stem)
        body = page.split(b'<div class="mw-parser-output">\n', 1)[-1].rsplit(b"</div>\n", 1)[0]
        ours[name] = body
        ref[name] = subprocess.run([os.path.join(build, "md-reference"), os.path.join(notes, name)],
                                   capture_output=True).stdout
        for href in re.findall(rb'href="(/wiki/[^"#]*)', body):
            link_targets[href.decode()] = name
    print("%d notes, %.1f MiB of Markdown" % (len(files), sum(
        os.path.getsize(os.path.join(notes, f)) for f in files) / 2**20))
    print("%-12s %10s %10s" % ("element", "ours", "reference"))
    for tag in ELEMENTS:
        a = sum(count(h, tag) for h in ours.values())
        b = sum(count(h, tag) for h in ref.values())
        print("%-12s %10d %10d%s" % (tag, a, b, "" if a == b else "   differs"))
    broken = []
    for target in sorted(link_targets):
        status = cgi(build, notes, urllib.parse.unquote(target)).split(b"\r\n", 1)[0]
        if status.startswith(b"Status: 404"):
            broken.append((target, link_targets[target]))
    print("links between notes: %d distinct targets, %d answer 404" % (len(link_targets), len(broken)))
    for target, source in broken[:20]:
        print("  404: %s (from %s)" % (target, source))
    for word in ("unlink", "readable", "zzz_no_such_word"):
        cgi(build, notes, "/search", "q=" + word)
        t0 = time.time()
        page = cgi(build, notes, "/search", "q=" + word)
        took = (time.time() - t0) * 1000
        found = re.search(rb"Found <strong>(\d+)</strong>", page)
        print("search %-18s %5s hits  %.1f ms (cache warm)" % (word, found.group(1).decode() if found else "?", took))


if __name__ == "__main__":
    main()
