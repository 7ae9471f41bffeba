#!/usr/bin/env bash
# ThreadSanitizer build (build-tsan/) of the tests whose code runs on several
# threads: the logger, events, semaphores, mutexes, thread launching, the run
# loop's cross-thread wake-up and the host connection, the agent channel
# called from several threads at once, the agent simulator's server, and the
# extension's host calls arriving off the main thread. Then the extension
# program itself, built with ThreadSanitizer, through the agent fault matrix
# (tests/e2e/faults_extension.py): a report ends it with a failing status.
#   scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_TSAN=ON -DVOK_BENCH=OFF >/dev/null

# test program -> the suites of it that use threads
declare -A suites=(
  [basestd/basestd_tests]='HNLog.*:Event.*:EventUninitialised.*:Semaphore.*:Threads.*:Qos.*:OsalMutex.*:HNMutexSilent.*:HNSingletonMutex.*:ThreadIdentity.*'
  [agent/tests/agent_thread_tests]='*'
  [agent/tests/agent_tests]='Channel.*'
  [platform/platform_tests]='RunLoop*:HostConnectionTest.*:ExtensionMainTest.*'
  [MacFinderSync/VOKFinderSync/vokfindersync_tests]='ExtensionTest.CallsFromAnotherThread*:ExtensionTest.WorkQueuedForADestroyed*'
  [tools/agent-sim/tests/agent_sim_tests]='Server.*'
)
targets=(VOKFinderSync vok-agent-sim)
for t in "${!suites[@]}"; do targets+=("$(basename "$t")"); done
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}
mkdir -p "$dir/logs"
failed=0
pids=()
names=()
for t in "${!suites[@]}"; do
  name=$(basename "$t")
  "$dir/$t" --gtest_filter="${suites[$t]}" >"$dir/logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
extension=$(find "$dir/MacFinderSync/VOKFinderSync" -path '*/MacOS/VOKFinderSync' -type f | head -n 1)
VOK_SANITIZED=1 python3 tests/e2e/faults_extension.py "$PWD/$extension" "$PWD/$dir/tools/agent-sim/vok-agent-sim" all \
  >"$dir/logs/faults_matrix.log" 2>&1 &
pids+=($!)
names+=(faults_matrix)
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "tsan.sh: ${names[$i]} ok ($(grep -o '\[  PASSED  \] [0-9]* tests\?\|[0-9]* of [0-9]* fault cases passed' "$dir/logs/${names[$i]}.log"))"
  else
    echo "tsan.sh: ${names[$i]} FAILED (log in $dir/logs/${names[$i]}.log)"
    grep -A30 'WARNING: ThreadSanitizer\|\[  FAILED  \]\|FAILED' "$dir/logs/${names[$i]}.log" | head -n 80 || true
    failed=1
  fi
done
exit $failed
