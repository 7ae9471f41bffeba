#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: does nothing when everything is already there.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gsoap libgsoap-dev
  libssl-dev uuid-dev libutf8proc-dev nlohmann-json3-dev
  iproute2 util-linux procps findutils coreutils
  python3
)
# The file-manager hosts and their whole-system tests (a file manager pulls in
# a desktop's worth of recommendations otherwise).
HOST_PKGS=(
  libglib2.0-dev libjson-glib-dev libnautilus-extension-dev libcaja-extension-dev libgtk-4-dev
  nautilus caja xvfb xdotool imagemagick x11-utils dbus dbus-x11
)
missing_of() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${PKGS[@]}")
mapfile -t missing_hosts < <(missing_of "${HOST_PKGS[@]}")
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_hosts[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  [ -n "${VOK_APT_UPDATED:-}" ] || $SUDO apt-get update
  [ ${#missing[@]} -eq 0 ] || $SUDO apt-get install -y "${missing[@]}"
  [ ${#missing_hosts[@]} -eq 0 ] || $SUDO apt-get install -y --no-install-recommends "${missing_hosts[@]}"
fi
