#!/usr/bin/env bash
# Runs the ISO 9660 descriptor fuzz target (libFuzzer, built with clang) for a bounded time: 60 s
# by default, or the seconds given as the first argument. Seeds are the kept regression inputs
# and the descriptor sectors of small xorriso images. A crashing input is written into the
# regression folder, where nt_tests parses it on every run: commit it with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
regressions="tests/platform/nt/fuzz/iso_regressions"
source scripts/fuzz_build.sh
fuzz_build iso_descriptor_fuzzer

corpus="$build/iso-fuzz-corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/tree/dir"
  echo text >"$scratch/tree/dir/file.txt"
  for label in DISC "A LONGER VOLUME LABEL OF 32 CHR" ""; do
    image="$scratch/seed.iso"
    xorriso -as mkisofs -quiet -V "$label" -o "$image" "$scratch/tree" 2>/dev/null
    # The primary volume descriptor's sector.
    dd if="$image" of="$corpus/pvd-${label// /_}" bs=2048 skip=16 count=1 status=none
    rm -f "$image"
  done
fi

fuzz_run "$seconds" "$build/bin/iso_descriptor_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$regressions/" "$corpus" "$regressions"
