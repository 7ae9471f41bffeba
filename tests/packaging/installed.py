#!/usr/bin/env python3
"""The source install and the Debian packages as a user meets them:

1. the source install as an ordinary user (uid USER, no account) into a
   prefix of their own lived in as ~/.local is, from NEXT_TREE/build-pkg,
   then `cmake --build ... --target uninstall`: nothing written outside the
   prefix, and the prefix as it was;
2. the README's install of the extension with the Nautilus module, as
   written;
3. every package of PACKAGE_DIR installed with apt-get, the installed tools
   run (versions, man pages, vok-finder against the installed extension and
   simulator), the installed Nautilus module opened in the real Nautilus
   (filemanager.py --installed);
4. the upgrade to the next version's packages (NEXT_TREE/build-pkg, one
   commit further): dpkg orders the two versions, apt upgrades each package;
5. the README's purge, as written: then the system folders are as they
   were, file for file.

Run as root, in a private network namespace, on a throw-away root
(throwaway-root.sh) or a machine of its own: it installs into /usr.
usage: installed.py PACKAGE_DIR NEXT_TREE USER"""
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from vok_e2e import Agent, Failure, expect

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PACKAGES = os.path.abspath(sys.argv[1])
NEXT_TREE = os.path.abspath(sys.argv[2])
NEXT_BUILD = os.path.join(NEXT_TREE, "build-pkg")
USER = int(sys.argv[3])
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


def apt_env(work):
    """apt-get as the README's commands run it for a person answering yes."""
    conf = os.path.join(work, "apt.conf")
    with open(conf, "w") as f:
        f.write('APT::Get::Assume-Yes "true";\nDPkg::Lock::Timeout "600";\n')
    return dict(os.environ, DEBIAN_FRONTEND="noninteractive", APT_CONFIG=conf)


def apt_get(work, *args):
    r = run("apt-get", *args, timeout=900, env=apt_env(work))
    expect(r.returncode == 0, "apt-get %s: %s%s" % (" ".join(args), r.stdout[-3000:], r.stderr[-3000:]))


def shell(work, command):
    """A command of the README as written (run as root: without its sudo)."""
    r = run("bash", "-c", re.sub(r"^sudo ", "", command), cwd=SOURCE, timeout=900, env=apt_env(work))
    expect(r.returncode == 0, "%s: %s%s" % (command, r.stdout[-3000:], r.stderr[-3000:]))


def readme_commands():
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    install = re.findall(r"^(sudo apt-get install \./build-pkg/.*)$", text, re.M)
    purge = re.findall(r"`(sudo apt-get purge [^`]*)`", text)
    expect(len(install) == 1 and len(purge) == 1, "the README's install and purge commands: %r %r" % (install, purge))
    return install[0], purge[0]


def listing(tops=WATCHED):
    out = subprocess.run(["find"] + [d for d in tops if os.path.isdir(d)] + ["-printf", "%y %p\\n"],
                         capture_output=True, check=True).stdout
    return set(out.splitlines())


def differ(before, after):
    added, removed = sorted(after - before), sorted(before - after)
    return [a.decode(errors="replace") for a in added[:20]], [r.decode(errors="replace") for r in removed[:20]]


def names_our_icons(cache):
    with open(cache, "rb") as f:
        data = f.read()
    return [i for i in OUR_ICONS if i in data]


def known_to_dpkg(name):
    return run("dpkg-query", "-W", name).returncode == 0


def installed_version(name):
    r = run("dpkg-query", "-W", "-f", "${Status} ${Version}", name)
    return r.stdout.split(" ", 3)[3] if r.stdout.startswith("install ok installed ") else None


def field(deb, name):
    return run("dpkg-deb", "-f", deb, name).stdout.strip()


