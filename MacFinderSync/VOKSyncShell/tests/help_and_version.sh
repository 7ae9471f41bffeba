#!/usr/bin/env bash
# Asked, the container application says what it is and ends with status 0;
# anything else it was given changes nothing: it ends at once, silently.
set -u
app=$1
version=$2
fail=0
out=$(timeout 5 "$app" --version 2>&1) || { echo "--version: exit $?"; fail=1; }
[ "$out" = "VOKSyncShell (Vantrel Oskel) $version" ] || { echo "--version printed: $out"; fail=1; }
out=$(timeout 5 "$app" --help 2>&1) || { echo "--help: exit $?"; fail=1; }
[[ "$out" == "Usage: VOKSyncShell [OPTION]"* ]] || { echo "--help printed: $out"; fail=1; }
out=$(timeout 5 "$app" -psn_0_12345 2>&1) || { echo "other arguments: exit $?"; fail=1; }
[ -z "$out" ] || { echo "other arguments printed: $out"; fail=1; }
exit $fail
