#!/usr/bin/env bash
# Benchmarks of orvane-flash-cli against an ideal sender (bench/ideal-sender:
# the same packets over the same link, nothing else), both talking to
# radio-sim. Prints one table of figures and ratios; asserts nothing.
#
# Usage: scripts/bench.sh [BUILD_DIR]     (default: build-bench, RelWithDebInfo)
# Environment:
#   BENCH_REPEAT=N   runs per instant-radio figure, the best one counts (default 3)
#   BENCH_NO_BUILD=1 use the programs as they are in BUILD_DIR
#   BENCH_NO_ANALYSIS=1 leave out the analysis of large files (scripts/bench-analysis.sh)
#
# Takes about two to three minutes on two cores. The UDP figures need root
# (a network namespace with a veth pair, scripts/netns/up.sh); without it they
# are skipped with the reason. Figures from a loaded machine are noisy: the
# load average is printed with them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
repeat=${BENCH_REPEAT:-3}
case $build in /*) ;; *) build=$PWD/$build ;; esac

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=ON >/dev/null
    fi
    cmake --build "$build" --target bench-programs -j2 >/dev/null
fi

cli=$build/src/cli/orvane-flash-cli
sim=$build/tools/radio-sim/radio-sim
rufgen=$build/tools/ruf-gen/ruf-gen
measure=$build/bench/bench-measure
ideal=$build/bench/ideal-sender
guibench=$build/bench/gui-log-bench
for program in "$cli" "$sim" "$rufgen" "$measure" "$ideal"; do
    [ -x "$program" ] || { echo "bench.sh: $program is missing; build the target bench-programs" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orvane-bench.XXXXXX)
sim_pid=""
netns=""
cleanup() {
    if declare -F stop_fleet >/dev/null; then stop_fleet; fi
    if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    if [ -n "$netns" ]; then "$root/scripts/netns/down.sh" "$netns" >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"   # no update.ini here: the CLI runs on its defaults and the options given

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# ':' records reach only the first 1 MB (extended segment addresses); the
# 16 MB file is S3 records, as a file that size must be.
echo "generating update files (1 MB and 64 KB of ':' records, 16 MB of S3 records; 16 data bytes each) ..." >&2
"$rufgen" --model 740 --size 1048576 -o 740-1mb.ruf
"$rufgen" --model 740 --size 65536 -o 740-64kb.ruf
"$rufgen" --model 740 --size 16777216 --srec -o 740-16mb.ruf
"$rufgen" --model 740 --size 16384 -o 740-16kb.ruf

# --- helpers ---------------------------------------------------------------

# start_sim [PREFIX...] -- RADIO-SIM OPTIONS: starts radio-sim (optionally
# through a prefix such as "ip netns exec NAME"), sets sim_pid and sim_where
# (the PTY path or UDP address from its first line).
start_sim() {
    local prefix=()
    while [ "$1" != "--" ]; do prefix+=("$1"); shift; done
    shift
    : >sim.out
    "${prefix[@]}" "$sim" --model 740 --stats "$@" >sim.out 2>sim.err &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -s sim.out ] && break
        sleep 0.05
    done
    sim_where=$(head -1 sim.out | cut -d' ' -f2)
    [ -n "$sim_where" ] || { echo "bench.sh: radio-sim did not start: $(cat sim.err)" >&2; exit 1; }
}

# stop_sim: ends radio-sim; sets turnaround ("median p99 p99.9" in us) and written.
stop_sim() {
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
    turnaround=$(sed -n 's/.*turnaround us .*median=\([0-9]*\) p99=\([0-9]*\) p99.9=\([0-9]*\).*/\1 \2 \3/p' sim.err)
    written=$(sed -n 's/.*records written *\([0-9]*\).*/\1/p' sim.err)
}

# run_measured [bench-measure options] -- PROGRAM ARGS: sets wall user sys rss status.
run_measured() {
    local line
    line=$("$measure" --stdout prog.out "$@" 2>prog.err)
    wall=$(sed 's/.*wall_s=\([^ ]*\).*/\1/' <<<"$line")
    user=$(sed 's/.*user_s=\([^ ]*\).*/\1/' <<<"$line")
    sys=$(sed 's/.*sys_s=\([^ ]*\).*/\1/' <<<"$line")
    rss=$(sed 's/.*maxrss_kb=\([^ ]*\).*/\1/' <<<"$line")
    status=$(sed 's/.*status=\([^ ]*\).*/\1/' <<<"$line")
}

calc() { awk "BEGIN { printf \"$1\", $2 }"; }

