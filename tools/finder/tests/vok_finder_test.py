#!/usr/bin/env python3
"""vok-finder against a scripted fake extension: what it prints, how it tells
"no badge", "not observed" and "agent down" apart, its conventions, and that
it never hangs on the extension. Runs in a network namespace of its own: the
agent simulator, when a case wants the agent up, owns 127.0.0.1:27261.

Usage: vok_finder_test.py VOK_FINDER FAKE_EXTENSION VOK_AGENT_SIM CASE"""
import atexit
import json
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FINDER, FAKE, SIM, CASE = sys.argv[1:5]
WORK = tempfile.mkdtemp(prefix="vokfinder-")
atexit.register(shutil.rmtree, WORK, True)
LEGEND = "legend: -  no badge (the agent answered)   ~  not observed (nothing asked)   ?  agent down (no answer)"
DOWN = "vok-finder: agent not reachable at 127.0.0.1:27261: cannot connect to the agent (not running?)\n"


def folder(names=("a.prot", "b.mod", "plain.txt", "slow.txt")):
    d = tempfile.mkdtemp(dir=WORK)
    for name in names:
        open(os.path.join(d, name), "w").close()
    os.mkdir(os.path.join(d, "sub"))
    return d


class Agent:
    """vok-agent-sim on the fixed port, ready when the constructor returns."""

    def __init__(self, rules=()):
        ready = os.path.join(WORK, "ready")
        if os.path.exists(ready):
            os.unlink(ready)
        args = [SIM, "--ready-file", ready]
        if rules:
            path = os.path.join(WORK, "rules")
            with open(path, "wb") as f:
                f.write(b"".join(os.fsencode(p) + b" %d\n" % code for p, code in rules))
            args += ["--rules", path]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL)
        atexit.register(self.stop)
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            expect(self.proc.poll() is None and time.monotonic() < deadline, "the simulator starts")
            time.sleep(0.01)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(20)


def run(args, env=None, timeout=30):
    e = dict(os.environ)
    e.pop("NO_COLOR", None)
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
    Agent()
    d = folder()
    rc, out, err, _ = run(["ls", d])
    expect(rc == 0 and err == "", "exit 0, nothing on stderr", out, err)
    # The label column is as wide as the longest label, "Folder Protected";
    # the legend closes the listing.
    expect(out.splitlines() == [d,
                                "  Protected         a.prot",
                                "  Modified          b.mod",
                                "  -                 plain.txt",
                                "  -                 slow.txt",
                                "  Folder Protected  sub/",
                                LEGEND], "listing", out, err)


def case_ls_tells_why_there_is_no_badge():
    d = folder(("a.prot", "plain.txt"))
    # (agent up, extension observing) -> (exit, header, marks, stderr)
    cases = [
        (True, {}, 0, d, ["Protected", "-", "Folder Protected"], ""),
        (True, {"FAKE_OBSERVE": "none"}, 0,
         d + "  (not observed: the extension observes no directory holding it)", ["~", "~", "~"], ""),
        (False, {"FAKE_OBSERVE": "none"}, 4, d + "  (agent down: no badges)", ["?", "?", "?"], DOWN),
        # Still observing, the agent gone: the badges it did give stand.
        (False, {}, 4, d + "  (agent down: no badges)", ["Protected", "?", "Folder Protected"], DOWN),
    ]
    agent = None
    for up, env, want_rc, head, marks, want_err in cases:
        if up and agent is None:
            agent = Agent()
        if not up and agent is not None:
            agent.stop()
            agent = None
        rc, out, err, _ = run(["ls", d], env)
        lines = out.splitlines()
        what = "agent %s, %r" % ("up" if up else "down", env)
        expect(rc == want_rc and err == want_err, what + ": exit %d" % want_rc, out, err)
        expect(lines[0] == head and [l.split()[0] if not l.startswith("  Folder") else "Folder Protected"
                                     for l in lines[1:-1]] == marks, what + ": marks", out, err)
        rc, out, err, _ = run(["--json", "ls", d], env)
        j = json.loads(out)
        kinds = {"-": "no-badge", "~": "not-observed", "?": "agent-down"}
        expect([e["status"] for e in j["entries"]] == [kinds.get(m, "badge") for m in marks] and
               j["agent"]["reachable"] == up and j["observed"] == ("FAKE_OBSERVE" not in env), what + ": JSON",
               out, err)
        if not up:
            expect(j["agent"]["reasonKey"] == "cannot-connect", "reason key", out, err)


