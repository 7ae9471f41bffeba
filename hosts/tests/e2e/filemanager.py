#!/usr/bin/env python3
"""The extension in a real file manager (Nautilus, Caja, Nemo or Dolphin) under X, with the
agent simulator on the product's port: the extension and the file manager's
module installed by `cmake --install` under a prefix of their own, found by
the file manager as docs/file-managers.md says (the module linked into the
folder it loads modules from; Dolphin: Qt's plug-in path), a folder with
files in each state, then an edit, the
product's menu, an on-demand backup from it, and the agent going away and
coming back. What the file manager shows is read twice: from the answers the
module gave it ($VOK_HOST_TRACE) and from the emblem pixels of screenshots.

Run inside sandbox.sh (the modules land on a throw-away overlay):
  filemanager.py FM BUILD_DIR [--demo | --installed]
With --demo the same story is told and shown (on $DISPLAY when it works,
else under Xvfb), and the screenshots are kept and their paths printed; as a
test they are kept only when it fails. With --installed it opens the module,
extension and tools that the Debian packages installed under /usr, and ends
once the first emblems are shown."""
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
from vok_e2e import Agent, Failure, expect, install

FM, BUILD = sys.argv[1], os.path.abspath(sys.argv[2])
DEMO = "--demo" in sys.argv[3:]
INSTALLED = "--installed" in sys.argv[3:]
# One refresh is 10 s and may come up to 2 s late; a loaded machine adds more.
TICK = 16.0
# Noticing the agent's loss or return takes up to one probe tick, then the
# refresh or the host's requests follow.
SWITCH = 2 * TICK
# The emblems' own colours (the badge images' flat fill) and how many of
# their pixels make one emblem on screen at the file manager's size.
COLOURS = {"vok-parprot": (37, 99, 201), "vok-protupd": (46, 158, 68), "vok-protout": (240, 138, 0)}
MIN_PIXELS = 40
# Each file manager: how it is started on a folder, whether it asks for the
# menu when the selection changes (or only as the menu opens), where the
# file's icon lies from its emblem, and the keys from the context menu's last
# entries to "On-demand backup" in the product's submenu.
LAYOUT = {
    "nautilus": {"command": ["nautilus", "--new-window"], "asks_on_selection": True, "icon": (-58, 42),
                 "keys": ["Up", "Up", "Right", "Down", "Down", "Down"]},
    "caja": {"command": ["caja", "--no-desktop"], "asks_on_selection": True, "icon": (-24, 25),
             "keys": ["Up", "Up", "Right", "Down", "Down"]},
    "nemo": {"command": ["nemo"], "asks_on_selection": False, "icon": (-24, 25),
             "keys": ["Up", "Up", "Right", "Down", "Down"]},
    # Dolphin takes KDE's icon theme from KDE's settings, which Qt reads on
    # a KDE desktop: without it, it draws no icons, and no emblems on them.
    # A click selects, as in the others (KDE's default opens).
    "dolphin": {"command": ["dolphin", "--new-window"], "asks_on_selection": False, "icon": (-24, 25),
                "keys": ["Up", "Up", "Right", "Down", "Down"],
                "env": {"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5"},
                "config": {"kdeglobals": "[Icons]\nTheme=breeze\n[KDE]\nSingleClick=false\n"}},
}[FM]
# "Check Protection..." is the entry above "On-demand backup".
CHECK_KEYS = LAYOUT["keys"][:-1]

work = tempfile.mkdtemp(prefix="vok-%s-" % FM)
shots_dir = os.path.join(BUILD, "file-manager-shots", FM)
shots = []
procs = []
session = {}  # the file manager's environment, once it has one


def say(text):
    if DEMO:
        print("\n==> " + text, flush=True)


def pause(seconds):
    """Lets a person watching the demo see the step; nothing in a test."""
    if DEMO:
        time.sleep(seconds)


