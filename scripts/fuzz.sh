#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan+UBSan in build-fuzz/ and
# runs each of them for a while, several at once.
#   scripts/fuzz.sh [--minimise | --ci] [SECONDS] [TARGET...]
# SECONDS per target (default 60); no TARGET: every target of fuzz/*.cmake.
# The corpus of target T is fuzz/corpus/T/; inputs that reach new code are
# merged back into it. --minimise rebuilds each corpus as the smallest set
# that covers what it and the new inputs cover (hand-named seeds stay). --ci
# only reads the corpus: new inputs stay in build-fuzz/new/T/, so a CI run
# never changes the tree. A crash leaves its input in build-fuzz/artifacts/
# and makes the script fail. VOK_WERROR=ON in the environment makes warnings
# errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: scripts/fuzz.sh [--minimise | --ci] [SECONDS] [TARGET...]" >&2
  exit 2
}
mode=add
case ${1:-} in
  --minimise) mode=minimise && shift ;;
  --ci) mode=ci && shift ;;
  -*) usage ;;
esac
secs=${1:-60}
shift || true
case $secs in '' | *[!0-9]*) usage ;; esac

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^[[:space:]]*vok_add_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' fuzz/*.cmake | sort -u)
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets" >&2; exit 1; }

dir=build-fuzz
# The preset "fuzz" (CMakePresets.json): clang, and undefined behaviour stops
# the run like a crash, so that libFuzzer keeps the input.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$dir/artifacts" "$dir/logs"

# The corpus becomes the minimal set that covers what the old corpus and the
# new inputs cover. Hand-named seeds always stay; libFuzzer's own inputs are
# named by their SHA-1.
minimise_corpus() {
  local t=$1 exe=$2 corpus=$3 fresh=$4 min="$dir/min/$1" f name seeds
  rm -rf "$min"
  mkdir -p "$min"
  if ! "$exe" -merge=1 "$min" "$corpus" "$fresh" >"$dir/logs/$t.merge.log" 2>&1; then
    echo "fuzz.sh: $t FAILED while merging (log in $dir/logs/$t.merge.log)"
    return 1
  fi
  seeds=$(find "$corpus" -type f ! -regex '.*/[0-9a-f]\{40\}' -exec sha1sum {} + | cut -d' ' -f1)
  for f in "$corpus"/*; do
    name=${f##*/}
    if [[ $name =~ ^[0-9a-f]{40}$ ]] && [ ! -e "$min/$name" ]; then rm -f "$f"; fi
  done
  for f in "$min"/*; do
    [ -e "$f" ] || continue
    name=${f##*/}
    [ -e "$corpus/$name" ] || grep -qx "$name" <<<"$seeds" || cp "$f" "$corpus/"
  done
}

run_one() {
  local t=$1 exe="$dir/fuzz/$1" corpus="fuzz/corpus/$1" fresh="$dir/new/$1"
  [ $mode = ci ] || mkdir -p "$corpus"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  # libFuzzer writes new inputs into its first directory only: a scratch
  # one, from which only those that add coverage reach the committed corpus.
  local dirs=("$fresh")
  [ ! -d "$corpus" ] || dirs+=("$corpus")
  if ! "$exe" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$t-" "${dirs[@]}" >"$dir/logs/$t.log" 2>&1; then
    echo "fuzz.sh: $t FAILED (input in $dir/artifacts/, log in $dir/logs/$t.log)"
    tail -n 40 "$dir/logs/$t.log"
    return 1
  fi
  local runs before after
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/logs/$t.log" | grep -o '[0-9]*$' | head -n 1)
  before=0
  [ ! -d "$corpus" ] || before=$(find "$corpus" -type f | wc -l)
  if [ $mode = ci ]; then
    echo "fuzz.sh: $t ok: $runs runs in ${secs} s, corpus $before (read only), $(find "$fresh" -type f | wc -l) new inputs left in $fresh"
    return 0
  fi
  if [ $mode = add ]; then
    if ! "$exe" -merge=1 "$corpus" "$fresh" >"$dir/logs/$t.merge.log" 2>&1; then
      echo "fuzz.sh: $t FAILED while merging (log in $dir/logs/$t.merge.log)"
      return 1
    fi
  else
    minimise_corpus "$t" "$exe" "$corpus" "$fresh" || return 1
  fi
  after=$(find "$corpus" -type f | wc -l)
  echo "fuzz.sh: $t ok: $runs runs in ${secs} s, corpus $before -> $after"
}

# One target per core; each runs single-threaded.
rm -f "$dir"/logs/*.failed
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  { run_one "$t" || touch "$dir/logs/$t.failed"; } &
done
wait
if compgen -G "$dir/logs/*.failed" >/dev/null; then
  exit 1
fi
