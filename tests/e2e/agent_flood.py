#!/usr/bin/env python3
"""vok-agent-sim against hostile peers, as a process on the agent's port:
2,000 connections that never finish their request, senders that dribble a
byte at a time, two 128 MiB requests, and a SIGTERM in the middle of all of
it. Throughout: one thread, a bounded count of descriptors and of memory,
other clients answered; and the stop comes within a second. Run in a
private network namespace.

usage: agent_flood.py AGENT_SIM"""
import os
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from vok_e2e import Failure, expect, wait_port

AGENT_SIM = sys.argv[1]
PORT = 27261
MAX_CONNECTIONS = 128  # the simulator's default
TIMEOUT_MS = 1000      # --request-timeout for this run
# Sanitized programs (VOK_SANITIZED=1) keep freed memory aside for a while.
SANITIZED = os.environ.get("VOK_SANITIZED") == "1"
PEAK_BOUND_MIB = 128 if SANITIZED else 64
# A stop within a second, and what a loaded machine adds to making a process end.
STOP_BOUND_S = 2.0


def envelope(command):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:agtsvc="urn:agtsvc">'
            '<SOAP-ENV:Body><agtsvc:fastservicecall><q><req>%s</req></q></agtsvc:fastservicecall>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % command).encode()


def request(command):
    body = envelope(command)
    return (b"POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)) + body


def read_all(s, timeout):
    s.settimeout(timeout)
    out = b""
    try:
        while True:
            d = s.recv(65536)
            if not d:
                return out
            out += d
    except ConnectionResetError:
        return out


def ask(command, timeout=5):
    """One exchange; the reply text, or a Failure."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        s.sendall(request(command))
        out = read_all(s, timeout)
    start, end = out.find(b"<rep>"), out.find(b"</rep>")
    expect(start >= 0 and end > start, "%s: no answer: %r" % (command, out[:200]))
    return out[start + 5:end].decode()


def status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()[0] if value.split() else ""
    return {"threads": int(fields["Threads"]), "rss_kib": int(fields["VmRSS"]), "peak_kib": int(fields["VmHWM"]),
            "fds": len(os.listdir("/proc/%d/fd" % pid))}


def check_bounded(sim, when):
    st = status(sim.pid)
    expect(st["threads"] == 1, "%s: %d threads" % (when, st["threads"]))
    expect(st["fds"] <= MAX_CONNECTIONS + 12, "%s: %d descriptors open" % (when, st["fds"]))
    expect(st["peak_kib"] < PEAK_BOUND_MIB * 1024, "%s: peak resident size %d KiB" % (when, st["peak_kib"]))
    return st


def flood(n):
    """n connections that send half a request head and nothing more."""
    conns = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        s.sendall(b"POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        conns.append(s)
    return conns


def dribblers(n, seconds):
    """n senders of a byte every 50 ms; how long the simulator let each go on."""
    sel = selectors.DefaultSelector()
    data = request("ping")
    t0 = time.monotonic()
    live = {}
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        s.setblocking(False)
        live[s] = [0, None]  # bytes sent, when it was cut
        sel.register(s, selectors.EVENT_READ)
    next_byte = t0
    while time.monotonic() - t0 < seconds and any(v[1] is None for v in live.values()):
        for key, _ in sel.select(timeout=0.01):
            s = key.fileobj
            try:
                s.recv(65536)
            except OSError:
                pass
            live[s][1] = time.monotonic() - t0
            sel.unregister(s)
        if time.monotonic() >= next_byte:
            next_byte += 0.05
            for s, v in live.items():
                if v[1] is None and v[0] < len(data):
                    try:
                        v[0] += s.send(data[v[0]:v[0] + 1])
                    except OSError:
                        v[1] = time.monotonic() - t0
    for s in live:
        s.close()
    return [v[1] for v in live.values()]


def big_request(chunked, answers):
    """128 MiB, announced or chunked, as fast as it goes; what came back."""
    size = 128 * 1024 * 1024
    piece = b"x" * (1024 * 1024)
    head = b"POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    head += b"Transfer-Encoding: chunked\r\n\r\n" if chunked else b"Content-Length: %d\r\n\r\n" % size
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
        try:
            s.sendall(head)
            for _ in range(size // len(piece)):
                s.sendall(b"100000\r\n" + piece + b"\r\n" if chunked else piece)
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # refused and closed before all of it went
        answers.append(read_all(s, 10))


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    work = tempfile.mkdtemp(prefix="vok-flood-")
    sim = subprocess.Popen([AGENT_SIM, "--request-timeout", str(TIMEOUT_MS), "--events", os.path.join(work, "events")],
                           stdin=subprocess.DEVNULL, stdout=open(os.path.join(work, "out"), "wb"),
                           stderr=open(os.path.join(work, "err"), "wb"))
    try:
        wait_port(PORT, 10)
        base = status(sim.pid)

        # 2,000 connections that never finish their request; others still answered.
        conns = flood(2000)
        slowest = 0.0
        for _ in range(20):
            t = time.monotonic()
            expect(ask("ping") == "pong", "ping during the flood")
            slowest = max(slowest, time.monotonic() - t)
        st = check_bounded(sim, "2,000 connections")
        for s in conns:
            s.close()
        print("2,000 connections: %d threads, %d descriptors, resident %d KiB (%d at start); "
              "the slowest of 20 pings took %.0f ms" % (st["threads"], st["fds"], st["rss_kib"], base["rss_kib"],
                                                         slowest * 1000))

        # Senders of a byte at a time are cut at the whole request's deadline.
        cut = dribblers(50, TIMEOUT_MS / 1000 + 8)
        expect(all(c is not None for c in cut), "%d of 50 dribblers never cut" % sum(c is None for c in cut))
        print("50 senders of a byte every 50 ms: cut after %.2f to %.2f s (deadline %.1f s)"
              % (min(cut), max(cut), TIMEOUT_MS / 1000))
        check_bounded(sim, "dribblers")

        # Two 128 MiB requests at once: refused, and memory stays small.
        answers = []
        senders = [threading.Thread(target=big_request, args=(chunked, answers)) for chunked in (False, True)]
        for t in senders:
            t.start()
        for t in senders:
            t.join(60)
        expect(len(answers) == 2 and all(a.startswith(b"HTTP/1.1 413 ") for a in answers),
               "128 MiB requests: %r" % [a[:80] for a in answers])
        st = check_bounded(sim, "two 128 MiB requests")
        expect(ask("ping") == "pong", "ping after the large requests")
        print("two 128 MiB requests: refused (413); peak resident size %d KiB" % st["peak_kib"])

        # SIGTERM while requests are being read, stalled, delayed and sent.
        ask("simctl only showFileVersion")
        ask("simctl fault stall")
        stalled = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        stalled.sendall(request("showFileVersion u@/f"))
        conns = flood(100)
        big = threading.Thread(target=big_request, args=(True, []))
        big.start()
        time.sleep(0.2)  # let the large one get going (the stop must not wait for it either way)
        t0 = time.monotonic()
        sim.send_signal(signal.SIGTERM)
        try:
            rc = sim.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("no stop 10 s after SIGTERM")
        took = time.monotonic() - t0
        for s in conns + [stalled]:
            s.close()
        big.join(30)
        expect(rc == 0, "ended with %d after SIGTERM" % rc)
        expect(took < STOP_BOUND_S, "stopped %.2f s after SIGTERM" % took)
        print("SIGTERM amid 100 half-sent requests, a stalled one and a 128 MiB one: stopped in %.0f ms" % (took * 1000))
        with open(os.path.join(work, "out")) as f:
            expect("vok-agent-sim: stopped" in f.read(), "no stop line")
        print("PASS")
    except Failure as e:
        print("FAILED:", e)
        with open(os.path.join(work, "err"), errors="replace") as f:
            print("simulator's standard error:\n" + f.read()[-3000:])
        sys.exit(1)
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
