#!/usr/bin/env bash
# Launching the container application ends it at once, with status 0 and
# nothing on either output stream.
set -u
app=$1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
timeout 5 "$app" >"$out" 2>"$err" </dev/null
rc=$?
fail=0
[ "$rc" -eq 0 ] || { echo "exit status $rc, expected 0"; fail=1; }
[ ! -s "$out" ] || { echo "unexpected standard output:"; cat "$out"; fail=1; }
[ ! -s "$err" ] || { echo "unexpected standard error:"; cat "$err"; fail=1; }
exit $fail
