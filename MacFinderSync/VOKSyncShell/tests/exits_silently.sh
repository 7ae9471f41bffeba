#!/usr/bin/env bash
# Launching the container application ends it at once, with status 0 and
# nothing on either output stream, whatever arguments it is given.
set -u
app=$1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail=0
run() {
    timeout 5 "$app" "$@" >"$out" 2>"$err" </dev/null
    local rc=$?
    [ "$rc" -eq 0 ] || { echo "[$*] exit status $rc, expected 0"; fail=1; }
    [ ! -s "$out" ] || { echo "[$*] unexpected standard output:"; cat "$out"; fail=1; }
    [ ! -s "$err" ] || { echo "[$*] unexpected standard error:"; cat "$err"; fail=1; }
}
run
run --help
run -h
run --version
run -psn_0_12345
run --no-such-option "two words"
exit $fail
