#!/usr/bin/env python3
"""Whole-system tests: the real VOKFinderSync program, the agent simulator on
127.0.0.1:27261 and a host speaking the host protocol, in a private network
namespace. They wait for the extension's real 10 s ticks.

usage: system_extension.py EXTENSION AGENT_SIM VOK_FINDER CASE"""
import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from vok_e2e import Agent, Extension, Failure, expect, run_case

EXTENSION, AGENT_SIM, FINDER, CASE = sys.argv[1:5]
# One tick is 10 s and may come up to 2 s late (its tolerance); a little more
# for a loaded machine.
TICK = 13.0

work = tempfile.mkdtemp(prefix="vok-e2e-")
atexit.register(shutil.rmtree, work, True)
started = []


def tree():
    """A folder with protected files, an excluded file, a protected and an
    excluded subfolder; the rules the agent applies to them."""
    top = os.path.join(work, "data")
    os.makedirs(os.path.join(top, "photos"))
    os.makedirs(os.path.join(top, "cache"))
    for name in ("report.txt", "notes.txt", "build.log", "photos/a.jpg"):
        with open(os.path.join(top, name), "w") as f:
            f.write("first version\n")
    rules = [(top, 2), (os.path.join(top, "build.log"), 5), (os.path.join(top, "cache"), 4)]
    return top, rules


def agent(rules, extra=()):
    a = Agent(AGENT_SIM, work, rules, extra)
    started.append(a)
    return a


def extension():
    e = Extension(EXTENSION)
    started.append(e)
    return e


def is_directories(m, observed):
    return m["type"] == "directories" and bool(m["paths"]) == observed


def backup(ext, path):
    expect(ext.call({"type": "action", "selector": "onDemandBackup:", "selection": [path]})["type"] == "done",
           "on-demand backup accepted")


def case_agent_down_at_start():
    ext = extension()
    seen = []
    ext.wait_log("Ready.", 15)
    ext.sync(seen=seen)
    log = ext.log_lines()
    expect(log[:2] == ["Loaded from %s." % ext.hello["bundle"], "Ready."], "loading line then Ready.: %r" % log)
    expect("Connected to agent." not in log, "not connected")
    expect(not any(m["type"] == "directories" and m["paths"] for m in seen), "nothing observed: %r" % seen)
    # Badges are still asked for; with no agent they simply do not come.
    top, _ = tree()
    seen = []
    ext.call({"type": "requestBadge", "path": os.path.join(top, "report.txt")}, seen=seen)
    expect(not any(m["type"] == "badge" for m in seen), "no badge without the agent")


def case_agent_comes_back():
    top, rules = tree()
    ext = extension()
    ext.wait_log("Ready.", 15)
    ext.sync()
    agent(rules)
    t0 = time.monotonic()
    t1 = ext.wait_log("Connection to agent OK again", TICK + 2)
    expect(t1 - t0 <= TICK, "back within one tick (%.1f s)" % (t1 - t0))
    d = ext.next_message(lambda m: is_directories(m, True), 3)
    expect(abs(d["_time"] - t1) < 1.0, "volumes published at once (%.2f s)" % (d["_time"] - t1))
    expect("/" in d["paths"], "the root volume is observed: %r" % d["paths"])
    # Served for real from now on.
    seen = []
    ext.call({"type": "requestBadge", "path": os.path.join(top, "photos")}, seen=seen)
    expect(any(m["type"] == "badge" and m["path"] == os.path.join(top, "photos") and m["identifier"] == "Parprot"
               for m in seen), "folder badge: %r" % seen)


def case_agent_goes_away():
    top, rules = tree()
    a = agent(rules)
    ext = extension()
    ext.wait_log("Connected to agent.", 15)
    ext.next_message(lambda m: is_directories(m, True), 5)
    ext.call({"type": "beginObserving", "path": top})
    # The first refresh badges the observed folder itself.
    ext.next_message(lambda m: m["type"] == "badge" and m["path"] == top and m["identifier"] == "Parprot", TICK)
    a.stop()
    t0 = time.monotonic()
    t1 = ext.wait_log("Connection to agent die", TICK + 2)
    expect(t1 - t0 <= TICK, "noticed within one tick (%.1f s)" % (t1 - t0))
    d = ext.next_message(lambda m: m["type"] == "directories", 3)
    expect(not d["paths"] and abs(d["_time"] - t1) < 1.0, "directories withdrawn at once: %r" % d)
    # A running refresh would now clear the folder's badge: nothing may come.
    later = ext.drain(TICK)
    expect(not any(m["type"] == "badge" for m in later), "refresh stopped, but got %r" % later)


