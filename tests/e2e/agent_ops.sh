#!/usr/bin/env bash
# vok-agentctl op against vok-agent-sim on 127.0.0.1:27261: the operations the
# simulator answers from its store and rules, across a restart, and a fault
# for the others.
. "$(dirname "$0")/agent_lib.sh" "$@"

D=$WORK/data
mkdir -p "$D/docs/tmp"
echo x >"$D/docs/a.txt"
printf '%s 2\n%s 6\n' "$D/docs" "$D/docs/tmp" >"$WORK/rules"

# field PATH: the value at PATH (a Python subscript) of the JSON reply on stdin.
field() { python3 -c 'import json, sys; print(json.load(sys.stdin)["reply"]'"$1"')'; }
# names: the names of the listing on stdin, on one line.
names() { python3 -c 'import json, sys; print(" ".join(e["name"] for e in json.load(sys.stdin)["reply"]["list"]))'; }

start_sim --rules "$WORK/rules" --store "$WORK/store"
ctl 0 '{"operation":"getProtectionStatus2","answered":true,"reply":{"status":0,"lastSync":0,"lastSess":0}}' \
  -- op getProtectionStatus2
ctl 0 "0" -- backup "$D/docs"
commit=$("$CTL" send "chkpathprotex $D/docs/a.txt")
[ "$("$CTL" op getProtectionStatus2 | field '["lastSync"]')" = "$commit" ] || fail "lastSync"
stop_sim

# The store outlives the simulator: versions and the folder as backed up.
start_sim --rules "$WORK/rules" --store "$WORK/store"
[ "$("$CTL" op listVersion2 path="$D/docs/a.txt" | field '["list"][0]["mirrAt"]')" = "$commit" ] || fail "version"
# docs/tmp is kept out by the rules.
names=$("$CTL" op browseAtPit2 path="$D" recurse=1 | names)
[ "$names" = "docs docs/a.txt" ] || fail "browse: '$names'"
names=$("$CTL" op browseAtPit2 path="$D" pit=$((commit - 1)) | names)
[ -z "$names" ] || fail "browse before the backup: '$names'"
ctl 4 "" "vok-agentctl: SOAP fault 2: vok-agent-sim does not implement advrestore2 (127.0.0.1:27261)" \
  -- op advrestore2 destpath=/tmp/x
ctl 2 "" -- op listVersion2 maxrep=1
stop_sim
echo PASS
