#!/usr/bin/env bash
# The simulator's fault modes as vok-agentctl meets them: chosen at start-up
# by flag, switched at run time with simctl commands, and a stalled action
# that holds up no badge query.
. "$(dirname "$0")/agent_lib.sh" "$@"
W=" (127.0.0.1:27261)"

start_sim --fault http=503
ctl 4 "" "vok-agentctl: HTTP status 503$W" -- send ping
ctl 4 "-1" "vok-agentctl: HTTP status 503$W" -- state /
ctl 0 "delay=0 fault=http=503 only=" -- send "simctl status"
stop_sim

start_sim --events "$WORK/events"
# fault KIND: switch at run time, through the command channel itself.
fault() { ctl 0 "delay=0 fault=$1 only=" -- send "simctl fault $1"; }
fault no-rep
ctl 4 "" "vok-agentctl: the agent answered without a reply text (no rep)$W" -- send ping
ctl 4 "-1" "vok-agentctl: the agent answered without a reply text (no rep)$W" -- rule /
fault soap-fault
ctl 4 "" "vok-agentctl: SOAP fault 2: vok-agent-sim: injected fault$W" -- send ping
fault garbage
ctl 4 "" "vok-agentctl: unreadable answer (gSOAP error *)$W" -- send ping
ctl 4 "-1" "vok-agentctl: unreadable answer (gSOAP error *)$W" -- wizard jo
fault close
ctl 4 "" "vok-agentctl: the connection closed or timed out before an answer$W" -- send ping
fault stall
ctl 4 "-1" "vok-agentctl: the connection closed or timed out before an answer$W" -- state /
fault close
ctl 4 "-1" "vok-agentctl: the connection closed or timed out before an answer$W" -- backup /
fault http=404
ctl 4 "" "vok-agentctl: HTTP status 404$W" -- send ping
# Control commands are answered whatever the fault (each fault() above ran
# under the previous one); an unknown command is a client fault.
ctl 0 "delay=0 fault=none only=" -- send "simctl reset"
ctl 4 "" "vok-agentctl: SOAP fault 1: unknown command: frobnicate$W" -- send frobnicate
ctl 0 "delay=0 fault=none only=" -- send "simctl reset"
ctl 0 "0 PROT_NONE" -- state /

# A delay slows the answer but it arrives.
ctl 0 "delay=300 fault=none only=" -- send "simctl delay 300"
t0=$(now_ms)
ctl 0 "0" -- send "chkpathprot /"
[ $(( $(now_ms) - t0 )) -ge 300 ] || fail "delay not applied"
ctl 0 "delay=0 fault=none only=" -- send "simctl reset"

# A stalled action holds up neither a badge query nor the simulator's stop.
# The action's client gives up after its 3 s receive time-out: the query is
# answered while it still waits, once the simulator holds the action.
ctl 0 "delay=0 fault=none only=showFileVersion" -- send "simctl only showFileVersion"
ctl 0 "delay=0 fault=stall only=showFileVersion" -- send "simctl fault stall"
"$CTL" show-versions / jo >"$WORK/stalled.out" 2>&1 &
stalled=$!
held() { [ "$(grep -c '"command":"showFileVersion","argument":"jo@/","fault":"stall"' "$WORK/events")" -ge "$1" ]; }
wait_until "the stalled action held by the simulator" held 1
ctl 0 "0 PROT_NONE" -- state /
kill -0 "$stalled" 2>/dev/null ||
  fail "badge query held up by a stalled action (the action ended first: $(cat "$WORK/stalled.out"))"
# A peer that never gives up: a stop that waited for it would wait out the
# simulator's whole stall (a minute).
body='<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:agtsvc="urn:agtsvc"><SOAP-ENV:Body><agtsvc:fastservicecall><q><req>showFileVersion jo@/</req></q></agtsvc:fastservicecall></SOAP-ENV:Body></SOAP-ENV:Envelope>'
exec 3<>/dev/tcp/127.0.0.1/27261
printf 'POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s' \
  "${#body}" "$body" >&3
wait_until "the second stalled action held by the simulator" held 2
t0=$(now_ms)
stop_sim
[ $(( $(now_ms) - t0 )) -lt 10000 ] || fail "stop waited for the stalled request"
rc=0
IFS= read -r -t 10 answer <&3 || rc=$?
[ "$rc" = 1 ] && [ -z "$answer" ] || fail "the stalled peer got '$answer' (read: $rc), not the connection closed"
exec 3<&-
wait "$stalled" && fail "stalled action reported success"
echo PASS
