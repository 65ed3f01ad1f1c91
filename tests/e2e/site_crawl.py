"""Crawls a static web site, on disk or over HTTP, following every reference a browser would.

From a start page it follows links between pages (a, area, iframe), stylesheets and icons
(link href), scripts, images (src and srcset), media (video, audio, source, track, poster),
objects and embeds, and in stylesheets (files, <style> blocks and style attributes) url() and
@import. Each reference is counted; its target is fetched once and is broken when it cannot be
read (a missing file on disk, an HTTP status other than 200 after redirects). Pages and
stylesheets inside the site are read for further references; other targets are only checked.
References to other hosts or schemes (https://..., mailto:, data:, javascript:) are counted as
external and not followed.

On disk a path names a file below the folder; a folder path means the folder's index.html, as a
web server would serve it; ?query and #fragment are dropped. Over HTTP the site lives under a
prefix (for the wiki, "/wiki/"); the start page may lie outside it ("/", whose links lead in).

Content types are checked over HTTP: stylesheets must be text/css, scripts a JavaScript type,
images, fonts, audio and video their own kind; a mismatch is reported per target.

Usage (also a library for the end-to-end tests):
  python3 site_crawl.py --disk DIR [--start index.html]
  python3 site_crawl.py --http http://HOST:PORT [--prefix /wiki/] [--start /]
Prints one JSON object: pages, references, broken, external, type mismatches, and samples.
"""

import argparse
import html.parser
import http.client
import json
import os
import posixpath
import re
import sys
import urllib.parse

# (tag, attribute) pairs holding one URL each; srcset attributes hold several.
URL_ATTRIBUTES = {
    ("a", "href"), ("area", "href"), ("link", "href"), ("script", "src"), ("img", "src"),
    ("iframe", "src"), ("frame", "src"), ("source", "src"), ("video", "src"),
    ("video", "poster"), ("audio", "src"), ("track", "src"), ("embed", "src"),
    ("object", "data"), ("input", "src"),
}
SRCSET_ATTRIBUTES = {("img", "srcset"), ("source", "srcset")}
# rel values of <link> whose href is a document's own resource (others, like "canonical" or
# "alternate", name a page that need not be part of the site).
LINK_RESOURCE_RELS = {"stylesheet", "icon", "shortcut", "apple-touch-icon", "preload",
                      "modulepreload", "prefetch", "manifest", "mask-icon"}

CSS_URL = re.compile(r"""url\(\s*(?:"([^"]*)"|'([^']*)'|([^)'"\s]*))\s*\)""", re.I)
CSS_IMPORT = re.compile(r"""@import\s+(?:"([^"]*)"|'([^']*)')""", re.I)
CSS_COMMENT = re.compile(r"/\*.*?\*/", re.S)

# Extension -> what the Content-Type must start with (any of).
EXPECTED_TYPES = {
    "css": ("text/css",),
    "js": ("text/javascript", "application/javascript", "application/x-javascript"),
    "mjs": ("text/javascript", "application/javascript"),
    "png": ("image/png",), "jpg": ("image/jpeg",), "jpeg": ("image/jpeg",),
    "gif": ("image/gif",), "webp": ("image/webp",), "avif": ("image/avif",),
    "svg": ("image/svg+xml",), "ico": ("image/",),
    "woff": ("font/woff", "application/font-woff"), "woff2": ("font/woff2",),
    "ttf": ("font/ttf", "font/sfnt", "application/x-font-ttf"), "otf": ("font/otf",),
    "mp3": ("audio/",), "ogg": ("audio/", "video/"), "mp4": ("video/",), "webm": ("video/",),
    "html": ("text/html",), "htm": ("text/html",),
}
HTML_TYPES = ("text/html", "application/xhtml+xml")


def split_srcset(value):
    """The URLs of a srcset attribute (candidates separated by commas, each URL [descriptor])."""
    urls = []
    for candidate in value.split(","):
        parts = candidate.strip().split()
        if parts:
            urls.append(parts[0])
    return urls


def css_references(text):
    text = CSS_COMMENT.sub("", text)
    refs = [next(g for g in m.groups() if g is not None) for m in CSS_URL.finditer(text)]
    refs += [m.group(1) if m.group(1) is not None else m.group(2)
             for m in CSS_IMPORT.finditer(text)]
    return [r for r in refs if r.strip()]


