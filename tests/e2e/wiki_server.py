"""Runs wiki.cgi behind a real web server on a free loopback port, for the end-to-end tests.

Three deployments, each from the template docs/deploy.md shows: lighttpd with mod_cgi (the
template scripts/serve.sh fills in), nginx with fcgiwrap, and Apache with mod_cgi. The variable
WIKI_E2E_SERVER picks one ("lighttpd", the default, "nginx" or "apache"), so every test script
runs unchanged through each. WIKI_E2E_MODE picks how the program runs: "cgi" (the default, a
process per request) or "fastcgi" (persistent: lighttpd starts workers from
scripts/lighttpd/wiki-fastcgi.conf.in; for nginx, Debian's spawn-fcgi starts one worker on the
socket fcgiwrap would use, with the same nginx template). Not for serving anything outside the
tests.

Every exit path stops the server: the context manager and an atexit hook stop it, and its
processes are told by the kernel to end when the test process dies, even from SIGKILL (a CTest
timeout).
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
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
FCGIWRAP = shutil.which("fcgiwrap") or "/usr/sbin/fcgiwrap"
SPAWN_FCGI = shutil.which("spawn-fcgi") or "/usr/bin/spawn-fcgi"
APACHE = shutil.which("apache2") or "/usr/sbin/apache2"
APACHE_MODULES = "/usr/lib/apache2/modules"
# Apache refuses to run CGI programs as root; this user must be able to read the content.
APACHE_USER = "www-data"

SERVER_KINDS = ("lighttpd", "nginx", "apache")
TEMPLATES = {kind: os.path.join(SOURCE_DIR, "scripts", kind, "wiki.conf.in")
             for kind in SERVER_KINDS}
FASTCGI_TEMPLATES = {"lighttpd": os.path.join(SOURCE_DIR, "scripts", "lighttpd", "wiki-fastcgi.conf.in"),
                     "apache": os.path.join(SOURCE_DIR, "scripts", "apache", "wiki-fcgid.conf.in")}
APACHE_FCGID = os.path.join(APACHE_MODULES, "mod_fcgid.so")
MODES = ("cgi", "fastcgi")
# Persistent workers lighttpd starts in fastcgi mode: two, so one can die while the other answers.
FASTCGI_WORKERS = 2


def server_mode():
    """How the program is run, from WIKI_E2E_MODE: "cgi" (default) or "fastcgi" (lighttpd)."""
    mode = os.environ.get("WIKI_E2E_MODE", "") or "cgi"
    if mode not in MODES:
        raise RuntimeError("WIKI_E2E_MODE must be one of %s, not %r" % (MODES, mode))
    return mode


def server_kind():
    """The deployment the tests run through, from WIKI_E2E_SERVER."""
    kind = os.environ.get("WIKI_E2E_SERVER", "") or "lighttpd"
    if kind not in SERVER_KINDS:
        raise RuntimeError("WIKI_E2E_SERVER must be one of %s, not %r" % (SERVER_KINDS, kind))
    return kind


def server_missing(kind):
    """The program a deployment needs that is not installed, or None."""
    needed = {"lighttpd": (LIGHTTPD,), "nginx": (NGINX, FCGIWRAP, SPAWN_FCGI),
              "apache": (APACHE,)}[kind]
    for program in needed:
        if not os.access(program, os.X_OK):
            return program
    if kind == "apache" and server_mode() == "fastcgi" and not os.path.exists(APACHE_FCGID):
        return APACHE_FCGID
    return None

START_TIMEOUT_S = 10.0
REQUEST_TIMEOUT_S = 10.0
PORT_ATTEMPTS = 5

_PR_SET_PDEATHSIG = 1
# Exit status of a script whose deployment is not installed (CTest's SKIP_RETURN_CODE).
SKIPPED = 77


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


def search_socket(run_dir):
    """Where the search server of a test deployment listens."""
    return os.path.join(run_dir, "search.sock")


# What mounts the program under a prefix instead of at the root, in lighttpd's two templates: the
# line at the root, and the line that mounts it at MOUNT (SCRIPT_NAME MOUNT, PATH_INFO the rest).
MOUNT_LINES = {
    "cgi": ('alias.url  = ( "/" => "@WIKI_CGI@/" )', 'alias.url  = ( "MOUNT" => "@WIKI_CGI@" )'),
    "fastcgi": ('fastcgi.server = ( "/" => ( "wiki" => (',
                'fastcgi.server = ( "MOUNT" => ( "wiki" => ('),
}


def mounted(text, mode, mount):
    """The lighttpd configuration text with the program mounted at mount ("/offline")."""
    root_line, mount_line = MOUNT_LINES[mode]
    assert root_line in text, "the template no longer mounts the program as %r" % root_line
    text = text.replace(root_line, mount_line.replace("MOUNT", mount))
    # Below a prefix the path after it is PATH_INFO already; the root's fix is not wanted.
    return text.replace('"fix-root-scriptname" => "enable"', '"fix-root-scriptname" => "disable"')


def render_config(cgi, content, run_dir, port, host="127.0.0.1", kind="lighttpd", mode="cgi",
                  mount=""):
    template = FASTCGI_TEMPLATES.get(kind, TEMPLATES[kind]) if mode == "fastcgi" else TEMPLATES[kind]
    with open(template, encoding="utf-8") as f:
        text = f.read()
    if mount:
        if kind != "lighttpd":
            raise RuntimeError("only the lighttpd deployment is mounted under a prefix here")
        text = mounted(text, mode, mount)
    for name, value in (("@WIKI_HOST@", host), ("@WIKI_PORT@", str(port)), ("@WIKI_CGI@", cgi),
                        ("@WIKI_WORKERS@", str(FASTCGI_WORKERS)),
                        ("@WIKI_CONTENT@", content), ("@RUN_DIR@", run_dir),
                        ("@WIKI_SEARCH_SOCKET@", search_socket(run_dir)),
                        ("@APACHE_MODULES@", APACHE_MODULES), ("@APACHE_USER@", APACHE_USER),
                        ("@APACHE_GROUP@", APACHE_USER)):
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


def _open_to_others(path):
    """Lets a server that runs the program as another user (Apache) read path: adds read and
    search rights for others on it and on its parent directories inside the temporary folder,
    which the tests created and own. Nothing outside the temporary folder is changed."""
    tmp = os.path.realpath(tempfile.gettempdir())
    path = os.path.realpath(path)
    while path.startswith(tmp + os.sep):
        mode = os.stat(path).st_mode
        os.chmod(path, mode | 0o005 if os.path.isdir(path) else mode | 0o004)
        path = os.path.dirname(path)


class WikiServer:
    """A web server of the chosen kind serving cgi (absolute path of wiki.cgi) with content
    (absolute path), at the root or mounted under a prefix."""

    def __init__(self, cgi, content, kind=None, mode=None, mount=""):
        self.cgi = os.path.abspath(cgi)
        self.content = os.path.abspath(content)
        self.kind = kind or server_kind()
        self.mode = mode or server_mode()
        self.mount = mount  # "" at the root, else the prefix ("/offline"; lighttpd only)
        self.port = None
        self.process = None
        self.helpers = []  # processes the server needs (fcgiwrap), stopped after it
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
        if self.kind == "apache":
            for path in (self.cgi, self.content):
                _open_to_others(path)
            if self.mode == "fastcgi":
                # mod_fcgid's sockets, made by the workers' user.
                ipc = os.path.join(self._run.name, "fcgid")
                os.makedirs(ipc)
                os.chmod(ipc, 0o777)
                os.chmod(self._run.name, 0o711)
        last_error = ""
        for _ in range(PORT_ATTEMPTS):
            # Another process may take the port between the probe and the server's bind: retry.
            self.port = free_port()
            conf = os.path.join(self._run.name, "server.conf")
            with open(conf, "w", encoding="utf-8") as f:
                f.write(render_config(self.cgi, self.content, self._run.name, self.port,
                                      kind=self.kind, mode=self.mode, mount=self.mount))
            if self._launch(conf) and self._wait_until_listening():
                return
            last_error = self._collect_failure()
        raise RuntimeError("%s did not start: %s" % (self.kind, last_error))

    def _spawn(self, argv):
        # The servers hand their own standard error to the CGI processes: a file keeps their
        # complaints for program_faults() and never blocks them as a pipe could.
        # A session of their own: Apache ends by signalling its whole process group, which
        # would otherwise take the test process with it.
        with open(os.path.join(self._run.name, "stderr.log"), "ab") as out:
            return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, preexec_fn=_die_with_parent,
                                    start_new_session=True)

    def _launch(self, conf):
        """Starts the server's processes; False when a helper did not come up."""
        if self.kind == "lighttpd":
            # The search server the configuration names, as scripts/serve.sh starts it.
            search = os.path.join(os.path.dirname(self.cgi), "wiki-fulltext")
            if os.access(search, os.X_OK):
                self.helpers.append(self._spawn([search, "--serve", search_socket(self._run.name)]))
            self.process = self._spawn([LIGHTTPD, "-D", "-f", conf])
        elif self.kind == "nginx":
            socket_path = os.path.join(self._run.name, "fcgiwrap.sock")
            if os.path.exists(socket_path):
                os.unlink(socket_path)
            if self.mode == "fastcgi":
                # One persistent worker, in the foreground (-n) so that it is stopped with us.
                self.helpers.append(self._spawn([SPAWN_FCGI, "-n", "-s", socket_path, "--",
                                                 self.cgi]))
            else:
                self.helpers.append(self._spawn([FCGIWRAP, "-s", "unix:" + socket_path]))
            deadline = time.monotonic() + START_TIMEOUT_S
            while not os.path.exists(socket_path):
                if time.monotonic() > deadline or self.helpers[-1].poll() is not None:
                    return False
                time.sleep(0.02)
            self.process = self._spawn([NGINX, "-c", conf])
        else:
            self.process = self._spawn([APACHE, "-f", conf, "-D", "FOREGROUND"])
        return True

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
        self._stop_processes()
        return self.error_log()

    def _stop_processes(self):
        for process in [self.process] + self.helpers[::-1]:
            if process is None:
                continue
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.process = None
        self.helpers = []

    def error_log(self):
        """The server's error log followed by what it and the CGI processes wrote to stderr."""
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
        """Stops the server and removes the run directory; returns program_faults() seen last."""
        faults = self.program_faults() if self._run is not None else []
        self._stop_processes()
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
    """One server per content mode for a test module: start() brings them all up (or none),
    stop() stops them and raises when any wiki.cgi reported a fault (sanitizer or crash)."""

    def __init__(self):
        self.servers = {}
        self.cleanup = None

    def __getitem__(self, mode):
        return self.servers[mode]

    def start(self, cgi, contents, cleanup=None, **options):
        """Starts one server per (mode, content); cleanup (the fixture's) runs when the set
        stops, or at once when a server fails to start. options (kind, mode) go to WikiServer."""
        self.cleanup = cleanup
        try:
            for mode, content in contents:
                self.servers[mode] = WikiServer(cgi, content, **options).__enter__()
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


def workers(server):
    """(process id, CPU clock ticks used so far: user and system) of each wiki.cgi worker the
    server runs now (the FastCGI workers it started)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="latin-1") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != server.process.pid:
                continue
            if os.path.realpath("/proc/%s/exe" % entry) == os.path.realpath(server.cgi):
                found.append((int(entry), int(fields[11]) + int(fields[12])))
        except OSError:
            continue
    return found


def stop_and_clean(server, tmp):
    """Stops server (None: nothing started), removes the folder tmp, and fails with the faults
    wiki.cgi reported while it served, for a test class's tearDownClass."""
    faults = server.stop() if server else []
    shutil.rmtree(tmp, ignore_errors=True)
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
    missing = server_missing(server_kind())
    if missing:
        print("%s: %s is not installed; skipped" % (name, missing), file=sys.stderr)
        sys.exit(SKIPPED)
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
