#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so
# that it can own 127.0.0.1:27261 while other runs do the same in parallel.
#   tests/e2e/netns-run.sh CMD [ARGS...]
# Where namespaces are not available (no privilege), the command runs as is
# and the caller must not run such tests in parallel (see VOK_NETNS).
set -euo pipefail
if [ "${VOK_IN_NETNS:-}" = 1 ]; then
  exec "$@"
fi
if unshare -n true 2>/dev/null; then
  exec unshare -n env VOK_IN_NETNS=1 VOK_NETNS=private bash -c 'ip link set lo up && exec "$@"' netns-run "$@"
fi
export VOK_NETNS=shared
exec "$@"
