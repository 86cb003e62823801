#!/usr/bin/env bash
# Runs each test program of a build folder whole, in one process, in shuffled order: a test
# that leans on what an earlier one left behind fails here although ctest's one process per
# test hides it.  run_shuffled.sh BUILD_DIR [SEED]
# The programs run side by side, as many at a time as there are processors.
set -euo pipefail
build=$(cd "$1" && pwd)
seed="${2:-$(( $(date +%s) % 100000 ))}"

run_one() {
  local build="$1" seed="$2" program="$3" name
  name=$(basename "$program")
  # Each program runs from a folder of its own, as ctest runs it from the build folder.
  if ! (cd "$build" && timeout 900 "$program" --gtest_shuffle --gtest_random_seed="$seed" \
          --gtest_brief=1 > "$build/$name.shuffled.log" 2>&1); then
    { echo "shuffled: $name failed with seed $seed (see $build/$name.shuffled.log)"
      tail -30 "$build/$name.shuffled.log"; } >&2
    return 1
  fi
  echo "shuffled: $name passed whole with seed $seed"
}
export -f run_one

programs=()
for program in "$build"/bin/*_tests; do
  [ -x "$program" ] && programs+=("$program")
done
[ ${#programs[@]} -gt 0 ] || exit 0
printf '%s\0' "${programs[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'run_one "$@"' _ "$build" "$seed"
