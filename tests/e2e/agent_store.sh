#!/usr/bin/env bash
# The simulator's commit store: kept across a clean restart, never torn and
# nothing acknowledged lost by a kill -9 in the middle of a stream of
# on-demand backups, one simulator per store; and the files it is given.
. "$(dirname "$0")/agent_lib.sh" "$@"

D=$WORK/data
mkdir -p "$D/folder/deep"
echo a >"$D/folder/deep/a.txt"
echo b >"$D/b.txt"
# Content written well before any commit of this test.
touch -d '2001-01-01' "$D/folder/deep/a.txt" "$D/b.txt"
echo "$D 2" >"$WORK/rules"
OPTS=(--rules "$WORK/rules" --store "$WORK/store")

start_sim "${OPTS[@]}"
ctl 0 "5 PROT_FILE_MODIFIED" -- state "$D/b.txt"
ctl 0 "0" -- backup "$D/folder"
ctl 0 "4 PROT_FILE_PROTECTED" -- state "$D/folder/deep/a.txt"
ctl 0 "5 PROT_FILE_MODIFIED" -- state "$D/b.txt"
commit=$("$CTL" send "chkpathprotex $D/folder/deep/a.txt")
[ "$commit" -gt 0 ] || fail "no commit time: $commit"
stop_sim

start_sim "${OPTS[@]}"
ctl 0 "$commit" -- send "chkpathprotex $D/folder/deep/a.txt"
ctl 0 "4 PROT_FILE_PROTECTED" -- state "$D/folder/deep/a.txt"
ctl 0 "0" -- backup "$D/b.txt"
kill_sim

start_sim "${OPTS[@]}"
ctl 0 "4 PROT_FILE_PROTECTED" -- state "$D/b.txt"
ctl 0 "$commit" -- send "chkpathprotex $D/folder/deep/a.txt"

# Backups as fast as they come, and a kill -9 somewhere among them: every
# one that was acknowledged is there after the restart.
: >"$WORK/acked"
(
  for i in $(seq 200); do
    if "$CTL" backup "$D/file-$i" >/dev/null 2>&1; then echo "$D/file-$i" >>"$WORK/acked"; fi
  done
) &
writer=$!
acked() { [ "$(wc -l <"$WORK/acked")" -ge 20 ]; }
wait_until "20 backups acknowledged" acked
kill_sim
kill "$writer" 2>/dev/null || true
wait "$writer" || true

start_sim "${OPTS[@]}"
ctl 0 "4 PROT_FILE_PROTECTED" -- state "$D/b.txt"
ctl 0 "$commit" -- send "chkpathprotex $D/folder/deep/a.txt"
[ ! -e "$WORK/store.tmp" ] || fail "temporary store left behind after start-up"
n=$(wc -l <"$WORK/acked")
[ "$n" -ge 20 ] || fail "only $n backups acknowledged before the kill"
while read -r p; do
  [ "$("$CTL" send "chkpathprotex $p")" != 0 ] || fail "acknowledged backup of $p lost"
done <"$WORK/acked"
# A backup of an empty path would cover every path: refused, nothing changed.
ctl 1 "" "vok-agentctl: SOAP fault 1: addOnDemandBackup: the path is empty*" -- send "addOnDemandBackup "
ctl 0 "$commit" -- send "chkpathprotex $D/folder/deep/a.txt"

# One writer per store: a second simulator refuses to start.
rc=0
timeout "$PATIENCE" "$SIM" --port 27262 "${OPTS[@]}" >/dev/null 2>"$WORK/second.err" || rc=$?
[ "$rc" = 2 ] || fail "second simulator on the store: exit $rc"
grep -qx "vok-agent-sim: $WORK/store: the commit store is in use by another vok-agent-sim ($WORK/store.journal is locked)" \
  "$WORK/second.err" || fail "second simulator: $(cat "$WORK/second.err")"
stop_sim
# Folded into the store on a clean stop (one synced but not yet answered at
# the kill may be there too).
stored=$(grep -c "file-" "$WORK/store" || true)
[ "$stored" -ge "$n" ] || fail "the store holds $stored of $n backups after a clean stop"

# A journal deleted while the simulator runs: the next backups go into a
# new one (the store saved first), so a kill -9 loses none of them; and its
# lock comes back to the path without any request, so that a second
# simulator cannot start on the store meanwhile.
start_sim "${OPTS[@]}"
ctl 0 "0" -- backup "$D/deleted-1"
rm "$WORK/store.journal"
ctl 0 "0" -- backup "$D/deleted-2"
ctl 0 "0" -- backup "$D/deleted-3"
kill_sim
start_sim "${OPTS[@]}"
for i in 1 2 3; do
  [ "$("$CTL" send "chkpathprotex $D/deleted-$i")" != 0 ] || fail "backup $i lost with the deleted journal"
done
rm "$WORK/store.journal"
wait_until "the journal back at its path" test -e "$WORK/store.journal"
rc=0
timeout "$PATIENCE" "$SIM" --port 27262 "${OPTS[@]}" >/dev/null 2>"$WORK/second.err" || rc=$?
[ "$rc" = 2 ] || fail "second simulator on the store after its journal was deleted: exit $rc"
grep -q "the commit journal was deleted or replaced while running" "$WORK/sim.err" || fail "the new journal untold"
stop_sim

# A journal damaged on disk: the entries on both sides of the damaged line
# are kept, and the line is told with its number.
printf '1700000000000001\t%s/j1\n17x\t%s/j2\n1700000000000003\t%s/j3\n' "$D" "$D" "$D" >"$WORK/store.journal"
start_sim "${OPTS[@]}"
ctl 0 "1700000000000001" -- send "chkpathprotex $D/j1"
ctl 0 "1700000000000003" -- send "chkpathprotex $D/j3"
grep -q "store.journal: skipped a damaged entry at line 2 " "$WORK/sim.err" || fail "damaged line untold"
stop_sim

# A store written on another system reads the same.
printf '# by hand\r\n1700000000000000\t%s/crlf\r\n' "$D" >"$WORK/crlf-store"
start_sim --store "$WORK/crlf-store"
ctl 0 "1700000000000000" -- send "chkpathprotex $D/crlf/x"
stop_sim

# Anything but a regular file is refused at once: a FIFO would hang the
# start, /dev/zero never end.
mkfifo "$WORK/fifo"
mkdir "$WORK/folder"
refused() {  # refused WHAT-IN-MESSAGE OPTIONS...
  local what=$1
  shift
  rc=0
  timeout "$PATIENCE" "$SIM" --port 27262 "$@" >/dev/null 2>"$WORK/refused.err" || rc=$?
  [ "$rc" = 2 ] || fail "$*: exit $rc"
  grep -q "$what" "$WORK/refused.err" || fail "$*: $(cat "$WORK/refused.err")"
}
refused "$WORK/folder: the rules file is not a regular file (a directory)" --rules "$WORK/folder"
refused "$WORK/fifo: the rules file is not a regular file (a FIFO)" --rules "$WORK/fifo"
refused "/dev/zero: the rules file is not a regular file (a character device)" --rules /dev/zero
refused "$WORK/folder: the commit store is not a regular file (a directory)" --store "$WORK/folder"
refused "$WORK/fifo: the commit store is not a regular file (a FIFO)" --store "$WORK/fifo"
refused "$WORK/fifo: the event log is not a regular file (a FIFO)" --events "$WORK/fifo"
refused "$WORK/folder: the event log is not a regular file (a directory)" --events "$WORK/folder"
echo PASS