def case_names_are_escaped_for_people_and_exact_in_json():
    Agent()
    d = folder(("new\nline.prot", "esc\x1b[31mred", "tab\tand\\back"))
    rc, out, err, _ = run(["ls", d])
    expect(rc == 0, "exit 0", out, err)
    lines = out.splitlines()
    expect(lines[1:5] == ["  -                 esc\\x1B[31mred", "  Protected         new\\nline.prot",
                          "  Folder Protected  sub/", "  -                 tab\\tand\\\\back"], "escaped names", out, err)
    rc, out, err, _ = run(["ls", "--json", d])
    names = [e["name"] for e in json.loads(out)["entries"]]
    expect(names == ["esc\x1b[31mred", "new\nline.prot", "sub", "tab\tand\\back"], "exact names", out, err)


def case_a_name_that_is_not_utf8_shows_its_badge():
    # The real extension and the agent: a file name is bytes, and one that is
    # not UTF-8 is asked about and badged like any other.
    d = folder(())
    bad = os.path.join(os.fsencode(d), b"bad\xff.txt")
    open(bad, "w").close()
    Agent(rules=[(d, 2)])
    time.sleep(1.1)  # commit times count in whole seconds: the backup comes a second after the file
    env = dict(os.environ)
    env.pop("VOK_EXTENSION", None)
    p = subprocess.run([FINDER, "action", "onDemandBackup:", d], capture_output=True, env=env, timeout=60)
    expect(p.returncode == 0, "backed up", p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"))
    p = subprocess.run([FINDER, "ls", d], capture_output=True, env=env, timeout=60)
    out, err = p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
    expect(p.returncode == 0 and "  Protected         bad\\xFF.txt" in out.splitlines(), "badge shown", out, err)
    p = subprocess.run([FINDER, "--json", "ls", d], capture_output=True, env=env, timeout=60)
    entry = json.loads(p.stdout)["entries"][0]
    expect(entry["status"] == "badge" and entry["badge"]["identifier"] == "Protupd", "badge in JSON", p.stdout.decode())


def case_colour_only_on_a_terminal():
    Agent()
    d = folder(("a.prot",))
    green = "\x1b[32mProtected       \x1b[0m"
    rc, out, err, _ = run(["ls", d])
    expect("\x1b[" not in out, "no colour into a pipe", out, err)
    rc, out, err, _ = run(["ls", "--color=always", d], {"NO_COLOR": "1"})
    expect(green in out, "--color=always wins over NO_COLOR", out, err)

    def on_terminal(env):
        master, slave = pty.openpty()
        e = dict(os.environ, TERM="xterm")
        e.pop("NO_COLOR", None)
        e.update(env)
        p = subprocess.Popen([FINDER, "--extension", FAKE, "ls", d], stdout=slave, stderr=subprocess.DEVNULL,
                             env=e)
        os.close(slave)
        data = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        p.wait(30)
        os.close(master)
        return data.decode()

    expect(green in on_terminal({}), "colour on a terminal")
    expect("\x1b[" not in on_terminal({"NO_COLOR": "1"}), "NO_COLOR honoured on a terminal")
    rc, out, err, _ = run(["ls", "--color=sometimes", d])
    expect(rc == 2 and "valid: auto, always, never" in err, "a bad choice lists the valid ones", out, err)


def case_menu_lists_entries_aligned_by_display_width():
    Agent()
    d = folder()
    rc, out, err, _ = run(["menu", os.path.join(d, "a.prot")])
    expect(rc == 0, "exit 0", out, err)
    expect(out.splitlines() == ['menu "Vantrel Oskel"',
                                "  Check Protection...  enabled   checkProtection:",
                                "  On-demand backup     disabled  onDemandBackup:"], "menu text", out, err)
    # Accented titles take fewer columns than bytes: the state column still
    # lines up.
    rc, out, err, _ = run(["menu", os.path.join(d, "a.prot")], {"FAKE_ACCENTED": "1"})
    expect(out.splitlines()[1:] == ["  Vérifier la protection...  enabled   checkProtection:",
                                    "  Sauvegarde à la demande    disabled  onDemandBackup:"], "aligned", out, err)
    rc, out, err, _ = run(["menu", "--kind", "container", d])
    expect(rc == 0 and out.strip() == 'menu "": empty', "empty menu for the container", out, err)
    rc, out, err, _ = run(["menu", "--json", "--kind=sidebar", os.path.join(d, "a.prot"), os.path.join(d, "b.mod")])
    j = json.loads(out)
    expect(j["kind"] == 2 and j["available"] and len(j["selection"]) == 2 and
           [i["action"] for i in j["menu"]["items"]] == ["startRestoreWizard:"], "menu as JSON", out, err)


def case_slow_menu_is_unavailable_within_the_budget():
    d = folder()
    control = tempfile.mkdtemp(dir=WORK)
    p = subprocess.Popen([FINDER, "--extension", FAKE, "menu", os.path.join(d, "slow.txt")],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         env=dict(os.environ, FAKE_CONTROL=control))
    # The extension answers only when told: whatever is shown before comes
    # from the budget, not from the extension.
    first = p.stdout.readline()
    shown = time.time()
    open(os.path.join(control, "answer"), "w").close()
    rest = p.stdout.read()
    rc = p.wait(20)
    expect(rc == 3 and first.startswith("menu unavailable (no answer within 1.00 s)") and not rest,
           "unavailable, exit 3", first + rest)
    # The 1 s budget, not the 10 s of --timeout, with room for a busy machine.
    asked = os.stat(os.path.join(control, "asked")).st_mtime
    expect(shown - asked < 6, "shown %.1f s after the menu was asked for" % (shown - asked), first)


def case_action_handles_every_path_and_says_what_came_of_it():
    Agent()
    d = folder()
    a, b = os.path.join(d, "a.prot"), os.path.join(d, "b.mod")
    rc, out, err, _ = run(["action", "checkProtection:", a, b])
    expect(rc == 0 and err == "", "exit 0", out, err)
    expect(out.splitlines() == ["action done: checkProtection: " + a, "alert: Vantrel Oskel", "  %s is PROTECTED" % a,
                                "  [OK]",
                                "action done: checkProtection: " + b, "alert: Vantrel Oskel", "  %s is PROTECTED" % b,
                                "  [OK]"], "an alert for each path", out, err)
    # (arguments) -> (exit, stdout, stderr)
    cases = [
        (["checkProtection:"], 5, "",
         "vok-finder: checkProtection: is not in the menu for an empty selection (it offers startRestoreWizard:)\n"),
        (["onDemandBackup:", a], 5, "",
         'vok-finder: "On-demand backup" is disabled for %s (not under protection)\n' % a),
        (["formatDisk:", a], 5, "",
         "vok-finder: formatDisk: is not in the menu for %s (it offers checkProtection:, onDemandBackup:)\n" % a),
        (["startRestoreWizard:"], 0, "action done: startRestoreWizard:\n", ""),
        (["startRestoreWizard:", a, b], 0, "action done: startRestoreWizard: 2 items\n", ""),
    ]
    for args, want_rc, want_out, want_err in cases:
        rc, out, err, _ = run(["action"] + args)
        expect((rc, out, err) == (want_rc, want_out, want_err), "action %r" % args, out, err)
    rc, out, err, _ = run(["action", "--json", "checkProtection:", a, b])
    j = json.loads(out)
    expect(j["selector"] == "checkProtection:" and j["agent"]["reachable"] and
           [r["outcome"] for r in j["results"]] == ["done", "done"] and
           j["results"][0]["alerts"][0]["informativeText"] == a + " is PROTECTED", "action as JSON", out, err)
    # One outcome: the same in JSON, on standard error and in the exit status.
    rc, out, err, _ = run(["action", "--json", "onDemandBackup:", a])
    r = json.loads(out)["results"][0]
    expect(rc == 5 and r["outcome"] == "disabled" and err == "vok-finder: " + r["reason"] + "\n" and
           r["reason"] == '"On-demand backup" is disabled for %s (not under protection)' % a, "disabled in JSON", out, err)


def case_ls_marks_what_was_not_answered():
    Agent()
    d = folder()
    control = tempfile.mkdtemp(dir=WORK)
    env = {"FAKE_HOLD_BADGES": "1", "FAKE_CONTROL": control}
    names = ["a.prot", "b.mod", "plain.txt", "slow.txt", "sub/"]
    try:
        # Never shown as an answer, in words or in JSON. (The budget is for
        # start-up too: room for a busy machine.)
        rc, out, err, _ = run(["--timeout", "4", "ls", d], env)
        expect(rc == 3 and out.splitlines() == [d] + ["  %-16s  %s" % ("...", n) for n in names] +
               [LEGEND + "   ...  not answered in time"], "marked as not answered", out, err)
        expect(err == "vok-finder: 5 of 5 entries not answered within 4 s: shown as ... (a longer --timeout gives "
                      "them time)\n", "said why", out, err)
        rc, out, err, _ = run(["--timeout", "4", "--json", "ls", d], env)
        j = json.loads(out)
        expect(rc == 3 and not j["complete"] and (j["asked"], j["answered"]) == (5, 0) and
               [e["status"] for e in j["entries"]] == ["not-answered"] * 5 and
               all(e["badge"] is None for e in j["entries"]), "JSON", out, err)

        # Progress on a terminal only, gone at the end.
        master, slave = pty.openpty()
        p = subprocess.Popen([FINDER, "--extension", FAKE, "--timeout", "4", "ls", d], stdout=subprocess.PIPE,
                             stderr=slave, env=dict(os.environ, **env))
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        p.communicate(timeout=30)
        os.close(master)
        text = shown.decode().replace("\r\n", "\n")  # the terminal's line ends
        expect("\r0 of 5 answered" in text, "progress shown", text)
        progress, _, rest = text.rpartition("\r")
        expect(rest.startswith("vok-finder: 5 of 5 entries not answered") and
               progress.endswith("\r" + " " * len("0 of 5 answered")), "progress cleared", text)
    finally:
        open(os.path.join(control, "answer"), "w").close()


def case_watch_prints_changes():
    Agent()
    d = folder()
    control = tempfile.mkdtemp(dir=WORK)
    p = subprocess.Popen([FINDER, "--extension", FAKE, "watch", d], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, env=dict(os.environ, FAKE_CONTROL=control))
    # Each change once the one before has shown: the badge change, the new
    # file and its badge, then observation withdrawn while the agent answers.
    lines = read_until(p, lambda l: l == LEGEND)
    open(os.path.join(control, "flip"), "w").close()
    lines += read_until(p, lambda l: "Protected -> Modified" in l)
    open(os.path.join(d, "new.mod"), "w").close()
    lines += read_until(p, lambda l: "new.mod  - ->" in l)
    open(os.path.join(control, "withdraw"), "w").close()
    lines += read_until(p, lambda l: "not observed" in l)
    p.send_signal(signal.SIGINT)
    rest, err = p.communicate(timeout=20)
    out = "\n".join(lines) + "\n" + rest
    expect(p.returncode == 0 and rest == "" and err == "", "exit 0 at Ctrl-C, nothing more", out, err)
    events = [l.split("  ", 1)[1] for l in lines[lines.index(LEGEND) + 1:]]
    expect(events == ["a.prot  Protected -> Modified", "new.mod  appeared", "new.mod  - -> Modified",
                      "not observed any more: the extension withdrew its directories; badges removed"],
           "events", out, err)
    # --for ends it by itself.
    rc, out, err, took = run(["watch", "--for", "0.5", d])
    expect(rc == 0 and out.endswith(LEGEND + "\n") and took >= 0.5, "watch --for 0.5: exit 0 after the listing",
           out, err)


def read_until(p, pred, timeout=20):
    """Lines of p's output up to the first for which pred holds."""
    lines = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if pred(lines[-1]):
            return lines
    expect(False, "did not come: %r" % lines)


def case_watch_says_when_the_agent_goes_and_comes_back():
    agent = Agent()
    d = folder(("a.prot",))
    control = tempfile.mkdtemp(dir=WORK)
    for fmt in ("text", "json"):
        args = [FINDER, "--extension", FAKE, "watch", d] + (["--json"] if fmt == "json" else [])
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, FAKE_CONTROL=control))
        listing = read_until(p, lambda l: l == LEGEND or l.startswith("{"))
        agent.stop()
        open(os.path.join(control, "withdraw"), "w").close()
        gone = read_until(p, lambda l: "not observed" in l or "withdrawn" in l)[-1]
        agent = Agent()
        open(os.path.join(control, "publish"), "w").close()
        back = read_until(p, lambda l: "again" in l or "observed\"" in l)[-1]
        badge = read_until(p, lambda l: "Protected" in l)[-1]
        p.terminate()
        p.communicate(timeout=20)
        if fmt == "text":
            expect(gone.split("  ", 1)[1] == "agent not reachable at 127.0.0.1:27261: cannot connect to the agent "
                                             "(not running?); not observed any more, badges removed", "gone: " + gone)
            expect(back.split("  ", 1)[1] == "agent reachable again: observed again, asking for the badges",
                   "back: " + back)
            expect(badge.split("  ", 1)[1] == "a.prot  - -> Protected", "badge again: " + badge)
        else:
            first, gone, back, badge = (json.loads(x) for x in (listing[0], gone, back, badge))
            expect(first["agent"]["reachable"] and first["entries"][0]["status"] == "badge", "listing %r" % first)
            expect(gone["event"] == "withdrawn" and not gone["agent"]["reachable"] and
                   gone["agent"]["reasonKey"] == "cannot-connect", "withdrawn %r" % gone)
            expect(back["event"] == "observed" and back["agent"]["reachable"], "observed %r" % back)
            expect(badge["event"] == "badge" and badge["name"] == "a.prot" and badge["from"] is None and
                   badge["to"] == {"identifier": "Protupd", "label": "Protected"} and badge["time"].endswith("Z"),
                   "badge %r" % badge)


