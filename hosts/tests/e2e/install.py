#!/usr/bin/env python3
"""`cmake --install BUILD --prefix P` writes under P and nowhere else: each
module in its file manager's folder rebased onto P, with a configuration
naming the extension program installed under P beside it, Dolphin's plug-ins
finding their library, the badge images as themed emblem icons. The
uninstall target (`cmake --build BUILD --target uninstall`, as a person runs
it) then removes exactly that: every file, every folder the install made,
and nothing that was there before. P is lived in, as ~/.local is. Run inside
sandbox.sh.

usage: install.py BUILD_DIR"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time

from vok_e2e import Failure, expect, installing

BUILD = os.path.abspath(sys.argv[1])
PROGRAM = "lib/vantrel-oskel/VOKSyncShell.app/Contents/PlugIns/VOKFinderSync.appex/Contents/MacOS/VOKFinderSync"
# Names of ours, looked for outside the prefix.
OURS = ("vok-oskel", "vantrel-oskel", "VOKSyncShell", "VOKFinderSync", "emblem-vok-", "vok-menuicon", "vok-finder",
        "vok-agentctl", "vok-agent-sim")
SYSTEM = ("/usr", "/etc", "/opt", "/var/lib")


def listing(top):
    """Every file and folder under top, relative, folders with a slash."""
    out = set()
    for root, dirs, files in os.walk(top):
        rel = os.path.relpath(root, top)
        out.update(os.path.normpath(os.path.join(rel, d)) + "/" for d in dirs)
        out.update(os.path.normpath(os.path.join(rel, f)) for f in files)
    return out


def ours_outside(since):
    """Files and folders with our names made or changed outside the prefix
    since `since` (a file whose time is the start)."""
    names = []
    for n in OURS:
        names += ["-o", "-name", "*%s*" % n]
    r = subprocess.run(["find"] + [d for d in SYSTEM if os.path.isdir(d)] + ["-newer", since, "("] + names[1:] +
                       [")", "-print"], capture_output=True, text=True)
    return sorted(r.stdout.split())


def module_ways():
    with open(os.path.join(BUILD, "hosts", "module-ways.txt")) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def check_installed(prefix, manifest):
    outside = [p for p in manifest if not p.startswith(prefix + "/")]
    expect(not outside, "the manifest names files outside %s: %r" % (prefix, outside[:10]))
    program = os.path.join(prefix, PROGRAM)
    expect(os.access(program, os.X_OK), "the extension program installed")
    folders = []
    for way in module_ways():
        if way[1] == "link":
            folders.append(os.path.join(prefix, way[2]))
        else:
            folders += [os.path.join(prefix, way[2], "kf5", k) for k in ("overlayicon", "kfileitemaction")]
    for d in folders:
        # A module (libvok-oskel-*.so) with the configuration beside it, or
        # a plug-in that loads one.
        found = [f for f in os.listdir(d) if "vok-oskel-" in f and f.endswith(".so")] if os.path.isdir(d) else []
        expect(len(found) == 1, "one module or plug-in in %s: %r" % (d, found))
        if found[0].startswith("libvok-oskel-"):
            ini = configparser.ConfigParser()
            ini.read(os.path.join(d, "vantrel-oskel.ini"))
            expect(ini.get("host", "program", fallback=None) == program, "the module in %s finds %s" % (d, program))
        ldd = subprocess.run(["ldd", os.path.join(d, found[0])], capture_output=True, text=True).stdout
        expect("not found" not in ldd, "%s finds every library it needs:\n%s" % (found[0], ldd))
    theme = os.path.join(prefix, "share", "icons", "hicolor")
    for size in ("16x16", "32x32"):
        for name in ("parprot", "protupd", "protout"):
            icon = os.path.join(theme, size, "emblems", "emblem-vok-%s.png" % name)
            out = subprocess.run(["identify", "-format", "%wx%h", icon], capture_output=True, text=True).stdout
            expect(out == size, "emblem icon %s is %s, not %r" % (icon, size, out))
        expect(os.path.isfile(os.path.join(theme, size, "apps", "vok-menuicon.png")), "menu icon %s" % size)


def main():
    work = tempfile.mkdtemp(prefix="vok-install-")
    prefix = os.path.join(work, "prefix")
    try:
        # Lived in: a program of another, and folders of ours made before
        # by someone else (one empty), which must stay.
        os.makedirs(os.path.join(prefix, "bin"))
        with open(os.path.join(prefix, "bin", "other-tool"), "w") as f:
            f.write("#!/bin/sh\n")
        os.makedirs(os.path.join(prefix, "share", "icons", "hicolor", "16x16", "emblems"))
        os.makedirs(os.path.join(prefix, "lib"))
        before = listing(prefix)
        system_dirs = {}
        for way in module_ways():
            if way[1] == "link":
                system_dirs[way[3]] = listing(way[3]) if os.path.isdir(way[3]) else None
        since = os.path.join(work, "since")
        open(since, "w").close()
        time.sleep(0.01)

        with installing(BUILD):
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(BUILD, "install_manifest.txt")) as f:
                manifest = f.read().split()
            check_installed(prefix, manifest)
            r = subprocess.run(["cmake", "--build", BUILD, "--target", "uninstall"], capture_output=True, text=True)
            expect(r.returncode == 0, "the uninstall target: %s%s" % (r.stdout[-2000:], r.stderr[-2000:]))
            expect(not os.path.exists(os.path.join(BUILD, "install_manifest.txt")), "the manifest used up")

        after = listing(prefix)
        expect(after == before, "after the uninstall the prefix is as before: left %r, gone %r" %
               (sorted(after - before)[:10], sorted(before - after)[:10]))
        for d, was in system_dirs.items():
            now = listing(d) if os.path.isdir(d) else None
            expect(now == was, "%s unchanged: %r, now %r" % (d, was, now))
        stray = ours_outside(since)
        expect(not stray, "written outside the prefix: %r" % stray[:10])
    except (Failure, subprocess.CalledProcessError) as f:
        print("FAILED:", f)
        sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
