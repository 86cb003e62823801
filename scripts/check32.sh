#!/usr/bin/env bash
# Compiles every target as 32-bit x86 (nothing is run): the layouts the system's records were
# specified with are checked by this build's static assertions.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --m32
cmake -S . -B build-m32 -G Ninja -DCMAKE_BUILD_TYPE= -DZEV_M32=ON >/dev/null
ninja -C build-m32
echo "check32: every target compiles as 32-bit x86 with its layout checks"
