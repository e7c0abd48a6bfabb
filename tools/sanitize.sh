#!/usr/bin/env bash
# Sanitizer suites.
#   tools/sanitize.sh asan   build with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer and
#                            the allocation failure switch (build-asan), and run the whole test suite:
#                            corpus replays and fault injection tests included
#   tools/sanitize.sh tsan   build with ThreadSanitizer (build-tsan) and run the concurrency tests
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
case "${1:-}" in
  asan)
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_SANITIZE=address,undefined \
      -DTESSERA_FAULT_INJECTION=ON -DTESSERA_WERROR=ON \
      -DTESSERA_BUILD_BENCH=OFF >/dev/null
    cmake --build build-asan -j"$jobs"
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
    ;;
  tsan)
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_SANITIZE=thread \
      -DTESSERA_WERROR=ON -DTESSERA_BUILD_BENCH=OFF -DTESSERA_BUILD_TOOLS=OFF >/dev/null
    # Only the programs that hold concurrency tests: the rest would be built for nothing.
    cmake --build build-tsan -j"$jobs" --target tests_frame tests_engines tests_screenset
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" --no-tests=error -R 'Concurren|Stress|Thread'
    ;;
  *)
    echo "usage: $0 asan|tsan" >&2
    exit 2
    ;;
esac