# One pair of runs over one link, the best of $2 runs each. Arguments: label,
# runs, radio-sim prefix (a string, may be empty), radio-sim options (string),
# file, then "pty" or "udp ADDRESS PORT PASSCODE". Sets <label>_{u,i}_{rate,
# cpu_us,rss,turn} and records. With pair_quiet=1 the ideal sender also runs
# holding the utility's quiet waits, which sets <label>_q_{rate,cpu}.
pair_quiet=0
pair() {
    local label=$1 runs=$2 prefix=$3 simopts=$4 file=$5 kind=$6
    local best_u=0 best_i=0 best_q=0 run who
    local runners=(ideal utility)
    [ "$pair_quiet" = 1 ] && runners=(ideal quiet utility)
    for run in $(seq "$runs"); do
        for who in "${runners[@]}"; do
            # shellcheck disable=SC2086
            start_sim $prefix -- $simopts
            local link_ideal link_cli
            if [ "$kind" = pty ]; then
                link_ideal=(--port "$sim_where")
                link_cli=(--port "$sim_where")
            else
                link_ideal=(--udp "$7" --udp-port "$8" --passcode "$9")
                link_cli=(--udp "$7" --udp-port "$8" --passcode "$9")
            fi
            if [ $who != utility ]; then
                local waits=()
                [ $who = quiet ] && waits=(--quiet-waits)
                run_measured -- "$ideal" "${waits[@]}" "${link_ideal[@]}" "$file"
                [ "$status" = 0 ] || { echo "bench.sh: ideal-sender failed ($label): $(cat prog.out)" >&2; exit 1; }
                records=$(awk '/^records/ { print $2 }' prog.out)
            else
                run_measured -- "$cli" update "$file" "${link_cli[@]}" --quiet --trace "$work/comms.txt"
                [ "$status" = 0 ] || { echo "bench.sh: orvane-flash-cli exited $status ($label):" >&2; tail -5 prog.out >&2; exit 1; }
            fi
            stop_sim
            local rate cpu
            rate=$(calc "%.1f" "$records / $wall")
            cpu=$(calc "%.2f" "($user + $sys) * 1e6 / $records")
            if [ $who = quiet ]; then
                if awk "BEGIN { exit !($rate > $best_q) }"; then
                    best_q=$rate
                    eval "${label}_q_rate=$rate ${label}_q_cpu=$cpu"
                fi
            elif [ $who = ideal ]; then
                if awk "BEGIN { exit !($rate > $best_i) }"; then
                    best_i=$rate
                    eval "${label}_i_rate=$rate ${label}_i_cpu=$cpu ${label}_i_rss=$rss ${label}_i_wall=$wall"
                    eval "${label}_i_turn='$turnaround'"
                fi
            else
                if awk "BEGIN { exit !($rate > $best_u) }"; then
                    best_u=$rate
                    eval "${label}_u_rate=$rate ${label}_u_cpu=$cpu ${label}_u_rss=$rss ${label}_u_wall=$wall"
                    eval "${label}_u_turn='$turnaround'"
                fi
            fi
        done
    done
}

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }

# --- 1. pty, instant radio -------------------------------------------------
echo "1. pty, instant radio, 1 MB ..." >&2
pair_quiet=1
pair pty "$repeat" "" "" 740-1mb.ruf pty
pair_quiet=0
pty_records=$records
cp "$work/comms.txt" "$work/comms.txt.1mb"

# --- 2. UDP, radio-sim in a namespace of its own -----------------------------
udp_skip=""
if [ "$(id -u)" != 0 ]; then
    udp_skip="needs root to make a network namespace"
elif ! command -v ip >/dev/null; then
    udp_skip="the ip command (iproute2) is missing"
else
    netns=orvane-bench-$$
    if ns_vars=$("$root/scripts/netns/up.sh" "$netns" 2>"$work/netns.err"); then
        eval "$ns_vars"
    else
        udp_skip="could not make a network namespace: $(tr '\n' ' ' <"$work/netns.err")"
        netns=""
    fi
fi
if [ -z "$udp_skip" ]; then
    echo "2. UDP to a namespace, 1 MB ..." >&2
    udp_port=$((40000 + RANDOM % 20000))
    pair udp "$repeat" "ip netns exec $NETNS_NAME" "--udp $udp_port --bind $NETNS_INSIDE_ADDR --passcode 4660" \
        740-1mb.ruf udp "$NETNS_INSIDE_ADDR" "$udp_port" 4660
    "$root/scripts/netns/down.sh" "$netns" >/dev/null 2>&1 || true
    netns=""
fi

