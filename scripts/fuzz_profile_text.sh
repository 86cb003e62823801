#!/usr/bin/env bash
# Runs the profile-file parser fuzz target (libFuzzer, built with clang) for a bounded time: 60 s
# by default, or the seconds given as the first argument. Seeds are a few profile texts written
# here; a crashing input is left in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
source scripts/fuzz_build.sh
fuzz_build profile_text_fuzzer

corpus="$build/profile-fuzz-corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  printf '[Drives]\r\nFirst=D:\r\nSecond = E:\r\n\r\n; comment\r\n[Other]\r\nKey=\r\n' >"$corpus/sections"
  printf 'Key=before any section\n[ Spaced ]\nA=1\n[Spaced]\nA=2\n' >"$corpus/odd"
fi
fuzz_run "$seconds" "$build/bin/profile_text_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/" "$corpus"
