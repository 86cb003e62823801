#!/usr/bin/env bash
# Runs the UDF descriptor fuzz target (libFuzzer, built with clang) for a bounded time: 60 s by
# default, or the seconds given as the first argument (CI keeps the default; run it longer by
# hand). Seeds are the non-empty blocks of mkudffs volumes of several media types and
# revisions. A crashing input is written into the regression folder, where udf_tests decodes
# it on every run: commit it with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
regressions="tests/kernel/formatters/udf/fuzz/regressions"
source scripts/fuzz_build.sh
fuzz_build udf_descriptor_fuzzer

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

fuzz_run "$seconds" "$build/bin/udf_descriptor_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
  -artifact_prefix="$regressions/" "$corpus" "$regressions"
