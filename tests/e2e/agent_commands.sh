#!/usr/bin/env bash
# vok-agentctl against vok-agent-sim on 127.0.0.1:27261: every subcommand,
# the rules file, the event log and a clean stop.
. "$(dirname "$0")/agent_lib.sh" "$@"

D=$WORK/data
mkdir -p "$D/docs/sub dir" "$D/docs/tmp"
echo x >"$D/docs/sub dir/a b@c.txt"
: >"$D/docs/tmp/x"
cat >"$WORK/rules" <<RULES
# longest prefix wins
$D/docs 2
$D/docs/tmp 6
/ 0
RULES

ctl 4 "" "vok-agentctl: cannot connect to the agent (not running?) (127.0.0.1:27261)" -- send ping
ctl 4 "-1" -- state /

start_sim --rules "$WORK/rules" --store "$WORK/store" --events "$WORK/events"
grep -qx "vok-agent-sim: listening on 127.0.0.1:27261" "$WORK/sim.out" || fail "no listening line"

F="$D/docs/sub dir/a b@c.txt"
ctl 0 "1 PROT_DIR_PROTECTED" -- state "$D/docs"
ctl 0 "5 PROT_FILE_MODIFIED" -- state "$F"
ctl 0 "2 protected by client rules" -- rule "$F"
ctl 0 "2 PROT_DIR_UNPROTECTED" -- state "$D/docs/tmp"
ctl 0 "6 currently not protected" -- rule "$D/docs/tmp/x"
ctl 0 "0 PROT_NONE" -- state /etc
ctl 0 "never" -- sync-time
ctl 0 "0" -- backup "$D/docs"
ctl 0 "4 PROT_FILE_PROTECTED" -- state "$F"
# A change after the commit's second turns the badge to modified.
touch -d "@$(( $(date +%s) + 5 ))" "$F"
ctl 0 "5 PROT_FILE_MODIFIED" -- state "$F"
ctl 0 "0" -- show-versions "$F" jo
ctl 0 "0" -- restore-folder "$D/docs" jo
ctl 0 "0" -- wizard jo
ctl 0 "0" -- gen-status
ctl 0 "agent:          reachable at 127.0.0.1:27261
version:        vok-agent-sim 1.0 (simulated agent, agtsvc)
backups:        running (not paused)
boost:          off
last backup:    $("$CTL" sync-time)
general status: code 0" -- status
ctl 0 "vok-agent-sim 1.0
simulated agent, agtsvc" -- version
ctl 0 "boost off" -- boost
ctl 0 "boost on" -- boost on
ctl 0 "1" -- send getBoost
ctl 0 "pause on" -- pause on
ctl 0 "paused" -- send "addOnDemandBackup $F"
ctl 0 "pause off" -- pause off
ctl 0 "agent answered: pong" -- ping
ctl 2 "" -- boost maybe
ctl 2 "" -- frobnicate
(cd "$WORK" && ctl 2 "" "vok-agentctl: no such file: work/nope
Try 'vok-agentctl --help' for more information." -- state work/nope)

# The actions, in order, as JSON lines; paths and users exactly as sent.
grep -c '' "$WORK/events" | grep -qx 8 || fail "expected 8 events, got: $(cat "$WORK/events")"
grep -q "\"command\":\"addOnDemandBackup\",\"path\":\"$D/docs\",\"recorded\":true" "$WORK/events" || fail "backup event"
grep -q "\"command\":\"showFileVersion\",\"user\":\"jo\",\"path\":\"$F\"" "$WORK/events" || fail "versions event"
grep -q "\"command\":\"restFolder\",\"user\":\"jo\",\"path\":\"$D/docs\"" "$WORK/events" || fail "restore event"
grep -q "\"command\":\"startWizard\",\"user\":\"jo\"" "$WORK/events" || fail "wizard event"
grep -q "\"command\":\"setBoost\",\"accepted\":true,\"on\":true" "$WORK/events" || fail "boost event"
grep -q "\"command\":\"addOnDemandBackup\",\"path\":\"$F\",\"recorded\":false,\"reason\":\"paused\"" "$WORK/events" || fail "paused backup event"

stop_sim

# A bad rules line stops start-up with file, line and reason.
printf '/a 1\n/b x\n' >"$WORK/bad-rules"
rc=0
"$SIM" --rules "$WORK/bad-rules" 2>"$WORK/err" || rc=$?
[ "$rc" = 2 ] || fail "bad rules: exit $rc"
grep -qx "vok-agent-sim: $WORK/bad-rules:2: rule code is not an integer: 'x'" "$WORK/err" || fail "bad rules: $(cat "$WORK/err")"

# The simulator's command line is the other tools' one: -h, the same usage
# errors, --json for what it says on standard output.
"$SIM" -h >"$WORK/out" || fail "vok-agent-sim -h"
[ "$(head -1 "$WORK/out")" = "Usage: vok-agent-sim [OPTION]..." ] || fail "-h: $(head -1 "$WORK/out")"
for usage in "--rules|option '--rules' needs a value (FILE)" "--frob|unknown option '--frob'" \
             "--port=x|invalid value 'x' for --port (0 to 65535)" "stray|unexpected argument 'stray' (options only)"; do
  rc=0
  "$SIM" "${usage%%|*}" >"$WORK/out" 2>"$WORK/err" || rc=$?
  [ "$rc" = 2 ] && [ ! -s "$WORK/out" ] || fail "vok-agent-sim ${usage%%|*}: exit $rc"
  [ "$(cat "$WORK/err")" = "vok-agent-sim: ${usage#*|}
Try 'vok-agent-sim --help' for more information." ] || fail "vok-agent-sim ${usage%%|*}: $(cat "$WORK/err")"
done
rm -f "$WORK/ready"
"$SIM" --json --ready-file "$WORK/ready" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
sim_ready() { [ -s "$WORK/ready" ]; }
wait_until "the simulator listening" sim_ready
rc=0
"$SIM" --json --port 27261 >"$WORK/second.out" 2>/dev/null || rc=$?
kill -TERM "$SIM_PID"
wait "$SIM_PID" || fail "the simulator ended badly"
SIM_PID=
[ "$(cat "$WORK/sim.out")" = '{"event":"listening","host":"127.0.0.1","port":27261}
{"event":"stopped"}' ] || fail "--json: $(cat "$WORK/sim.out")"
[ "$rc" = 1 ] && grep -q '^{"event":"failed","reason":".*27261' "$WORK/second.out" || fail "second: exit $rc, $(cat "$WORK/second.out")"
echo PASS
