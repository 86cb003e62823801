#!/usr/bin/env bash
# Builds the system and boots the default machine (created in ./machine on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build machine_host >/dev/null
exec build/bin/machine_host --machine "${MACHINE:-machine}" "$@"
