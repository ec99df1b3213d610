#!/usr/bin/env bash
# Builds the suite with the address and undefined-behaviour sanitizers (gcc,
# RelWithDebInfo) in a build folder of its own and runs every test there.
#
#   scripts/sanitize.sh [ctest arguments ...]     e.g. -R Nrv3 or -j 4
#
# DORTEX_SAN_BUILD_DIR  the build folder (default build-san)
# JOBS                  parallel compile jobs (default: the number of cores)
# CTEST_JOBS            parallel tests (default: the number of cores)
#
# A sanitizer report ends the test's process with an error, so the test fails
# and ctest prints the report. Leaks are reported too; the few that belong to
# the system libraries (Qt's platform and font code, the Firebird engine and
# its plug-ins) are named in scripts/lsan.supp and nothing else is hidden.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="${DORTEX_SAN_BUILD_DIR:-build-san}"

bash scripts/install-deps.sh

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$build/build.ninja" ]; then
  CC=gcc CXX=g++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDORTEX_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
fi
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"

export QT_QPA_PLATFORM=offscreen
# The embedded Firebird engine (libfbclient loads its engine and plug-ins by
# dlopen into the test's process) is not built with the sanitizers: it needs
# no option of its own, its leaks at exit are named in scripts/lsan.supp.
# Stacks are taken by frame pointers (cheap; a library's frames without them
# cut a stack short, which the suppressions allow for by naming libraries).
# The sanitizer's own bookkeeping of dynamically loaded thread-local blocks
# (__tls_get_addr) is off: the Firebird engine's plug-ins hold such blocks and
# are unloaded at shutdown, after which the leak checker's walk of that list
# read a stale entry and crashed ("Tracer caught signal 11"). The blocks are
# heap memory reached from each thread's static TLS, which is still scanned,
# so nothing held by them is reported as a leak.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=0:detect_stack_use_after_return=0:check_initialization_order=1:fast_unwind_on_malloc=1:intercept_tls_get_addr=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The sanitized programs run several times slower: a hang is still caught.
ctest --test-dir "$build" --output-on-failure --parallel "${CTEST_JOBS:-$(nproc)}" --timeout 1200 "$@"
