#!/usr/bin/env python3
"""Figures of a vault served as a reader meets it (docs/notes.md, "Tried on the trial vault").

Crawls a running wiki (scripts/serve.sh with WIKI_PATH=VAULT) from "/" by following every link
under /wiki/ a reader can click, and counts: the note pages reached against the notes the vault
holds ("/?format=json"), the folder pages, the wiki links shown resolved and those shown as notes
not written yet, the embeds of each kind, the vault's pictures shown and whether each answers, any
"[[", "[!", "{{" or "%%" left as text outside code, the links to a part of a page ("#part") whose
id that page lacks, breadcrumbs that are not the page's folders, and every answer other than
200. Nothing is written to the vault.

Usage: scripts/vault_trial.py http://HOST:PORT
"""
import html.parser
import json
import sys
import urllib.error
import urllib.parse
import urllib.request


class Page(html.parser.HTMLParser):
    """The links, classes and text (outside code) of one page."""

    def __init__(self):
        super().__init__()
        self.links = []
        self.resolved = 0
        self.unresolved = 0
        self.embeds = {}
        self.pictures = []
        self.text = []
        self.in_code = 0
        self.ids = set()
        self.crumbs = []
        self.in_crumbs = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if a.get("id"):
            self.ids.add(a["id"])
        if tag == "a" and a.get("name"):
            self.ids.add(a["name"])
        if tag == "nav" and "breadcrumbs" in classes:
            self.in_crumbs = True
        if tag == "a" and self.in_crumbs and a.get("href"):
            self.crumbs.append(urllib.parse.unquote(a["href"]))
        if tag in ("code", "pre"):
            self.in_code += 1
        if tag == "a" and a.get("href"):
            self.links.append(a["href"])
            if "internal-link" in classes and "attachment" not in classes:
                if "is-unresolved" in classes:
                    self.unresolved += 1
                else:
                    self.resolved += 1
        if "embed" in classes or "note-embed" in classes:
            kind = "note" if "note-embed" in classes else tag
            self.embeds[kind] = self.embeds.get(kind, 0) + 1
        src = a.get("src", "")
        if tag == "img" and src.startswith("/"):
            self.pictures.append(src)

    def handle_endtag(self, tag):
        if tag == "nav":
            self.in_crumbs = False
        if tag in ("code", "pre") and self.in_code:
            self.in_code -= 1

    def handle_data(self, data):
        if not self.in_code:
            self.text.append(data)


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            return r.status, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, ""


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    base = sys.argv[1].rstrip("/")
    notes_held = json.loads(fetch(base + "/?format=json")[1]).get("notes")
    seen, queue = set(), ["/"]
    notes, folders, resolved, unresolved, raw = set(), set(), 0, 0, []
    embeds, pictures, failures = {}, set(), []
    ids, parts, bad_crumbs = {}, [], []
    while queue:
        path = queue.pop()
        if path in seen:
            continue
        seen.add(path)
        status, body = fetch(base + path)
        if status != 200:
            failures.append((status, path))
            continue
        page = Page()
        page.feed(body)
        ids[path] = page.ids
        if path.startswith("/wiki/"):
            (folders if path.endswith("/") else notes).add(path)
            steps = urllib.parse.unquote(path[len("/wiki/"):]).rstrip("/").split("/")[:-1]
            want = ["/wiki/"] + ["/wiki/" + "/".join(steps[:k + 1]) + "/" for k in range(len(steps))]
            if page.crumbs and page.crumbs != want:
                bad_crumbs.append(path)
            resolved += page.resolved
            unresolved += page.unresolved
            for kind, n in page.embeds.items():
                embeds[kind] = embeds.get(kind, 0) + n
            pictures.update(page.pictures)
            text = "".join(page.text)
            if any(mark in text for mark in ("[[", "[!", "{{", "%%")):
                raw.append(path)
        for href in page.links:
            target = urllib.parse.urlsplit(urllib.parse.urljoin(path, href))
            if not target.netloc and target.path.startswith("/wiki/"):
                queue.append(target.path)
                if target.fragment:
                    parts.append((path, target.path, urllib.parse.unquote(target.fragment)))
    shown = sum(1 for src in pictures if fetch(base + src)[0] == 200)
    print("note pages reached: %d (the vault holds %s notes); folder pages: %d"
          % (len(notes), notes_held, len(folders)))
    print("wiki links shown resolved: %d; as notes not written yet: %d" % (resolved, unresolved))
    print("embeds (![[...]]): %s" % (", ".join("%s %d" % kv for kv in sorted(embeds.items()))
                                     or "none"))
    print("pictures of the vault shown (embeds and ![](...)): %d distinct, %d of them answer 200"
          % (len(pictures), shown))
    print("pages with [[, [!, {{ or %%%% as text outside code: %d %s" % (len(raw), raw[:5]))
    lacking = sorted({"%s#%s" % (t, f) for _, t, f in parts if t in ids and f not in ids[t]})
    print("links to a part of a page: %d; to an id the page lacks: %d %s"
          % (len(parts), len(lacking), lacking[:5]))
    print("pages whose breadcrumbs are not their folders: %d %s" % (len(bad_crumbs), bad_crumbs[:5]))
    print("answers other than 200: %d" % len(failures))
    for status, path in sorted(failures):
        print("  %d %s" % (status, path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
