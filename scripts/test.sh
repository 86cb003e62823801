#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Leak checking is on. It cannot work under a user-mode emulator: at exit it clones a tracer
# that shares the program's memory and spins until the tracer sets a flag, and the emulator
# makes that clone a fork, so the flag never arrives and every program (even one only listing
# its tests) spins at exit. Whoever runs the tests emulated sets detect_leaks=0.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=ON >/dev/null
ninja -C build-asan
cd build-asan
ctest --output-on-failure -j "$(nproc)" "$@"
