#!/usr/bin/env bash
# Runs the fuzz targets of tests/fuzz by hand (not part of CI).
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Builds them with clang, libFuzzer and the address and undefined-behaviour
# sanitizers in build-fuzz (needs the Debian packages clang-14 and
# libclang-rt-14-dev), then runs each target for the given time (default 60)
# on a copy of its seed corpus, its regression files included. New inputs
# stay in build-fuzz/corpus/<target>; a crash leaves its input in
# build-fuzz/crashes/<target> — add it to tests/fuzz/regress/<target> with
# the fix. Prints executions and time of every target.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
shift || true
build=build-fuzz
CC="${CC:-clang-14}" CXX="${CXX:-clang++-14}" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORTEX_FUZZ=ON -DDORTEX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-3}" --target fuzz_all
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  cp -n tests/fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  cp -n tests/fuzz/regress/"$t"/* "$corpus"/ 2>/dev/null || true
  log="$build/fuzz-$t.log"
  if "$build/fuzz/$t" "$corpus" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  done_line=$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1 || true)
  printf '%-22s %-7s %s\n' "$t" "$result" "${done_line:-see $log}"
done
exit $status
