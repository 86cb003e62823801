#!/usr/bin/env bash
# Runs each test program of a build folder in one process, in shuffled order: a test that
# leans on what an earlier one left behind fails here although ctest's one process per test
# hides it.  run_shuffled.sh BUILD_DIR [SEED]
# A program of many tests runs as several processes of about a hundred tests each (gtest's
# shards, each shuffled), so that its run is not the one long stretch the others wait for.
# The processes run side by side, as many at a time as there are processors.
set -euo pipefail
build=$(cd "$1" && pwd)
seed="${2:-$(( $(date +%s) % 100000 ))}"
tests_per_shard=100
# Programs whose tests each take seconds of a machine's time (a disc put in, a drive's timers)
# run in smaller parts, so that no part comes near its time limit on a slow machine.
slow_programs=" app_disc_tests "
slow_tests_per_shard=30

run_one() {
  local build="$1" seed="$2" program="$3" shard="$4" shards="$5" name log
  name=$(basename "$program")
  log="$build/$name.shuffled.$shard.log"
  # Each program runs from a folder of its own, as ctest runs it from the build folder.
  if ! (cd "$build" && GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$shard" timeout 900 "$program" \
          --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 > "$log" 2>&1); then
    { echo "shuffled: $name (part $((shard + 1)) of $shards) failed with seed $seed (see $log)"
      tail -30 "$log"; } >&2
    return 1
  fi
  echo "shuffled: $name (part $((shard + 1)) of $shards) passed with seed $seed"
}
export -f run_one

# Programs whose cases each run in a process of their own, until what makes them lean on each
# other is mended (names between spaces; none at present).
isolated=" "

runs=()
for program in "$build"/bin/*_tests "$build"/bin/*/*_tests; do
  [ -x "$program" ] || continue
  count=$("$program" --gtest_list_tests | grep -c '^  ' || true)
  per_shard=$tests_per_shard
  [[ "$slow_programs" == *" $(basename "$program") "* ]] && per_shard=$slow_tests_per_shard
  shards=$(( (count + per_shard - 1) / per_shard ))
  [[ "$isolated" == *" $(basename "$program") "* ]] && shards=$count
  [ "$shards" -ge 1 ] || shards=1
  for (( shard = 0; shard < shards; shard++ )); do
    runs+=("$program" "$shard" "$shards")
  done
done
[ ${#runs[@]} -gt 0 ] || exit 0
printf '%s\0' "${runs[@]}" | xargs -0 -n 3 -P "$(nproc)" bash -c 'run_one "$@"' _ "$build" "$seed"
