#!/usr/bin/env python3
"""`cmake --install` puts each module in its file manager's extension folder
(creating it), a configuration naming the installed extension program beside
it, Dolphin's plug-ins where Dolphin loads them (finding their library), and
the badge images as themed emblem icons; uninstalling removes all of it, the
folders it created too. Run inside sandbox.sh.

usage: install.py BUILD_DIR UNINSTALL_SCRIPT EXTENSION_DIR..."""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "e2e"))
from system_host import Failure, expect  # noqa: E402

BUILD, UNINSTALL, DIRS = sys.argv[1], sys.argv[2], sys.argv[3:]


def files_under(d):
    return sorted(os.path.join(r, f) for r, _, fs in os.walk(d) for f in fs) if os.path.isdir(d) else []


def main():
    prefix = tempfile.mkdtemp(prefix="vok-install-")
    try:
        existed = {d: os.path.isdir(d) for d in DIRS}
        before = {d: files_under(d) for d in DIRS}
        manifest = os.path.join(BUILD, "install_manifest.txt")
        # Other tests install at the same time into the same build tree's
        # manifest: keep the one that lists this prefix.
        for _ in range(5):
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
            with open(manifest) as f:
                listed = f.read().split()
            if listed and all(p.startswith(prefix + "/") or any(p.startswith(d + "/") for d in DIRS) for p in listed):
                break
        else:
            raise Failure("no manifest of this install could be read")
        program = os.path.join(
            prefix, "lib/vantrel-oskel/VOKSyncShell.app/Contents/PlugIns/VOKFinderSync.appex/Contents/MacOS/VOKFinderSync")
        for d in DIRS:
            # A module (libvok-oskel-*.so) with the configuration beside it, or
            # a plug-in that loads one.
            ours = [f for f in os.listdir(d) if "vok-oskel-" in f and f.endswith(".so")]
            expect(len(ours) == 1, "one module or plug-in in %s: %r" % (d, os.listdir(d)))
            if ours[0].startswith("libvok-oskel-"):
                ini = configparser.ConfigParser()
                ini.read(os.path.join(d, "vantrel-oskel.ini"))
                expect(ini.get("host", "program", fallback=None) == program, "the module finds %s" % program)
            ldd = subprocess.run(["ldd", os.path.join(d, ours[0])], capture_output=True, text=True).stdout
            expect("not found" not in ldd, "%s finds every library it needs:\n%s" % (ours[0], ldd))
        expect(os.access(program, os.X_OK), "the extension program installed")
        theme = os.path.join(prefix, "share", "icons", "hicolor")
        for size in ("16x16", "32x32"):
            for name in ("parprot", "protupd", "protout"):
                icon = os.path.join(theme, size, "emblems", "emblem-vok-%s.png" % name)
                expect(os.path.isfile(icon), "emblem icon %s" % icon)
                out = subprocess.run(["identify", "-format", "%wx%h", icon], capture_output=True, text=True).stdout
                expect(out == size, "%s is %s, not %s" % (icon, out, size))
            expect(os.path.isfile(os.path.join(theme, size, "apps", "vok-menuicon.png")), "menu icon %s" % size)

        # What was checked, not the shared file again: another install may
        # have rewritten it meanwhile.
        saved = os.path.join(prefix + "-manifest.txt")
        with open(saved, "w") as f:
            f.write("\n".join(listed) + "\n")
        subprocess.run(["cmake", "-DMANIFEST=" + saved, "-DPREFIX=" + prefix, "-DMODULE_DIRS=" + ";".join(DIRS),
                        "-P", UNINSTALL],
                       check=True, stdout=subprocess.DEVNULL)
        os.unlink(saved)
        expect(files_under(prefix) == [], "nothing left under the prefix: %r" % files_under(prefix)[:10])
        expect(os.listdir(prefix) == [], "no folder left under the prefix: %r" % os.listdir(prefix))
        for d in DIRS:
            if existed[d]:
                expect(files_under(d) == before[d], "%s as it was: %r, now %r" % (d, before[d], files_under(d)))
            else:
                expect(not os.path.exists(d), "%s, created by the install, removed" % d)
    except (Failure, subprocess.CalledProcessError) as f:
        print("FAILED:", f)
        sys.exit(1)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


main()