def check_tools(version):
    for tool in TOOLS:
        out = run("/usr/bin/" + tool, "--version").stdout
        expect(out == "%s (Vantrel Oskel) %s\n" % (tool, version), "%s --version: %r" % (tool, out))
        with gzip.open("/usr/share/man/man1/%s.1.gz" % tool, "rt") as f:
            page = f.read()
        expect(".SH NAME\n%s \\- " % tool in page and version.replace("-", "\\-") in page,
               "man page of %s, with the version" % tool)
        with open("/usr/share/bash-completion/completions/" + tool) as f:
            expect(f.readline().startswith("# bash completion for %s," % tool), "bash completion of %s" % tool)
    for doc in ("tools", "vok-finder", "vok-agentctl", "vok-agent-sim", "host-protocol"):
        expect(os.path.isfile("/usr/share/doc/vantrel-oskel-tools/%s.md.gz" % doc), "%s.md shipped" % doc)


def check_no_build_paths(names):
    """No installed file names the tree or the build it was made from."""
    trees = {os.path.realpath(SOURCE).encode(), os.path.realpath(PACKAGES).encode()}
    for n in names:
        for path in run("dpkg", "-L", n).stdout.splitlines():
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            if path.endswith(".gz"):
                data = gzip.decompress(data)
            expect(not any(t in data for t in trees), "%s names %s" % (path, [t for t in trees if t in data]))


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


def as_user(home, *args):
    return run("setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups", "--", "env", "HOME=" + home,
               *args, timeout=300)


def owned_by_user(since, exclude):
    """What the user made or changed since `since` (a file) in the places
    anyone may write to, outside `exclude`."""
    tops = [d for d in ("/tmp", "/var/tmp", "/dev/shm", "/run/lock") if os.path.isdir(d)]
    r = run("find", *tops, "-user", str(USER), "-newer", since, "-print")
    return sorted(p for p in r.stdout.split() if not any(p == e or p.startswith(e + "/") for e in exclude))


def check_source_install(work):
    """1: the source install as an ordinary user, then its uninstall."""
    home = os.path.join(work, "user")
    prefix = os.path.join(home, ".local")
    # Lived in: folders of the user's, one we install into, a file of another
    # program.
    for d in ("bin", "share/applications", "share/icons/hicolor", "lib"):
        os.makedirs(os.path.join(prefix, d))
    with open(os.path.join(prefix, "bin", "other-tool"), "w") as f:
        f.write("#!/bin/sh\n")
    for root, dirs, files in os.walk(home):
        for n in [root] + [os.path.join(root, x) for x in dirs + files]:
            os.chown(n, USER, USER)
    since = os.path.join(work, "since")
    open(since, "w").close()
    system_before, home_before = listing(), listing([home])
    r = as_user(home, "cmake", "--install", NEXT_BUILD, "--prefix", prefix)
    expect(r.returncode == 0, "the install as uid %d: %s%s" % (USER, r.stdout[-2000:], r.stderr[-2000:]))
    version = as_user(home, os.path.join(prefix, "bin", "vok-finder"), "--version").stdout
    ini = os.path.join(prefix, "lib/x86_64-linux-gnu/nautilus/extensions-4/vantrel-oskel.ini")
    if os.path.isdir(os.path.dirname(ini)):
        with open(ini) as f:
            expect(prefix + "/lib/vantrel-oskel/" in f.read(), "the module finds the extension under %s" % prefix)
    installed = listing([home])
    r = as_user(home, "cmake", "--build", NEXT_BUILD, "--target", "uninstall")
    expect(r.returncode == 0, "the uninstall target as uid %d: %s%s" % (USER, r.stdout[-2000:], r.stderr[-2000:]))
    expect(version.startswith("vok-finder (Vantrel Oskel) "), "the installed vok-finder runs: %r" % version)
    expect(len(installed - home_before) > 40, "the install wrote under %s" % prefix)
    expect(listing([home]) == home_before, "after the uninstall, %s is as before: added %r, removed %r" %
           ((prefix,) + differ(home_before, listing([home]))))
    expect(listing() == system_before, "the source install wrote outside its prefix: added %r, removed %r" %
           differ(system_before, listing()))
    stray = owned_by_user(since, [work, NEXT_TREE, os.path.dirname(NEXT_TREE)])
    expect(not stray, "the user's install left files outside its prefix: %r" % stray[:10])
    print("install test: source install as uid %d into %s and its uninstall: nothing outside the prefix, nothing "
          "left" % (USER, prefix), flush=True)