class _HtmlReferences(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.refs = []
        self.base = None
        self._in_style = False
        self._style = []

    def handle_starttag(self, tag, attrs):
        values = dict(attrs)
        if tag == "base" and values.get("href") and self.base is None:
            self.base = values["href"]
        for name, value in attrs:
            if value is None:
                continue
            if (tag, name) in URL_ATTRIBUTES:
                if tag == "link":
                    rels = set((values.get("rel") or "").lower().split())
                    if not rels & LINK_RESOURCE_RELS:
                        continue
                if value.strip():
                    self.refs.append(value.strip())
            elif (tag, name) in SRCSET_ATTRIBUTES:
                self.refs += split_srcset(value)
            elif name == "style":
                self.refs += css_references(value)
        if tag == "style":
            self._in_style = True

    def handle_endtag(self, tag):
        if tag == "style" and self._in_style:
            self._in_style = False
            self.refs += css_references("".join(self._style))
            self._style = []

    def handle_data(self, data):
        if self._in_style:
            self._style.append(data)


def html_references(text):
    """(references, base href or None) of an HTML document, in document order."""
    parser = _HtmlReferences()
    parser.feed(text)
    parser.close()
    return parser.refs, parser.base


class Fetched:
    def __init__(self, ok, content_type="", body=b"", final_url=None, status=None):
        self.ok = ok
        self.content_type = content_type
        self.body = body
        self.final_url = final_url
        self.status = status


class DiskSite:
    """A folder read as file:// pages would be, with folder paths meaning their index.html.
    URLs are "file://" + absolute path."""

    def __init__(self, root):
        self.root = os.path.realpath(root)

    def url_for(self, relative):
        return "file://" + urllib.parse.quote(posixpath.join(self.root, relative))

    def in_scope(self, url):
        path = urllib.parse.unquote(urllib.parse.urlsplit(url).path)
        return path == self.root or path.startswith(self.root + "/")

    def same_origin(self, url):
        return urllib.parse.urlsplit(url).scheme == "file"

    def key(self, url):
        """Site-relative path of a page, folder paths as their index.html."""
        path = urllib.parse.unquote(urllib.parse.urlsplit(url).path)
        rel = posixpath.relpath(path, self.root)
        if path.endswith("/") or os.path.isdir(path):
            rel = posixpath.join(rel, "index.html")
        return posixpath.normpath(rel)

    def fetch(self, url):
        path = urllib.parse.unquote(urllib.parse.urlsplit(url).path)
        if os.path.isdir(path):
            if not url.endswith("/"):
                url += "/"  # as a web server redirects, so that relative references stay right
            path = os.path.join(path, "index.html")
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            return Fetched(False)
        ext = path.rsplit(".", 1)[-1].lower() if "." in os.path.basename(path) else ""
        kind = "text/html" if ext in ("html", "htm") else ("text/css" if ext == "css" else "")
        return Fetched(True, kind, body, url)


class HttpSite:
    """A site served over HTTP under prefix; one persistent connection."""

    MAX_REDIRECTS = 5

    def __init__(self, base, prefix="/wiki/"):
        parts = urllib.parse.urlsplit(base)
        self.scheme_host = "%s://%s" % (parts.scheme, parts.netloc)
        self.host, self.port = parts.hostname, parts.port or 80
        self.prefix = prefix
        self.conn = None

    def url_for(self, path):
        return self.scheme_host + path

    def in_scope(self, url):
        parts = urllib.parse.urlsplit(url)
        return "%s://%s" % (parts.scheme, parts.netloc) == self.scheme_host and \
            parts.path.startswith(self.prefix)

    def same_origin(self, url):
        parts = urllib.parse.urlsplit(url)
        return "%s://%s" % (parts.scheme, parts.netloc) == self.scheme_host

    def key(self, url):
        path = urllib.parse.unquote(urllib.parse.urlsplit(url).path)
        rel = path[len(self.prefix):] if path.startswith(self.prefix) else path
        if rel == "" or rel.endswith("/"):
            rel += "index.html"
        return posixpath.normpath(rel)

    def _get(self, target):
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.host, self.port, timeout=30)
            try:
                self.conn.request("GET", target)
                r = self.conn.getresponse()
                return r.status, r.getheader("Content-Type", ""), r.getheader("Location"), \
                    r.read()
            except (http.client.HTTPException, OSError):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
        raise AssertionError("unreachable")

    def fetch(self, url):
        for _ in range(self.MAX_REDIRECTS):
            parts = urllib.parse.urlsplit(url)
            target = parts.path + ("?" + parts.query if parts.query else "")
            status, ctype, location, body = self._get(target or "/")
            if status in (301, 302, 303, 307, 308) and location:
                url = urllib.parse.urljoin(url, location)
                continue
            return Fetched(status == 200, ctype, body, url, status)
        return Fetched(False, status=0)

    def close(self):
        if self.conn is not None:
            self.conn.close()


