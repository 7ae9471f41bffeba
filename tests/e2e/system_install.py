#!/usr/bin/env python3
"""`cmake --install` lays out the application bundle with the extension in
it, and the extension finds its resources relative to its own executable, both
installed and in the build tree.

usage: system_install.py BUILD_DIR BUILD_TREE_EXTENSION"""
import atexit
import gzip
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from system_host import Extension, expect, run_case  # noqa: E402

BUILD, BUILT_EXTENSION = sys.argv[1:3]


def contents_of(program):
    """<bundle>/Contents for <bundle>/Contents/MacOS/<program>."""
    return os.path.dirname(os.path.dirname(program))


def check_extension_finds_resources(program):
    bundle = os.path.dirname(contents_of(program))
    resources = os.path.join(contents_of(program), "Resources")
    ext = Extension(program)
    try:
        expect(os.path.realpath(ext.hello["bundle"]) == os.path.realpath(bundle),
               "bundle %r, expected %r" % (ext.hello["bundle"], bundle))
        ext.wait_log("Loaded from %s." % ext.hello["bundle"], 15)
        seen = []
        toolbar = ext.call({"type": "toolbar"}, seen=seen)
        images = {m["identifier"]: m["image"] for m in seen if m["type"] == "badgeImage"}
        expect(set(images) == {"Parprot", "Protupd", "Protout"}, "three badges registered: %r" % images)
        for img in list(images.values()) + [toolbar["image"]]:
            expect(img is not None, "every image found: %r, %r" % (images, toolbar))
            expect(os.path.realpath(img["path"]).startswith(os.path.realpath(resources) + "/") and
                   os.path.isfile(img["path"]), "image %r inside %s" % (img, resources))
    finally:
        ext.stop()


def case_installed_bundle():
    prefix = tempfile.mkdtemp(prefix="vok-install-")
    atexit.register(shutil.rmtree, prefix, True)
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    app = os.path.join(prefix, "lib", "vantrel-oskel", "VOKSyncShell.app", "Contents")
    appex = os.path.join(app, "PlugIns", "VOKFinderSync.appex", "Contents")
    for path in (os.path.join(app, "MacOS", "VOKSyncShell"), os.path.join(appex, "MacOS", "VOKFinderSync")):
        expect(os.path.isfile(path) and os.access(path, os.X_OK), "executable %s" % path)
    for name in ("parprot", "protupd", "protout", "menuicon"):
        found = [f for f in os.listdir(os.path.join(appex, "Resources")) if f.split(".")[0] == name]
        expect(found, "image %s installed" % name)
    expect(os.path.isfile(os.path.join(appex, "Resources", "en.lproj", "Localizable.strings")), "strings installed")

    with open(os.path.join(app, "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    expect(info["CFBundleExecutable"] == "VOKSyncShell" and info["CFBundlePackageType"] == "APPL", "app plist")
    with open(os.path.join(appex, "Info.plist"), "rb") as f:
        ext_info = plistlib.load(f)
    expect(ext_info["CFBundleExecutable"] == "VOKFinderSync", "extension executable")
    expect(ext_info["CFBundleIdentifier"].startswith(info["CFBundleIdentifier"] + "."),
           "the extension's identifier lies under the application's")
    expect(ext_info["NSExtension"]["NSExtensionPointIdentifier"] == "com.apple.FinderSync" and
           ext_info["NSExtension"]["NSExtensionPrincipalClass"] == "FinderSync", "extension point and class")
    with open(os.path.join(appex, "VOKFinderSync.entitlements"), "rb") as f:
        ent = plistlib.load(f)
    expect(ent == {"com.apple.security.app-sandbox": True, "com.apple.security.network.client": True},
           "sandbox with outgoing connections only: %r" % ent)

    shell = subprocess.run([os.path.join(app, "MacOS", "VOKSyncShell")], capture_output=True, timeout=5)
    expect(shell.returncode == 0 and not shell.stdout and not shell.stderr, "the installed app exits 0 silently")
    check_extension_finds_resources(os.path.join(appex, "MacOS", "VOKFinderSync"))

    # The three tools, each with its man page, made from its --help, and its
    # bash completion.
    for tool in ("vok-finder", "vok-agentctl", "vok-agent-sim"):
        program = os.path.join(prefix, "bin", tool)
        expect(os.path.isfile(program) and os.access(program, os.X_OK), "executable %s" % program)
        version = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=10).stdout
        expect(version == "%s (Vantrel Oskel) 1.0\n" % tool, "%s --version: %r" % (tool, version))
        page = os.path.join(prefix, "share", "man", "man1", tool + ".1.gz")
        with gzip.open(page, "rt") as f:
            text = f.read()
        expect(text.startswith(".\\\" DO NOT MODIFY THIS FILE!") and ".SH NAME\n" + tool + " \\- " in text,
               "man page of %s" % tool)
        completion = os.path.join(prefix, "share", "bash-completion", "completions", tool)
        with open(completion) as f:
            expect(f.readline().startswith("# bash completion for %s," % tool), "bash completion of %s" % tool)
    # The installed vok-finder starts the installed extension, not the build's.
    status = subprocess.run([os.path.join(prefix, "bin", "vok-finder"), "--json", "status"], capture_output=True,
                            text=True, timeout=60, env=dict(os.environ, VOK_EXTENSION=""))
    bundle = json.loads(status.stdout)["extension"]["bundle"]
    expect(os.path.realpath(bundle) == os.path.realpath(os.path.join(appex, "..")), "installed bundle: %r" % bundle)


def case_build_tree():
    check_extension_finds_resources(BUILT_EXTENSION)


run_case(globals()["case_" + sys.argv[3]])
