#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: does nothing when everything is already there. Another install
# running at the same time (its lock held) is waited for, up to 10 minutes.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gsoap libgsoap-dev
  libssl-dev uuid-dev libutf8proc-dev nlohmann-json3-dev
  iproute2 util-linux procps findutils coreutils
  python3 python3-spyne help2man
  dpkg-dev file lintian
)
# The file-manager hosts and their whole-system tests (a file manager pulls in
# a desktop's worth of recommendations otherwise). Dolphin draws no icons, and
# so no emblems, without KDE's icon theme.
HOST_PKGS=(
  libglib2.0-dev libnautilus-extension-dev libcaja-extension-dev libnemo-extension-dev libgtk-4-dev
  libkf5kio-dev
  nautilus caja nemo dolphin breeze-icon-theme xvfb xdotool imagemagick x11-utils dbus dbus-x11
)
missing_of() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${PKGS[@]}")
mapfile -t missing_hosts < <(missing_of "${HOST_PKGS[@]}")
[ ${#missing[@]} -gt 0 ] || [ ${#missing_hosts[@]} -gt 0 ] || exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
wait_s=600

# apt-get that waits for the package manager's locks instead of failing:
# dpkg's lock through apt's own timeout, the others by trying again.
apt_get() {
  local log rc deadline=$((SECONDS + wait_s))
  log=$(mktemp)
  while :; do
    rc=0
    $SUDO apt-get -o DPkg::Lock::Timeout=$wait_s "$@" 2>&1 | tee "$log" || rc=${PIPESTATUS[0]}
    if [ "$rc" -ne 0 ] && [ $SECONDS -lt $deadline ] && grep -qE 'Could not get lock|Unable to lock' "$log"; then
      echo "deps: another install holds the package manager's lock; waiting" >&2
      sleep 5
      continue
    fi
    rm -f "$log"
    return "$rc"
  done
}

[ -n "${VOK_APT_UPDATED:-}" ] || apt_get update
[ ${#missing[@]} -eq 0 ] || apt_get install -y "${missing[@]}"
[ ${#missing_hosts[@]} -eq 0 ] || apt_get install -y --no-install-recommends "${missing_hosts[@]}"
