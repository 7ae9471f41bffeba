#!/usr/bin/env bash
# The version cmake/version.cmake makes, in every kind of tree: two commits
# give versions dpkg orders, the tagged release sorts after every snapshot,
# a detached HEAD and a shallow clone still give a Debian version of their
# commit, a tree without git is the release, and -DVOK_VERSION wins.
#   version_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
git_() { git -c user.name=t -c user.email=t@vantrel.example -c init.defaultBranch=main -c protocol.file.allow=always "$@"; }

# A project of nothing but the version, in tree $1; prints VOK_VERSION.
version_of() {
  local tree=$1
  shift
  mkdir -p "$tree/cmake"
  cp "$src/cmake/version.cmake" "$tree/cmake/"
  printf 'cmake_minimum_required(VERSION 3.21)\nproject(T VERSION 1.0.0 LANGUAGES NONE)\ninclude(cmake/version.cmake)\nmessage(STATUS "VERSION=${VOK_VERSION}")\n' >"$tree/CMakeLists.txt"
  rm -rf "$work/b"
  cmake -S "$tree" -B "$work/b" "$@" 2>"$work/err" | sed -n 's/^-- VERSION=//p'
}
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
lt() { dpkg --compare-versions "$1" lt "$2"; }

repo=$work/repo
mkdir -p "$repo"
git_ -C "$repo" init -q
version_of "$repo" >/dev/null  # the project's files, committed
git_ -C "$repo" add -A && git_ -C "$repo" commit -qm one
first=$(version_of "$repo")
git_ -C "$repo" commit -q --allow-empty -m two
second=$(version_of "$repo")
sha=$(git -C "$repo" rev-parse --short=10 HEAD)
check "two commits: $first, $second" test "$first" != "$second"
check "the second commit's version names it: $second" test "$second" = "1.0.0~git2.$sha"
check "dpkg orders $first before $second" lt "$first" "$second"
check "a snapshot before the release: $second" lt "$second" 1.0.0

git_ -C "$repo" checkout -q --detach HEAD~1
check "a detached HEAD: $(version_of "$repo")" test "$(version_of "$repo")" = "$first"
git_ -C "$repo" checkout -q main
git_ -C "$repo" tag v1.0.0
release=$(version_of "$repo")
check "the tagged release: $release" test "$release" = 1.0.0
git_ -C "$repo" commit -q --allow-empty -m three
after=$(version_of "$repo")
check "after the release, a snapshot of the same version: $after" test "$after" = "1.0.0~git3.$(git -C "$repo" rev-parse --short=10 HEAD)"

git_ clone -q --depth 1 "file://$repo" "$work/shallow"
shallow=$(version_of "$work/shallow")
check "a shallow clone: $shallow" test "$shallow" = "1.0.0~git1.$(git -C "$repo" rev-parse --short=10 HEAD)"
check "a shallow clone warns" grep -q "shallow clone" "$work/err"

mkdir "$work/export"
git -C "$repo" archive HEAD | tar -x -C "$work/export"
check "a tree without git: $(version_of "$work/export")" test "$(version_of "$work/export")" = 1.0.0
check "by hand" test "$(version_of "$repo" -DVOK_VERSION=2.0.0~rc1)" = 2.0.0~rc1
exit $fail
