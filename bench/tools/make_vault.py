#!/usr/bin/env python3
"""Writes a synthetic vault for the benchmarks: NOTES notes in FOLDERS folders (two levels),
each with front matter, ten wiki links to other notes (some with headings, some embeds of an
image), a callout and a few tags, so that a vault of 10,000 notes holds 100,000 links.
Usage: make_vault.py DIR [--notes 10000] [--folders 1000] [--seed 1]"""
import argparse
import os
import random

WORDS = ("quiet harbor amber signal meadow copper lantern river orbit willow garnet summit "
         "ember cobalt prairie falcon tidal granite velvet cinder").split()


def note_path(k, folders):
    f = k % folders
    return "Area %02d/Folder %03d/Note %05d" % (f // 50, f, k)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--notes", type=int, default=10000)
    ap.add_argument("--folders", type=int, default=1000)
    ap.add_argument("--links", type=int, default=10)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(os.path.join(a.dir, "assets"), exist_ok=True)
    with open(os.path.join(a.dir, "assets", "pic.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 64)
    for k in range(a.notes):
        path = os.path.join(a.dir, note_path(k, a.folders) + ".md")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        lines = ["---", "title: Note %d" % k, "aliases: [N%d]" % k,
                 "tags: [bench, group%d]" % (k % 37), "---", "# Note %05d" % k, ""]
        for i in range(a.links):
            t = rng.randrange(a.notes)
            words = " ".join(rng.choice(WORDS) for _ in range(12))
            if i == 0:
                lines.append("%s ![[pic.png|120]]" % words)
            elif i % 3 == 0:
                lines.append("%s [[Note %05d#Section|section]] %s." % (words, t, rng.choice(WORDS)))
            else:
                lines.append("%s [[Note %05d]] %s #tag%d." % (words, t, rng.choice(WORDS), i))
            lines.append("")
        lines += ["> [!note] Remember", "> " + " ".join(rng.choice(WORDS) for _ in range(20)), "",
                  "## Section", "", " ".join(rng.choice(WORDS) for _ in range(40)), ""]
        with open(path, "w") as f:
            f.write("\n".join(lines))


if __name__ == "__main__":
    main()
