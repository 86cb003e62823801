#!/usr/bin/env bash
# Runs the disc image engine's UDF reader and ISO tree scan fuzz target (libFuzzer, built with
# clang) for a bounded time: 60 s by default, or the seconds given as the first argument. Seeds
# are mkudffs volumes of several media kinds and revisions and genisoimage images, each as the
# target's input: a header, then the image's non-empty blocks. A crashing input is written into the regression folder, where
# image_engine_tests reads it on every run: commit it with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
regressions="tests/app/image/fuzz/regressions"
source scripts/fuzz_build.sh
fuzz_build image_reader_fuzzer

corpus="$build/image-reader-fuzz-corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  for volume in "cdrw 1.50" "cdrw 2.01" "dvdrw 2.01" "dvd 1.02" "dvdram 2.01" "hd 2.01" "cdr 1.50" "cdr 2.01"; do
    set -- $volume
    image="$scratch/$1-$2.udf"
    truncate -s $((2048 * 4096)) "$image"
    mkudffs --blocksize=2048 --media-type="$1" --udfrev="$2" "$image" 4096 >/dev/null || continue
    python3 scripts/udf_fuzz_seed.py "$image" "$corpus/mkudffs-$1-$2"
    rm -f "$image"
  done
  # ISO 9660 images with and without Joliet.
  mkdir -p "$scratch/tree/folder"
  echo "a small file" > "$scratch/tree/folder/file.txt"
  for options in "-J" "-r"; do
    genisoimage -quiet $options -o "$scratch/image.iso" "$scratch/tree"
    python3 scripts/udf_fuzz_seed.py "$scratch/image.iso" "$corpus/genisoimage$options"
  done
fi

fuzz_run "$seconds" "$build/bin/image_reader_fuzzer" -max_total_time="$seconds" -max_len=262144 -timeout=20 \
  -rss_limit_mb=4096 -artifact_prefix="$regressions/" "$corpus" "$regressions"
