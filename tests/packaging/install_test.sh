#!/usr/bin/env bash
# The Debian packages as a user gets them: built (scripts/package.sh, with
# lintian), installed with apt-get, the installed tools run, the installed
# Nautilus module opened in the real Nautilus under Xvfb, then purged, and
# nothing of ours may be left (installed.py).
#   tests/packaging/install_test.sh [--no-build] [--system]
# It installs on a throw-away copy of the system folders (throwaway-root.sh),
# so this machine is never changed. Where none can be made it fails, unless
# --system allows installing on this machine itself (a CI machine of its own).
# --no-build takes the packages already in build-pkg/.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=1
system=0
for a in "$@"; do
  case $a in
    --no-build) build=0 ;;
    --system) system=1 ;;
    *) echo "usage: $0 [--no-build] [--system]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "install test: apt-get needs root" >&2; exit 2; }
t0=$SECONDS
[ $build = 0 ] || bash scripts/package.sh
echo "install test: packages built and checked in $((SECONDS - t0)) s"
ls build-pkg/*.deb >/dev/null

t1=$SECONDS
# No Python byte code written into the system folders being compared.
test=(env PYTHONDONTWRITEBYTECODE=1 python3 tests/packaging/installed.py build-pkg)
status=0
tests/packaging/throwaway-root.sh "${test[@]}" || status=$?
if [ $status = 77 ]; then
  if [ $system = 0 ]; then
    echo "install test: no throw-away root here (give --system to install on this machine)" >&2
    exit 1
  fi
  echo "install test: no throw-away root here; installing on this machine" >&2
  status=0
  tests/e2e/netns-run.sh "${test[@]}" || status=$?
fi
echo "install test: installed, used and purged in $((SECONDS - t1)) s"
exit $status
