#!/usr/bin/env bash
# Sanitizer builds:
#  (a) build-asan: the whole tree with AddressSanitizer and
#      UndefinedBehaviorSanitizer (and the fuzz corpora as replay tests);
#      every test runs.
#  (b) build-tsan: ThreadSanitizer; the serial listener and radio link tests
#      and the serial receive path's fuzz corpus run, where the listener
#      thread and the main thread share the device.
# Exits non-zero when a build fails, a test fails or a sanitizer reports.
#
#   scripts/sanitize.sh            both
#   scripts/sanitize.sh asan|tsan  one of them
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
which=${1:-all}
case "$which" in all | asan | tsan) ;; *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;; esac

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
# A sanitizer report fails the process that made it, and with it the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

if [ "$which" != tsan ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole tree, every test"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON -DORVANE_BUILD_FUZZ=ON
  cmake --build build-asan -j2
  ctest --test-dir build-asan --output-on-failure -j2
fi

if [ "$which" != asan ]; then
  echo "== ThreadSanitizer: serial listener, radio link and name lookup tests, serial receive path corpus"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE_THREAD=ON -DORVANE_BUILD_GUI=OFF \
    -DORVANE_BUILD_FUZZ=ON
  cmake --build build-tsan -j2 --target serial_tests radio_link_tests name_lookup_tests fuzz_serial
  # Only these executables are built here, so the tests are run from them
  # directly: every case in them, three times over for more interleavings.
  build-tsan/tests/links/serial/serial_tests --gtest_repeat=3 --gtest_brief=1
  build-tsan/tests/links/radio/radio_link_tests --gtest_repeat=3 --gtest_brief=1
  build-tsan/tests/links/ethernet/name_lookup_tests --gtest_repeat=3 --gtest_brief=1
  build-tsan/fuzz/fuzz_serial fuzz/corpus/fuzz_serial
fi
echo "sanitizer builds: no failure"
