"""Packing benchmark: packwright's throughput (MB/s of input) and peak memory on large generated
web sites, at several sizes, so that a peak that grows with the site shows at once.

Kinds of site (--kind):
  site   (default) the mixed site below;
  prose  text-heavy pages of about 250 KB of prose each (a Zipf-distributed vocabulary of
         20,000 made-up words), what makes a full-text indexer hold the most;
  small  pages of about 1 KB each (200,000 of them make 200 MB), what makes the file list long;
  tiny   pages of about 105 bytes each (--sizes 21,106 make about 200,000 and 1,000,000): what
         a file costs in memory beyond its bytes, the entry list's share of the peak;
  media  a few large incompressible video files beside a page that embeds them.

The mixed site is generated in a temporary folder (removed afterwards): nested folders of HTML pages
(about 20 KB each, titles with character references, links between pages), one stylesheet and
one script per folder, images of incompressible bytes (about 1 in 4 files, stored uncompressed
by packwright) and a duplicate of every twentieth image. Each size is packed `--rounds` times;
the table shows the median wall time, MB/s (input bytes / wall time), peak resident memory of
packwright (wait4), and the archive size.

Usage: python3 bench/pack_bench.py --build BUILD_DIR [--sizes 100,400,1600] [--rounds 1]
       [--kind site|prose|small|tiny|media] [--no-index | --both] [--cores N] [--index-threads N]
       [--dir TMPDIR] [--json OUT]     (sizes in MB of input; scripts/bench.sh --pack runs this)

--both packs each site with and without the index, one after the other (a ratio within one run);
--cores N runs packwright on N of the CPUs this process may use (the CI-class machine has two),
--index-threads N is passed on to packwright (default: its own, the cores there are).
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


PROSE_PAGE_BYTES = 250_000
SMALL_PAGE_BYTES = 1_000
MEDIA_FILE_BYTES = 200_000_000
VOCABULARY = 20_000
PARAGRAPH_POOL = 2_000


def vocabulary(rng):
    """Made-up words of two to four syllables, most frequent first."""
    syllables = [a + b for a in "bcdfghklmnprstvz" for b in "aeiou"] + ["tor", "lin", "mar", "ven"]
    words = set()
    while len(words) < VOCABULARY:
        words.add("".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))))
    return sorted(words, key=lambda w: rng.random())


def write_bytes(path, data):
    """Writes data to path; returns its size."""
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def write_prose_site(root, megabytes, seed=1):
    """Pages of PROSE_PAGE_BYTES of prose in folders of 100; returns (files, bytes)."""
    rng = random.Random(seed)
    words = vocabulary(rng)
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    # Drawing every word anew costs minutes per 100 MB: pages draw from a pool of paragraphs.
    pool = [" ".join(rng.choices(words, weights, k=400)) for _ in range(PARAGRAPH_POOL)]
    target = megabytes * 1_000_000
    written = files = 0
    while written < target:
        d = os.path.join(root, "vol%04d" % (files // 100))
        os.makedirs(d, exist_ok=True)
        parts = []
        size = 0
        while size < PROSE_PAGE_BYTES:
            p = "<h2 id=\"s%d\">%s<a class=\"headerlink\" href=\"#s%d\">\u00b6</a></h2>\n<p>%s.</p>\n" % (
                len(parts), " ".join(rng.choices(words, weights, k=3)), len(parts),
                rng.choice(pool))
            parts.append(p)
            size += len(p)
        html = ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Volume %d, "
                "chapter %d</title></head><body><h1>Chapter %d</h1>%s</body></html>\n"
                % (files // 100, files % 100, files, "".join(parts)))
        written += write_bytes(os.path.join(d, "ch%03d.html" % (files % 100)), html.encode())
        files += 1
    return files, written


def write_small_site(root, megabytes, seed=1):
    """Pages of about SMALL_PAGE_BYTES in folders of 1,000; returns (files, bytes)."""
    rng = random.Random(seed)
    target = megabytes * 1_000_000
    written = files = 0
    while written < target:
        d = os.path.join(root, "s%03d" % (files // 1000))
        os.makedirs(d, exist_ok=True)
        html = ("<!DOCTYPE html><html><head><title>Note %d</title></head><body><p>%s</p>"
                "<a href=\"n%03d.html\">next</a></body></html>\n"
                % (files, paragraph(rng, 110), (files + 1) % 1000))
        written += write_bytes(os.path.join(d, "n%03d.html" % (files % 1000)), html.encode())
        files += 1
    return files, written


def write_tiny_site(root, megabytes, seed=1):
    """Pages of about 105 bytes in folders of 1,000; returns (files, bytes)."""
    del seed  # nothing random: the count of files is what matters
    target = megabytes * 1_000_000
    written = files = 0
    while written < target:
        d = os.path.join(root, "s%04d" % (files // 1000))
        if files % 1000 == 0:
            os.makedirs(d, exist_ok=True)
        html = ("<!DOCTYPE html><html><head><title>Note %d</title></head><body><p>word%d tiny "
                "page</p></body></html>\n" % (files, files % 5000))
        written += write_bytes(os.path.join(d, "n%03d.html" % (files % 1000)), html.encode())
        files += 1
    return files, written


def write_media_site(root, megabytes, seed=1):
    """Incompressible .webm files of MEDIA_FILE_BYTES and one page; returns (files, bytes)."""
    target = megabytes * 1_000_000
    written = files = 0
    links = []
    chunk = os.urandom(1 << 20)
    while written < target:
        name = "clip%02d.webm" % files
        size = min(MEDIA_FILE_BYTES, target - written)
        with open(os.path.join(root, name), "wb") as f:
            left = size
            while left > 0:
                f.write(chunk[:min(left, len(chunk))])
                f.write(os.urandom(16))  # no two chunks alike: nothing to store once
                left -= min(left, len(chunk)) + 16
        written += os.path.getsize(os.path.join(root, name))
        links.append("<video src=\"%s\"></video>" % name)
        files += 1
    with open(os.path.join(root, "media.html"), "w") as f:
        f.write("<!DOCTYPE html><title>Clips</title>%s\n" % "".join(links))
    return files + 1, written


KINDS = {"site": write_site, "prose": write_prose_site, "small": write_small_site,
         "tiny": write_tiny_site, "media": write_media_site}


def run_pack(packwright, site, out, extra=(), cpus=None):
    """(wall seconds, peak RSS KiB) of one packwright run, on the CPUs cpus (None: any)."""
    if os.path.exists(out):
        os.remove(out)
    started = time.monotonic()
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    proc = subprocess.Popen([packwright, "--quiet", *extra, out, site], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, preexec_fn=pin)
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
    p.add_argument("--kind", default="site", choices=sorted(KINDS), help="kind of site")
    p.add_argument("--no-index", action="store_true", help="pack without the full-text index")
    p.add_argument("--both", action="store_true", help="pack with and without the index")
    p.add_argument("--cores", type=int, default=0, help="run packwright on this many CPUs")
    p.add_argument("--index-threads", type=int, default=0, help="packwright --index-threads")
    args = p.parse_args(argv)
    cpus = sorted(os.sched_getaffinity(0))[:args.cores] if args.cores else None
    modes = [True, False] if args.both else [not args.no_index]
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
            files, in_bytes = KINDS[args.kind](site, size)
            if args.kind != "site":
                with open(os.path.join(site, "index.html"), "w") as f:
                    f.write("<title>Generated %s site</title><p>start</p>" % args.kind)
                files += 1
            out = os.path.join(work, "site.zim")
            for index in modes:
                extra = [] if index else ["--no-index"]
                if index and args.index_threads:
                    extra = ["--index-threads", str(args.index_threads)]
                runs = [run_pack(packwright, site, out, extra, cpus) for _ in range(args.rounds)]
                wall = statistics.median(r[0] for r in runs)
                rss = max(r[1] for r in runs)
                rows.append({"kind": args.kind, "index": index, "cores": args.cores or None,
                             "input_mb": round(in_bytes / 1e6, 1), "files": files,
                             "pages_per_s": round(files / wall, 1),
                             "seconds": round(wall, 2),
                             "mb_per_s": round(in_bytes / 1e6 / wall, 1),
                             "peak_rss_mib": round(rss / 1024, 1),
                             "archive_mb": round(os.path.getsize(out) / 1e6, 1),
                             "load_average": round(os.getloadavg()[0], 1)})
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("%6s %6s %10s %8s %9s %8s %9s %14s %11s %6s" % (
        "kind", "index", "input MB", "files", "seconds", "MB/s", "files/s", "peak RSS MiB",
        "archive MB", "load"))
    for r in rows:
        print("%6s %6s %10.1f %8d %9.2f %8.1f %9.1f %14.1f %11.1f %6.1f" % (
            r["kind"], "yes" if r["index"] else "no", r["input_mb"], r["files"], r["seconds"],
            r["mb_per_s"], r["pages_per_s"], r["peak_rss_mib"], r["archive_mb"],
            r["load_average"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
