#!/usr/bin/env bash
# Runs a command on a throw-away copy of this machine's system folders: in a
# private mount namespace, /usr, /etc, /var and /opt lie on overlays whose
# changes live in memory and vanish with the command, and the network is a
# private loopback. What is installed and purged inside is never seen outside.
#   throwaway-root.sh CMD [ARGS...]
# Needs root. Exits 77 where the namespaces or overlays cannot be made.
set -euo pipefail
if [ "${VOK_IN_THROWAWAY_ROOT:-}" != 1 ]; then
  if ! unshare -m -n true 2>/dev/null; then
    echo "throwaway-root: no private mount and network namespace here" >&2
    exit 77
  fi
  exec unshare -m -n --propagation private env VOK_IN_THROWAWAY_ROOT=1 VOK_IN_NETNS=1 VOK_NETNS=private \
    bash "$0" "$@"
fi
ip link set lo up
# The overlays' upper layers on a memory file system of this namespace: they
# go when it ends, whatever way the command ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vok-root.XXXXXX")
mount -t tmpfs -o mode=0700 vok-root "$scratch"
for d in /usr /etc /var /opt; do
  [ -d "$d" ] || continue
  n=${d//\//_}
  mkdir -p "$scratch/$n/up" "$scratch/$n/work"
  if ! mount -t overlay overlay -o "lowerdir=$d,upperdir=$scratch/$n/up,workdir=$scratch/$n/work" "$d"; then
    echo "throwaway-root: no overlay over $d here" >&2
    exit 77
  fi
done
export VOK_THROWAWAY_UPPER=$scratch
status=0
"$@" || status=$?
umount -l /usr /etc /var /opt 2>/dev/null || true
umount -l "$scratch" 2>/dev/null || true
rmdir "$scratch" 2>/dev/null || true
exit $status
