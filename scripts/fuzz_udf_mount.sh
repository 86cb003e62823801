#!/usr/bin/env bash
# Runs the UDF mount fuzz target (libFuzzer, built with clang) for a bounded time: 60 s by
# default, or the seconds given as the first argument. Seeds are mkudffs volumes of several
# media kinds and revisions and our own formatted volumes of every rewritable kind (with a
# small tree of files), each as the target's input: a header naming the medium, then its
# non-empty blocks. A crashing input is written into the regression folder, where udfm_tests
# mounts it on every run: commit it with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
regressions="tests/kernel/formatters/rewritable/fuzz/regressions"
source scripts/fuzz_build.sh
fuzz_build udf_mount_fuzzer

corpus="$build/udf-mount-fuzz-corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  UDF_MOUNT_FUZZ_SEEDS="$corpus" fuzz_run "$seconds" "$build/bin/udf_mount_fuzzer" >/dev/null 2>&1 || true
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  # media type, revision, the target's medium kind (0 CD-RW, 1 DVD-RW, 2 DVD+RW, 3 DVD-RAM, 4 BD-RE)
  for volume in "cdrw 1.50 0" "cdrw 2.01 0" "dvdrw 2.01 1" "dvdrw 1.50 1" "dvd 1.02 2" "dvdram 2.01 3" \
                "hd 2.01 2" "bdr 2.50 4" "bdr 2.60 4"; do
    set -- $volume
    image="$scratch/$1-$2.udf"
    truncate -s $((2048 * 4096)) "$image"
    mkudffs --blocksize=2048 --media-type="$1" --udfrev="$2" "$image" 4096 >/dev/null
    python3 scripts/udf_fuzz_seed.py "$image" "$corpus/mkudffs-$1-$2" "$3"
    rm -f "$image"
  done
fi

fuzz_run "$seconds" "$build/bin/udf_mount_fuzzer" -max_total_time="$seconds" -max_len=262144 -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix="$regressions/" "$corpus" "$regressions"
