#!/usr/bin/env bash
# Builds everything natively with AddressSanitizer, UndefinedBehaviorSanitizer and leak checking,
# runs each test program shuffled in one process (or a few, for the largest), then through ctest
# the tests that are no test program's cases (the System.* scenarios).  The shuffled pass runs
# every test program's every case once and names the ones that fail; a process per case (ctest
# without -LE gtest, in the build folder) costs a start and a leak check each, and for the whole
# suite several times what the shuffled pass costs.  Arguments go to ctest.
#   test.sh --m32     the same suite built and run as 32-bit x86 (through qemu-user where the
#                     kernel cannot run 32-bit programs; slow, and without leak checking there)
set -euo pipefail
cd "$(dirname "$0")/.."
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
jobs=$(nproc)

if [ "${1:-}" = "--m32" ]; then
  shift
  bash scripts/setup.sh --m32-run
  bash scripts/enable_i386.sh
  # Leak checking cannot work under a user-mode emulator: at exit it clones a tracer that shares
  # the program's memory and spins until the tracer sets a flag, and the emulator makes that
  # clone a fork, so the flag never arrives and every program spins at exit.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
  build=build-m32-asan
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=ON -DZEV_M32=ON >/dev/null
else
  bash scripts/setup.sh
  build=build-asan
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=ON >/dev/null
fi
ninja -C $build
bash scripts/run_shuffled.sh $build
cd $build
ctest --output-on-failure -j "$jobs" -LE gtest "$@"
