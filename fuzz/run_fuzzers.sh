#!/usr/bin/env bash
# Builds the libFuzzer programs (build-fuzz, clang-14) and runs every fuzz target for SECONDS each, several
# at once, starting from the committed corpus. Fails when any target finds a crash, a leak, a timeout or a
# violated property; the failing input is left in build-fuzz/artifacts/. Inputs of defects still open
# (fuzz/open_regressions.txt) are not replayed.
#   fuzz/run_fuzzers.sh SECONDS [TARGET...]
# FUZZ_JOBS sets how many targets run at once (default: the number of cores). New inputs found go to
# build-fuzz/corpus/<target>/, never into the committed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
tools/install-deps.sh --fuzz

build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_FUZZ=ON \
  -DTESSERA_WERROR=ON -DTESSERA_BUILD_BENCH=OFF -DTESSERA_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)" >/dev/null

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for program in "$build"/bin/fuzz_*; do targets+=("${program##*/fuzz_}"); done
fi
jobs=${FUZZ_JOBS:-$(nproc)}
mkdir -p "$build/logs" "$build/artifacts"

run_one() {
  local name=$1
  local dict=()
  [[ -f fuzz/dict/$name.dict ]] && dict=(-dict="fuzz/dict/$name.dict")
  # A target's own libFuzzer flags, one a line (fuzz/<target>.flags), after the common ones.
  local flags=()
  [[ -f fuzz/$name.flags ]] && mapfile -t flags <"fuzz/$name.flags"
  # The committed corpus without the inputs of defects still open (fuzz/open_regressions.txt).
  rm -rf "$build/seeds/$name"
  mkdir -p "$build/corpus/$name" "$build/seeds/$name"
  for file in fuzz/corpus/"$name"/*; do
    grep -qxF "$name/${file##*/}" fuzz/open_regressions.txt || cp "$file" "$build/seeds/$name/"
  done
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dict[@]}" "${flags[@]}" -artifact_prefix="$PWD/$build/artifacts/$name-" "$build/corpus/$name" "$build/seeds/$name" \
    >"$build/logs/$name.log" 2>&1
}

declare -A pids=()
for name in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || true; done
  run_one "$name" &
  pids[$name]=$!
done

failed=0
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then status=ok; else status=FAILED; failed=1; fi
  log="$build/logs/$name.log"
  last=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  printf '%-22s %-6s cov %-6s exec/s %-8s runs %s\n' "$name" "$status" "${cov:-?}" "${rate:-?}" "${runs:-?}"
  if [[ $status == FAILED ]]; then
    grep -E 'ERROR|SUMMARY|property violated|Test unit written' "$log" | head -5 | sed 's/^/    /'
  fi
done
exit "$failed"
