#!/usr/bin/env python3
"""The Debian packages of PACKAGE_DIR as a user gets them: installed with
apt-get, the installed tools run (versions, man pages, vok-finder against the
installed extension and simulator), the installed Nautilus module opened in
the real Nautilus (filemanager.py --installed), then purged; the system
folders must then be as they were, file for file.

Run as root, in a private network namespace, on a throw-away root
(throwaway-root.sh) or a machine of its own: it installs into /usr.
usage: installed.py PACKAGE_DIR"""
import glob
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
from vok_e2e import Agent, Failure, expect

PACKAGES = os.path.abspath(sys.argv[1])
APPEX = "/usr/lib/vantrel-oskel/VOKSyncShell.app/Contents/PlugIns/VOKFinderSync.appex"
TOOLS = ("vok-finder", "vok-agentctl", "vok-agent-sim")
# Where a package puts files, or leaves them behind: compared before the
# install and after the purge.
WATCHED = ("/usr", "/etc", "/opt", "/var/lib/dpkg/info")
# Ours in an icon theme's cache.
OUR_ICONS = (b"emblem-vok-", b"vok-menuicon")
HICOLOR_CACHE = "/usr/share/icons/hicolor/icon-theme.cache"


def run(*args, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def apt_get(*args):
    r = run("apt-get", "-o", "DPkg::Lock::Timeout=600", *args, timeout=900,
            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    expect(r.returncode == 0, "apt-get %s: %s%s" % (" ".join(args), r.stdout[-3000:], r.stderr[-3000:]))


def listing():
    out = subprocess.run(["find"] + [d for d in WATCHED if os.path.isdir(d)] + ["-printf", "%y %p\\n"],
                         capture_output=True, check=True).stdout
    return set(out.splitlines())


def names_our_icons(cache):
    with open(cache, "rb") as f:
        data = f.read()
    return [i for i in OUR_ICONS if i in data]


def known_to_dpkg(name):
    return run("dpkg-query", "-W", name).returncode == 0


def check_tools(version):
    for tool in TOOLS:
        out = run("/usr/bin/" + tool, "--version").stdout
        expect(out == "%s (Vantrel Oskel) %s\n" % (tool, version), "%s --version: %r" % (tool, out))
        with gzip.open("/usr/share/man/man1/%s.1.gz" % tool, "rt") as f:
            page = f.read()
        expect(".SH NAME\n%s \\- " % tool in page, "man page of %s" % tool)


def check_finder(work):
    """vok-finder starts the installed extension by itself, which asks the
    installed simulator."""
    top = os.path.join(work, "Documents")
    os.makedirs(os.path.join(top, "Photos"))
    for name in ("report.txt", "build.log", "Photos/holiday.jpg"):
        with open(os.path.join(top, name), "w") as f:
            f.write("text\n")
    agent_dir = os.path.join(work, "agent")
    os.makedirs(agent_dir)
    agent = Agent("/usr/bin/vok-agent-sim", agent_dir, [(top, 2), (os.path.join(top, "build.log"), 5)])
    try:
        r = run("/usr/bin/vok-finder", "action", "onDemandBackup:", top)
        expect(r.returncode == 0, "vok-finder action: %s%s" % (r.stdout, r.stderr))
        r = run("/usr/bin/vok-finder", "--json", "ls", top)
        expect(r.returncode == 0, "vok-finder ls: %s%s" % (r.stdout, r.stderr))
        shown = {e["name"]: (e["badge"] or {}).get("label", e["status"]) for e in json.loads(r.stdout)["entries"]}
        expect(shown == {"report.txt": "Protected", "Photos": "Folder Protected", "build.log": "no-badge"},
               "vok-finder ls: %r" % shown)
        r = run("/usr/bin/vok-finder", "--json", "status")
        bundle = json.loads(r.stdout)["extension"]["bundle"]
        expect(os.path.realpath(bundle) == APPEX, "the installed extension ran: %r" % bundle)
        r = run("/usr/bin/vok-agentctl", "status")
        expect(r.returncode == 0, "vok-agentctl status: %s%s" % (r.stdout, r.stderr))
    finally:
        agent.stop()


def check_nautilus():
    r = subprocess.run([sys.executable, os.path.join(SOURCE, "hosts", "tests", "e2e", "filemanager.py"), "nautilus",
                        PACKAGES, "--installed"], timeout=300)
    expect(r.returncode == 0, "the installed module in Nautilus (above)")


def main():
    debs = sorted(glob.glob(os.path.join(PACKAGES, "*.deb")))
    field = lambda deb, name: run("dpkg-deb", "-f", deb, name).stdout.strip()  # noqa: E731
    names = [field(d, "Package") for d in debs]
    version = field(debs[0], "Version") if debs else None
    expect({"vantrel-oskel", "vantrel-oskel-tools", "vantrel-oskel-nautilus"} <= set(names),
           "the packages in %s: %r" % (PACKAGES, names))
    expect(not any(known_to_dpkg(n) for n in names), "none of %r installed before the test" % names)

    work = tempfile.mkdtemp(prefix="vok-installed-")
    # Whatever we start keeps its files here, not in root's home.
    home = os.path.join(work, "home")
    os.makedirs(home)
    os.environ.update({"HOME": home, "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
                       "XDG_CACHE_HOME": os.path.join(home, ".cache")})
    os.environ.pop("VOK_EXTENSION", None)
    before = listing()
    failures = []
    try:
        apt_get("install", "-y", *debs)
        for n in names:
            status = run("dpkg-query", "-W", "-f", "${Status}", n).stdout
            expect(status == "install ok installed", "%s: %s" % (n, status))
        # No maintainer script of ours: the icon cache's trigger brings our
        # icons in.
        if os.path.exists(HICOLOR_CACHE):
            expect(names_our_icons(HICOLOR_CACHE) == list(OUR_ICONS), "%s names our icons" % HICOLOR_CACHE)
        check_tools(version)
        check_finder(work)
        check_nautilus()
        print("install test: installed and used: %s" % " ".join(names), flush=True)
    except (Failure, subprocess.SubprocessError, OSError, ValueError, KeyError) as f:
        failures.append(f)
    # Purged whatever happened above, so that nothing is left either way.
    try:
        apt_get("purge", "-y", *names)
        left = [n for n in names if known_to_dpkg(n)]
        expect(not left, "still known to dpkg after the purge: %r" % left)
        after = listing()
        added, removed = sorted(after - before), sorted(before - after)
        expect(not added and not removed, "the system folders differ after the purge: added %r, removed %r" %
               ([a.decode(errors="replace") for a in added[:20]], [r.decode(errors="replace") for r in removed[:20]]))
        for cache in glob.glob("/usr/share/icons/*/icon-theme.cache"):
            expect(not names_our_icons(cache), "%s still names our icons" % cache)
        print("install test: purged; nothing of ours left in %s" % ", ".join(WATCHED), flush=True)
    except Failure as f:
        failures.append(f)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    sys.exit(1 if failures else 0)

main()
