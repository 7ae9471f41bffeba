#!/usr/bin/env python3
"""`cmake --install` lays out the application bundle with the extension in
it, and the extension finds its resources relative to its own executable, both
installed and in the build tree. The installed tools show the version, have
man pages in sections, their documents beside them, and find the installed
extension (or say which package gives it); no installed file names the build
or the source tree.

usage: system_install.py BUILD_DIR BUILD_TREE_EXTENSION VERSION CASE"""
import atexit
import gzip
import json
import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from vok_e2e import Extension, expect, install, run_case

BUILD, BUILT_EXTENSION, VERSION = sys.argv[1:4]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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
    install(BUILD, prefix)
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
    expect(VERSION.startswith(info["CFBundleShortVersionString"]) and info["CFBundleShortVersionString"].count(".") == 2,
           "the project's version in the plist: %r" % info["CFBundleShortVersionString"])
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
        expect(version == "%s (Vantrel Oskel) %s\n" % (tool, VERSION), "%s --version: %r" % (tool, version))
        page = os.path.join(prefix, "share", "man", "man1", tool + ".1.gz")
        with gzip.open(page, "rt") as f:
            text = f.read()
        expect(text.startswith(".\\\" DO NOT MODIFY THIS FILE!") and ".SH NAME\n" + tool + " \\- " in text,
               "man page of %s" % tool)
        completion = os.path.join(prefix, "share", "bash-completion", "completions", tool)
        with open(completion) as f:
            expect(f.readline().startswith("# bash completion for %s," % tool), "bash completion of %s" % tool)
        # Sections, not subsections of the description; the version shown.
        sections = [l for l in text.splitlines() if l.startswith(".SH ")]
        expect('.SH "SEE ALSO"' in sections and ".SH OPTIONS" in sections and
               not any(l.startswith(".SS") for l in text.splitlines()), "%s: sections %r" % (tool, sections))
        expect(VERSION in text.splitlines()[1], "%s: the version on the page: %r" % (tool, text.splitlines()[1]))
        named = [d.replace("\\-", "-") for d in re.findall(r"/[^ ,]*/share/doc/[^ ,]*\.md\.gz", text)]
        for doc in named:
            expect(os.path.isfile(prefix + doc[doc.index("/share/doc/"):]), "%s names %s, installed" % (tool, doc))
    expect(len(named) >= 1, "the man page names the installed documents")
    for tool in ("vok-finder", "vok-agentctl"):
        with gzip.open(os.path.join(prefix, "share", "man", "man1", tool + ".1.gz"), "rt") as f:
            expect(".SH COMMANDS" in f.read(), "%s: its commands in a section of their own" % tool)
    # The installed vok-finder starts the installed extension, not the build's.
    status = subprocess.run([os.path.join(prefix, "bin", "vok-finder"), "--json", "status"], capture_output=True,
                            text=True, timeout=60, env=dict(os.environ, VOK_EXTENSION=""))
    bundle = json.loads(status.stdout)["extension"]["bundle"]
    expect(os.path.realpath(bundle) == os.path.realpath(os.path.join(appex, "..")), "installed bundle: %r" % bundle)

    # Nothing installed names the build or the source tree. A sanitized build
    # is never shipped, and GCC's sanitizers keep the absolute names of the
    # files they check whatever -ffile-prefix-map says.
    for root, _, files in ([] if os.environ.get("VOK_SANITIZED") else os.walk(prefix)):
        for name in files:
            path = os.path.join(root, name)
            data = open(path, "rb").read()
            if name.endswith(".gz"):
                data = gzip.decompress(data)
            for tree in (BUILD, SOURCE):
                expect(os.path.realpath(tree).encode() not in data and os.path.abspath(tree).encode() not in data,
                       "%s names %s" % (path, tree))

    # Without the extension, vok-finder says which package gives it.
    shutil.rmtree(os.path.join(prefix, "lib", "vantrel-oskel"))
    r = subprocess.run([os.path.join(prefix, "bin", "vok-finder"), "ls", prefix], capture_output=True, text=True,
                       timeout=60, env=dict(os.environ, VOK_EXTENSION=""))
    expect(r.returncode == 1 and r.stderr == "vok-finder: no extension installed beside vok-finder (%s): install the "
           "package vantrel-oskel, or give one with --extension or VOK_EXTENSION\n" %
           os.path.join(prefix, "lib", "vantrel-oskel", "VOKSyncShell.app"), "without the extension: %r" % (r,))


def case_build_tree():
    check_extension_finds_resources(BUILT_EXTENSION)


run_case(globals()["case_" + sys.argv[4]])
