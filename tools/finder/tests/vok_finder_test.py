#!/usr/bin/env python3
"""vok-finder against a scripted fake extension: what it prints, and that it
never hangs on the extension.  Usage: vok_finder_test.py VOK_FINDER FAKE CASE"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

FINDER, FAKE, CASE = sys.argv[1], sys.argv[2], sys.argv[3]


def folder():
    d = tempfile.mkdtemp(prefix="vokfinder-")
    atexit.register(shutil.rmtree, d, True)
    for name in ("a.prot", "b.mod", "plain.txt", "slow.txt"):
        open(os.path.join(d, name), "w").close()
    os.mkdir(os.path.join(d, "sub"))
    return d


def run(args, env=None, timeout=20):
    e = dict(os.environ)
    e.update(env or {})
    t0 = time.monotonic()
    p = subprocess.run([FINDER, "--extension", FAKE] + args, capture_output=True, text=True, env=e,
                       timeout=timeout)
    return p.returncode, p.stdout, p.stderr, time.monotonic() - t0


def expect(cond, what, out="", err=""):
    if not cond:
        print("FAILED:", what)
        print("--- stdout\n" + out + "--- stderr\n" + err)
        sys.exit(1)


def case_ls_shows_labels_beside_names():
    d = folder()
    rc, out, err, _ = run(["ls", d])
    expect(rc == 0, "exit 0", out, err)
    lines = out.splitlines()
    expect(lines[0] == d, "header is the folder", out, err)
    rows = {l.split()[-1]: l for l in lines[1:]}
    # The label column is as wide as the longest label, "Folder Protected".
    expect(rows["a.prot"] == "  Protected         a.prot", "protected file", out, err)
    expect(rows["b.mod"] == "  Modified          b.mod", "modified file", out, err)
    expect(rows["plain.txt"] == "  -                 plain.txt", "no badge", out, err)
    expect(rows["sub/"] == "  Folder Protected  sub/", "folder", out, err)


def case_ls_of_an_unobserved_folder_asks_nothing():
    d = folder()
    rc, out, err, _ = run(["ls", d], {"FAKE_OBSERVE": "none"})
    expect(rc == 0, "exit 0", out, err)
    expect("not observed" in out.splitlines()[0], "says it is not observed", out, err)
    expect(all(l.startswith("  -") for l in out.splitlines()[1:]), "no badges", out, err)


def case_menu_lists_enabled_and_disabled_entries():
    d = folder()
    rc, out, err, _ = run(["menu", os.path.join(d, "a.prot")])
    expect(rc == 0, "exit 0", out, err)
    expect(out.splitlines() == ['menu "Vantrel Oskel"',
                                "  Check Protection...  enabled   checkProtection:",
                                "  On-demand backup     disabled  onDemandBackup:"], "menu text", out, err)
    rc, out, err, _ = run(["menu", "--kind", "container", d])
    expect(rc == 0 and out.strip() == 'menu "": empty', "empty menu for the container", out, err)


def case_slow_menu_is_unavailable_within_the_budget():
    d = folder()
    t0 = time.monotonic()
    p = subprocess.Popen([FINDER, "--extension", FAKE, "menu", os.path.join(d, "slow.txt")],
                         stdout=subprocess.PIPE, text=True)
    first = p.stdout.readline()
    shown = time.monotonic() - t0
    rest = p.stdout.read()
    rc = p.wait(20)
    expect(rc == 3 and first.startswith("menu unavailable") and not rest, "unavailable, exit 3", first + rest)
    # The 1 s budget plus start-up; the extension's 3 s stall must not count.
    expect(shown < 2.5, "shown after %.1f s" % shown, first)


def case_action_prints_the_alert():
    d = folder()
    rc, out, err, _ = run(["action", "checkProtection:", os.path.join(d, "a.prot")])
    expect(rc == 0, "exit 0", out, err)
    expect(out.splitlines() == ["action done: checkProtection:", "alert: Vantrel Oskel",
                                "  %s/a.prot is PROTECTED" % d, "  [OK]"], "alert text", out, err)
    rc, out, err, _ = run(["action", "noSuchThing:", d])
    expect(rc == 1 and "refused" in err, "unknown action refused", out, err)


def case_watch_prints_changes():
    d = folder()
    env = dict(os.environ, FAKE_FLIP="1", FAKE_WITHDRAW="3")
    p = subprocess.Popen([FINDER, "--extension", FAKE, "watch", "--for", "4", d], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    time.sleep(1.5)
    open(os.path.join(d, "new.mod"), "w").close()
    out, err = p.communicate(timeout=20)
    expect(p.returncode == 0, "exit 0", out, err)
    # After the listing: the badge change, the new file and its badge, then
    # observation withdrawn.
    events = [l.split("  ", 1)[1] for l in out.splitlines()[6:]]
    expect(events == ["a.prot  Protected -> Modified", "new.mod  appeared", "new.mod  - -> Modified",
                      "not observed any more: the extension withdrew its directories; badges removed"],
           "events", out, err)


def case_listen_for_an_extension_started_by_hand():
    d = folder()
    sock = os.path.join(d, "host.sock")
    p = subprocess.Popen([FINDER, "--listen", sock, "ls", d], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    while not os.path.exists(sock) and p.poll() is None:
        time.sleep(0.02)
    ext = subprocess.Popen([FAKE, "--host-socket", sock])
    out, err = p.communicate(timeout=20)
    expect(p.returncode == 0 and "  Protected         a.prot" in out, "listing through the socket", out, err)
    expect(ext.wait(5) == 0, "the extension ended with its host", out, err)


def case_extension_that_dies_is_reported_at_once():
    d = folder()
    rc, out, err, took = run(["ls", d], {"FAKE_EXIT": "4"})
    expect(rc == 1 and "went away" in err and took < 3, "exit 1 quickly (%.1f s)" % took, out, err)
    rc, out, err, _ = run(["--extension", "/nonexistent/VOKFinderSync", "ls", d])
    expect(rc == 1 and "cannot start" in err, "missing program", out, err)


def case_usage_errors():
    for args in (["ls"], ["frobnicate"], ["menu", "--kind", "x"], ["watch", "--for", "-1", "/"]):
        rc, out, err, _ = run(args)
        expect(rc == 2 and "usage:" in err, "usage error for %s" % args, out, err)


globals()["case_" + CASE]()
