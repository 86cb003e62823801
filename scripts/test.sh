#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Leak checking stops the world with ptrace, which user-mode emulation of i386 cannot do. The
# build runs the test programs too (to list their tests), so this holds for it as well.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=ON >/dev/null
ninja -C build-asan
cd build-asan
ctest --output-on-failure -j "$(nproc)" "$@"
