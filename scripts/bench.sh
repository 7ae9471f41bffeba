#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, in build-bench/ unless told) and runs
# every one, those marked NETNS in bench/*.cmake in a network namespace of
# their own; then prints the table of docs/performance.md with the machine's
# load average during the run and its core count.
#   scripts/bench.sh [--build-dir DIR] [--no-build] [NAME...]
# NAME limits the run to those benchmarks (bench_fs, bench_log...). The whole
# output of each is kept in DIR/bench-logs/NAME.txt; the table is built from
# the lines a benchmark prints in this form (bench/rounds.h writes them):
#   RATIO<TAB>benchmark<TAB>measured<TAB>baseline<TAB>ratio
#   REFERENCE<TAB>benchmark<TAB>measured<TAB>reference<TAB>ratio
#   FIGURE<TAB>benchmark<TAB>measured
# A RATIO's baseline is a floor and its ratio is shown in bold; a REFERENCE
# is only a comparison and is marked as such.
# VOK_JOBS sets the build's parallelism (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-bench
build=1
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done

manifest=$dir/bench/benchmarks.txt
if [ "$build" = 1 ]; then
  # A new build directory is the preset "bench" (the benchmarks alone); an
  # existing one keeps its generator and its tests, and gets the benchmarks.
  if [ -f "$dir/CMakeCache.txt" ]; then
    cmake "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOK_BENCH=ON -DVOK_WERROR="${VOK_WERROR:-OFF}" >/dev/null
  else
    cmake --preset bench -B "$dir" >/dev/null
  fi
  targets=$(cut -f1 "$manifest")
  # shellcheck disable=SC2086
  cmake --build "$dir" -j"${VOK_JOBS:-4}" --target $targets >"$dir/bench-build.log" 2>&1 ||
    { cat "$dir/bench-build.log"; exit 1; }
fi
[ -f "$manifest" ] || { echo "bench.sh: no $manifest; build first" >&2; exit 1; }
wanted() {
  [ ${#only[@]} -eq 0 ] && return 0
  local n
  for n in "${only[@]}"; do [ "$n" = "$1" ] && return 0; done
  return 1
}

logs=$dir/bench-logs
mkdir -p "$logs"
rows=$(mktemp)
loads=$(mktemp)
# The 1-minute load average every 2 s while the benchmarks run.
(while :; do cut -d' ' -f1 /proc/loadavg >>"$loads"; sleep 2; done) &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true; rm -f "$rows" "$loads"' EXIT

failed=0
started=$(date '+%Y-%m-%d %H:%M')
while IFS=$'\t' read -r name program where; do
  [ -n "$name" ] && wanted "$name" || continue
  log=$logs/$name.txt
  printf '%-24s' "$name" >&2
  t0=$SECONDS
  status=0
  if [ "$where" = netns ]; then
    tests/e2e/netns-run.sh "$program" >"$log" 2>&1 || status=$?
  else
    "$program" >"$log" 2>&1 || status=$?
  fi
  printf '%4d s, load %s\n' $((SECONDS - t0)) "$(cut -d' ' -f1 /proc/loadavg)" >&2
  if [ "$status" != 0 ]; then
    failed=1
    printf 'FIGURE\t%s\tFAILED (status %s): see %s\t\t\n' "$name" "$status" "$log" >>"$rows"
  elif grep -qP '^(RATIO|REFERENCE|FIGURE)\t' "$log"; then
    grep -P '^(RATIO|REFERENCE|FIGURE)\t' "$log" >>"$rows"
  else
    printf 'FIGURE\t%s\tno RATIO line: see %s\t\t\n' "$name" "$log" >>"$rows"
  fi
done <"$manifest"
kill "$sampler" 2>/dev/null || true
cut -d' ' -f1 /proc/loadavg >>"$loads"

load=$(sort -n "$loads" | awk '{ v[NR] = $1 } END { printf "min %s, median %s, max %s", v[1], v[int((NR + 1) / 2)], v[NR] }')
model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
type=$(grep -m1 '^CMAKE_BUILD_TYPE:' "$dir/CMakeCache.txt" | cut -d= -f2)
echo
echo "Measured $started, $type, on $(nproc) cores ($model);"
echo "load average (1 min) during the run: $load."
echo
echo "| benchmark | measured | baseline | ratio |"
echo "|---|---|---|---|"
while IFS=$'\t' read -r kind what measured baseline ratio; do
  case "$kind" in
    RATIO) ratio="**$ratio**" ;;
    REFERENCE) baseline="reference, not a floor: $baseline" ;;
  esac
  echo "| $what | $measured | $baseline | $ratio |"
done <"$rows"
exit "$failed"
