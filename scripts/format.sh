#!/usr/bin/env bash
# Formats every C and C++ source of the repository with .clang-format.
#   scripts/format.sh            rewrite the files in place
#   scripts/format.sh --check    only report, failing when a file is off
# The gSOAP interface definition (core/agtsvc/agtsvc.h) is soapcpp2's input,
# not C++, and is left as written.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v -x 'core/agtsvc/agtsvc.h')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