# --- 3. pty, radio-sim pacing the wire at 57600 baud -----------------------
echo "3. pty, 57600 baud, 64 KB (about 20 s a run) ..." >&2
pair wire 1 "" "--baud 57600" 740-64kb.ruf pty
wire_records=$records

# --- 5. peak resident memory, 16 MB file -------------------------------------
# A whole 16 MB update is over a million records, minutes even with the
# instant radio. The run is stopped (SIGTERM, which the CLI handles like an
# operator's Ctrl-C) once its trace is larger than the whole 1 MB run's: by
# then it has counted the whole 16 MB file, and has read, sent, traced and
# logged more records than the 1 MB run, so memory that grew with the file
# or with the records shows.
echo "5. peak memory with the 16 MB file ..." >&2
small_trace=$(stat -c %s "$work/comms.txt.1mb")
start_sim --
run_measured --term-when-larger "$work/comms.txt" "$small_trace" --term-after-ms 600000 -- \
    "$cli" update 740-16mb.ruf --port "$sim_where" --quiet --trace "$work/comms.txt"
big_status=$status
big_rss=$rss
big_wall=$wall
stop_sim
big_records=$written

# --- 8. many radios at once --------------------------------------------------
# fleet N PREFIX SIMOPTS LINKKIND: N radio-sims, one orvane-flash-cli run for
# all of them with the 16 KB file; sets fleet_wall fleet_cpu (us per record
# per radio) fleet_rss fleet_ok (radios that succeeded).
fleet_pids=()
stop_fleet() {
    local p
    for p in "${fleet_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${fleet_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    fleet_pids=()
}
fleet() {
    local n=$1 prefix=$2 simopts=$3 kind=$4 i where
    local links=()
    for i in $(seq "$n"); do
        local extra=""
        [ "$kind" = udp ] && extra="--bind ${fleet_addrs[$((i - 1))]}"
        # shellcheck disable=SC2086
        $prefix "$sim" --model 740 $simopts $extra >"fleet$i.out" 2>"fleet$i.err" &
        fleet_pids+=($!)
    done
    for i in $(seq "$n"); do
        for _ in $(seq 100); do [ -s "fleet$i.out" ] && break; sleep 0.05; done
        where=$(head -1 "fleet$i.out" | cut -d' ' -f2)
        [ -n "$where" ] || { echo "bench.sh: radio-sim $i did not start: $(cat "fleet$i.err")" >&2; exit 1; }
        if [ "$kind" = pty ]; then links+=(--port "$where"); else links+=(--udp "${where%:*}"); fi
    done
    [ "$kind" = udp ] && links+=(--udp-port "$fleet_udp_port" --passcode 4660)
    mkdir -p "$work/fleet-traces"
    run_measured -- "$cli" update 740-16kb.ruf "${links[@]}" --trace-dir "$work/fleet-traces" \
        --results "$work/fleet.jsonl"
    stop_fleet
    [ "$status" = 0 ] || { echo "bench.sh: fleet of $n exited $status:" >&2; tail -5 prog.out >&2; exit 1; }
    fleet_wall=$wall
    fleet_cpu=$(calc "%.2f" "($user + $sys) * 1e6 / ($n * 1024)")
    fleet_rss=$rss
    fleet_ok=$(tail -"$n" "$work/fleet.jsonl" | grep -c '"outcome":"succeeded"' || true)
}
fleet_skip=${BENCH_NO_FLEET:+BENCH_NO_FLEET is set}
if [ -z "$fleet_skip" ]; then
    for n in 1 4 16; do
        echo "8. $n radio-sims on pseudo-terminals at 57600 baud, 16 KB (about 6 s) ..." >&2
        fleet "$n" "" "--baud 57600" pty
        eval "fleet${n}_wall=$fleet_wall fleet${n}_cpu=$fleet_cpu fleet${n}_rss=$fleet_rss fleet${n}_ok=$fleet_ok"
    done
    fleet_udp_skip=""
    if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
        fleet_udp_skip="needs root and iproute2 for a network namespace"
    else
        netns=orvane-fleet-$$
        if ns_vars=$("$root/scripts/netns/up.sh" "$netns" 2>"$work/netns.err"); then
            eval "$ns_vars"
            # Sixteen radios, each on an address of its own inside the namespace.
            fleet_addrs=()
            base=${NETNS_INSIDE_ADDR%.*}
            ip netns exec "$NETNS_NAME" ip addr add 10.232.0.1/24 dev "$NETNS_INSIDE_IF"
            ip route add 10.232.0.0/24 via "$NETNS_INSIDE_ADDR" dev "$NETNS_HOST_IF"
            for i in $(seq 16); do
                [ "$i" -gt 1 ] && ip netns exec "$NETNS_NAME" ip addr add "10.232.0.$i/24" dev "$NETNS_INSIDE_IF"
                fleet_addrs+=("10.232.0.$i")
            done
            fleet_udp_port=$((40000 + RANDOM % 20000))
            echo "8. 16 radio-sims over UDP in a namespace at 57600 baud, 16 KB ..." >&2
            fleet 16 "ip netns exec $NETNS_NAME" "--baud 57600 --udp $fleet_udp_port --passcode 4660" udp
            fleetudp_wall=$fleet_wall fleetudp_cpu=$fleet_cpu fleetudp_rss=$fleet_rss fleetudp_ok=$fleet_ok
            ip route del 10.232.0.0/24 2>/dev/null || true
            "$root/scripts/netns/down.sh" "$netns" >/dev/null 2>&1 || true
            netns=""
        else
            fleet_udp_skip="could not make a network namespace: $(tr '\n' ' ' <"$work/netns.err")"
            netns=""
        fi
    fi
