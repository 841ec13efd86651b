#!/usr/bin/env bash
# The cost of the update-file analysis on files of bad lines: 1 MiB, 100 MiB
# and 1 GiB (the largest update file taken), each line a record with a wrong
# checksum, so every line is a finding. Measured with bench-measure: the
# check (`orvane-flash-cli check FILE`) and a run that refuses the file
# before it touches the radio (`update FILE --port /dev/null`: the port is
# never opened). Prints one table; asserts nothing.
#
# Usage: scripts/bench-analysis.sh [BUILD_DIR]   (default: build-bench)
# Environment: BENCH_NO_BUILD=1 uses the programs as they are in BUILD_DIR.
# The files are made in a temporary folder at bench time and deleted after;
# the 1 GiB file is left out, with the reason, when the folder's disk has
# less than 2 GiB free.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
case $build in /*) ;; *) build=$PWD/$build ;; esac

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=ON >/dev/null
    fi
    cmake --build "$build" --target bench-measure orvane-flash-cli -j2 >/dev/null
fi
cli=$build/src/cli/orvane-flash-cli
measure=$build/bench/bench-measure
for program in "$cli" "$measure"; do
    [ -x "$program" ] || { echo "bench-analysis.sh: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-analysis-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
sizes=(1048576 104857600 1073741824)
labels=("1 MiB" "100 MiB" "1 GiB")

# A record whose checksum is wrong (66 written as 67), CR LF; the file is cut
# to its exact size, its last line cut with it.
bad_line=$':10801000639E035C9D71D4196DE0A0DF0CC6FC0567\r'

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rows=()
for i in "${!sizes[@]}"; do
    size=${sizes[$i]}
    label=${labels[$i]}
    if [ $((size / 1024 * 2)) -gt "$free_kb" ]; then
        rows+=("$(printf '%-10s SKIPPED: %d KB free in %s, %d KB needed' "$label" "$free_kb" "$work" $((size / 1024 * 2)))")
        continue
    fi
    echo "analysis: making $label of bad lines ..." >&2
    file=$work/740-bad.ruf
    { yes "$bad_line" || true; } | head -c "$size" >"$file"
    lines=$(wc -l <"$file")
    for command in check update; do
        if [ $command = check ]; then
            args=(check "$file")
        else
            args=(update "$file" --port /dev/null --quiet)
        fi
        line=$(cd "$work" && "$measure" --stdout "$work/out.txt" -- "$cli" "${args[@]}" 2>"$work/err.txt")
        wall=$(sed 's/.*wall_s=\([^ ]*\).*/\1/' <<<"$line")
        user=$(sed 's/.*user_s=\([^ ]*\).*/\1/' <<<"$line")
        sys=$(sed 's/.*sys_s=\([^ ]*\).*/\1/' <<<"$line")
        rss=$(sed 's/.*maxrss_kb=\([^ ]*\).*/\1/' <<<"$line")
        status=$(sed 's/.*status=\([^ ]*\).*/\1/' <<<"$line")
        over=$((rss - size / 1024))
        rows+=("$(printf '%-10s %-7s %11d %9.2f %9.2f %11d %+11d %6s' "$label" "$command" "$lines" "$wall" \
            "$(awk "BEGIN { print $user + $sys }")" "$rss" "$over" "$status")")
    done
    rm -f "$file"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "File analysis of bad lines, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_before before, $load_after after"
printf '%-10s %-7s %11s %9s %9s %11s %11s %6s\n' "file" "command" "lines" "wall s" "cpu s" "peak RSS KB" "RSS-file KB" "exit"
for row in "${rows[@]}"; do echo "$row"; done
echo "(exit: check 1 = not clean; update 4 = refused before the radio is touched)"
