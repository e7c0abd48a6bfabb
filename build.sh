#!/usr/bin/env bash
# One entry point for people and CI: installs what is missing, builds, then runs the main job or tests.
#   ./build.sh run     build and run the main job (screens the sample chart through the CMYK sample set)
#   ./build.sh test    build and run the whole suite: tests, sanitizer suites and a short fuzzing run
#   ./build.sh unit    build and run the ordinary test suite only
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
fuzz_seconds=${TESSERA_FUZZ_SECONDS:-30}

build_release() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$jobs"
}

case "${1:-run}" in
  run)
    tools/install-deps.sh
    build_release
    tools/quickstart.sh
    ;;
  unit)
    tools/install-deps.sh
    build_release
    ctest --test-dir build --output-on-failure -j"$jobs"
    ;;
  test)
    tools/install-deps.sh --fuzz
    build_release
    ctest --test-dir build --output-on-failure -j"$jobs"
    if [[ -x tools/sanitize.sh ]]; then
      tools/sanitize.sh asan
      tools/sanitize.sh tsan
    fi
    if [[ -x fuzz/run_fuzzers.sh ]]; then
      fuzz/run_fuzzers.sh "$fuzz_seconds"
    fi
    ;;
  *)
    echo "usage: $0 run|test|unit" >&2
    exit 2
    ;;
esac
