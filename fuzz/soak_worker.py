"""Replays fuzz corpora through one persistent FastCGI worker for as long as asked: the archive
inputs are put in place one after another as the served archive (by rename, as a user replaces
an archive), each is asked the usual routes, and between them the request inputs are asked of
a sound archive. The worker must answer every request, never die (one process from start to
end), report no sanitizer fault, end without a leak when told to stop, and keep its own memory
(RssAnon) flat; VmRSS and RssFile (the mapped archive pages it touched) are reported beside it.

Usage: python3 fuzz/soak_worker.py BUILD_DIR [--minutes M] [--archives DIR ...]
                                            [--requests DIR ...] [--report FILE]
  BUILD_DIR holds wiki.cgi (a sanitizer build: cmake -DWIKI_SANITIZE=ON) and packwright.
  --archives  folders of archive inputs (default: tests/data/reliability/archive and, when they
              exist, build-fuzz/corpus/archive*, build-fuzz/seeds/archive)
  --requests  folders of request inputs (default: tests/data/reliability/request and
              build-fuzz/corpus/request when it exists); each is a byte choosing notes/archive
              (ignored here: the worker serves an archive) and the method, PATH_INFO, NUL,
              QUERY_STRING, as for the request fuzz target
Exits 0 when everything held; 1 with the reasons otherwise. Figures: fuzz/README.md.

The worker is started the way a FastCGI server starts one: its standard input is the listening
socket. It is stopped with SIGUSR1, on which the FastCGI library ends the accept loop, so the
program returns from main and the leak checker runs.
"""

import argparse
import glob
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUTES = ("/", "/?format=json", "/random", "/search?q=a", "/search?q=a&format=json", "/search",
          "/search?q=&start=50&format=json", "/search?q=main%20page", "/wiki/Main_Page",
          "/wiki/A/Main_Page?format=json", "/I/figure_1.png", "/wiki/index.html",
          "/wiki/-/favicon")
METHODS = ("GET", "HEAD", "POST", "PUT")
ANSWER_TIMEOUT_S = 60.0
MEMORY_SAMPLE_EVERY = 500      # requests between two samples of the worker's memory
MEMORY_TOLERANCE = 0.10        # last sample within this of the sample after warm-up
WARM_UP_REQUESTS = 5000
FAULT_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                 "SUMMARY: ", "Segmentation fault", "Aborted")

# ---- A FastCGI client: one request per connection --------------------------------------------

FCGI_VERSION = 1
FCGI_BEGIN_REQUEST, FCGI_END_REQUEST, FCGI_PARAMS, FCGI_STDIN, FCGI_STDOUT, FCGI_STDERR = \
    1, 3, 4, 5, 6, 7
FCGI_RESPONDER = 1
REQUEST_ID = 1


def record(kind, content):
    out = b""
    for i in range(0, max(len(content), 1), 65535):
        piece = content[i:i + 65535]
        pad = (8 - len(piece) % 8) % 8
        out += struct.pack(">BBHHBx", FCGI_VERSION, kind, REQUEST_ID, len(piece), pad)
        out += piece + b"\0" * pad
        if not content:
            break
    return out


def name_value(name, value):
    name = name.encode() if isinstance(name, str) else name
    value = value.encode() if isinstance(value, str) else value

    def length(n):
        return struct.pack(">B", n) if n < 128 else struct.pack(">I", n | 0x80000000)
    return length(len(name)) + length(len(value)) + name + value


