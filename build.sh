#!/usr/bin/env bash
# One entry point for people and CI: installs what is missing, builds, then runs the main job or the tests.
#   ./build.sh run     build and run the main job
#   ./build.sh test    build and run the whole test suite
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
tools/install-deps.sh
case "${1:-run}" in
  run)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs"
    build/bin/tessera-demo
    ;;
  test)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs"
    ctest --test-dir build --output-on-failure -j"$jobs"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
