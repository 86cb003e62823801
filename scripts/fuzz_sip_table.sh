#!/usr/bin/env bash
# Runs the command engine's SIP table reader fuzz target (libFuzzer, built with clang) for a
# bounded time: 60 s by default, or the seconds given as the first argument. Seeds are a few
# table layouts written here; a crashing input is left in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
source scripts/fuzz_build.sh
fuzz_build sip_table_fuzzer

corpus="$build/sip-fuzz-corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  # A header naming tables in both layouts, and tables counted by entries and by length.
  python3 - "$corpus" <<'PY'
import sys
corpus = sys.argv[1]
def block(fill):
    b = bytearray(2048)
    for at, data in fill:
        b[at:at + len(data)] = data
    return bytes(b)
for offset in (0, 1):
    header = block([(0, b"SIP"), (30, bytes([offset])), (31, bytes([2])), (56, bytes([0, 0, 1, 0, 0, 3]))])
    by_count = block([(0, bytes([0, 0x10, 0, 0, 0x20, 0])), (8, bytes([0, 2])),
                      (32, bytes([0x10, 0x10, 0x05, 0x20, 0x90, 0x00, 0, 0x10, 0x06, 0, 0x90, 0x01]))])
    by_length = block([(0, bytes([0, 0, 0, 0, 0x10, 0])), (10, bytes([0, 32 + 6])), (32, bytes([0, 0, 5, 0, 0x90, 0]))])
    unused = block([(3, bytes([0xFF, 0xFF, 0xFF]))])
    open(f"{corpus}/layout-{offset}", "wb").write(header + by_count + by_length + unused)
PY
fi
fuzz_run "$seconds" "$build/bin/sip_table_fuzzer" -max_total_time="$seconds" -max_len=$((8 * 2048)) -timeout=10 \
  -artifact_prefix="$build/" "$corpus"
