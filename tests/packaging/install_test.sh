#!/usr/bin/env bash
# The Debian packages as a user gets them, and the source install beside
# them (installed.py says what is checked):
#   - the packages of this tree built (scripts/package.sh, with lintian);
#   - a clone of it one commit further built the same way by an ordinary
#     user (in build-pkg-next/): the next version's packages, and a build
#     that user installs from source into a prefix of their own and
#     uninstalls;
#   - then, on a throw-away copy of the system folders (throwaway-root.sh):
#     the source install as that user, the README's partial install, every
#     package installed and used (the Nautilus module in the real Nautilus),
#     the upgrade to the next version, and the README's purge, after which
#     nothing of ours may be left.
#   tests/packaging/install_test.sh [--no-build] [--system]
# Where no throw-away root can be made it fails, unless --system allows
# installing on this machine itself (a CI machine of its own). --no-build
# takes the packages already in build-pkg/ and build-pkg-next/.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=1
system=0
for a in "$@"; do
  case $a in
    --no-build) build=0 ;;
    --system) system=1 ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: $0 [--no-build] [--system]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "install test: apt-get needs root" >&2; exit 2; }

# The ordinary user: a uid of no account and no process, so that whatever it
# owns afterwards is what the test made.
user=
for u in $(seq 64100 64199); do
  if ! getent passwd "$u" >/dev/null && ! pgrep -u "$u" >/dev/null; then user=$u; break; fi
done
[ -n "$user" ] || { echo "install test: no free uid for an ordinary user" >&2; exit 1; }
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups -- env HOME="$next/home" TMPDIR="$next/tmp" "$@"; }

t0=$SECONDS
[ $build = 0 ] || bash scripts/package.sh
echo "install test: packages built and checked in $((SECONDS - t0)) s"
ls build-pkg/*.deb >/dev/null

# The next version: this tree's commit and one more, in a clone of the
# user's, in build-pkg-next/ (elsewhere when the user cannot reach this tree).
next=$PWD/build-pkg-next
if ! setpriv --reuid="$user" --regid="$user" --clear-groups -- test -r "$PWD/CMakeLists.txt"; then
  next=${TMPDIR:-/var/tmp}/vok-build-pkg-next.$(printf %s "$PWD" | md5sum | cut -c1-8)
fi
t1=$SECONDS
if [ $build = 1 ]; then
  rm -rf "$next"
  mkdir -p "$next/home" "$next/tmp"
  git clone -q --no-checkout . "$next/src"
  git -C "$next/src" checkout -q --detach "$(git rev-parse HEAD)"
  git -C "$next/src" -c user.name="install test" -c user.email="install-test@vantrel.example" \
    commit -q --allow-empty -m "The next version (install test)"
  chown -R "$user:$user" "$next"
  as_user bash "$next/src/scripts/package.sh" >"$next/package.log" 2>&1 ||
    { tail -n 40 "$next/package.log"; echo "install test: the next version's packages failed" >&2; exit 1; }
  echo "install test: the next version built as uid $user in $((SECONDS - t1)) s"
fi
ls "$next"/src/build-pkg/*.deb >/dev/null

t2=$SECONDS
# No Python byte code written into the system folders being compared.
test=(env PYTHONPATH="$PWD/testing/python" PYTHONDONTWRITEBYTECODE=1
  python3 tests/packaging/installed.py build-pkg "$next/src" "$user")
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
echo "install test: installed, used, upgraded and purged in $((SECONDS - t2)) s"
exit $status
