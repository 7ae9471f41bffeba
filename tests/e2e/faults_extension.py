#!/usr/bin/env python3
"""The agent fault matrix, end to end: the real VOKFinderSync with remembered
items, vok-agent-sim switched into one fault at run time, then back to good.
Whatever the fault, the extension stays up, answers its host within the
channel's time-outs, shows no badge the agent did not give, and once the
agent is good again its badges equal the agent's answers after the next
refresh. Waits for real 10 s ticks; run in a private network namespace.

usage: faults_extension.py EXTENSION AGENT_SIM CASE|all
"all" runs every case at once, each in a network namespace of its own (one
after the other where namespaces are not available)."""
import atexit
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import time
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True  # nothing written into the source tree
from vok_e2e import Agent, Extension, Failure, expect, run_case

EXTENSION, AGENT_SIM, CASE = sys.argv[1:4]
TICK = 13.0  # 10 s, up to 2 s late by its tolerance, and a little for load
# One exchange may block for its connect, send and receive time-outs
# (0.2 + 2 + 3 s); a host call waits at most for that, plus slack for a
# loaded machine.
HOST_WAIT_BOUND = 5.2 + 1.3
# Taking the 64 MiB the client reads of a reply is work, not a wait on a
# time-out: with every core busy, under a sanitizer, it has taken 10 s. The
# resident size shows that the reply was cut at its bound.
READ_BOUND_WAIT = 30.0
# Sanitized programs (VOK_SANITIZED=1) are checked for what the sanitizer
# sees, with data sized for it: 10 MiB against the 3 s receive time-out
# measures the transfer only in a normal build, and "just under" the
# time-out keeps a margin that a sanitizer's slowdown cannot eat.
SANITIZED = os.environ.get("VOK_SANITIZED") == "1"
BIG_FAULT = "fault big=1048576" if SANITIZED else "fault big"
JUST_UNDER_MS = 2000 if SANITIZED else 2500
# The client keeps at most 64 MiB of a reply. A thread sanitizer adds shadow
# memory several times what it watches (+365 MiB measured); unbounded, the
# 300 MiB reply would still cost well over twice this.
HUGE_GROWTH_MIB = 640 if SANITIZED else 160

work = tempfile.mkdtemp(prefix="vok-faults-")
atexit.register(shutil.rmtree, work, True)
started = []


def simctl(command):
    """A control command to the simulator through its own command channel."""
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:agtsvc="urn:agtsvc">'
            '<SOAP-ENV:Body><agtsvc:fastservicecall><q><req>%s</req></q></agtsvc:fastservicecall>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % escape("simctl " + command)).encode()
    c = http.client.HTTPConnection("127.0.0.1", 27261, timeout=5)
    try:
        c.request("POST", "/VOKAGTSVC/req.cgi", body, {"Content-Type": "text/xml; charset=utf-8"})
        r = c.getresponse()
        data = r.read()
    finally:
        c.close()
    expect(r.status == 200 and b"<rep>" in data, "simctl %s: %r" % (command, data[:300]))


