#!/usr/bin/env python3
"""What vok-finder reports, and with which exit status, for each state of the
agent: the real extension, vok-agent-sim on 127.0.0.1:27261 (up, paused,
stalled) or nothing there (down). One table per state; each row is a command,
with an enabled or a disabled menu entry, and what it must print.

usage: tools_outcomes.py VOK_FINDER EXTENSION AGENT_SIM STATE"""
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from vok_e2e import Failure, expect

FINDER, EXTENSION, SIM, STATE = sys.argv[1:5]
WORK = tempfile.mkdtemp(prefix="vok-outcomes-")
atexit.register(shutil.rmtree, WORK, True)
TOP = os.path.join(WORK, "data")
os.makedirs(os.path.join(TOP, "photos"))
for name in ("report.txt", "build.log"):
    with open(os.path.join(TOP, name), "w") as f:
        f.write("x\n")
REPORT, LOG = os.path.join(TOP, "report.txt"), os.path.join(TOP, "build.log")
with open(os.path.join(WORK, "rules"), "w") as f:
    f.write("%s 2\n%s 5\n" % (TOP, LOG))

DOWN = "vok-finder: agent not reachable at 127.0.0.1:27261: cannot connect to the agent (not running?)\n"
SILENT = "vok-finder: agent not reachable at 127.0.0.1:27261: the connection closed or timed out before an answer\n"
PAUSED = "vok-finder: onDemandBackup: for %s: the agent at 127.0.0.1:27261 is paused: no backup is made until it resumes\n"
DISABLED = 'vok-finder: "On-demand backup" is disabled for %s (%s)\n'
DISABLED_DOWN = 'vok-finder: "On-demand backup" is disabled for %s: %s'
SENT_DOWN = "vok-finder: checkProtection: for %s: %s"
LEGEND = "legend: -  no badge (the agent answered)   ~  not observed (nothing asked)   ?  agent down (no answer)\n"


def listing(marks):
    rows = [("build.log", marks[0]), ("photos/", marks[1]), ("report.txt", marks[2])]
    down = "  (agent down: no badges)" if marks[0] == "?" else ""
    return TOP + down + "\n" + "".join("  %-16s  %s\n" % (m, n) for n, m in rows) + LEGEND


def alert(path, message, done=True):
    return ("action done: checkProtection: %s\n" % path if done else "") + \
        "alert: Vantrel Oskel\n  %s%s\n  [OK]\n" % (path, message)


UNCHECKED = " cannot be checked (protection status not retrieved)"
# state -> rows of (arguments, exit status, standard output, standard error)
TABLE = {
    "up": [
        (["ls", TOP], 0, listing(["-", "Folder Protected", "Modified"]), ""),
        (["action", "checkProtection:", REPORT], 0, alert(REPORT, " is PROTECTED by CLIENT rules"), ""),
        (["action", "onDemandBackup:", REPORT], 0, "action done: onDemandBackup: %s\n" % REPORT, ""),
        (["action", "onDemandBackup:", LOG], 5, "", DISABLED % (LOG, "not under protection")),
        (["action", "checkProtection:"], 5, "",
         "vok-finder: checkProtection: is not in the menu for an empty selection (it offers startRestoreWizard:)\n"),
    ],
    "paused": [
        (["ls", TOP], 0, listing(["-", "Folder Protected", "Modified"]), ""),
        (["action", "checkProtection:", LOG], 0, alert(LOG, " is NOT PROTECTED by CLIENT rules"), ""),
        (["action", "onDemandBackup:", REPORT], 4, "", PAUSED % REPORT),
        (["action", "onDemandBackup:", LOG], 5, "", DISABLED % (LOG, "not under protection")),
    ],
    "down": [
        (["ls", TOP], 4, listing(["?", "?", "?"]), DOWN),
        (["action", "checkProtection:", REPORT], 4, alert(REPORT, UNCHECKED, False), SENT_DOWN % (REPORT, DOWN[12:])),
        (["action", "onDemandBackup:", REPORT], 4, "", DISABLED_DOWN % (REPORT, DOWN[12:])),
        (["menu", REPORT], 0,
         'menu "Vantrel Oskel"\n'
         "  Show File Versions...  disabled  showFileVersions:\n"
         "  Check Protection...    enabled   checkProtection:\n"
         "  On-demand backup       disabled  onDemandBackup:\n",
         DOWN[:-1] + ": the entries that need it are disabled\n"),
    ],
    "stalled": [
        (["ls", TOP], 4, listing(["?", "?", "?"]), SILENT),
        (["action", "checkProtection:", REPORT], 4, alert(REPORT, UNCHECKED, False),
         SENT_DOWN % (REPORT, SILENT[12:])),
        (["action", "onDemandBackup:", REPORT], 4, "", DISABLED_DOWN % (REPORT, SILENT[12:])),
    ],
}