fi

# --- 9. the update-file analysis: 1 MiB, 100 MiB and 1 GiB of bad lines ----
analysis_skip=${BENCH_NO_ANALYSIS:+BENCH_NO_ANALYSIS is set}
if [ -z "$analysis_skip" ]; then
    echo "9. the file analysis of 1 MiB, 100 MiB and 1 GiB of bad lines (about a minute) ..." >&2
    BENCH_NO_BUILD=1 "$root/scripts/bench-analysis.sh" "$build" >"$work/analysis.txt"
fi

# --- 6. GUI log pane and status bar ---------------------------------------
gui_lines=""
if [ -x "$guibench" ]; then
    echo "6. GUI log pane and status bar (offscreen) ..." >&2
    gui_lines=$(QT_QPA_PLATFORM=offscreen "$guibench" 301 2>/dev/null || true)
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the table --------------------------------------------------------------
echo
echo "Orvane flash benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_before before, $load_after after"
echo "build: $build; best of $repeat runs for the instant-radio figures"
echo
printf '%-44s %12s %12s %8s  %-14s %s\n' "figure" "utility" "ideal" "ratio" "goal" ""
line() { printf '%-44s %12s %12s %8s  %-14s %s\n' "$@"; }

r=$(calc "%.3f" "$pty_u_rate / $pty_i_rate")
line "1 pty, instant radio, 1 MB: records/s" "$pty_u_rate" "$pty_i_rate" "$r" ">= 0.85" "$(verdict "$r >= 0.85")"
r=$(calc "%.3f" "$pty_u_rate / $pty_q_rate")
line "  against an ideal sender's quiet waits" "$pty_u_rate" "$pty_q_rate" "$r" ">= 0.85" "$(verdict "$r >= 0.85")"
if [ -z "$udp_skip" ]; then
    r=$(calc "%.3f" "$udp_u_rate / $udp_i_rate")
    line "2 UDP to a namespace, 1 MB: records/s" "$udp_u_rate" "$udp_i_rate" "$r" ">= 0.80" "$(verdict "$r >= 0.8")"
else
    echo "2 UDP to a namespace: SKIPPED: $udp_skip"
fi
r=$(calc "%.4f" "$wire_u_rate / $wire_i_rate")
line "3 57600 baud, 64 KB: records/s" "$wire_u_rate" "$wire_i_rate" "$r" ">= 0.99" "$(verdict "$r >= 0.99")"
r=$(calc "%.4f" "$wire_u_rate / 213.3")
line "  against the 213.3 records/s wire limit" "$wire_u_rate" "213.3" "$r" "" ""
r=$(calc "%.2f" "$pty_u_cpu / $pty_i_cpu")
line "4 CPU per record, pty (user+sys us)" "$pty_u_cpu" "$pty_i_cpu" "${r}x" "<= 2x" "$(verdict "$r <= 2")"
r=$(calc "%.2f" "$pty_u_cpu / $pty_q_cpu")
line "  against an ideal sender's quiet waits" "$pty_u_cpu" "$pty_q_cpu" "${r}x" "<= 2x" "$(verdict "$r <= 2")"
if [ -z "$udp_skip" ]; then
    r=$(calc "%.2f" "$udp_u_cpu / $udp_i_cpu")
    line "  CPU per record, UDP (user+sys us)" "$udp_u_cpu" "$udp_i_cpu" "${r}x" "(<= 3x)" "$(verdict "$r <= 3")"
