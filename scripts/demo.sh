#!/usr/bin/env bash
# The demo, from a fresh machine: installs what is missing, builds the
# programs, then shows the extension at work in a terminal. The agent
# simulator serves a demo folder (protected files, an excluded file, a
# protected folder, an excluded folder); `vok-finder watch` shows the badges
# the extension gives them; one file is edited and turns "Modified"; an
# on-demand backup from the product's menu turns it back to "Protected".
# Needs no display; ends by itself within about a minute, or on Ctrl-C, and
# stops everything it started.
#   bash scripts/demo.sh              set up, build into build/, run
#   bash scripts/demo.sh --no-build   run with what build/ holds ($VOK_BUILD_DIR, from the
#                                     top of the tree, names another build)
#   bash scripts/demo.sh --file-manager nautilus|caja|nemo|dolphin [--no-build]
#                                     the same story in a real file manager's window, on
#                                     your display when there is one, else under Xvfb;
#                                     screenshots are saved and their paths printed
#   bash scripts/demo.sh --help       this text
# Both demos build into the same build/ (the preset "normal"), each what it
# needs (the targets demo and demo-FM); with --no-build, what is missing is
# named in one line with the command that builds it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VOK_BUILD_DIR:-build}
build_it=1
file_manager=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --no-build) build_it=0 ;;
    --file-manager)
      file_manager=${2:-}
      shift
      case $file_manager in nautilus | caja | nemo | dolphin) ;; *)
        echo "demo: --file-manager takes nautilus, caja, nemo or dolphin" >&2
        exit 2
        ;;
      esac
      ;;
    *) echo "demo: unknown option $1 (--no-build, --file-manager FM, --help)" >&2; exit 2 ;;
  esac
  shift
done

say() { printf '\n==> %s\n' "$*"; }

# What is missing installed, then the build of one target (demo: the
# terminal demo's programs; demo-FM: those and what FM's module needs).
build() {
  say "Installing what is missing"
  bash scripts/deps.sh
  say "Building"
  [ -f "$build/CMakeCache.txt" ] || cmake --preset normal -B "$build"
  cmake --build "$build" -j"$(nproc)" --target "$1"
}

if [ -n "$file_manager" ]; then
  [ $build_it = 0 ] || build "demo-$file_manager"
  [ -f "$build/hosts/module-ways.txt" ] ||
    { echo "demo: $build is not configured; run: bash scripts/demo.sh --file-manager $file_manager" >&2; exit 1; }
  # The extension and the module are installed under a prefix of their own,
  # and the module linked where the file manager reads modules, but on a
  # throw-away overlay in a private mount namespace: nothing of this machine
  # changes, and the agent simulator gets a loopback of its own.
  rc=0
  PYTHONPATH=$PWD/testing/python PYTHONDONTWRITEBYTECODE=1 hosts/tests/e2e/sandbox.sh "$build" \
    python3 hosts/tests/e2e/filemanager.py "$file_manager" "$build" --demo || rc=$?
  if [ $rc = 77 ]; then
    echo "demo: a private mount and network namespace is needed (run as root)" >&2
  fi
  exit $rc
fi

port_busy() { (exec 3<>/dev/tcp/127.0.0.1/27261) 2>/dev/null; }

if [ "${VOK_DEMO_STAGE:-}" != run ]; then
  [ $build_it = 0 ] || build demo
  export VOK_DEMO_STAGE=run VOK_BUILD_DIR="$build"
  # The agent's port is fixed; when something holds it, the demo gets a
  # loopback of its own.
  if port_busy; then
    if unshare -n true 2>/dev/null; then
      say "127.0.0.1:27261 is busy here: running the demo in a private network namespace"
      exec unshare -n bash -c 'ip link set lo up && exec bash "$0" --no-build' "$0"
    fi
    echo "demo: 127.0.0.1:27261 is in use and no private network namespace can be made (run as root?)" >&2
    exit 1
  fi
  exec bash "$0" --no-build
fi

sim=$build/tools/agent-sim/vok-agent-sim
finder=$build/tools/finder/vok-finder
ctl=$build/tools/agentctl/vok-agentctl
for p in "$sim" "$finder" "$ctl"; do
  [ -x "$p" ] || { echo "demo: $p is missing; run: bash scripts/demo.sh" >&2; exit 1; }
done

demo=$(mktemp -d "${TMPDIR:-/tmp}/vok-demo.XXXXXX")
pids=()
finish() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$demo"
}
trap finish EXIT
trap 'echo; say "Interrupted"; exit 130' INT TERM

started=$SECONDS
work=$demo/work
say "A demo folder: $work"
mkdir -p "$work/Photos" "$work/Cache" "$demo/agent"
echo "Quarterly figures" >"$work/report.txt"
echo "Meeting notes" >"$work/notes.txt"
echo "compiler output" >"$work/build.log"
echo "not a real photo" >"$work/Photos/holiday.jpg"
echo "temporary data" >"$work/Cache/blob.tmp"
# Rule codes: 2 protected by client rules, 5 excluded by client rules, 4
# excluded by server rules; the longest prefix wins.
cat >"$demo/agent/rules.txt" <<RULES
$work 2
$work/build.log 5
$work/Cache 4
RULES
(cd "$demo" && find work | sort | sed 's/^/    /')
echo "  rules: work protected; work/build.log and work/Cache excluded"

say "Starting the backup agent simulator on 127.0.0.1:27261"
"$sim" --rules "$demo/agent/rules.txt" --store "$demo/agent/store.json" \
  --events "$demo/agent/events.jsonl" >"$demo/agent/agent.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do port_busy && break; sleep 0.1; done
port_busy || { echo "demo: the agent simulator did not start:" >&2; cat "$demo/agent/agent.log" >&2; exit 1; }

say "The agent at a glance (vok-agentctl status)"
"$ctl" status

say "A first backup of the folder (On-demand backup from the product's menu)"
"$finder" action onDemandBackup: "$work"
# File times count in whole seconds: edits must come in a later second.
sleep 1.2

say "Watching the folder as Finder would (vok-finder watch)"
"$finder" --log "$demo/extension.log" watch --for 55 "$work" > >(tee "$demo/watch.out") &
watcher=$!
pids+=($watcher)
for _ in $(seq 100); do grep -q 'notes.txt' "$demo/watch.out" 2>/dev/null && break; sleep 0.1; done
sleep 1

say "The product's menu for notes.txt, and Check Protection on build.log"
"$finder" menu "$work/notes.txt"
"$finder" action checkProtection: "$work/build.log"

wait_for() {  # wait_for TEXT SECONDS
  local end=$((SECONDS + $2))
  while [ $SECONDS -lt $end ]; do
    grep -qF -- "$1" "$demo/watch.out" && return 0
    sleep 0.2
  done
  echo "demo: did not see \"$1\" within $2 s" >&2
  return 1
}

say "Editing notes.txt: its badge turns Modified at the next refresh (every 10 s)"
echo "One more point" >>"$work/notes.txt"
wait_for "notes.txt  Protected -> Modified" 15

say "On-demand backup of notes.txt: back to Protected at the next refresh"
"$finder" action onDemandBackup: "$work/notes.txt"
wait_for "notes.txt  Modified -> Protected" 15

sleep 1
kill -TERM "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true

say "What the agent was asked to do"
sed -E 's/.*"command":"([^"]*)","path":"([^"]*)".*/    \1 \2/' "$demo/agent/events.jsonl" 2>/dev/null || true
say "The extension's log"
grep -a 'VOKFinderSync\[' "$demo/extension.log" | sed 's/^/    /' || true
say "Demo finished in $((SECONDS - started)) s"
