#!/usr/bin/env bash
# Runs the whole-system scenarios (System.*) and the test programs' Stress suites in the
# optimised build that the README's main command uses (scripts/run.sh's tree "build"): races and
# undefined behaviour that the sanitizers' slower timing hides show here. Only what those tests
# run is built, in the same tree and with the same settings as run.sh, so either reuses what the
# other built; a program's Stress suites build alone as bin/<program>_stress.
# Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
bash scripts/setup.sh
build=build
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C $build system_test_programs stress_test_programs
cd $build
for program in bin/*_stress; do
  [ -x "$program" ] || continue
  # Each runs from the build folder, as the shuffled pass runs the whole programs.
  echo "stress: $(basename "$program")"
  timeout -k 10 600 "$program"
done
ctest --output-on-failure -j "$(nproc)" -R '^System\.' "$@"
