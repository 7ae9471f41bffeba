# Shared by the agent whole-process tests: starts vok-agent-sim on the fixed
# port 27261 (the test runs in its own network namespace) and checks what
# vok-agentctl prints. Usage from a test: source agent_lib.sh SIM CTL
set -euo pipefail
SIM=$1
CTL=$2
WORK=$(mktemp -d /tmp/vok-e2e-agent.XXXXXX)
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then kill -KILL "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$WORK/sim.err" ]; then echo "--- simulator stderr:" >&2; cat "$WORK/sim.err" >&2; fi
  exit 1
}

# Milliseconds on a monotonic-enough clock, for coarse duration checks.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# How long a test waits for something that must come, in seconds: what a
# machine with every core busy needs, far more than an idle one.
PATIENCE=60

# wait_until WHAT COMMAND...: returns once COMMAND succeeds; fails when it
# has not after PATIENCE seconds.
wait_until() {
  local what=$1 deadline=$(( $(now_ms) + PATIENCE * 1000 ))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || fail "$what: not after $PATIENCE s"
    sleep 0.01
  done
}

# start_sim [SIM OPTIONS...]: returns once the simulator listens.
start_sim() {
  rm -f "$WORK/ready"
  "$SIM" --ready-file "$WORK/ready" "$@" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  sim_ready() {
    kill -0 "$SIM_PID" 2>/dev/null || { SIM_PID=; fail "simulator did not start"; }
    [ -s "$WORK/ready" ]
  }
  wait_until "the simulator listening" sim_ready
}

# stop_sim: SIGTERM, and the simulator must end cleanly.
stop_sim() {
  kill -TERM "$SIM_PID"
  local rc=0
  wait "$SIM_PID" || rc=$?
  SIM_PID=
  [ "$rc" = 0 ] || fail "simulator ended with $rc after SIGTERM"
  grep -qx "vok-agent-sim: stopped" "$WORK/sim.out" || fail "no stop line"
}

# kill_sim: SIGKILL, no chance to tidy up.
kill_sim() {
  kill -KILL "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=
}

# ctl EXPECTED_RC EXPECTED_STDOUT [EXPECTED_STDERR] -- ARGS...
# stdout is compared whole (without its last newline); stderr, when given, is
# matched as a shell pattern.
ctl() {
  local want_rc=$1 want_out=$2 want_err='*'
  shift 2
  if [ "$1" != "--" ]; then want_err=$1; shift; fi
  shift
  local rc=0
  "$CTL" "$@" >"$WORK/out" 2>"$WORK/err" || rc=$?
  local out err
  out=$(cat "$WORK/out")
  err=$(cat "$WORK/err")
  [ "$rc" = "$want_rc" ] || fail "vok-agentctl $*: exit $rc, expected $want_rc (stderr: $err)"
  [ "$out" = "$want_out" ] || fail "vok-agentctl $*: printed '$out', expected '$want_out'"
  if [ "$want_err" != '*' ]; then
    # shellcheck disable=SC2053
    [[ "$err" == $want_err ]] || fail "vok-agentctl $*: stderr '$err', expected '$want_err'"
  fi
}
