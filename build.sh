#!/usr/bin/env bash
# One entry point for people and CI: installs what is missing, builds, then runs the main job or tests.
#   ./build.sh run     build and run the main job (screens the sample chart through the CMYK sample set)
#   ./build.sh test    build and run the whole suite: tests, a clang build of everything, sanitizer
#                      suites and a short fuzzing run
#   ./build.sh unit    build and run the ordinary test suite only
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
fuzz_seconds=${TESSERA_FUZZ_SECONDS:-30}

# The ordinary suite, built once as Release with the default compiler (GCC), warnings as errors.
build_release() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTESSERA_WERROR=ON >/dev/null
  cmake --build build -j"$jobs"
}

# Every target compiled and linked with clang 14 as well (build-clang), warnings as errors; nothing is
# run from it: it proves that the other compiler takes the code as it stands.
build_clang() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Debug -DTESSERA_WERROR=ON >/dev/null
  cmake --build build-clang -j"$jobs" >/dev/null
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
    build_clang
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