def main():
    debs = sorted(glob.glob(os.path.join(PACKAGES, "*.deb")))
    next_debs = sorted(glob.glob(os.path.join(NEXT_BUILD, "*.deb")))
    names = [field(d, "Package") for d in debs]
    version = field(debs[0], "Version") if debs else None
    next_version = field(next_debs[0], "Version") if next_debs else None
    expect({"vantrel-oskel", "vantrel-oskel-tools", "vantrel-oskel-nautilus"} <= set(names),
           "the packages in %s: %r" % (PACKAGES, names))
    expect(sorted(field(d, "Package") for d in next_debs) == sorted(names), "the next version's packages: %r" %
           next_debs)
    expect(not any(known_to_dpkg(n) for n in names), "none of %r installed before the test" % names)
    expect(run("dpkg", "--compare-versions", version, "lt", next_version).returncode == 0,
           "dpkg orders %s before %s" % (version, next_version))

    work = tempfile.mkdtemp(prefix="vok-installed-")
    os.chmod(work, 0o755)
    # Whatever we start keeps its files here, not in root's home.
    home = os.path.join(work, "home")
    os.makedirs(home)
    os.environ.update({"HOME": home, "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
                       "XDG_CACHE_HOME": os.path.join(home, ".cache")})
    os.environ.pop("VOK_EXTENSION", None)
    failures = []
    try:
        check_source_install(work)
    except (Failure, subprocess.SubprocessError, OSError) as f:
        failures.append(f)

    readme_install, readme_purge = readme_commands()
    before = listing()
    try:
        # The README's partial install: the extension with one module.
        shell(work, readme_install)
        now = {n: installed_version(n) for n in names}
        expect({n for n, v in now.items() if v} == {"vantrel-oskel", "vantrel-oskel-nautilus"},
               "%s installs the extension and the module: %r" % (readme_install, now))
        recommends = field(debs[names.index("vantrel-oskel")], "Recommends")
        expect(recommends.startswith("vantrel-oskel-nautilus | vantrel-oskel-caja"), "Recommends: %r" % recommends)

        apt_get(work, "install", *debs)
        for n in names:
            expect(installed_version(n) == version, "%s %s installed: %s" % (n, version, installed_version(n)))
        # No maintainer script of ours: the icon cache's trigger brings our
        # icons in.
        if os.path.exists(HICOLOR_CACHE):
            expect(names_our_icons(HICOLOR_CACHE) == list(OUR_ICONS), "%s names our icons" % HICOLOR_CACHE)
        check_tools(version)
        check_no_build_paths(names)
        check_finder(work)
        check_nautilus()
        print("install test: installed and used: %s %s" % (" ".join(names), version), flush=True)

        apt_get(work, "install", *next_debs)
        for n in names:
            expect(installed_version(n) == next_version, "%s upgraded to %s: %s" % (n, next_version,
                                                                                    installed_version(n)))
        check_tools(next_version)
        print("install test: upgraded to %s" % next_version, flush=True)
    except (Failure, subprocess.SubprocessError, OSError, ValueError, KeyError) as f:
        failures.append(f)
    # Purged whatever happened above, as the README says, so that nothing
    # is left either way.
    try:
        shell(work, readme_purge)
        left = [n for n in names if known_to_dpkg(n)]
        if left:
            apt_get(work, "purge", *left)
        expect(not left, "still known to dpkg after %s: %r" % (readme_purge, left))
        after = listing()
        # dpkg takes away the empty folders a package's files went into
        # when no package owns them: ones that stood empty before, left by
        # someone's hand, go with ours.
        for gone in sorted(before - after):
            path = gone.decode(errors="replace")[2:]
            if gone.startswith(b"d ") and not any(b.startswith(gone + b"/") for b in before) and \
                    run("dpkg-query", "-S", path).returncode != 0:
                print("install test: note: %s, empty and of no package before, went with the purge" % path)
                after.add(gone)
        added, removed = differ(before, after)
        expect(not added and not removed, "the system folders differ after the purge: added %r, removed %r" %
               (added, removed))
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
