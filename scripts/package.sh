#!/usr/bin/env bash
# Builds the Debian packages into build-pkg/ (the preset "pkg" of
# CMakePresets.json, with Debian's compiler and linker flags) and checks them
# with lintian; docs/packaging.md says what each holds.
#   scripts/package.sh            install what is missing, build, package, lintian
#   scripts/package.sh --help     this text
# Then, as root: apt-get install ./build-pkg/*.deb
# VOK_WERROR=ON in the environment makes warnings errors (CI sets it);
# VOK_JOBS=N builds with N jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
  '') ;;
  -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "package.sh: unknown option $1 (--help)" >&2; exit 2 ;;
esac
bash scripts/deps.sh
dir=build-pkg
# Built as Debian builds its own packages: its compiler and linker flags,
# with every hardening feature.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# The dates in the changelog and the man pages are the last commit's: the
# same tree gives the same package contents.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
cmake --preset pkg -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags"
cmake --build --preset pkg -j"${VOK_JOBS:-$(nproc)}"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)

# An install rule without a component would be in no package.
stray=$(mktemp -d)
trap 'rm -rf "$stray"' EXIT
DESTDIR=$stray cmake --install "$dir" --component Unspecified >/dev/null
left=$(find "$stray" -mindepth 1 ! -type d)
if [ -n "$left" ]; then
  printf 'package: installed by rules of no component (give each install() a COMPONENT):\n%s\n' "$left" >&2
  exit 1
fi

# CPack's own installs into its staging folder left manifests: they are no
# install of anyone's for the uninstall target to act on.
rm -f "$dir"/install_manifest_*.txt "$dir"/install_folders_*.txt

# Every lintian error and warning fails; docs/packaging.md says why the
# informational tags left stay.
# Its scratch files in a folder of the build's (it leaves some behind).
mkdir -p "$dir/lintian-tmp"
TMPDIR=$PWD/$dir/lintian-tmp lintian --fail-on error,warning --tag-display-limit 0 "$dir"/*.deb
rm -rf "$dir/lintian-tmp"
ls -1 "$dir"/*.deb