def wait_for(what, cond, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        got = cond()
        if got:
            return got
        if time.monotonic() >= deadline:
            raise Failure("%s: not within %s s" % (what, timeout))
        time.sleep(step)


# --- the display and the file manager's session ---
def display_works(name):
    return subprocess.run(["xdpyinfo", "-display", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def start_display():
    """The display, and whether it is one of our own."""
    if DEMO and os.environ.get("DISPLAY") and display_works(os.environ["DISPLAY"]):
        say("Showing it on your display %s" % os.environ["DISPLAY"])
        return os.environ["DISPLAY"], False
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(xvfb)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise Failure("Xvfb did not start")
        number += chunk
    os.close(r)
    say("No display here: running under Xvfb :%s" % number.decode().strip())
    return ":" + number.decode().strip(), True


def as_user(env, own_display, shown):
    """The command prefix that runs the file manager as an ordinary user, as
    people run it: as root Nemo and Dolphin change their ways and say so in
    the window. Only on a display of our own (another would want its owner's
    credentials) and only when started as root; its home and the folder it
    shows are made its own."""
    if os.getuid() != 0 or not own_display:
        return []
    user = pwd.getpwnam("nobody")
    os.chmod(work, 0o755)
    for top in (env["HOME"], env["XDG_RUNTIME_DIR"], shown):
        for root, dirs, files in os.walk(top):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, user.pw_uid, user.pw_gid)
    # What the module and the extension write for the test.
    for name in ("VOK_HOST_TRACE", "VOK_HOST_LOG"):
        with open(env[name], "a"):
            pass
        os.chmod(env[name], 0o666)
    return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups", "--"]


def session_env(display, prefix):
    home = os.path.join(work, "home")
    env = dict(os.environ)
    for k in list(env):
        # Dolphin refuses to run under sudo or kdesu.
        if k.startswith("DBUS_") or k.startswith("XDG_") or k in ("WAYLAND_DISPLAY", "SUDO_USER", "KDESU_USER"):
            del env[k]
    env.update({
        "DISPLAY": display, "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_RUNTIME_DIR": os.path.join(work, "run"),
        # The installed emblem icons, then the system's.
        "XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/local/share:/usr/share",
        "GSK_RENDERER": "cairo", "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "GSETTINGS_BACKEND": "memory",
        "VOK_HOST_TRACE": os.path.join(work, "trace"), "VOK_HOST_LOG": os.path.join(work, "extension.log"),
    })
    for d in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[d], mode=0o700, exist_ok=True)
    env.update(LAYOUT.get("env", {}))
    for name, text in LAYOUT.get("config", {}).items():
        with open(os.path.join(env["XDG_CONFIG_HOME"], name), "w") as f:
            f.write(text)
    return env


def x(env, *args):
    return subprocess.run(list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def screenshot(env, name):
    path = os.path.join(work, "%02d-%s.png" % (len(shots) + 1, name))
    x(env, "import", "-window", "root", path)
    expect(os.path.isfile(path), "screenshot %s taken" % name)
    shots.append(path)
    return path


def pixels(png):
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return raw


def emblem_pixels(png, tolerance=2):
    """Per emblem, how many pixels have its colour, and where they lie."""
    raw = pixels(png)
    width = int(subprocess.run(["identify", "-format", "%w", png], capture_output=True, text=True).stdout)
    found = {name: [] for name in COLOURS}
    for i in range(0, len(raw) - 2, 3):
        r, g, b = raw[i], raw[i + 1], raw[i + 2]
        for name, (cr, cg, cb) in COLOURS.items():
            if abs(r - cr) <= tolerance and abs(g - cg) <= tolerance and abs(b - cb) <= tolerance:
                p = i // 3
                found[name].append((p % width, p // width))
    return found


def expect_emblems_drawn(png, present, absent):
    found = emblem_pixels(png)
    for name in present:
        expect(len(found[name]) >= MIN_PIXELS, "%s: %s drawn (%d pixels)" % (png, name, len(found[name])))
    for name in absent:
        expect(len(found[name]) < MIN_PIXELS // 2, "%s: no %s drawn (%d pixels)" % (png, name, len(found[name])))
    return found


def raw_screen(env):
    return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env, capture_output=True).stdout


def screen_differs(env, before, pixels=2000):
    """The screen now when it differs from `before` in at least `pixels`
    (sampled) pixels, else None."""
    now = raw_screen(env)
    step = 3 * 7
    changed = sum(1 for i in range(0, min(len(now), len(before)) - 2, step) if now[i:i + 3] != before[i:i + 3])
    return now if changed * 7 >= pixels else None


def open_submenu(env, cx, cy):
    """The context menu of the file at (cx, cy), then the product's submenu
    in it: each step waits for the menu to be drawn before the next key, so
    a slow machine does not send keys to a menu not yet there."""
    before = raw_screen(env)
    x(env, "xdotool", "mousemove", str(cx), str(cy), "click", "3")
    wait_for("the context menu drawn", lambda: screen_differs(env, before), 15, step=0.3)
    time.sleep(0.5)  # its opening animation
    for key in LAYOUT["keys"][:2]:
        x(env, "xdotool", "key", key)
        time.sleep(0.3)
    before = raw_screen(env)
    x(env, "xdotool", "key", LAYOUT["keys"][2])
    wait_for("the product's submenu drawn", lambda: screen_differs(env, before, 500), 15, step=0.3)
    time.sleep(0.5)


# --- what the module answered the file manager ---
class Trace:
    def __init__(self, path):
        self.path = path

    def lines(self):
        try:
            # File names are bytes: one that is not UTF-8 reads back as the
            # same str os.fsdecode makes of it.
            with open(self.path, encoding="utf-8", errors="surrogateescape") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def emblems(self):
        """The emblem last answered for each path ("-" for none)."""
        now = {}
        for line in self.lines():
            if line.startswith("emblem "):
                path, name = line[len("emblem "):].rsplit(" ", 1)
                now[path] = name
        return now

    def menus(self):
        return [l for l in self.lines() if l.startswith("menu VantrelOskel::Items ")]


def wait_emblems(trace, expected, timeout, what):
    def matches():
        now = trace.emblems()
        return all(now.get(p) == e for p, e in expected.items())
    try:
        return wait_for(what, matches, timeout)
    except Failure:
        now = trace.emblems()
        raise Failure("%s: expected %r, the file manager was last told %r" %
                      (what, expected, {p: now.get(p) for p in expected}))


class NotBuilt(Failure):
    """The build lacks what the demo installs: said in one line."""


def find_modules(prefix):
    """Makes the file manager find the module installed under `prefix` as
    docs/file-managers.md says: linked into the folder it loads modules from
    (on sandbox.sh's throw-away overlay), or for Dolphin on Qt's plug-in
    path. The environment that takes."""
    with open(os.path.join(BUILD, "hosts", "module-ways.txt")) as f:
        ways = [line.rstrip("\n").split("\t") for line in f if line.startswith(FM + "\t")]
    expect(ways, "the build has no %s module (hosts/module-ways.txt)" % FM)
    way = ways[0]
    if way[1] == "qt-plugins":
        return {"QT_PLUGIN_PATH": os.path.join(prefix, way[2])}
    os.makedirs(way[3], exist_ok=True)
    for name in os.listdir(os.path.join(prefix, way[2])):
        # One installed on this machine yields (on the overlay only).
        link = os.path.join(way[3], name)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.path.join(prefix, way[2], name), link)
    return {}


def events(agent_dir):
    try:
        with open(os.path.join(agent_dir, "events.jsonl")) as f:
            return [json.loads(l) for l in f if l.strip()]
    except FileNotFoundError:
        return []


def story():
    module_env = {}
    if INSTALLED:
        prefix = "/usr"
        finder, sim = "/usr/bin/vok-finder", "/usr/bin/vok-agent-sim"
    else:
        prefix = os.path.join(work, "prefix")
        say("Installing the %s module, the emblem icons and the extension (cmake --install)" % FM.capitalize())
        try:
            install(BUILD, prefix, ["extension", FM])
        except Failure as f:
            if not DEMO:
                raise
            missing = re.search(r'cannot find\s+"([^"]+)"', str(f))
            raise NotBuilt("demo: %s lacks %s; run: bash scripts/demo.sh --file-manager %s" % (
                BUILD, os.path.relpath(missing.group(1), BUILD) if missing else "what the demo installs", FM))
        module_env = find_modules(prefix)
        finder = os.path.join(BUILD, "tools", "finder", "vok-finder")
        sim = os.path.join(BUILD, "tools", "agent-sim", "vok-agent-sim")
        for tool in (finder, sim):
            if DEMO and not os.access(tool, os.X_OK):
                raise NotBuilt("demo: %s lacks %s; run: bash scripts/demo.sh --file-manager %s" % (
                    BUILD, os.path.relpath(tool, BUILD), FM))
    finder_sync = os.path.join(
        prefix, "lib/vantrel-oskel/VOKSyncShell.app/Contents/PlugIns/VOKFinderSync.appex/Contents/MacOS/VOKFinderSync")

    top = os.path.join(work, "Documents")
    for d in ("Photos", "Cache"):
        os.makedirs(os.path.join(top, d))
    for name, text in (("report.txt", "Quarterly figures\n"), ("notes.txt", "Meeting notes\n"),
                       ("build.log", "compiler output\n"), ("Photos/holiday.jpg", "not a real photo\n")):
        with open(os.path.join(top, name), "w") as f:
            f.write(text)
    # A name that is not UTF-8 (Nautilus shows it with a replacement
    # character) is badged like the others.
    bad_name = os.fsdecode(b"bad\xff.txt") if FM == "nautilus" else None
    if bad_name:
        with open(os.path.join(top, bad_name), "w") as f:
            f.write("old bytes\n")
    # Who shows it is settled before the backup: handing the files over
    # changes their times.
    display, own = start_display()
    env = session_env(display, prefix)
    env.update(module_env)
    user = as_user(env, own, top)
    agent_dir = os.path.join(work, "agent")
    os.makedirs(agent_dir)
    rules = [(top, 2), (os.path.join(top, "build.log"), 5), (os.path.join(top, "Cache"), 4)]
    say("The agent simulator on 127.0.0.1:27261: Documents protected, build.log and Cache excluded")
    agent = Agent(sim, agent_dir, rules)
    procs.append(agent)
    subprocess.run([finder, "--extension", finder_sync, "action", "onDemandBackup:", top], check=True,
                   stdout=subprocess.DEVNULL)
    # File times count in whole seconds: edits must come in a later second.
    time.sleep(1.1)

    session.update(env)
    trace = Trace(env["VOK_HOST_TRACE"])
    fm_log = open(os.path.join(work, FM + ".log"), "w")
    command = LAYOUT["command"] + [top]
    say("Starting %s on %s" % (FM.capitalize(), top))
    fm = subprocess.Popen(user + ["dbus-run-session", "--"] + command, env=env, stdout=fm_log,
                          stderr=subprocess.STDOUT, start_new_session=True)
    procs.append(fm)

    p = lambda name: os.path.join(top, name)  # noqa: E731
    first = {p("report.txt"): "vok-protupd", p("notes.txt"): "vok-protupd", p("Photos"): "vok-parprot",
             p("build.log"): "-", p("Cache"): "-"}
    if bad_name:
        first[p(bad_name)] = "vok-protupd"
    wait_emblems(trace, first, 90, "the first emblems")
    time.sleep(1.0)  # the redraw after the answers
    say("Emblems: Protected, Folder Protected; none on the excluded build.log and Cache")
    png = screenshot(env, "protected")
    expect_emblems_drawn(png, ["vok-protupd", "vok-parprot"], ["vok-protout"])
    pause(3)
    if INSTALLED:
        with open(os.path.join(work, FM + ".log")) as f:
            log = f.read()
        expect("started %s (process " % finder_sync in log, "the installed module started the installed extension: %s"
               % log[-2000:])
        return fm

    say("Editing notes.txt: it turns Modified at the next refresh (every 10 s)")
    with open(p("notes.txt"), "a") as f:
        f.write("One more point\n")
    t0 = time.monotonic()
    wait_emblems(trace, {p("notes.txt"): "vok-protout"}, TICK, "notes.txt Modified within one refresh")
    say("notes.txt is Modified after %.1f s" % (time.monotonic() - t0))
    time.sleep(1.0)
    png = screenshot(env, "modified")
    found = expect_emblems_drawn(png, ["vok-protupd", "vok-parprot", "vok-protout"], [])

    say("The product's menu on notes.txt (a right click), then On-demand backup")
    xs = [x_ for x_, _ in found["vok-protout"]]
    ys = [y_ for _, y_ in found["vok-protout"]]
    cx, cy = (min(xs) + max(xs)) // 2 + LAYOUT["icon"][0], (min(ys) + max(ys)) // 2 + LAYOUT["icon"][1]
    menus_before = len(trace.menus())
    x(env, "xdotool", "mousemove", str(cx), str(cy), "click", "1")
    if LAYOUT["asks_on_selection"]:
        # Selecting asks for the menu: its answer fills the cache the right
        # click is served from.
        wait_for("the menu for the selection", lambda: len(trace.menus()) > menus_before, 15)
    open_submenu(env, cx, cy)
    wait_for("the menu given to the file manager", lambda: len(trace.menus()) > menus_before, 15)
    entries = trace.menus()[-1].split(" ", 2)[2]
    expect(entries == "Show File Versions...|on;Check Protection...|on;On-demand backup|on",
           "the submenu's entries, all enabled for a protected file: %r" % entries)
    screenshot(env, "menu")
    pause(2)
    for key in LAYOUT["keys"][3:] + ["Return"]:
        x(env, "xdotool", "key", key)
        time.sleep(0.3)
    wait_for("the backup asked of the agent",
             lambda: any(e.get("command") == "addOnDemandBackup" and e.get("path") == p("notes.txt")
                         for e in events(agent_dir)), 15)
    wait_emblems(trace, {p("notes.txt"): "vok-protupd"}, TICK, "notes.txt Protected again after the backup")
    # The file redrawn, its menu asked for again: the next menu opens on a
    # settled window.
    time.sleep(1.0)
    say("Check Protection... from the same menu: the answer in a dialog")
    open_submenu(env, cx, cy)
    for key in CHECK_KEYS[3:] + ["Return"]:
        x(env, "xdotool", "key", key)
        time.sleep(0.3)
    alert = "alert %s is PROTECTED by CLIENT rules" % p("notes.txt")
    wait_for("the alert shown", lambda: alert in trace.lines(), 15)
    dialog = wait_for("the dialog's window",
                      lambda: x(env, "xdotool", "search", "--name", "^Vantrel Oskel$").stdout.split(), 15)
    time.sleep(1.0)
    screenshot(env, "alert")
    pause(2)
    # Its "OK" button dismisses it: the window goes. The key is typed into
    # the focused dialog: keys sent to its window instead reached Dolphin's
    # main window later too, opening what was selected there.
    x(env, "xdotool", "windowfocus", "--sync", dialog[-1])
    x(env, "xdotool", "key", "Return")
    wait_for("the dialog dismissed",
             lambda: not x(env, "xdotool", "search", "--name", "^Vantrel Oskel$").stdout.split(), 15)
    # A click on empty space below the icons: the selection's tint is blue.
    x(env, "xdotool", "mousemove", str(cx), str(cy + 250), "click", "1")
    time.sleep(1.0)
    png = screenshot(env, "backed-up")
    expect_emblems_drawn(png, ["vok-protupd", "vok-parprot"], ["vok-protout"])
    pause(2)

    say("A right click on the window's background: no product menu there")
    given = len(trace.lines())
    before = raw_screen(env)
    x(env, "xdotool", "mousemove", str(cx), str(cy + 250), "click", "3")
    wait_for("the background's menu drawn", lambda: screen_differs(env, before), 15, step=0.3)
    time.sleep(1.0)
    screenshot(env, "background-menu")
    x(env, "xdotool", "key", "Escape")
    menus = [l for l in trace.lines()[given:] if l.startswith("menu ")]
    expect(not menus, "no product menu on the background: %r" % menus)

    say("The agent goes away: every emblem is withdrawn")
    agent.stop()
    everything = {p(n): "-" for n in ("report.txt", "notes.txt", "Photos", "build.log", "Cache")}
    wait_emblems(trace, everything, SWITCH, "emblems withdrawn")
    time.sleep(1.0)
    png = screenshot(env, "agent-away")
    expect_emblems_drawn(png, [], list(COLOURS))
    pause(2)

    say("The agent comes back: the emblems return")
    agent.start()
    wait_emblems(trace, {p("report.txt"): "vok-protupd", p("notes.txt"): "vok-protupd", p("Photos"): "vok-parprot"},
                 SWITCH, "emblems restored")
    time.sleep(1.0)
    png = screenshot(env, "agent-back")
    expect_emblems_drawn(png, ["vok-protupd", "vok-parprot"], ["vok-protout"])

    if FM == "caja":
        toolbar(env, trace, agent_dir)

    with open(os.path.join(work, FM + ".log")) as f:
        log = f.read()
    expect("connected to the extension" in log, "the host connected: %s" % log[-2000:])
    return fm


def toolbar(env, trace, agent_dir):
    """Caja's toolbar item: Caja asks for it when it opens a folder, so
    after going up and back it is there, in the toolbar's overflow menu of a
    narrow window, and starts the restore wizard."""
    say("Caja's toolbar item: the restore wizard")
    x(env, "xdotool", "key", "alt+Up")
    time.sleep(1.0)
    x(env, "xdotool", "key", "alt+Left")
    wait_for("the toolbar item", lambda: any(l.startswith("toolbar Vantrel Oskel Start Restore Wizard...|on")
                                             for l in trace.lines()), 15)
    time.sleep(1.0)
    x(env, "xdotool", "mousemove", "779", "45", "click", "1")
    time.sleep(1.0)
    screenshot(env, "toolbar")
    x(env, "xdotool", "mousemove", "830", "130", "click", "1")
    wait_for("the wizard asked of the agent",
             lambda: any(e.get("command") == "startWizard" for e in events(agent_dir)), 15)


def end(fm):
    """The file manager quits: its extension goes with it."""
    pid = None
    try:
        with open(os.path.join(work, FM + ".log")) as f:
            for line in f:
                if "started " in line and "(process " in line:
                    pid = int(line.rsplit("(process ", 1)[1].split(")")[0])
    except (OSError, ValueError):
        pass
    os.killpg(fm.pid, signal.SIGTERM)
    fm.wait(20)
    if pid:
        wait_for("the extension ending with its file manager", lambda: not os.path.exists("/proc/%d" % pid), 15)


def main():
    ok = False
    try:
        fm = story()
        end(fm)
        ok = True
    except NotBuilt as f:
        print(f, file=sys.stderr)
    except Failure as f:
        print("FAILED:", f)
        if session:
            try:
                screenshot(session, "failed")
            except Failure:
                pass
        for name in (FM + ".log", "extension.log", "trace"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                with open(path, errors="replace") as fh:
                    print("--- %s (end)\n%s" % (name, fh.read()[-3000:]))
    finally:
        for proc in reversed(procs):
            try:
                if isinstance(proc, Agent):
                    proc.stop()
                elif proc.poll() is None:
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except (PermissionError, ProcessLookupError):
                        proc.kill()
                    proc.wait(10)
            except Exception:
                pass
        if shots and (DEMO or INSTALLED or not ok):
            shutil.rmtree(shots_dir, ignore_errors=True)
            os.makedirs(shots_dir)
            kept = [shutil.copy(s, shots_dir) for s in shots]
            print("Screenshots:" if ok else "Screenshots of the failed run:")
            for k in kept:
                print("  " + k)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


main()
