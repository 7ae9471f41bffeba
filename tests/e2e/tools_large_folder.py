#!/usr/bin/env python3
"""vok-finder ls of a folder of 10,000 files, the real extension and
vok-agent-sim on 127.0.0.1:27261, judged on its marks and JSON, never on a
time: with a prompt agent every entry has its answer within the default
budget; with a slow one (2 s a question) the entries whose answers did not
arrive are marked as such, never as an answer.

usage: tools_large_folder.py VOK_FINDER EXTENSION AGENT_SIM CASE (prompt|slow)"""
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

FINDER, EXTENSION, SIM, CASE = sys.argv[1:5]
WORK = tempfile.mkdtemp(prefix="vok-large-")
atexit.register(shutil.rmtree, WORK, True)
DIR = os.path.join(WORK, "big")
COUNT = 10000
EXCLUDED = 10  # x-*: kept out by a rule of their own, no badge


def expect(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


def names():
    half = (COUNT - EXCLUDED) // 2
    return (["p-%05d" % i for i in range(half)] + ["m-%05d" % i for i in range(COUNT - EXCLUDED - half)] +
            ["x-%05d" % i for i in range(EXCLUDED)])


def expected_label(name):
    return {"p": "Protected", "m": "Modified", "x": "-"}[name[0]]


def prepare():
    os.makedirs(DIR)
    for name in names():
        open(os.path.join(DIR, name), "w").close()
    # p-*: committed an hour from now, so unchanged since; m-*: never.
    commit = int((time.time() + 3600) * 1e6)
    with open(os.path.join(WORK, "store"), "w") as f:
        f.write("".join("%d\t%s/%s\n" % (commit, DIR, n) for n in names() if n.startswith("p-")))
    with open(os.path.join(WORK, "rules"), "w") as f:
        f.write("%s 2\n" % DIR + "".join("%s/%s 6\n" % (DIR, n) for n in names() if n.startswith("x-")))


def start_agent(extra):
    ready = os.path.join(WORK, "ready")
    proc = subprocess.Popen([SIM, "--rules", os.path.join(WORK, "rules"), "--store", os.path.join(WORK, "store"),
                             "--ready-file", ready] + extra, stdout=subprocess.DEVNULL)

    def stop():
        proc.terminate()
        proc.wait(60)

    atexit.register(stop)
    deadline = time.monotonic() + 60
    while not os.path.exists(ready):
        expect(proc.poll() is None and time.monotonic() < deadline, "the simulator starts")
        time.sleep(0.01)


def finder(args):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    p = subprocess.run([FINDER, "--extension", EXTENSION] + args, capture_output=True, text=True, timeout=420,
                       env=env)
    return p.returncode, p.stdout, p.stderr


def marks(out):
    """name -> mark, from the listing for people."""
    lines = out.splitlines()
    expect(lines[0] == DIR and lines[-1].startswith("legend: "), "listing frame: %r" % lines[:1])
    return {line[20:]: line[2:18].rstrip() for line in lines[1:-1]}


prepare()
if CASE == "prompt":
    start_agent([])
    rc, out, err = finder(["ls", DIR])
    expect(rc == 0 and err == "", "exit 0 with the default budget: %d %r" % (rc, err[-300:]))
    got = marks(out)
    wrong = [n for n in names() if got.get(n) != expected_label(n)]
    expect(len(got) == COUNT and not wrong, "every mark right: %d wrong, e.g. %r" %
           (len(wrong), [(n, got.get(n)) for n in wrong[:3]]))
    rc, out, err = finder(["--json", "ls", DIR])
    j = json.loads(out)
    statuses = {e["name"]: (e["status"], (e["badge"] or {}).get("label")) for e in j["entries"]}
    expect(rc == 0 and j["complete"] and (j["asked"], j["answered"]) == (COUNT, COUNT), "JSON complete: %d" % rc)
    expect(all(statuses[n] == (("no-badge", None) if n[0] == "x" else ("badge", expected_label(n))) for n in names()),
           "JSON entries")
else:
    # Two seconds a question about the folder's entries (not about "/",
    # the liveness question): within a budget of 10 s, a handful at most.
    start_agent(["--delay", "2000", "--fault-only", "chkpathprot %s/" % DIR])
    rc, out, err = finder(["--timeout", "10", "ls", DIR])
    got = marks(out)
    answered = [n for n in names() if got[n] != "..."]
    expect(rc == 3 and len(got) == COUNT and len(answered) <= 5, "exit 3, %d answered" % len(answered))
    expect(all(got[n] == expected_label(n) for n in answered), "what was answered is right: %r" %
           [(n, got[n]) for n in answered])
    expect(err == "vok-finder: %s of 10,000 entries not answered within 10 s: shown as ... (a longer --timeout "
                  "gives them time)\n" % format(COUNT - len(answered), ","), "said why: %r" % err)
    expect(out.splitlines()[-1].endswith("   ...  not answered in time"), "the legend says what ... is")
    rc, out, err = finder(["--timeout", "10", "--json", "ls", DIR])
    j = json.loads(out)
    late = [e for e in j["entries"] if e["status"] == "not-answered"]
    expect(rc == 3 and not j["complete"] and j["asked"] == COUNT and j["answered"] == COUNT - len(late) and
           len(late) >= COUNT - 5 and all(e["badge"] is None for e in late), "JSON: %d not answered" % len(late))
print("PASS", CASE)
