#!/usr/bin/env bash
# The simulator's commit store: kept across a clean restart, and never torn
# by a kill -9, even in the middle of a stream of on-demand backups.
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

# Backups as fast as they come, and a kill -9 somewhere among them.
(
  for i in $(seq 200); do "$CTL" backup "$D/file-$i" >/dev/null 2>&1 || true; done
) &
writer=$!
sleep 0.3
kill_sim
kill "$writer" 2>/dev/null || true
wait "$writer" || true

# Whatever was cut off, the store reads back whole.
start_sim "${OPTS[@]}"
ctl 0 "4 PROT_FILE_PROTECTED" -- state "$D/b.txt"
ctl 0 "$commit" -- send "chkpathprotex $D/folder/deep/a.txt"
[ ! -e "$WORK/store.tmp" ] || fail "temporary store left behind after start-up"
n=$(grep -c "file-" "$WORK/store" || true)
[ "$n" -gt 0 ] || fail "no backup of the stream reached the store"
stop_sim
echo PASS
