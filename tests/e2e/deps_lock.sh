#!/usr/bin/env bash
# scripts/deps.sh waits for another install's lock instead of failing, and
# still fails at once on any other error. apt-get, dpkg-query and sleep are
# stand-ins here: nothing is installed.
set -u
deps=$(cd "$(dirname "$0")/../.." && pwd)/scripts/deps.sh
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
cat >"$bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$bin/sleep" <<'FAKE'
#!/bin/sh
exit 0
FAKE
cat >"$bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
# Refuses with a held lock FAKE_LOCKED times, then fails with FAKE_RC.
cat >"$bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$FAKE_CALLS"
n=$(wc -l <"$FAKE_CALLS")
if [ "$n" -le "$FAKE_LOCKED" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
exit "$FAKE_RC"
FAKE
chmod +x "$bin"/*
fail=0
run() {  # run LOCKED RC: the exit status of deps.sh and the calls made
  : >"$bin/calls"
  PATH="$bin:$PATH" FAKE_CALLS="$bin/calls" FAKE_LOCKED=$1 FAKE_RC=$2 VOK_APT_UPDATED=1 \
    bash "$deps" >"$bin/out" 2>&1
}
run 2 0; rc=$?
[ $rc -eq 0 ] || { echo "with the lock held twice: exit $rc"; cat "$bin/out"; fail=1; }
[ "$(grep -c '^-o DPkg::Lock::Timeout=600 install -y build-essential ' "$bin/calls")" -eq 3 ] ||
  { echo "expected three tries, each with dpkg's lock timeout:"; cat "$bin/calls"; fail=1; }
grep -q "waiting" "$bin/out" || { echo "no word of the wait"; cat "$bin/out"; fail=1; }
run 0 100; rc=$?
[ $rc -eq 100 ] && [ "$(wc -l <"$bin/calls")" -eq 1 ] ||
  { echo "another error: exit $rc after $(wc -l <"$bin/calls") tries"; fail=1; }
exit $fail
