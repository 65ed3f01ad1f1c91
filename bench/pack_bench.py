"""Packing benchmark: packwright's throughput (MB/s of input) and peak memory on large generated
web sites, at several sizes, so that a peak that grows with the site shows at once.

The site is generated in a temporary folder (removed afterwards): nested folders of HTML pages
(about 20 KB each, titles with character references, links between pages), one stylesheet and
one script per folder, images of incompressible bytes (about 1 in 4 files, stored uncompressed
by packwright) and a duplicate of every twentieth image. Each size is packed `--rounds` times;
the table shows the median wall time, MB/s (input bytes / wall time), peak resident memory of
packwright (wait4), and the archive size.

Usage: python3 bench/pack_bench.py --build BUILD_DIR [--sizes 100,400,1600] [--rounds 1]
       [--dir TMPDIR] [--json OUT]     (sizes in MB of input; scripts/bench.sh --pack runs this)
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PAGE_BYTES = 20_000
IMAGE_BYTES = 60_000
FILES_PER_FOLDER = 200
WORDS = ("archive cluster entry page folder index title script style image font media "
         "reference browser offline reader writer packing memory stream bytes").split()


def paragraph(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def write_site(root, megabytes, seed=1):
    """Writes about megabytes MB of site below root; returns (files, bytes)."""
    rng = random.Random(seed)
    target = megabytes * 1_000_000
    written = files = 0
    folder = 0
    while written < target:
        d = os.path.join(root, "part%03d" % (folder // 20), "sec%04d" % folder)
        os.makedirs(d)
        with open(os.path.join(d, "style.css"), "w") as f:
            f.write("body{font-family:serif;color:#222}\n.c%d{margin:%dpx}\n" % (folder, folder))
        with open(os.path.join(d, "app.js"), "w") as f:
            f.write("document.documentElement.dataset.folder = %d;\n" % folder)
        for i in range(FILES_PER_FOLDER):
            if i % 4 == 3:
                name = os.path.join(d, "img%04d.png" % i)
                data = os.urandom(IMAGE_BYTES)
                with open(name, "wb") as f:
                    f.write(data)
                if i % 20 == 3:
                    with open(os.path.join(d, "img%04d-copy.png" % i), "wb") as f:
                        f.write(data)
                    written += len(data)
                    files += 1
                written += len(data)
            else:
                body = []
                size = 0
                while size < PAGE_BYTES:
                    p = "<p>%s <a href=\"page%04d.html#s%d\">next</a></p>\n" % (
                        paragraph(rng, 60), rng.randrange(FILES_PER_FOLDER), rng.randrange(9))
                    body.append(p)
                    size += len(p)
                html = ("<!DOCTYPE html><html lang=\"en\"><head><title>Section %d &#8212; "
                        "page %d &amp; more</title><link rel=\"stylesheet\" href=\"style.css\">"
                        "<script src=\"app.js\"></script></head><body>%s"
                        "<img src=\"img%04d.png\"></body></html>\n"
                        % (folder, i, "".join(body), (i // 4) * 4 + 3))
                data = html.encode()
                with open(os.path.join(d, "page%04d.html" % i), "wb") as f:
                    f.write(data)
                written += len(data)
            files += 1
            if written >= target:
                break
        folder += 1
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write("<title>Generated site</title><a href=\"part000/sec0000/page0000.html\">start</a>")
    return files + 1, written


def run_pack(packwright, site, out):
    """(wall seconds, peak RSS KiB) of one packwright run."""
    if os.path.exists(out):
        os.remove(out)
    started = time.monotonic()
    proc = subprocess.Popen([packwright, "--quiet", out, site], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("packwright failed (%d): %s" % (proc.returncode, err))
    return wall, usage.ru_maxrss


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, help="build directory holding packwright")
    p.add_argument("--sizes", default="100,400,1600", help="input sizes in MB, comma separated")
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--dir", default=None, help="where to generate (default: the temp folder)")
    p.add_argument("--json", default=None, help="also write the rows as JSON here")
    args = p.parse_args(argv)
    packwright = os.path.join(os.path.abspath(args.build), "packwright")
    if not os.access(packwright, os.X_OK):
        print("pack_bench: %s is missing; build it first" % packwright, file=sys.stderr)
        return 2
    rows = []
    for size in [int(s) for s in args.sizes.split(",") if s]:
        work = tempfile.mkdtemp(prefix="pack-bench-", dir=args.dir)
        try:
            site = os.path.join(work, "site")
            os.makedirs(site)
            print("pack_bench: generating %d MB..." % size, file=sys.stderr)
            files, in_bytes = write_site(site, size)
            out = os.path.join(work, "site.zim")
            runs = [run_pack(packwright, site, out) for _ in range(args.rounds)]
            wall = statistics.median(r[0] for r in runs)
            rss = max(r[1] for r in runs)
            rows.append({"input_mb": round(in_bytes / 1e6, 1), "files": files,
                         "seconds": round(wall, 2), "mb_per_s": round(in_bytes / 1e6 / wall, 1),
                         "peak_rss_mib": round(rss / 1024, 1),
                         "archive_mb": round(os.path.getsize(out) / 1e6, 1)})
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("%10s %8s %9s %8s %14s %11s" % ("input MB", "files", "seconds", "MB/s", "peak RSS MiB",
                                            "archive MB"))
    for r in rows:
        print("%10.1f %8d %9.2f %8.1f %14.1f %11.1f" % (r["input_mb"], r["files"], r["seconds"],
                                                       r["mb_per_s"], r["peak_rss_mib"],
                                                       r["archive_mb"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
