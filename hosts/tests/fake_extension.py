#!/usr/bin/env python3
"""A scripted stand-in for VOKFinderSync, started by the host core under test
like the real one (--host-fd N). It connects to the test's control socket
($VOK_FAKE_CONTROL), reports every call it receives as {"got": CALL} and does
what the test says:
  {"send": MESSAGE}       write one message to the host
  {"raw": TEXT}           write bytes as they are (latin-1)
  {"badges": {PATH: ID}}  answers to requestBadge (a badge line, then done)
  {"menu": MENU}          the answer to every menu call from now on
  {"before_menu": [MSG]}  messages written before each menu answer
  {"hold": BOOL}          hold menu answers back / answer the held ones
  {"exit": STATUS}        end now
Other calls are answered with done; toolbar with the product's properties."""
import json
import os
import selectors
import socket
import sys

fd = int(sys.argv[sys.argv.index("--host-fd") + 1])
host = socket.socket(fileno=fd)
control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
control.connect(os.environ["VOK_FAKE_CONTROL"])

badges = {}
menu = {"title": "", "items": []}
before_menu = []
hold = False
held = []
wrote = 0  # lines written to the host so far, told with every report


def write(obj):
    global wrote
    host.sendall((json.dumps(obj) + "\n").encode())
    wrote += 1


def report(obj):
    obj["wrote"] = wrote
    control.sendall((json.dumps(obj) + "\n").encode())


def answer_menu(call):
    for m in before_menu:
        write(m)
    write({"type": "menu", "id": call.get("id"), "menu": menu})


def on_call(call):
    answer(call)
    report({"got": call})


def answer(call):
    t, cid = call.get("type"), call.get("id")
    if t == "requestBadge" and call.get("path") in badges:
        write({"type": "badge", "path": call["path"], "identifier": badges[call["path"]]})
    if t == "menu":
        if hold:
            held.append(call)
        else:
            answer_menu(call)
        return
    if t == "toolbar":
        write({"type": "toolbar", "id": cid, "name": "Vantrel Oskel",
               "toolTip": "Vantrel Oskel: Click the toolbar item for a menu.", "image": None})
        return
    write({"type": "done", "id": cid})


def on_control(cmd):
    global menu, hold, before_menu
    if "send" in cmd:
        write(cmd["send"])
    if "raw" in cmd:
        global wrote
        host.sendall(cmd["raw"].encode("latin-1"))
        wrote += cmd["raw"].count("\n")
    if "badges" in cmd:
        badges.update(cmd["badges"])
    if "menu" in cmd:
        menu = cmd["menu"]
    if "before_menu" in cmd:
        before_menu = cmd["before_menu"]
    if "hold" in cmd:
        hold = cmd["hold"]
        if not hold:
            while held:
                answer_menu(held.pop(0))
    if "exit" in cmd:
        sys.exit(cmd["exit"])
    report({"did": cmd})


sel = selectors.DefaultSelector()
sel.register(host, selectors.EVENT_READ, "host")
sel.register(control, selectors.EVENT_READ, "control")
bufs = {"host": b"", "control": b""}
report({"started": os.getpid()})
while True:
    for key, _ in sel.select():
        data = key.fileobj.recv(65536)
        if not data:
            sys.exit(0)  # the host (or the test) went away
        bufs[key.data] += data
        while b"\n" in bufs[key.data]:
            line, bufs[key.data] = bufs[key.data].split(b"\n", 1)
            (on_call if key.data == "host" else on_control)(json.loads(line))
