#!/usr/bin/env bash
# Installs what is missing, builds, and shows the utility at work without a
# radio on the desk: a simulated model 740 (radio-sim) on a pseudo-terminal.
#  - With a display: opens the utility already set up to talk to it; choose
#    samples/740-sample.ruf under Process > Update Radio.
#  - Without one: updates and then verifies samples/740-sample.ruf through
#    orvane-flash-cli, printing the log and the result.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j2 --target radio-sim orvane-flash-cli orvane-flash

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The simulated radio prints its pseudo-terminal's path as its first line.
coproc SIM { exec "$root/build/tools/radio-sim/radio-sim" --model 740 --flash-out "$work/flash.bin"; }
sim_pid=$SIM_PID
read -r -t 10 kind port <&"${SIM[0]}"
if [ "$kind" != "PTY" ]; then
  echo "radio-sim did not start" >&2
  exit 1
fi
echo "Simulated radio (model 740) on $port"
cp samples/740-sample.ruf samples/740-other.ruf "$work/"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # Serial link to the simulator, radio answers checked.
  printf '[SERIAL INTERFACE]\r\nCOMPORT=%s\r\nSTOP ON ERRORS=0\r\n' "$port" > "$work/update.ini"
  echo "Opening the utility; choose $work/740-sample.ruf under Process > Update Radio."
  (cd "$work" && "$root/build/src/app/gui/orvane-flash")
else
  cli="$root/build/src/cli/orvane-flash-cli"
  status=0
  echo "== Update =="
  "$cli" update "$work/740-sample.ruf" --port "$port" || status=$?
  echo "== exit status $status =="
  echo "== Verify =="
  "$cli" verify "$work/740-sample.ruf" --port "$port" || status=$?
  echo "== exit status $status =="
  echo "The trace of the last run is in comms.txt beside the update file:"
  head -n 8 "$work/comms.txt"
  exit "$status"
fi