def fastcgi_request(sock_path, params, body=b""):
    """Sends one request; returns (stdout bytes, stderr bytes, app status)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(ANSWER_TIMEOUT_S)
    try:
        s.connect(sock_path)
        pairs = b"".join(name_value(k, v) for k, v in params.items())
        msg = record(FCGI_BEGIN_REQUEST, struct.pack(">HB5x", FCGI_RESPONDER, 0))
        msg += record(FCGI_PARAMS, pairs) + record(FCGI_PARAMS, b"")
        if body:
            msg += record(FCGI_STDIN, body)
        msg += record(FCGI_STDIN, b"")
        s.sendall(msg)
        data = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    out, err, status, pos, ended = b"", b"", None, 0, False
    while pos + 8 <= len(data):
        _, kind, _, length, pad = struct.unpack(">BBHHBx", data[pos:pos + 8])
        content = data[pos + 8:pos + 8 + length]
        pos += 8 + length + pad
        if kind == FCGI_STDOUT:
            out += content
        elif kind == FCGI_STDERR:
            err += content
        elif kind == FCGI_END_REQUEST:
            status = struct.unpack(">I", content[:4])[0]
            ended = True
    if not ended:
        raise RuntimeError("the answer ended without END_REQUEST (%d bytes)" % len(data))
    return out, err, status


# ---- The run ----------------------------------------------------------------------------------

MEMORY_FIELDS = ("VmRSS", "RssAnon", "RssFile")


def memory_kib(pid):
    """VmRSS and its two parts, in KiB: RssAnon, what the worker owns (heap, stack, its caches),
    and RssFile, the file pages it has mapped and touched (the served archive's among them:
    page cache the kernel shares and may drop, bounded by the file's size). The goal of flat
    memory is the worker's own, RssAnon; VmRSS grows with the archive pages requests touch."""
    found = dict.fromkeys(MEMORY_FIELDS, 0)
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in found:
                found[name] = int(value.split()[0])
    return found


def files_in(folders):
    found = []
    for folder in folders:
        if os.path.isdir(folder):
            found += sorted(p for p in glob.glob(os.path.join(folder, "*")) if os.path.isfile(p))
    return found


def request_of(raw):
    """(method, path, query) of a request input, as the request fuzz target reads it."""
    if not raw:
        return None
    method = METHODS[(raw[0] >> 1) & 3]
    parts = raw[1:].split(b"\0")
    path = parts[0]
    query = parts[1] if len(parts) > 1 else b""
    return method, path, query


class Soak:
    def __init__(self, build, workdir, log):
        self.build = build
        self.workdir = workdir
        self.served = os.path.join(workdir, "served.zim")
        self.sock_path = os.path.join(workdir, "worker.sock")
        self.stderr = open(log, "wb")
        self.failures = []
        self.requests = 0
        self.samples = []
        self.worker = None

    def start(self):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.sock_path)
        listener.listen(16)
        env = dict(os.environ, WIKI_PATH=self.served)
        # A small quarantine (freed blocks the sanitizer holds back before reuse): with the
        # default 256 MiB the worker's memory climbs for hours whatever the program does.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:quarantine_size_mb=8")
        self.worker = subprocess.Popen([os.path.join(self.build, "wiki.cgi")], stdin=listener,
                                       stdout=subprocess.DEVNULL, stderr=self.stderr, env=env,
                                       cwd=self.workdir)
        listener.close()

    def stop(self):
        """Asks the worker to end its loop; its exit status (and the leak check) follow."""
        self.worker.send_signal(signal.SIGUSR1)
        try:
            # Wakes the accept the signal may have missed.
            fastcgi_request(self.sock_path, {"REQUEST_METHOD": "GET", "PATH_INFO": "/"})
        except (OSError, RuntimeError):
            pass
        try:
            return self.worker.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.worker.kill()
            self.worker.wait()
            self.failures.append("the worker did not end after SIGUSR1")
            return None

    def ask(self, method, path, query=b"", body=b""):
        params = {"REQUEST_METHOD": method.encode(), "PATH_INFO": path, "QUERY_STRING": query,
                  "GATEWAY_INTERFACE": b"CGI/1.1", "SERVER_PROTOCOL": b"HTTP/1.1"}
        if body:
            params["CONTENT_LENGTH"] = str(len(body)).encode()
        if self.worker.poll() is not None:
            raise RuntimeError("the worker died (status %s)" % self.worker.returncode)
        out, _, _ = fastcgi_request(self.sock_path, params, body)
        self.requests += 1
        head = out.split(b"\r\n\r\n", 1)[0]
        if b"\r\n\r\n" not in out or not (head.startswith(b"Status: ") or
                                          head.startswith(b"Content-Type: ")):
            raise RuntimeError("incomplete answer to %s %r?%r: %r" % (method, path, query,
                                                                      out[:200]))
        if self.requests % MEMORY_SAMPLE_EVERY == 0:
            self.samples.append((self.requests, memory_kib(self.worker.pid)))

    def serve_archive(self, source):
        """Puts source in place as the served archive; False when it is gone (the fuzzer
        replaces corpus files while it runs)."""
        tmp = self.served + ".new"
        try:
            shutil.copyfile(source, tmp)
        except FileNotFoundError:
            return False
        os.rename(tmp, self.served)
        return True

    def run(self, sound, archives, requests, minutes):
        deadline = time.time() + minutes * 60
        rounds = 0
        req_i = 0
        while time.time() < deadline:
            for arch in archives:
                if time.time() >= deadline:
                    break
                if not self.serve_archive(arch):
                    continue
                for route in ROUTES:
                    path, _, query = route.partition("?")
                    self.ask("GET", path.encode(), query.encode())
                # The request inputs, a few after each archive, against the sound archive.
                self.serve_archive(sound)
                for _ in range(8):
                    if not requests:
                        break
                    parsed = request_of(requests[req_i % len(requests)])
                    req_i += 1
                    if parsed:
                        method, path, query = parsed
                        self.ask(method, path, query, b"x" * 100 if method in ("POST", "PUT")
                                 else b"")
            rounds += 1
        return rounds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--archives", nargs="*")
    ap.add_argument("--requests", nargs="*")
    ap.add_argument("--report")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    fuzz_build = os.environ.get("FUZZ_BUILD_DIR", os.path.join(SOURCE_DIR, "build-fuzz"))
    archive_dirs = args.archives or (
        [os.path.join(SOURCE_DIR, "tests", "data", "reliability", "archive"),
         os.path.join(fuzz_build, "seeds", "archive")] +
        sorted(glob.glob(os.path.join(fuzz_build, "corpus", "archive*"))))
    request_dirs = args.requests or [os.path.join(SOURCE_DIR, "tests", "data", "reliability",
                                                  "request"),
                                     os.path.join(fuzz_build, "corpus", "request")]
    archives = files_in(archive_dirs)
    requests = []
    for path in files_in(request_dirs):
        with open(path, "rb") as f:
            requests.append(f.read())
    if not archives:
        print("soak: no archive inputs in %s" % archive_dirs, file=sys.stderr)
        return 1

    workdir = tempfile.mkdtemp(prefix="wiki-soak-")
    log = os.path.join(workdir, "worker-stderr.log")
    soak = Soak(build, workdir, log)
    started = time.time()
    rounds = 0
    try:
        sound = os.path.join(workdir, "sound.zim")
        subprocess.run([os.path.join(build, "packwright"), "--synthetic", "200", sound],
                       check=True, stdout=subprocess.DEVNULL)
        soak.serve_archive(sound)
        soak.start()
        pid = soak.worker.pid
        try:
            rounds = soak.run(sound, archives, requests, args.minutes)
        except (OSError, RuntimeError) as e:
            soak.failures.append(str(e))
        if soak.worker.poll() is not None or soak.worker.pid != pid:
            soak.failures.append("the worker died (status %s)" % soak.worker.returncode)
        status = soak.stop()
        soak.exit_status = status
        if status not in (0, None):
            soak.failures.append("the worker ended with status %s" % status)
        soak.stderr.close()
        with open(log, "rb") as f:
            faults = [line for line in f.read().decode("utf-8", "replace").splitlines()
                      if any(m in line for m in FAULT_MARKERS)]
        soak.failures += ["worker stderr: " + line for line in faults[:20]]
        # Memory: the sample after the warm-up against the last one; the worker's own (RssAnon)
        # must stay flat, the rest is reported.
        settled = [kib for n, kib in soak.samples if n >= WARM_UP_REQUESTS]
        growth = {}
        if len(settled) >= 2:
            for name in MEMORY_FIELDS:
                first, last = settled[0][name], settled[-1][name]
                growth[name] = (last - first) / first if first else 0.0
            if growth["RssAnon"] > MEMORY_TOLERANCE:
                soak.failures.append("the worker's own memory (RssAnon) grew %.1f %% after the "
                                     "warm-up (%d -> %d KiB)" % (
                                         100 * growth["RssAnon"], settled[0]["RssAnon"],
                                         settled[-1]["RssAnon"]))
        lines = [
            "soak: %.1f minutes, %d requests, %d rounds over %d archive inputs and %d request "
            "inputs, one worker (pid %d)" % ((time.time() - started) / 60, soak.requests,
                                              rounds, len(archives), len(requests), pid),
            "soak: worker exit status after SIGUSR1: %s (the leak check ran at exit)" %
            getattr(soak, "exit_status", None),
        ] + [
            "soak: worker memory (%s KiB) after %d requests %s, last %s, growth %s%s" % (
                name, WARM_UP_REQUESTS, settled[0][name] if settled else "-",
                settled[-1][name] if settled else "-",
                "%.1f %%" % (100 * growth[name]) if growth else "-",
                " (the worker's own: must stay flat)" if name == "RssAnon" else "")
            for name in MEMORY_FIELDS
        ] + [
            "soak: " + ("PASS" if not soak.failures else "FAIL:\n  " +
                        "\n  ".join(soak.failures)),
        ]
        print("\n".join(lines))
        if args.report:
            with open(args.report, "a") as f:
                f.write("\n".join(lines) + "\n")
                f.write("samples: %s\n" % soak.samples)
        return 0 if not soak.failures else 1
    finally:
        if soak.worker and soak.worker.poll() is None:
            soak.worker.kill()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
