#!/usr/bin/env bash
# The README's demo, on this build: it must show the badges, the edit turning
# "Modified" and the backup turning it back, end by itself, and leave nothing
# running or lying around.
#   system_demo.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
before=$(ls -d "${TMPDIR:-/tmp}"/vok-demo.* 2>/dev/null | wc -l)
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
check 'Connected to agent\.$'
check 'Unloaded\.$'
after=$(ls -d "${TMPDIR:-/tmp}"/vok-demo.* 2>/dev/null | wc -l)
[ "$after" -le "$before" ] || { echo "the demo folder was left behind"; fail=1; }
if [ $fail -ne 0 ]; then
  echo "--- demo output"
  cat "$out"
fi
exit $fail
