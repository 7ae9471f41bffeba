"""Shared pieces of the whole-system tests: a host that starts VOKFinderSync
on a socket pair and speaks the host protocol (docs/host-protocol.md), and the
agent simulator as a process. Every wait has a deadline."""
import json
import os
import queue
import re
import signal
import socket
import subprocess
import threading
import time


class Failure(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Failure(what)


class Extension:
    """VOKFinderSync started as its host would, with its log on standard error."""

    def __init__(self, program, env=None, args=()):
        self.host, child = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        e = dict(os.environ)
        e.update(env or {})
        self.proc = subprocess.Popen(
            [program, "--host-fd", str(child.fileno()), "--log-stderr"] + list(args),
            pass_fds=(child.fileno(),), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, env=e)
        child.close()
        self.messages = queue.Queue()   # (time, message) from the extension
        self.log = []                   # (time, line), the system log lines
        self.other = []                 # anything else on standard error
        self._log_lock = threading.Lock()
        self._next_id = 1
        self._buf = b""
        self.closed = threading.Event()
        threading.Thread(target=self._read_socket, daemon=True).start()
        self._log_reader = threading.Thread(target=self._read_log, daemon=True)
        self._log_reader.start()
        self.hello = self.next_message(lambda m: m["type"] == "hello", 15)

    # --- reading ---
    def _read_socket(self):
        while True:
            try:
                data = self.host.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.closed.set()
                return
            self._buf += data
            while b"\n" in self._buf:
                line, self._buf = self._buf.split(b"\n", 1)
                self.messages.put((time.monotonic(), json.loads(line)))

    # System-log lines on standard error: "<date> <time> <process>[<pid>] <text>".
    _LOG_PREFIX = re.compile(r"^\S+ \S+ [^\[\s]+\[\d+\] ")

    def _read_log(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            m = self._LOG_PREFIX.match(line)
            if not m:
                self.other.append(line)  # sanitiser reports and the like
                continue
            with self._log_lock:
                self.log.append((time.monotonic(), line[m.end():]))

    def log_lines(self):
        with self._log_lock:
            return [l for _, l in self.log]

    def wait_log(self, line, timeout):
        """The time the exact line appeared, or a Failure."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._log_lock:
                for t, l in self.log:
                    if l == line:
                        return t
            time.sleep(0.05)
        raise Failure("no log line %r within %s s; log: %r" % (line, timeout, self.log_lines()))

    def next_message(self, pred, timeout, seen=None):
        """The first message matching pred; others go to `seen` (a list) if given."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("no matching message within %s s" % timeout)
            try:
                t, m = self.messages.get(timeout=min(left, 0.2))
            except queue.Empty:
                continue
            if pred(m):
                m["_time"] = t
                return m
            if seen is not None:
                seen.append(m)

    def drain(self, seconds):
        """Every message that arrives within `seconds`."""
        got = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                t, m = self.messages.get(timeout=min(0.1, max(0.0, deadline - time.monotonic())))
                m["_time"] = t
                got.append(m)
            except queue.Empty:
                pass
        return got

    # --- calls ---
    def send_raw(self, data):
        self.host.sendall(data)

    def send(self, call):
        call = dict(call)
        call["id"] = self._next_id
        self._next_id += 1
        self.host.sendall((json.dumps(call) + "\n").encode())
        return call["id"]

    def call(self, call, timeout=10, seen=None):
        """Sends and returns the answer; what came before it goes to `seen`."""
        cid = self.send(call)
        return self.next_message(lambda m: m.get("id") == cid and
                                 m["type"] in ("done", "menu", "toolbar", "error"), timeout, seen)

    def sync(self, timeout=10, seen=None):
        return self.call({"type": "sync"}, timeout, seen)

    # --- ending ---
    def close_host(self):
        # shutdown first: a close alone would wait for the reader thread's recv.
        try:
            self.host.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.host.close()

    def wait_exit(self, timeout):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the extension did not end within %s s" % timeout)
        self._log_reader.join(2)  # its last lines
        return status

    def stop(self):
        """Closes the connection as a host going away does; the exit status."""
        self.close_host()
        try:
            status = self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        self._log_reader.join(2)
        return status


class Agent:
    """vok-agent-sim on the product's fixed port."""

    def __init__(self, program, workdir, rules, extra=()):
        self.program, self.workdir = program, workdir
        self.rules = os.path.join(workdir, "rules.txt")
        with open(self.rules, "w") as f:
            for prefix, code in rules:
                f.write("%s %d\n" % (prefix, code))
        self.store = os.path.join(workdir, "store.json")
        self.events = os.path.join(workdir, "events.jsonl")
        self.extra = list(extra)
        self.proc = None
        self.start()

    def start(self):
        self.log = open(os.path.join(self.workdir, "agent.log"), "ab")
        self.proc = subprocess.Popen(
            [self.program, "--rules", self.rules, "--store", self.store, "--events", self.events] + self.extra,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        wait_port(27261, 10)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        self.log.close()


def wait_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise Failure("nothing listens on 127.0.0.1:%d after %s s" % (port, timeout))


def run_case(fn, started=()):
    """Runs one test, then ends what it started: every extension must end
    cleanly when its host goes (a crash or a sanitiser report fails the test)."""
    import sys
    try:
        fn()
        for thing in reversed(list(started)):
            status = thing.stop()
            if isinstance(thing, Extension):
                expect(status == 0, "the extension ended with status %s: %s" % (status, "\n".join(thing.other)))
    except Failure as f:
        print("FAILED:", f)
        for thing in reversed(list(started)):
            try:
                thing.stop()
            except Exception:
                pass
            if isinstance(thing, Extension) and thing.other:
                print("extension's standard error:\n" + "\n".join(thing.other))
        sys.exit(1)
