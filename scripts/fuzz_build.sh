# Sourced by the fuzz scripts: the clang build without the tree's sanitizers (the target brings
# its own) and one libFuzzer target built in it. Sets $build; fails when the target did not build.
#   fuzz_build TARGET
#   fuzz_run SECONDS FUZZER ARGS...   runs it, killed should it outlive its time by two minutes
fuzz_build() {
  build="${FUZZ_BUILD:-build-fuzz}"
  bash scripts/setup.sh --fuzz
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  ninja -j4 -C "$build" "$1" | grep -E "error|FAILED" || true
  [ -x "$build/bin/$1" ] || { echo "fuzz target $1 did not build" >&2; exit 1; }
}

# libFuzzer stops itself after -max_total_time, but not while it loads a corpus or hangs in a
# merge: the process gets a hard bound of its own.
fuzz_run() {
  local seconds="$1"; shift
  timeout -k 10 $((seconds + 120)) "$@"
}