def start_agent():
    ready = os.path.join(WORK, "ready")
    extra = {"up": [], "paused": ["--pause"], "stalled": ["--fault", "stall"]}[STATE]
    proc = subprocess.Popen([SIM, "--rules", os.path.join(WORK, "rules"), "--ready-file", ready] + extra,
                            stdout=subprocess.DEVNULL)

    def stop():
        proc.terminate()
        proc.wait(30)

    atexit.register(stop)
    deadline = time.monotonic() + 20
    while not os.path.exists(ready):
        expect(proc.poll() is None and time.monotonic() < deadline, "the simulator starts")
        time.sleep(0.01)


def finder(args):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    p = subprocess.run([FINDER, "--extension", EXTENSION] + args, capture_output=True, text=True, timeout=60,
                       env=env)
    return p.returncode, p.stdout, p.stderr


# One outcome per action: its JSON says what its words and its exit status say.
OUTCOME_STATUS = {"done": 0, "agent-down": 4, "paused": 4, "disabled": 5, "not-offered": 5}


def main():
    if STATE != "down":
        start_agent()
    for args, rc, out, err in TABLE[STATE]:
        got = finder(args)
        expect(got == (rc, out, err), "%s, vok-finder %s:\n  got      %r\n  expected %r" % (STATE, " ".join(args), got,
                                                                                           (rc, out, err)))
        if args[0] != "action":
            continue
        jrc, jout, jerr = finder(["--json"] + args)
        results = json.loads(jout)["results"]
        expect(jrc == rc and jerr == err and [OUTCOME_STATUS[r["outcome"]] for r in results] == [rc] and
               all((r["reason"] is None) == (r["outcome"] == "done") for r in results) and
               "".join("vok-finder: %s\n" % r["reason"] for r in results if r["reason"]) == err,
               "%s, vok-finder --json %s: %d %r %r" % (STATE, " ".join(args), jrc, jout, jerr))

    # The status command, for people and for scripts.
    rc, out, err = finder(["status"])
    agent_line = [l for l in out.splitlines() if l.startswith("agent:")]
    expect(rc == (0 if STATE in ("up", "paused") else 4) and err == "", "status exit %d: %r" % (rc, err))
    expect(out.startswith("extension:      running, bundle " if STATE in ("up", "paused") else "extension: running,"),
           "status names the extension: %r" % out)
    if STATE in ("up", "paused"):
        expect(agent_line == ["agent:          reachable at 127.0.0.1:27261"], "agent line %r" % agent_line)
        expect(("backups:        paused" if STATE == "paused" else "backups:        running (not paused)") in out,
               "paused or not: %r" % out)
        expect("observing:      /" in out, "the extension observes: %r" % out)
    else:
        expect(len(agent_line) == 1 and agent_line[0].startswith("agent:     not reachable at 127.0.0.1:27261: "),
               "agent line %r" % agent_line)
    rc, out, err = finder(["status", "--json"])
    j = json.loads(out)
    expect(j["extension"]["running"] and j["agent"]["reachable"] == (STATE in ("up", "paused")), "status JSON %r" % j)
    if STATE in ("up", "paused"):
        expect(j["agent"]["paused"] == (STATE == "paused") and j["agent"]["version"] == "vok-agent-sim 1.0",
               "status JSON %r" % j)
    print("PASS", STATE)


try:
    main()
except Failure as f:
    print("FAILED:", f)
    sys.exit(1)
