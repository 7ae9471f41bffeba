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
  python3 python3-spyne
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  [ -n "${VOK_APT_UPDATED:-}" ] || $SUDO apt-get update
  $SUDO apt-get install -y "${missing[@]}"
fi
