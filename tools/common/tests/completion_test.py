#!/usr/bin/env python3
"""The bash completion of the three tools, as the build makes it: each script
loaded by bash-completion's own helpers and asked as bash would ask it for
what follows a command line; vok-agentctl's operations and their fields are
those of `op --list`.

usage: completion_test.py FINDER_SCRIPT AGENTCTL_SCRIPT SIM_SCRIPT VOK_AGENTCTL"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SCRIPTS = dict(zip(("vok-finder", "vok-agentctl", "vok-agent-sim"), sys.argv[1:4]))
AGENTCTL = sys.argv[4]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
if not os.path.exists(BASH_COMPLETION):
    print("FAILED: bash-completion is not installed (scripts/deps.sh installs it)")
    sys.exit(1)
WORK = tempfile.mkdtemp(prefix="vok-completion-")
os.mkdir(os.path.join(WORK, "sub"))
open(os.path.join(WORK, "sfile"), "w").close()
failures = []


def words_of(line):
    """COMP_WORDS as readline makes them: blanks separate words, and "=" and
    ":" (in COMP_WORDBREAKS) are words of their own."""
    words = []
    for token in line.split(" "):
        parts = [p for p in re.split(r"([=:])", token) if p != ""] or [""]
        words.extend(parts)
    return words


def complete(line):
    tool = line.split(" ")[0]
    words = words_of(line)
    fn = "_" + tool.replace("-", "_")
    quoted = " ".join("'%s'" % w.replace("'", "'\\''") for w in words)
    script = """
source %s
source %s
COMP_WORDS=(%s)
COMP_CWORD=%d
COMP_LINE='%s'
COMP_POINT=${#COMP_LINE}
%s 2>/dev/null
printf '%%s\\n' "${COMPREPLY[@]}"
""" % (BASH_COMPLETION, SCRIPTS[tool], quoted, len(words) - 1, line.replace("'", "'\\''"), fn)
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True, text=True, cwd=WORK,
                       timeout=30)
    return sorted(w for w in p.stdout.split("\n") if w)


def check(line, expected):
    got = complete(line)
    if got != sorted(expected):
        failures.append("%r: got %r, expected %r" % (line, got, sorted(expected)))


FINDER_OPTIONS = ["--extension=", "--listen=", "--log=", "--verbose", "--timeout=", "--menu-timeout=", "--json",
                  "--color=", "--help", "--version"]
CASES = [
    ("vok-finder ", ["ls", "watch", "menu", "action", "toolbar", "status"]),
    ("vok-finder --json l", ["ls"]),
    ("vok-finder --co", ["--color="]),
    ("vok-finder --color=a", ["auto", "always"]),
    ("vok-finder --color ", ["auto", "always", "never"]),
    ("vok-finder --", FINDER_OPTIONS),
    ("vok-finder watch --", FINDER_OPTIONS + ["--for="]),
    ("vok-finder menu --kind ", ["items", "container", "sidebar", "toolbar"]),
    ("vok-finder action check", ["checkProtection:"]),
    ("vok-finder action ", ["showFileVersions:", "restoreFolderAct:", "checkProtection:", "onDemandBackup:",
                            "startRestoreWizard:"]),
    # Directories for ls and watch, any file for a selection; an option's
    # value is not taken for the command.
    ("vok-finder ls s", ["sub"]),
    ("vok-finder --timeout 5 ls s", ["sub"]),
    ("vok-finder menu s", ["sfile", "sub"]),
    ("vok-finder action checkProtection: sfile s", ["sfile", "sub"]),
    ("vok-finder ls sub ", []),
    ("vok-finder menu -- --", []),
    ("vok-agentctl ", ["status", "send", "state", "rule", "show-versions", "restore-folder", "wizard", "backup",
                       "gen-status", "version", "sync-time", "boost", "pause", "ping", "op"]),
    ("vok-agentctl --port 8080 st", ["status", "state"]),
    ("vok-agentctl -p 8080 b", ["backup", "boost"]),
    ("vok-agentctl boost ", ["on", "off"]),
    ("vok-agentctl state s", ["sfile", "sub"]),
    ("vok-agentctl op --", ["--port=", "--json", "--log=", "--verbose", "--help", "--version", "--list"]),
    ("vok-agentctl op listVersion2 p", ["path="]),
    ("vok-agentctl op listVersion2 path=/a m", ["maxrep="]),
    ("vok-agentctl op listVersion2 path=/", []),
    ("vok-agent-sim --fa", ["--fault=", "--fault-only="]),
    ("vok-agent-sim --fault ", ["none", "stall", "close", "http", "soap-fault", "garbage", "no-rep", "big", "huge",
                                "attrs"]),
    ("vok-agent-sim --rules s", ["sfile", "sub"]),
    ("vok-agent-sim --port ", []),
]
for line, expected in CASES:
    check(line, expected)

# The operations and their fields come from the table op reads.
operations = subprocess.run([AGENTCTL, "op", "--list"], capture_output=True, text=True, check=True).stdout.split()
check("vok-agentctl op ", operations)
for op in operations:
    fields = subprocess.run([AGENTCTL, "op", op, "--list"], capture_output=True, text=True, check=True).stdout.split()
    check("vok-agentctl op %s " % op, [f + "=" for f in fields])

shutil.rmtree(WORK, True)
if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("PASS", len(CASES) + 1 + len(operations), "command lines")
