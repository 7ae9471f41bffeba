#!/usr/bin/env bash
# The README's demo, on this build: it must show the badges, the edit turning
# "Modified" and the backup turning it back, end by itself, and leave nothing
# running or lying around. With "busy", something else holds the agent's port
# and the demo must move into a network namespace of its own.
#   system_demo.sh BUILD_DIR [busy]
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
# The demo makes its folder under $TMPDIR: a private one shows what it leaves.
export TMPDIR=$(mktemp -d)
holder=
cleanup() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; fi
  rm -rf "$out" "$TMPDIR"
}
trap cleanup EXIT
if [ "${2:-}" = busy ]; then
  python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 27261)); s.listen(); time.sleep(300)' &
  holder=$!
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/27261) 2>/dev/null && break; sleep 0.1; done
fi
VOK_BUILD_DIR=$1 timeout 90 bash "$here/../../scripts/demo.sh" --no-build >"$out" 2>&1
rc=$?
fail=0
check() {
  grep -qE -- "$1" "$out" || { echo "missing: $1"; fail=1; }
}
[ $rc -eq 0 ] || { echo "demo exit status $rc"; fail=1; }
check '^  Protected +notes\.txt$'
check '^  Protected +report\.txt$'
check '^  - +build\.log$'
check '^  Folder Protected +Photos/$'
check '^  - +Cache/$'
check 'notes\.txt  Protected -> Modified$'
check 'notes\.txt  Modified -> Protected$'
check 'build\.log is NOT PROTECTED by CLIENT rules$'
check '^  Show File Versions\.\.\. +enabled +showFileVersions:$'
check 'Connected to agent\.$'
check '^agent: +reachable at 127\.0\.0\.1:27261$'
check 'Unloaded\.$'
if [ "${2:-}" = busy ]; then
  check 'busy here: running the demo in a private network namespace'
fi
[ -z "$(ls -A "$TMPDIR")" ] || { echo "the demo left files behind: $(ls -A "$TMPDIR")"; fail=1; }
if [ $fail -ne 0 ]; then
  echo "--- demo output"
  cat "$out"
fi
exit $fail