def case_listen_for_an_extension_started_by_hand():
    Agent()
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
    # At once, not at the end of a start-up budget of a minute.
    rc, out, err, took = run(["--timeout", "60", "ls", d], {"FAKE_EXIT": "4"}, timeout=70)
    expect(rc == 1 and "went away" in err and took < 30, "exit 1 quickly (%.1f s)" % took, out, err)
    rc, out, err, _ = run(["--extension", "/nonexistent/VOKFinderSync", "ls", d])
    expect(rc == 1 and "cannot start" in err, "missing program", out, err)
    rc, out, err, _ = run(["status"], {"FAKE_EXIT": "4"})
    expect(rc == 1 and out.startswith("extension: not running: the extension went away"), "status says so", out, err)


def case_usage_errors():
    hint = "Try 'vok-finder --help' for more information.\n"
    for args, problem in [
        (["ls"], "ls needs one directory"),
        (["frobnicate"], "unknown command 'frobnicate' (valid: ls, watch, menu, action, toolbar, status)"),
        (["menu", "--kind", "x"], "invalid value 'x' for --kind (valid: items, container, sidebar, toolbar, "
                                  "or a number)"),
        (["watch", "--for", "-1", "/"], "invalid value '-1' for --for (seconds, more than 0)"),
        (["--for=1", "watch", "/"], "unknown option '--for'"),
        (["ls", "--kind=1", "/"], "unknown option '--kind'"),
        (["--timeout"], "option '--timeout' needs a value (SECONDS)"),
        ([], "no command given"),
        # A path that is not there is told before anything is asked.
        (["menu", "work/nope"], "no such file: work/nope"),
        (["action", "checkProtection:", "work/nope"], "no such file: work/nope"),
        (["ls", "work/nope"], "no such file: work/nope"),
        (["watch", "/nonexistent/x"], "no such file: /nonexistent/x"),
        (["ls", "/etc/hostname"], "not a directory: /etc/hostname"),
        (["--log", "/nonexistent/x.log", "ls", "/"], "cannot open the log file /nonexistent/x.log: No such file or "
                                                    "directory"),
    ]:
        rc, out, err, _ = run(args)
        expect((rc, out, err) == (2, "", "vok-finder: %s\n%s" % (problem, hint)), "usage error for %s" % args, out,
               err)
    for args in (["--help"], ["ls", "--help"], ["-h"]):
        rc, out, err, _ = run(args)
        expect(rc == 0 and out.startswith("Usage: vok-finder [OPTION]... COMMAND [ARG]...\n") and
               "\nExit status:\n  0  done " in out, "help for %s" % args, out, err)
    rc, out, err, _ = run(["--version"])
    expect((rc, out) == (0, "vok-finder (Vantrel Oskel) %s\n" % os.environ["VOK_VERSION"]), "version", out, err)


globals()["case_" + CASE]()