def case_modified_badge_within_one_refresh():
    top, rules = tree()
    agent(rules)
    ext = extension()
    ext.wait_log("Connected to agent.", 15)
    backup(ext, top)
    notes = os.path.join(top, "notes.txt")
    ext.call({"type": "beginObserving", "path": top})
    seen = []
    ext.call({"type": "requestBadge", "path": notes}, seen=seen)
    expect(any(m["type"] == "badge" and m["identifier"] == "Protupd" for m in seen), "protected at first: %r" % seen)
    # File times count in whole seconds: edit in a later second than the commit.
    time.sleep(1.1)
    with open(notes, "a") as f:
        f.write("an edit\n")
    t0 = time.monotonic()
    m = ext.next_message(lambda m: m["type"] == "badge" and m["path"] == notes, TICK)
    expect(m["identifier"] == "Protout", "turned Modified: %r" % m)
    expect(m["_time"] - t0 <= TICK, "within one refresh")
    backup(ext, notes)
    m = ext.next_message(lambda m: m["type"] == "badge" and m["path"] == notes, TICK)
    expect(m["identifier"] == "Protupd", "Protected again after the backup: %r" % m)


def case_check_protection_alert():
    top, rules = tree()
    agent(rules + [(os.path.join(top, "server.txt"), 1), (os.path.join(top, "system.txt"), 3),
                   (os.path.join(top, "paused.txt"), 6)])

    def check(ext, path):
        seen = []
        expect(ext.call({"type": "action", "selector": "checkProtection:", "selection": [path]})["type"] == "done",
               "action accepted")
        ext.sync(seen=seen)
        alerts = [m for m in seen if m["type"] == "alert"]
        expect(len(alerts) == 1, "one alert: %r" % seen)
        a = alerts[0]
        expect(a["messageText"] == "Vantrel Oskel" and a["buttons"] == ["OK"], "alert frame: %r" % a)
        return a["informativeText"]

    ext = extension()
    ext.wait_log("Connected to agent.", 15)
    cases = [("server.txt", " is PROTECTED by SERVER rules"),
             ("notes.txt", " is PROTECTED by CLIENT rules"),
             ("system.txt", " is NOT PROTECTED by SYSTEM rules"),
             ("cache", " is NOT PROTECTED by SERVER rules"),
             ("build.log", " is NOT PROTECTED by CLIENT rules"),
             ("paused.txt", " is currently NOT PROTECTED")]
    for name, tail in cases:
        path = os.path.join(top, name)
        got = check(ext, path)
        expect(got == path + tail, "%s: %r" % (name, got))
    for a in started:
        if isinstance(a, Agent):
            a.stop()
    path = os.path.join(top, "notes.txt")
    got = check(ext, path)
    expect(got == path + " cannot be checked (protection status not retrieved)", "agent down: %r" % got)


