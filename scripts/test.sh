#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Leak checking is on: the native build needs no setting, here or when ctest runs by hand.
# Stack traces make a sanitizer's report easier to follow.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=ON >/dev/null
ninja -C build-asan
cd build-asan
ctest --output-on-failure -j "$(nproc)" "$@"
