#!/usr/bin/env bash
# The configure step's check of what the test runs see (cmake/TestRegistration.cmake), on a small
# tree of its own: each way a test program or a scenario drops out of the runs fails the configure
# step with a message that names it; the whole tree passes.
#   test_registration.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake="$1"
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"

# A tree whose tests all run: a test program of a folder's sources (a test file and a support
# file), a scenario, and the helpers the scenarios source.
base_tree() {
  rm -rf "$tree"
  mkdir -p "$tree/tests/parts/more" "$tree/tests/system"
  touch "$tree/tests/parts/one_test.cpp" "$tree/tests/parts/support.cpp" \
        "$tree/tests/system/round.sh" "$tree/tests/system/host_helpers.sh"
  cat > "$tree/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(registration LANGUAGES CXX)
include("$source_dir/cmake/Deliverables.cmake")
enable_testing()
add_library(GTest::gtest_main INTERFACE IMPORTED)
include(GoogleTest)
include("$source_dir/cmake/TestRegistration.cmake")
add_subdirectory(tests)
EOF
  cat > "$tree/tests/CMakeLists.txt" <<'EOF'
add_custom_target(stress_test_programs)
file(GLOB PART_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/parts/*.cpp)
zev_test(part_tests SOURCES ${PART_TEST_SOURCES})
zev_system_test(Round round.sh TIMEOUT 60 ARGS here)
EOF
}

failures=0
# check NAME EXPECTED CHANGE: configures the base tree after CHANGE (run in the tree); EXPECTED is
# "passes", or a part of the message the configure step must fail with.
check() {
  local name="$1" expected="$2" change="$3" outcome said
  base_tree
  (cd "$tree" && eval "$change")
  if timeout 120 "$cmake" -S "$tree" -B "$work/build" > "$work/log" 2>&1; then outcome=passes; else outcome=fails; fi
  # The message's lines are joined, as cmake wraps them.
  said=$(tr -s ' \n' ' ' < "$work/log")
  if [ "$expected" = passes ] && [ "$outcome" = passes ]; then
    echo "ok: $name"
  elif [ "$expected" != passes ] && [ "$outcome" = fails ] && grep -qF -- "$expected" <<<"$said"; then
    echo "ok: $name"
  else
    echo "FAILED: $name: expected \"$expected\", configure $outcome:" >&2
    tail -20 "$work/log" >&2
    failures=$((failures + 1))
  fi
}

check "every test runs" passes ":"
check "a test file in a folder its program does not take" \
  "tests/parts/more/two_test.cpp: in no test program" "touch tests/parts/more/two_test.cpp"
check "a program whose registration needs a target that was renamed" \
  "tests/parts/one_test.cpp: in no test program" \
  "sed -i 's/^zev_test(.*/if(TARGET renamed_objects)\n&\nendif()/' tests/CMakeLists.txt"
check "a program whose test files are gone" \
  "Test program part_tests has no *_test.cpp among its sources" "rm tests/parts/one_test.cpp"
check "a program named so that the shuffled run does not find it" \
  "Test program part_test: its name must end in _tests" "sed -i 's/part_tests/part_test/' tests/CMakeLists.txt"
check "a scenario script no scenario runs" \
  "tests/system/swap.sh: no scenario runs it" "touch tests/system/swap.sh"
check "a scenario whose script is gone" \
  "Scenario System.Round: its script tests/system/round.sh does not exist" "rm tests/system/round.sh"
[ "$failures" -eq 0 ]