class Scene:
    """A protected folder with files, an excluded file and an excluded and a
    protected subfolder, all remembered by the extension; the host's view of
    the badges, built from the extension's badge operations."""

    def __init__(self, agent_args=(), wait_bound=HOST_WAIT_BOUND):
        self.wait_bound = wait_bound
        self.top = os.path.join(work, "data")
        os.makedirs(os.path.join(self.top, "photos"))
        os.makedirs(os.path.join(self.top, "cache"))
        self.files = ["report.txt", "notes.txt", "todo.txt", "build.log", "photos/a.jpg"]
        for name in self.files:
            with open(self.p(name), "w") as f:
                f.write("first version\n")
        rules = [(self.top, 2), (self.p("build.log"), 5), (self.p("cache"), 4)]
        self.agent = Agent(AGENT_SIM, work, rules, list(agent_args))
        started.append(self.agent)
        self.ext = Extension(EXTENSION)
        started.append(self.ext)
        self.badges = {}
        self.history = []  # (phase, path, identifier)
        self.phase = "setup"
        self.ext.wait_log("Connected to agent.", 15)
        self.call({"type": "action", "selector": "onDemandBackup:", "selection": [self.top]})
        self.modified = set()
        self.call({"type": "beginObserving", "path": self.top})
        for path in self.items():
            self.call({"type": "requestBadge", "path": path})
        self.call({"type": "requestBadge", "path": self.top})
        self.check_view("right after the badge requests")

    def p(self, name):
        return os.path.join(self.top, name)

    def items(self):
        return [self.p(n) for n in self.files + ["photos", "cache"]]

    def expected(self):
        """The agent's answers, as badges, from the rules and the one commit."""
        e = {self.p(n): "Protupd" for n in self.files}
        e[self.p("build.log")] = ""
        for n in self.modified:
            e[self.p(n)] = "Protout"
        e[self.p("photos")] = "Parprot"
        e[self.p("cache")] = ""
        e[self.top] = "Parprot"
        return e

    def absorb(self, messages):
        for m in messages:
            if m["type"] == "badge":
                self.badges[m["path"]] = m["identifier"]
                self.history.append((self.phase, m["path"], m["identifier"]))

    def call(self, call):
        seen = []
        t0 = time.monotonic()
        reply = self.ext.call(call, self.wait_bound + 5, seen)
        took = time.monotonic() - t0
        self.absorb(seen)
        expect(reply["type"] == "done", "%s answered %r" % (call["type"], reply))
        return took

    def wrong(self):
        e = self.expected()
        return {p: (self.badges.get(p, ""), want) for p, want in e.items() if self.badges.get(p, "") != want}

    def check_view(self, when):
        self.call({"type": "sync"})
        expect(not self.wrong(), "%s, badge (shown, agent's) differ: %r" % (when, self.wrong()))

    def edit(self, name):
        # File times count in whole seconds: edit in a later second than the commit.
        time.sleep(1.1)
        with open(self.p(name), "a") as f:
            f.write("an edit\n")
        self.modified.add(name)

    def host_waits(self, seconds):
        """Host calls for `seconds`; the longest wait for an answer."""
        longest = 0.0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            longest = max(longest, self.call({"type": "sync"}))
            time.sleep(0.2)
        return longest

    def wait_right(self, timeout):
        t0 = time.monotonic()
        while time.monotonic() - t0 < timeout:
            self.call({"type": "sync"})
            if not self.wrong():
                return time.monotonic() - t0
            time.sleep(0.25)
        raise Failure("badges not the agent's answers %.0f s after it was good again: (shown, agent's) %r"
                      % (timeout, self.wrong()))

    def no_false_badges(self):
        """Every badge shown during the fault was an answer the agent gave at
        some time; an observed folder may lose its badge while it cannot tell."""
        before = {p: v for p, v in self.expected().items()}
        for phase, path, ident in self.history:
            if phase != "fault":
                continue
            allowed = {before.get(path)}
            if os.path.basename(path) in self.modified:
                allowed |= {"Protupd", "Protout"}
            if path == self.top:
                allowed.add("")
            expect(ident in allowed, "during the fault %s got badge %r" % (path, ident))

    def alive(self):
        expect(self.ext.proc.poll() is None, "the extension ended: %s" % "\n".join(self.ext.other))