# Characters a browser leaves as they are in a URL's path and query; others are %-encoded.
URL_SAFE = "/%:@!$&'()*+,;=~-._?"


def browser_encoded(url):
    """url with spaces, non-ASCII and other unsafe characters of its path and query %-encoded
    (UTF-8), as a browser sends it."""
    parts = urllib.parse.urlsplit(url)
    return parts._replace(path=urllib.parse.quote(parts.path, safe=URL_SAFE),
                          query=urllib.parse.quote(parts.query, safe=URL_SAFE + "=")).geturl()


def expected_type(url):
    path = urllib.parse.urlsplit(url).path
    base = posixpath.basename(path)
    if "." not in base:
        return None
    return EXPECTED_TYPES.get(base.rsplit(".", 1)[1].lower())


class Crawl:
    """The result of crawling site from start_url."""

    def __init__(self, site, start_url, sample_limit=20):
        self.site = site
        self.pages = set()          # keys of the HTML pages read
        self.references = 0         # same-origin references counted (every occurrence)
        self.external = 0
        self.broken = 0             # occurrences whose target could not be read
        self.broken_targets = {}    # target URL -> first referring page
        self.type_mismatches = {}   # target URL -> content type received
        self.targets = {}           # target URL (no fragment) -> Fetched ok flag
        self.sample_limit = sample_limit
        self._fetched = {}          # targets fetched while checked, waiting to be read
        self._run(start_url)

    def _check(self, target):
        """Fetches target the first time it is named; returns what was fetched then, else
        None."""
        if target not in self.targets:
            fetched = self.site.fetch(target)
            self.targets[target] = fetched.ok
            if fetched.ok and isinstance(self.site, HttpSite):
                want = expected_type(fetched.final_url or target)
                got = fetched.content_type.split(";")[0].strip().lower()
                if want and not got.startswith(want):
                    self.type_mismatches[target] = got
            return fetched
        return None

    def _run(self, start_url):
        queue = [(start_url, None)]
        seen = {self.site.key(start_url)}  # pages by key: a folder and its index.html are one
        while queue:
            url, referrer = queue.pop()
            fetched = self.site.fetch(url) if referrer is None else self._fetched.pop(url)
            if not fetched or not fetched.ok:
                continue
            ctype = fetched.content_type.split(";")[0].strip().lower()
            base = fetched.final_url or url
            text = fetched.body.decode("utf-8", "replace")
            if ctype in HTML_TYPES:
                if self.site.in_scope(base):
                    self.pages.add(self.site.key(base))
                refs, base_href = html_references(text)
                if base_href:
                    base = urllib.parse.urljoin(base, base_href)
            elif ctype == "text/css":
                refs = css_references(text)
            else:
                continue
            for ref in refs:
                target = browser_encoded(urllib.parse.urljoin(base, ref))
                target, _ = urllib.parse.urldefrag(target)
                if not self.site.same_origin(target):
                    self.external += 1
                    continue
                if isinstance(self.site, DiskSite):
                    target = urllib.parse.urlsplit(target)._replace(query="").geturl()
                self.references += 1
                fetched_now = self._check(target)
                if not self.targets[target]:
                    self.broken += 1
                    self.broken_targets.setdefault(target, url)
                    continue
                if fetched_now is not None and self.site.in_scope(target) and \
                        self.site.key(target) not in seen:
                    seen.add(self.site.key(target))
                    self._fetched[target] = fetched_now
                    queue.append((target, url))

    def summary(self):
        return {
            "pages": len(self.pages),
            "references": self.references,
            "targets": len(self.targets),
            "broken": self.broken,
            "broken_targets": len(self.broken_targets),
            "external": self.external,
            "type_mismatches": len(self.type_mismatches),
            "broken_samples": sorted(self.broken_targets.items())[:self.sample_limit],
            "type_samples": sorted(self.type_mismatches.items())[:self.sample_limit],
        }


def main(argv):
    p = argparse.ArgumentParser(description="Crawl a static site on disk or over HTTP.")
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--disk", metavar="DIR")
    where.add_argument("--http", metavar="URL")
    p.add_argument("--prefix", default="/wiki/", help="path prefix of the site over HTTP")
    p.add_argument("--start", help="start page (default: index.html on disk, / over HTTP)")
    args = p.parse_args(argv)
    if args.disk:
        site = DiskSite(args.disk)
        start = site.url_for(args.start or "index.html")
    else:
        site = HttpSite(args.http, args.prefix)
        start = site.url_for(args.start or "/")
    crawl = Crawl(site, start)
    print(json.dumps(crawl.summary(), indent=1, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
