#!/usr/bin/env bash
# Runs the user-mode profile reader's walk fuzz target (libFuzzer, built with clang) for a
# bounded time: 60 s by default, or the seconds given as the first argument. A crashing input is
# left in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
source scripts/fuzz_build.sh
fuzz_build profile_search_fuzzer

corpus="$build/profile-search-fuzz-corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  printf '; comment\r\n[Section]\r\n  Key  =  value  \r\n[section]\r\nKey=second\r\n' >"$corpus/sections"
  printf 'Key=\n[Section\nKey\n[Section]]\nKey==x' >"$corpus/odd"
fi
fuzz_run "$seconds" "$build/bin/profile_search_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/" "$corpus"
