#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
#   scripts/test.sh              normal build in build/ (the preset "normal")
#   scripts/test.sh --sanitize   ASan+UBSan build in build-asan/ (the preset "asan")
# The builds are CMakePresets.json's. VOK_WERROR=ON in the environment makes
# warnings errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=normal
case ${1:-} in
  '') ;;
  --sanitize) preset=asan ;;
  -h | --help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "test.sh: unknown option $1 (--sanitize, --help)" >&2; exit 2 ;;
esac
bash scripts/deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --preset "$preset" -j"$(nproc)"