def peak_kib(pid):
    """The process's peak resident size so far."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def matrix_case(control, fails_all, growth_bound_mib=None, wait_bound=HOST_WAIT_BOUND):
    """control: the simctl commands that set the fault up; growth_bound_mib:
    how much the extension's peak resident size may grow during the fault;
    wait_bound: the longest a host call may wait."""
    s = Scene(wait_bound=wait_bound)
    s.phase = "fault"
    peak_before = peak_kib(s.ext.proc.pid)
    for c in control:
        simctl(c)
    t_fault = time.monotonic()
    s.edit("notes.txt")
    # Long enough for a loss probe to meet the fault, even one a tick delayed.
    longest = s.host_waits(TICK + 2 - (time.monotonic() - t_fault))
    s.alive()
    s.no_false_badges()
    growth = (peak_kib(s.ext.proc.pid) - peak_before) // 1024
    if growth_bound_mib is not None:
        expect(growth <= growth_bound_mib, "the extension's peak resident size grew by %d MiB" % growth)
    lost = "Connection to agent die" in s.ext.log_lines()
    if fails_all:
        expect(lost, "an agent failing every exchange is noticed within a tick: %r" % s.ext.log_lines())
    s.phase = "recovery"
    simctl("reset")
    recovered = s.wait_right(2 * TICK + 4)
    if lost:
        s.ext.wait_log("Connection to agent OK again", 1)
    expect(longest <= wait_bound, "the host waited %.1f s for an answer" % longest)
    s.alive()
    print("%s: longest host wait %.2f s, agent lost: %s, right again %.1f s after the agent was good, "
          "peak resident size +%d MiB" % (CASE, longest, "yes" if lost else "no", recovered, growth))


def only(command_of_notes):
    return "only %s %s" % (command_of_notes, os.path.join(work, "data", "notes.txt"))


# name -> (simctl commands, every exchange fails[, how much the extension may grow in MiB[, longest host wait]])
CASES = {
    # Receive time-out of 3 s, one command of one item: just under answers...
    "reply_just_under_receive_timeout": ([only("chkpathprot"), "delay %d" % JUST_UNDER_MS], False),
    # ...just over fails and starts the back-off.
    "reply_just_over_receive_timeout": ([only("chkpathprot"), "delay 3500"], None),
    "stalled_agent": (["fault stall"], True),
    "early_close": (["fault close"], True),
    "http_503": (["fault http=503"], True),
    "http_404": (["fault http=404"], True),
    "http_500_without_body": (["fault http=500"], True),
    "soap_fault": (["fault soap-fault"], True),
    "garbage": (["fault garbage"], True),
    "missing_rep": (["fault no-rep"], True),
    # The real answer followed by 10 MiB (1 MiB sanitized), for one item's every question.
    "big_reply": ([only("chkpathprot"), BIG_FAULT], False),
    # 300 MiB for one item: the exchange fails at the client's reply bound,
    # the extension stays small and keeps answering.
    "huge_reply": ([only("chkpathprot"), "fault huge"], False, HUGE_GROWTH_MIB, READ_BOUND_WAIT),
    # The real answer in an element with 80,000 attributes (the runtime's
    # parser slows with their square): refused at once, nothing held up.
    "many_attributes_reply": ([only("chkpathprot"), "fault attrs"], False),
}


def case_agent_restarts_mid_refresh():
    # Every answer a little late, so that a refresh tick lasts long enough
    # to be cut: the agent is killed at the first question of a tick.
    s = Scene(["--log-queries"])
    simctl("delay 150")
    s.phase = "fault"
    with open(s.agent.events) as f:
        f.seek(0, os.SEEK_END)
        deadline = time.monotonic() + TICK
        seen = ""
        while time.monotonic() < deadline and s.p("report.txt") not in seen and s.p("todo.txt") not in seen:
            seen = f.read()
            time.sleep(0.02)
    expect(seen, "a refresh tick asked the agent within a tick")
    s.agent.proc.kill()
    s.agent.proc.wait()
    s.agent.log.close()
    s.agent.start()  # same rules and store; no delay any more
    longest = s.host_waits(2.0)
    s.edit("notes.txt")
    s.alive()
    s.no_false_badges()
    s.phase = "recovery"
    recovered = s.wait_right(2 * TICK + 4)
    expect(longest <= HOST_WAIT_BOUND, "the host waited %.1f s for an answer" % longest)
    s.alive()
    print("%s: agent lost: %s, right again %.1f s after the restart"
          % (CASE, "yes" if "Connection to agent die" in s.ext.log_lines() else "no", recovered))


def main():
    if CASE in CASES:
        matrix_case(*CASES[CASE])
    else:
        globals()["case_" + CASE]()


def run_all():
    """Every case as a process of its own; a case's output shows when it ends."""
    names = list(CASES) + ["agent_restarts_mid_refresh"]
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "netns-run.sh")
    together = subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode == 0
    failed = []

    def start(name):
        return subprocess.Popen([runner, sys.executable, os.path.abspath(__file__), EXTENSION, AGENT_SIM, name],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def finish(name, proc):
        out = proc.communicate()[0].decode("utf-8", "replace").rstrip()
        status = "ok" if proc.returncode == 0 else "FAILED (status %d)" % proc.returncode
        print("--- %s: %s\n%s" % (name, status, out), flush=True)
        if proc.returncode != 0:
            failed.append(name)

    if together:
        procs = [(n, start(n)) for n in names]
        for n, p in procs:
            finish(n, p)
    else:
        for n in names:
            finish(n, start(n))
    print("%d of %d fault cases passed%s" % (len(names) - len(failed), len(names),
                                              "; failed: " + ", ".join(failed) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    if CASE == "all":
        sys.exit(run_all())
    run_case(main, started)
