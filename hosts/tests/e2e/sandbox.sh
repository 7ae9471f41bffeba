#!/usr/bin/env bash
# Runs a command where it may put file-manager modules where the file
# managers load them and own the agent's port without touching this
# machine: a private mount namespace in which the file managers' own module
# folders lie on a throw-away overlay, and a private network namespace with
# only loopback up.
#   sandbox.sh BUILD_DIR CMD [ARGS...]
# The folders are those the file managers load modules from, listed by CMake
# in BUILD_DIR/hosts/extension-dirs.txt (they need not exist): all of them,
# always, so no link made inside reaches this machine's. Exits 77 (skipped)
# where namespaces cannot be made.
set -euo pipefail
build=$1
shift
list=$build/hosts/extension-dirs.txt
[ -f "$list" ] || { echo "sandbox: $list not found (configure the build first)" >&2; exit 2; }
mapfile -t dirs <"$list"
if [ "${VOK_IN_SANDBOX:-}" != 1 ]; then
  if ! unshare -m -n true 2>/dev/null; then
    echo "sandbox: no private mount and network namespace here; skipped" >&2
    exit 77
  fi
  exec unshare -m -n --propagation private env VOK_IN_SANDBOX=1 VOK_IN_NETNS=1 VOK_NETNS=private \
    bash "$0" "$build" "$@"
fi
ip link set lo up
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vok-sandbox.XXXXXX")
done_roots=()
cleanup() {
  for r in ${done_roots[@]+"${done_roots[@]}"}; do umount -l "$r" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
# Each extension folder's nearest existing ancestor gets an overlay, once;
# parents first (sorted), so a folder inside one already overlaid gets none.
mapfile -t roots < <(for d in ${dirs[@]+"${dirs[@]}"}; do
  while [ ! -d "$d" ]; do d=$(dirname "$d"); done
  echo "$d"
done | sort -u)
for root in ${roots[@]+"${roots[@]}"}; do
  skip=0
  for r in ${done_roots[@]+"${done_roots[@]}"}; do
    case "$root/" in "$r"/*) skip=1 ;; esac
  done
  [ $skip = 1 ] && continue
  n=${#done_roots[@]}
  mkdir -p "$scratch/$n/up" "$scratch/$n/work"
  if ! mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/$n/up,workdir=$scratch/$n/work" "$root"; then
    echo "sandbox: no overlay over $root here; skipped" >&2
    exit 77
  fi
  done_roots+=("$root")
done
"$@"
