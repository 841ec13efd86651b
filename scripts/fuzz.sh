#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz), replays every seed corpus, then
# fuzzes each target for the given number of seconds on a copy of its
# corpus. Prints per target the executions, the time, the corpus size and
# what was found; exits non-zero on any crash, leak, time-out or failed
# replay. Inputs that failed are kept in build-fuzz/fuzz-work/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target]      (default 60)
#   ORVANE_FUZZ_TARGETS="fuzz_ini fuzz_run" scripts/fuzz.sh 30   (a subset)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [seconds-per-target]" >&2; exit 2 ;; esac

bash scripts/install-deps.sh

build=$root/build-fuzz
all_targets=(fuzz_interpreter fuzz_run fuzz_channel fuzz_replies fuzz_ini fuzz_serial fuzz_datagram fuzz_trace)
read -r -a targets <<< "${ORVANE_FUZZ_TARGETS:-${all_targets[*]}}"

# The longest input each target takes: a few kilobytes of update file or
# update.ini; the datagram target goes past the longest reply (4096).
max_len() {
  case "$1" in
    fuzz_run) echo 8192 ;;
    fuzz_replies) echo 2048 ;;
    fuzz_channel) echo 1024 ;;
    fuzz_datagram | fuzz_trace) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_BUILD_GUI=OFF -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_FUZZ=ON -DORVANE_LIBFUZZER=ON \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Scratch files of the targets (update files, comms.txt, update.ini) go to
# memory where possible, and are removed at the end.
scratch_parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
scratch=$(mktemp -d "$scratch_parent/orvane-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

failed=0
echo "== replaying the seed corpora"
for t in "${targets[@]}"; do
  if "$build/fuzz/$t" -runs=0 "$root/fuzz/corpus/$t" > "$build/$t.replay.log" 2>&1; then
    echo "  $t: $(ls "$root/fuzz/corpus/$t" | wc -l) inputs pass"
  else
    echo "  $t: REPLAY FAILED (see $build/$t.replay.log)"; tail -n 20 "$build/$t.replay.log"; failed=1
  fi
done

summary=()
for t in "${targets[@]}"; do
  work=$build/fuzz-work/$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$root/fuzz/corpus/$t/." "$work/corpus/" -R
  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  echo "== fuzzing $t for ${seconds}s"
  start=$(date +%s)
  status=0
  "$build/fuzz/$t" "${dict[@]}" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=30 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
    > "$work/fuzz.log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/fuzz.log" | grep -o '[0-9]*$' || true)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$work/fuzz.log" | tail -n 1 | tr -d '#' || true)
  files=$(ls "$work/corpus" | wc -l)
  bytes=$(du -sb "$work/corpus" | cut -f1)
  crashes=$(ls "$work/artifacts" | grep -c '^crash-' || true)
  leaks=$(ls "$work/artifacts" | grep -c '^leak-' || true)
  timeouts=$(ls "$work/artifacts" | grep -c -E '^(timeout|oom)-' || true)
  line=$(printf '%-17s %10s execs %5ss  corpus %5s files %8s bytes  crashes %s leaks %s timeouts %s  exit %s' \
    "$t" "${execs:-?}" "$elapsed" "$files" "$bytes" "$crashes" "$leaks" "$timeouts" "$status")
  echo "  $line"
  summary+=("$line")
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ] || [ "$leaks" -ne 0 ] || [ "$timeouts" -ne 0 ]; then
    failed=1
    grep -E -A 12 'invariant broken|ERROR:|runtime error' "$work/fuzz.log" | head -n 40 || true
    echo "  inputs kept in $work/artifacts"
  fi
done

echo "== summary (${seconds}s per target)"
printf '  %s\n' "${summary[@]}"
[ "$failed" -eq 0 ] && echo "no crash, leak or time-out" || echo "FAILURES (see above)"
exit "$failed"
