"""Benchmark of the HTTP answers: what a conditional request, a range of a large stored entry and
an article from an xz cluster cost, each next to what it is compared with, in one run.

Usage: python3 bench/http_bench.py --build BUILD [--runs N] [--rounds R] [--compare LABEL=PROGRAM]
  BUILD holds wiki.cgi, packwright, bench-hello-static.cgi, cgi_timer and tests/e2e-media-archive
  (cmake --build BUILD --target bench-programs e2e-media-archive).

Rows, each run directly as a web server runs a CGI program (cgi_timer: a fresh process per
request), median wall time over the runs, taken in rounds with the rows interleaved:
  hello-world floor | 304 of an article (If-None-Match matches)       target: within 10 % of floor
  small image (stored cluster) | last 1,000 bytes of a 300 MiB entry   target: no more than image
  article from a zstd cluster | the same article from an xz cluster    (measured side by side)
Not a test: numbers depend on the machine; bench/README.md keeps the figures of a run.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

VIDEO_BYTES = 300 * 1024 * 1024
ARTICLES = 20000  # a synthetic archive whose clusters are full (about 1 MiB of content each)


def sparse_video(path):
    """A VIDEO_BYTES file that is a hole between a marked head and tail (the answers measured
    do not look inside it); returns path."""
    with open(path, "wb") as f:
        f.write(b"WIKI-BENCH-VIDEO-HEAD")
        f.seek(VIDEO_BYTES - 4)
        f.write(b"TAIL")
    return path


def settle(path):
    """Writes path's pages out, drops them from the page cache and reads the file back once: a
    file just written (a program by the linker, an archive by packwright) is held in the cache in
    other pieces than one read from disk, as an installed program or archive is, and takes page
    faults differently; every file compared starts alike."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        while os.read(fd, 1 << 20):
            pass
    finally:
        os.close(fd)


def timed(build, program, env, runs):
    cmd = [os.path.join(build, "cgi_timer"), "--runs", str(runs), "--warmup", "3"]
    base = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "QUERY_STRING": ""}
    for k, v in dict(base, **env).items():
        cmd += ["--env", "%s=%s" % (k, v)]
    out = subprocess.run(cmd + ["--", program], check=True, capture_output=True, text=True,
                         cwd=os.path.dirname(program)).stdout
    r = json.loads(out)
    return r["wall_us"], r["status"], r["bytes"]


def etag_of(build, archive, path):
    env = dict(os.environ, REQUEST_METHOD="GET", PATH_INFO=path, QUERY_STRING="", WIKI_PATH=archive)
    head = subprocess.run([os.path.join(build, "wiki.cgi")], env=env, capture_output=True).stdout
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"etag: "):
            return line[6:].decode()
    raise RuntimeError("no ETag for " + path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=4,
                    help="the runs of each row are split into this many rounds, rows interleaved")
    ap.add_argument("--compare", metavar="LABEL=PROGRAM", action="append", default=[],
                    help="also time the 304, the image and the zstd article with another build of "
                         "wiki.cgi (e.g. one saved before a change), in the same rounds")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    cgi = os.path.join(build, "wiki.cgi")
    tmp = tempfile.mkdtemp(prefix="wiki-http-bench-")
    try:
        zstd = os.path.join(tmp, "zstd.zim")
        xz = os.path.join(tmp, "xz.zim")
        media = os.path.join(tmp, "media.zim")
        pw = os.path.join(build, "packwright")
        subprocess.run([pw, "--synthetic", str(ARTICLES), zstd], check=True)
        subprocess.run([pw, "--synthetic", str(ARTICLES), "--xz", xz], check=True)
        subprocess.run([os.path.join(build, "tests", "e2e-media-archive"), media,
                        sparse_video(os.path.join(tmp, "video.webm"))], check=True)
        article = "/wiki/Amber_Harbor_2"  # article 8192: in the middle of the archive
        tag = etag_of(build, zstd, article)
        rows = [
            ("hello-world floor", os.path.join(build, "bench-hello-static.cgi"), {}),
            ("304 of an article", cgi, {"PATH_INFO": article, "WIKI_PATH": zstd,
                                        "HTTP_IF_NONE_MATCH": tag}),
            ("small image, stored cluster", cgi, {"PATH_INFO": "/wiki/pic.png", "WIKI_PATH": media}),
            ("last 1,000 bytes of 300 MiB", cgi, {"PATH_INFO": "/wiki/video.webm",
                                                   "WIKI_PATH": media,
                                                   "HTTP_RANGE": "bytes=-1000"}),
            ("article, zstd cluster", cgi, {"PATH_INFO": article, "WIKI_PATH": zstd}),
            ("article, xz cluster", cgi, {"PATH_INFO": article, "WIKI_PATH": xz}),
        ]
        # NAME=PROGRAM pairs, each a build timed beside this one.
        compared = [pair.split("=", 1) for pair in args.compare]
        for name, program in compared:
            program = os.path.abspath(program)
            for label, env in (("304 of an article", rows[1][2]),
                               ("small image, stored cluster", rows[2][2]),
                               ("article, zstd cluster", rows[4][2])):
                rows.append(("%s [%s]" % (label, name), program, env))
        for path in sorted({program for _, program, _ in rows} | {zstd, xz}):
            settle(path)
        # Rows take turns round by round (every other round in reverse order), so that a change
        # of the machine's load during the run weighs on every row alike.
        walls = {label: [] for label, _, _ in rows}
        seen = {}
        per_round = max(1, args.runs // max(1, args.rounds))
        print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
        for r in range(max(1, args.rounds)):
            for label, program, env in (rows if r % 2 == 0 else rows[::-1]):
                us, status, size = timed(build, program, env, per_round)
                walls[label] += us
                seen[label] = (status, size)
        results = {}
        print("%-40s %10s %7s %10s" % ("answer", "median us", "status", "bytes"))
        for label, _, _ in rows:
            results[label] = statistics.median(walls[label])
            print("%-40s %10.0f %7d %10d" % ((label, results[label]) + seen[label]))
        print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
        floor = results["hello-world floor"]
        print("\n304 / floor: %.2f (target <= 1.10)" % (results["304 of an article"] / floor))
        for name, _ in compared:
            print("304 / floor [%s]: %.2f" % (name, results["304 of an article [%s]" % name] / floor))
        print("last 1,000 bytes / small image: %.2f (target <= 1.00 within noise)"
              % (results["last 1,000 bytes of 300 MiB"] / results["small image, stored cluster"]))
        print("xz article / zstd article: %.2f; archives %.1f MB (xz) and %.1f MB (zstd)"
              % (results["article, xz cluster"] / results["article, zstd cluster"],
                 os.path.getsize(xz) / 1e6, os.path.getsize(zstd) / 1e6))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
