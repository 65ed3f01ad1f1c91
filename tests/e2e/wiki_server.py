"""Runs wiki.cgi behind a real lighttpd on a free loopback port, for the end-to-end tests.

The server is configured from the same template that scripts/serve.sh fills in, so the tests
exercise the deployment users get. Not for serving anything outside the tests.

Every exit path stops lighttpd: the context manager and an atexit hook stop it, and lighttpd is
told by the kernel to end when the test process dies, even from SIGKILL (a CTest timeout).
"""

import atexit
import ctypes
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(SOURCE_DIR, "scripts", "lighttpd", "wiki.conf.in")
LIGHTTPD = shutil.which("lighttpd") or "/usr/sbin/lighttpd"

START_TIMEOUT_S = 10.0
REQUEST_TIMEOUT_S = 10.0
PORT_ATTEMPTS = 5

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Runs in the child before exec: the kernel sends SIGTERM when the test process ends."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except OSError:
        pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def render_config(cgi, content, run_dir, port, host="127.0.0.1"):
    with open(TEMPLATE, encoding="utf-8") as f:
        text = f.read()
    for name, value in (("@WIKI_HOST@", host), ("@WIKI_PORT@", str(port)), ("@WIKI_CGI@", cgi),
                        ("@WIKI_CONTENT@", content), ("@RUN_DIR@", run_dir)):
        text = text.replace(name, value)
    left = re.findall(r"@[A-Z_]+@", text)
    assert not left, "template placeholders left unfilled: %r" % left
    return text


class Response:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # lower-cased name -> value (last one wins)
        self.body = body        # bytes

    def header(self, name):
        return self.headers.get(name.lower())

    @property
    def text(self):
        return self.body.decode("utf-8", errors="replace")

    def __repr__(self):
        return "<%d %s %r %r>" % (self.status, self.reason, self.headers, self.body[:200])


class WikiServer:
    """lighttpd serving cgi (absolute path of wiki.cgi) with content (absolute path)."""

    def __init__(self, cgi, content):
        self.cgi = os.path.abspath(cgi)
        self.content = os.path.abspath(content)
        self.port = None
        self.process = None
        self._run = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._run = tempfile.TemporaryDirectory(prefix="wiki-e2e-")
        os.makedirs(os.path.join(self._run.name, "htdocs"))
        atexit.register(self.stop)
        last_error = ""
        for _ in range(PORT_ATTEMPTS):
            # Another process may take the port between the probe and lighttpd's bind: retry.
            self.port = free_port()
            conf = os.path.join(self._run.name, "lighttpd.conf")
            with open(conf, "w", encoding="utf-8") as f:
                f.write(render_config(self.cgi, self.content, self._run.name, self.port))
            # lighttpd -D hands its own standard error to the CGI processes: a file keeps
            # their complaints for program_faults() and never blocks them as a pipe could.
            with open(os.path.join(self._run.name, "stderr.log"), "ab") as out:
                self.process = subprocess.Popen(
                    [LIGHTTPD, "-D", "-f", conf], stdin=subprocess.DEVNULL, stdout=out,
                    stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
            if self._wait_until_listening():
                return
            last_error = self._collect_failure()
        raise RuntimeError("lighttpd did not start: " + last_error)

    def _wait_until_listening(self):
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def _collect_failure(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process = None
        return self.error_log()

    def error_log(self):
        """lighttpd's error log followed by what lighttpd and the CGI processes wrote to stderr."""
        if not self._run:
            return ""
        text = ""
        for name in ("error.log", "stderr.log"):
            try:
                with open(os.path.join(self._run.name, name), errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def program_faults(self):
        """Lines of the error log where the program crashed or a sanitizer reported a fault.

        The program writes nothing to standard error when it works."""
        markers = ("Sanitizer", "runtime error:", "terminated by signal", "core dumped")
        return [line for line in self.error_log().splitlines()
                if any(marker in line for marker in markers)]

    def stop(self):
        """Stops lighttpd and removes the run directory; returns program_faults() seen last."""
        faults = self.program_faults() if self._run is not None else []
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process = None
        if self._run is not None:
            self._run.cleanup()
            self._run = None
        return faults

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    def request(self, method, path, body=None, headers=None):
        """Sends path exactly as given (no normalisation) and returns a Response."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=REQUEST_TIMEOUT_S)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            data = r.read()
            hdrs = {k.lower(): v for k, v in r.getheaders()}
            return Response(r.status, r.reason, hdrs, data)
        finally:
            conn.close()

    def raw_request(self, request_line):
        """Sends one request line byte for byte (for paths http.client refuses to send)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=REQUEST_TIMEOUT_S) as s:
            s.sendall(request_line + b"\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        raw = b"".join(chunks)
        head, _, body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        _, status, reason = (lines[0].split(" ", 2) + [""])[:3]
        hdrs = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            hdrs[name.strip().lower()] = value.strip()
        return Response(int(status), reason, hdrs, body)


class ServerSet:
    """One lighttpd per content mode for a test module: start() brings them all up (or none),
    stop() stops them and raises when any wiki.cgi reported a fault (sanitizer or crash)."""

    def __init__(self):
        self.servers = {}
        self.cleanup = None

    def __getitem__(self, mode):
        return self.servers[mode]

    def start(self, cgi, contents, cleanup=None):
        """Starts one server per (mode, content); cleanup (the fixture's) runs when the set
        stops, or at once when a server fails to start."""
        self.cleanup = cleanup
        try:
            for mode, content in contents:
                self.servers[mode] = WikiServer(cgi, content).__enter__()
        except Exception:
            self.stop()
            raise

    def stop(self):
        faults = []
        try:
            for mode, server in self.servers.items():
                faults += ["%s: %s" % (mode, line) for line in server.stop()]
        finally:
            self.servers.clear()
            if self.cleanup:
                self.cleanup()
                self.cleanup = None
        if faults:
            raise AssertionError("wiki.cgi reported faults:\n" + "\n".join(faults))


def run_module(name, argv):
    """The command line of every HTTP test script: NAME BUILD_DIR [unittest options].
    Returns the absolute build directory after checking it holds wiki.cgi and packwright, and
    leaves argv as unittest expects it; None (after a message) when it does not."""
    if len(argv) < 2:
        print("usage: %s BUILD_DIR" % name, file=sys.stderr)
        return None
    build_dir = os.path.abspath(argv.pop(1))
    for program in ("wiki.cgi", "packwright"):
        if not os.access(os.path.join(build_dir, program), os.X_OK):
            print("%s: %s/%s is missing; build it first" % (name, build_dir, program),
                  file=sys.stderr)
            return None
    return build_dir


def unittest_exit_code():
    """Runs the calling module's tests; 0 when they all passed, else 1."""
    import unittest
    result = unittest.main(module="__main__", exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1
