#!/usr/bin/env bash
# Runs the fuzz targets of tests/fuzz by hand (not part of CI).
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Builds them with clang, libFuzzer and the address and undefined-behaviour
# sanitizers in build-fuzz (installs the Debian packages clang-14 and
# libclang-rt-14-dev when they are missing), then runs each target for the
# given time (default 60) on a copy of its seed corpus, its regression files
# included, with a malloc limit (MALLOC_LIMIT_MB, default 256: an input that
# makes a decoder ask for more is a finding). New inputs stay in
# build-fuzz/corpus/<target>; a finding leaves its input in
# build-fuzz/crashes/<target> - add it to tests/fuzz/regress/<target> with
# the fix. PARALLEL targets run at once (default 1), each on one core.
# Prints per target: result, seconds, executions, findings.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
shift || true
build=build-fuzz

if ! command -v clang++-14 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev
fi

CC="${CC:-clang-14}" CXX="${CXX:-clang++-14}" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORTEX_FUZZ=ON -DDORTEX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local t="$1"
  local corpus="$build/corpus/$t" crashes="$build/crashes/$t" log="$build/fuzz-$t.log"
  mkdir -p "$corpus" "$crashes"
  cp -n tests/fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  cp -n tests/fuzz/regress/"$t"/* "$corpus"/ 2>/dev/null || true
  local before result
  before=$(find "$crashes" -type f | wc -l)
  local start=$SECONDS
  if "$build/fuzz/$t" "$corpus" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb="${MALLOC_LIMIT_MB:-256}" -max_len="${MAX_LEN:-16384}" \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
  fi
  local execs findings
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  findings=$(( $(find "$crashes" -type f | wc -l) - before ))
  printf '%-20s %-7s %5ss %12s execs %3s findings\n' "$t" "$result" "$((SECONDS - start))" "${execs:-?}" "$findings"
  [ "$result" = ok ]
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "${PARALLEL:-1}" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