def case_menu_with_a_stalled_agent():
    # The agent answers the liveness probe but stalls on the folder's items:
    # the host's menu budget (1 s) runs out long before the agent client
    # gives up (3 s after the question reached the agent).
    top, rules = tree()
    a = agent(rules, ["--fault", "stall", "--fault-only", "chkpathprot " + top])
    p = subprocess.Popen([FINDER, "--extension", EXTENSION, "menu", os.path.join(top, "notes.txt")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = p.stdout.readline()
    shown = time.time()
    out, err = p.communicate(timeout=15)
    expect(first.startswith("menu unavailable") and p.returncode == 3, "unavailable: %r %r %r" % (first, out, err))
    with open(a.events) as f:
        held = [json.loads(line)["us"] / 1e6 for line in f if '"fault":"stall"' in line]
    expect(held, "the menu's question reached the agent")
    expect(shown - held[0] < 3.0, "shown %.1f s after the agent was asked" % (shown - held[0]))


def case_host_sends_garbage():
    ext = extension()
    ext.wait_log("Ready.", 15)
    bad = [b"not json at all\n", b"[1, 2]\n", b'{"type": "reboot", "id": 5}\n', b'{"type": "requestBadge", "id": 6}\n',
           b'{"type": "requestBadge", "id": 7, "path": "relative/path"}\n', b'{"type": 42}\n', b"\xff\xfe{\n",
           b'{"type": "menu", "id": 8, "kind": "big"}\n',
           b'{"type": "action", "id": 9, "selector": "formatDisk:", "selection": []}\n',
           b'{"type": "sync", "id": 10, "pad": "' + b"x" * (1 << 20) + b'"}\n']
    for line in bad:
        ext.send_raw(line)
    seen = []
    reply = ext.call({"type": "toolbar"}, seen=seen)
    errors = [m for m in seen if m["type"] == "error"]
    expect(len(errors) == len(bad), "one error per bad line: %r" % errors)
    expect([m["id"] for m in errors if m["id"] is not None] == [5, 6, 7, 8, 9], "ids echoed: %r" % errors)
    expect(reply["type"] == "toolbar" and reply["name"] == "Vantrel Oskel", "still serving: %r" % reply)
    expect(ext.proc.poll() is None, "still running")


class Lines:
    """A process's standard output, line by line, read as it comes."""

    def __init__(self, proc):
        import queue
        import threading
        self.q = queue.Queue()
        self.seen = []
        threading.Thread(target=lambda: [self.q.put(l.rstrip("\n")) for l in proc.stdout], daemon=True).start()

    def wait(self, pred, timeout, what):
        import queue
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("%s: not within %s s; output: %r" % (what, timeout, self.seen[-20:]))
            try:
                line = self.q.get(timeout=min(left, 0.2))
            except queue.Empty:
                continue
            self.seen.append(line)
            if pred(line):
                return line


def case_badges_return_with_the_agent():
    # Items badged before an outage show their badges again after it,
    # through vok-finder watch: the host forgot them when the directories
    # were withdrawn, the controller sends them again.
    top, rules = tree()
    a = agent(rules)
    subprocess.run([FINDER, "--extension", EXTENSION, "action", "onDemandBackup:", top], check=True,
                   stdout=subprocess.DEVNULL)
    watch = subprocess.Popen([FINDER, "--extension", EXTENSION, "watch", top], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    started.append(type("Watch", (), {"stop": lambda self: (watch.terminate(), watch.wait(10))})())
    out = Lines(watch)
    badged = {"notes.txt": "Protected", "report.txt": "Protected", "photos": "Folder Protected"}
    listed = {}
    while listed != badged:
        line = out.wait(lambda l: l.startswith("  "), 15, "the listing (%r so far)" % listed)
        label, name = line.strip().rsplit(None, 1)
        if label != "-":
            listed[name.rstrip("/")] = " ".join(label.split())
    a.stop()
    out.wait(lambda l: "not observed any more" in l and l.endswith("badges removed"), TICK + 2,
             "directories withdrawn")
    a.start()
    out.wait(lambda l: "observed again" in l and l.endswith("asking for the badges"), TICK + 2, "observed again")
    back = {}
    while len(back) < len(badged):
        line = out.wait(lambda l: " - -> " in l, TICK, "badges back within one refresh (%r so far)" % back)
        _, name, _, _, label = line.split(None, 4)
        back[name] = label
    expect(back == badged, "every item badged before the outage shows its badge again: %r" % back)


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def running(pid):
    """Alive and not a zombie (an orphan waits for init to reap it)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def case_host_vanishes():
    # The host closes its end: the extension ends, cleanly.
    ext = extension()
    ext.wait_log("Ready.", 15)
    ext.close_host()
    expect(ext.wait_exit(5) == 0, "exit status 0")
    expect("Unloaded." in ext.log_lines(), "Unloaded. logged: %r" % ext.log_lines())
    # SIGTERM ends it the same way.
    ext = extension()
    ext.wait_log("Ready.", 15)
    ext.proc.send_signal(signal.SIGTERM)
    expect(ext.wait_exit(5) == 0, "exit status 0 after SIGTERM")
    expect("Unloaded." in ext.log_lines(), "Unloaded. after SIGTERM: %r" % ext.log_lines())
    # The host process killed outright: its socket goes with it.
    top, _ = tree()
    host = subprocess.Popen([FINDER, "--extension", EXTENSION, "watch", top], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    host.stdout.readline()  # the listing has begun: the extension is up
    kids = children_of(host.pid)
    expect(len(kids) == 1, "vok-finder started one extension: %r" % kids)
    host.kill()
    host.wait()
    deadline = time.monotonic() + 5
    while running(kids[0]) and time.monotonic() < deadline:
        time.sleep(0.05)
    expect(not running(kids[0]), "the extension ended with its host")


class TricklingAgent:
    """An agent on the product's port that reads each request and answers
    it one byte a second: every byte within the receive time-out, the whole
    never within any reasonable time."""

    def __init__(self):
        self.asked = threading.Event()
        self.stopping = threading.Event()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 27261))
        self.sock.listen(8)
        self.sock.settimeout(0.1)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                c, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self._trickle, args=(c,), daemon=True).start()

    def _trickle(self, c):
        with c:
            data = b""
            while b"\r\n\r\n" not in data:
                got = c.recv(65536)
                if not got:
                    return
                data += got
            self.asked.set()
            body = (b'<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope '
                    b'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:agtsvc="urn:agtsvc">'
                    b'<SOAP-ENV:Body><agtsvc:fscrep><rep>2</rep></agtsvc:fscrep></SOAP-ENV:Body></SOAP-ENV:Envelope>')
            answer = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body
            for i in range(len(answer)):
                if self.stopping.wait(1.0):
                    return
                try:
                    c.sendall(answer[i:i + 1])
                except OSError:
                    return

    def stop(self):
        self.stopping.set()
        self.sock.close()


def case_host_vanishes_mid_exchange():
    # The start-up probe holds the extension in an exchange that would last
    # until its deadline (10 s); the host goes meanwhile. The extension ends
    # within its grace (2 s), not at the deadline.
    agent = TricklingAgent()
    started.append(agent)
    ext = extension()
    expect(agent.asked.wait(10), "the extension asked the agent")
    ext.close_host()
    expect(ext.wait_exit(6) == 0, "exit status 0")


run_case(globals()["case_" + CASE], started)
