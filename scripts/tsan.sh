#!/usr/bin/env bash
# ThreadSanitizer build (build-tsan/) of the test cases whose code runs on
# several threads, as the tests' CMakeLists declare them with
# vok_thread_tests(): the logger, events, semaphores, mutexes, thread
# launching, the run loop's cross-thread wake-up and the host connection, the
# agent channel called from several threads at once, the agent simulator's
# server, and the extension's host calls arriving off the main thread. Then
# the extension program itself, built with ThreadSanitizer, through the agent
# fault matrix (tests/e2e/faults_extension.py): a report ends it with a
# failing status. A filter pattern that matches no case, or fewer cases than
# declared, fails the run before anything runs.
#   scripts/tsan.sh
# Prints only failures and one line per program. VOK_WERROR=ON in the
# environment makes warnings errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tsan
mkdir -p "$dir/logs"

# quietly LOG COMMAND... : the command's output goes to LOG and is shown only
# when it fails, which ends the script.
quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "tsan.sh: FAILED: $* (log in $log)"
    grep -E -A12 'error|FAILED|Error' "$log" | head -n 80 || tail -n 40 "$log"
    exit 1
  fi
}

quietly "$dir/logs/configure.log" cmake --preset tsan

names=() exes=() counts=() filters=() wheres=()
while IFS=$'\t' read -r name exe count filter where; do
  [ -n "$name" ] || continue
  names+=("$name") exes+=("$exe") counts+=("$count") filters+=("$filter") wheres+=("$where")
done <"$dir/thread-tests.txt"
[ ${#names[@]} -gt 0 ] || { echo "tsan.sh: no test declares thread cases (vok_thread_tests)"; exit 1; }

quietly "$dir/logs/build.log" cmake --build --preset tsan -j"$(nproc)" --target VOKFinderSync vok-agent-sim "${names[@]}"

cases() {  # cases EXE FILTER : how many cases the filter selects
  "$1" --gtest_list_tests --gtest_filter="$2" | grep -c '^  ' || true
}
bad=0
for i in "${!names[@]}"; do
  IFS=: read -r -a patterns <<<"${filters[$i]}"
  for p in "${patterns[@]}"; do
    if [ "$(cases "${exes[$i]}" "$p")" -eq 0 ]; then
      echo "tsan.sh: ${names[$i]}: \"$p\" (${wheres[$i]}) matches no test"
      bad=1
    fi
  done
  n=$(cases "${exes[$i]}" "${filters[$i]}")
  if [ "$n" -lt "${counts[$i]}" ]; then
    echo "tsan.sh: ${names[$i]}: the selection matches $n tests, ${counts[$i]} declared (${wheres[$i]})"
    bad=1
  elif [ "$n" -gt "${counts[$i]}" ]; then
    echo "tsan.sh: ${names[$i]}: note: the selection matches $n tests; raise the count of ${counts[$i]} in ${wheres[$i]}"
  fi
done
[ $bad = 0 ] || exit 1

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}
failed=0
pids=()
for i in "${!names[@]}"; do
  "${exes[$i]}" --gtest_filter="${filters[$i]}" >"$dir/logs/${names[$i]}.log" 2>&1 &
  pids+=($!)
done
extension=$(find "$dir/MacFinderSync/VOKFinderSync" -path '*/MacOS/VOKFinderSync' -type f | head -n 1)
VOK_SANITIZED=1 PYTHONPATH=$PWD/testing/python PYTHONDONTWRITEBYTECODE=1 python3 tests/e2e/faults_extension.py "$PWD/$extension" "$PWD/$dir/tools/agent-sim/vok-agent-sim" all \
  >"$dir/logs/faults_matrix.log" 2>&1 &
pids+=($!)
names+=(faults_matrix)
for i in "${!pids[@]}"; do
  log="$dir/logs/${names[$i]}.log"
  if wait "${pids[$i]}"; then
    echo "tsan.sh: ${names[$i]} ok ($(grep -o '\[  PASSED  \] [0-9]* tests\?\|[0-9]* of [0-9]* fault cases passed' "$log"))"
  else
    echo "tsan.sh: ${names[$i]} FAILED (log in $log)"
    grep -A30 'WARNING: ThreadSanitizer\|\[  FAILED  \]\|FAILED' "$log" | head -n 80 || true
    failed=1
  fi
done
exit $failed
