#!/usr/bin/env bash
# The memory and time of `orvane-flash-cli report` on the largest trace it
# reads: a crafted trace of 512 MiB (the limit, less a line) whose every
# answer time is a distinct value, made in a scratch folder and removed
# afterwards. Prints the figures of bench-measure; asserts nothing.
#
# Usage: scripts/bench-report.sh [BUILD_DIR]   (default: build-bench)
# Environment: BENCH_NO_BUILD=1 uses the programs as they are in BUILD_DIR;
#              BENCH_TRACE_BYTES=N another size.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
case $build in /*) ;; *) build=$PWD/$build ;; esac
bytes=${BENCH_TRACE_BYTES:-$((512 * 1024 * 1024 - 64))}

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=ON >/dev/null
    fi
    cmake --build "$build" --target bench-measure bench-trace-gen orvane-flash-cli -j2 >/dev/null
fi
cli=$build/src/cli/orvane-flash-cli
measure=$build/bench/bench-measure
gen=$build/bench/bench-trace-gen
for program in "$cli" "$measure" "$gen"; do
    [ -x "$program" ] || { echo "bench-report.sh: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orvane-bench-report.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "trace: $("$gen" "$work/comms.txt" "$bytes")"
echo "report: $("$measure" --stdout "$work/report.txt" -- "$cli" report "$work/comms.txt")"
sed 's/^/  /' "$work/report.txt"