fi
line "5 peak RSS, 1 MB file, whole run (KB)" "$pty_u_rss" "$pty_i_rss" "" "" ""
# The run holds the update file's bytes as read, once (what was analysed and
# hashed is what is sent): the 16 MB file's text may add its own size.
d=$((big_rss - pty_u_rss))
big_file_kb=$(( $(stat -c %s 740-16mb.ruf) / 1024 ))
line "  peak RSS, 16 MB file (KB)" "$big_rss" "" "$(printf "%+d KB" "$d")" "<= +$((big_file_kb + 2048)) KB" "$(verdict "$d <= $((big_file_kb + 2048))")"
echo "    (the 16 MB file's text is $big_file_kb KB; the goal is that plus 2048 KB)"
echo "    (16 MB run stopped by SIGTERM once its trace outgrew the whole 1 MB run's: after $big_wall s,"
echo "     exit $big_status, $big_records records written; the 1 MB file holds $pty_records)"
if [ -n "$gui_lines" ]; then
    base_a=$(awk '/^lines=1000 / { sub("append_us=", "", $2); print $2 }' <<<"$gui_lines")
    base_s=$(awk '/^lines=1000 / { sub("status_us=", "", $3); print $3 }' <<<"$gui_lines")
    while read -r l a s ok; do
        n=${l#lines=}; a=${a#append_us=}; s=${s#status_us=}; ok=${ok#shown_ok=}
        ra=$(calc "%.2f" "$a / $base_a"); rs=$(calc "%.2f" "$s / $base_s")
        line "6 GUI, $n lines: appendLog us (vs 1,000)" "$a" "" "$ra" "<= 2.00" "$(verdict "$ra <= 2")$([ "$ok" = 1 ] || echo ', PANE WRONG')"
        line "        setStatus us (vs 1,000)" "$s" "" "$rs" "<= 2.00" "$(verdict "$rs <= 2")"
    done <<<"$gui_lines"
else
    echo "6 GUI: SKIPPED: gui-log-bench not built (ORVANE_BUILD_GUI off)"
fi
echo "7 turnaround at radio-sim, reply to next request (us): median p99 p99.9"
line "  pty, instant radio" "${pty_u_turn// //}" "${pty_i_turn// //}" "" "" ""
[ -z "$udp_skip" ] && line "  UDP" "${udp_u_turn// //}" "${udp_i_turn// //}" "" "" ""
line "  57600 baud" "${wire_u_turn// //}" "${wire_i_turn// //}" "" "" ""
if [ -z "$fleet_skip" ]; then
    echo "8 many radios at once, 57600 baud, 16 KB (1,024 records) each: one run for all of them"
    printf '%-44s %12s %12s %8s  %-14s %s\n' "" "N radios" "1 radio" "ratio" "goal" ""
    for n in 4 16; do
        eval "w=\$fleet${n}_wall c=\$fleet${n}_cpu m=\$fleet${n}_rss ok=\$fleet${n}_ok"
        r=$(calc "%.3f" "$w / $fleet1_wall")
        line "  $n on ptys: wall s ($ok of $n succeeded)" "$w" "$fleet1_wall" "$r" "<= 1.10" "$(verdict "$r <= 1.1")"
        r=$(calc "%.2f" "$c / $fleet1_cpu")
        line "  $n on ptys: CPU us per record" "$c" "$fleet1_cpu" "${r}x" "<= 1.00x" "$(verdict "$r <= 1.0")"
        d=$(( (m - fleet1_rss) / (n - 1) ))
        line "  $n on ptys: peak RSS KB (growth per radio)" "$m" "$fleet1_rss" "+$d KB" "< 1024 KB" "$(verdict "$d < 1024")"
    done
    if [ -z "$fleet_udp_skip" ]; then
        r=$(calc "%.3f" "$fleetudp_wall / $fleet1_wall")
        line "  16 over UDP: wall s ($fleetudp_ok of 16 ok)" "$fleetudp_wall" "$fleet1_wall" "$r" "<= 1.10" "$(verdict "$r <= 1.1")"
        line "  16 over UDP: CPU us per record" "$fleetudp_cpu" "$fleet1_cpu" "" "" ""
        line "  16 over UDP: peak RSS KB" "$fleetudp_rss" "$fleet1_rss" "" "" ""
    else
        echo "  16 over UDP: SKIPPED: $fleet_udp_skip"
    fi
fi
if [ -z "$analysis_skip" ]; then
    echo "9 the update-file analysis (scripts/bench-analysis.sh):"
    sed -n '/^file /,$p' "$work/analysis.txt" | sed 's/^/  /'
else
    echo "9 the update-file analysis: SKIPPED: $analysis_skip"
fi
echo
echo "records per run: $pty_records (1 MB), $wire_records (64 KB); ideal = bench/ideal-sender; its quiet waits = ideal-sender --quiet-waits"
