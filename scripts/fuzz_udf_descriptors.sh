#!/usr/bin/env bash
# Runs a libFuzzer target (built with clang) for a bounded time: 60 s by default, or the seconds
# given as the first argument (CI gives its own bound; run it longer by hand). The second
# argument names the target: "udf" (default), the UDF descriptor readers, or "sip", the command
# engine's SIP table reader.
# UDF: seeds are the non-empty blocks of mkudffs volumes of several media types and revisions;
# a crashing input is written into the regression folder, where udf_tests decodes it on every
# run: commit it with the fix.
# SIP: seeds are a few table layouts written here; a crashing input is left in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
target="${2:-udf}"
build="${FUZZ_BUILD:-build-fuzz}"
regressions="tests/kernel/formatters/udf/fuzz/regressions"
bash scripts/setup.sh --fuzz
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null

if [ "$target" = sip ]; then
  ninja -j4 -C "$build" sip_table_fuzzer | grep -E "error|FAILED" || true
  [ -x "$build/bin/sip_table_fuzzer" ] || { echo "fuzz target did not build" >&2; exit 1; }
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
  "$build/bin/sip_table_fuzzer" -max_total_time="$seconds" -max_len=$((8 * 2048)) -timeout=10 \
    -artifact_prefix="$build/" "$corpus"
  exit 0
fi

ninja -j4 -C "$build" udf_descriptor_fuzzer | grep -E "error|FAILED" || true
[ -x "$build/bin/udf_descriptor_fuzzer" ] || { echo "fuzz target did not build" >&2; exit 1; }

corpus="$build/udf-fuzz-corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  for volume in "hd 1.02" "hd 2.01" "cdrw 1.50" "dvdrw 2.01" "cdr 1.50" "dvdr 2.01" "bdr 2.50" "bdr 2.60"; do
    set -- $volume
    image="$scratch/$1-$2.udf"
    truncate -s $((2048 * 4096)) "$image"
    mkudffs --blocksize=2048 --media-type="$1" --udfrev="$2" "$image" 4096 >/dev/null
    # One seed per block that holds anything.
    python3 - "$image" "$corpus" "$1-$2" <<'PY'
import sys
image, corpus, name = sys.argv[1:]
data = open(image, "rb").read()
for n in range(0, len(data), 2048):
    block = data[n:n + 2048]
    if block.strip(b"\0"):
        open(f"{corpus}/{name}-{n // 2048:05d}", "wb").write(block)
PY
    rm -f "$image"
  done
fi

"$build/bin/udf_descriptor_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
  -artifact_prefix="$regressions/" "$corpus" "$regressions"
