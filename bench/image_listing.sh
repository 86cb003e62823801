#!/usr/bin/env bash
# The disc image engine's listing speed beside udfclient's and isoinfo's on volumes of 10,000
# files in 100 folders: a UDF 1.02 volume that genisoimage made (udfclient's own put gives up
# after a few dozen files on a mkudffs volume, "No space left on device" and then an assertion)
# and an ISO 9660 image with Joliet of the same tree.
# Each tool is timed as a whole process over the image file; the engine also in-process over
# the image held in memory (best of five), which leaves out the process start and the file read.
#   bash bench/image_listing.sh BUILD_DIR
set -euo pipefail
build="${1:-build}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

tree="$scratch/tree"
for d in $(seq 1 100); do
  mkdir -p "$tree/d$d"
  (cd "$tree/d$d" && for f in $(seq 1 100); do echo x > "f$f"; done)
done
genisoimage -quiet -udf -o "$scratch/volume.udf" "$tree"
genisoimage -quiet -J -o "$scratch/volume.iso" "$tree"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# The whole engine process listing IMAGE once: prints its own line and the elapsed time.
engine_process() {
  local start end
  start=$(now_ms)
  "$build/bin/image_listing_bench" "$@" 1 > /dev/null
  end=$(now_ms)
  echo "image engine, whole process: $((end - start)) ms"
}

volume="$(printf 'ls /\nquit\n' | udfclient -b 2048 "$scratch/volume.udf" 2>/dev/null | awk '/^d/ {print $NF; exit}')"
{
  echo "cd /"
  echo "cd $volume"
  echo ls
  for d in $(seq 1 100); do echo "cd d$d"; echo ls; echo "cd .."; done
  echo quit
} > "$scratch/list"
start=$(now_ms)
udfclient -b 2048 "$scratch/volume.udf" < "$scratch/list" > "$scratch/listing" 2>/dev/null
end=$(now_ms)
echo "udfclient listing: $(grep -c ' f[0-9]*$' "$scratch/listing") files in $((end - start)) ms"
engine_process "$scratch/volume.udf"
"$build/bin/image_listing_bench" "$scratch/volume.udf" 5

start=$(now_ms)
isoinfo -l -J -i "$scratch/volume.iso" > "$scratch/iso_listing"
end=$(now_ms)
echo "isoinfo listing: $(grep -c ' f[0-9]* *$' "$scratch/iso_listing") files in $((end - start)) ms"
engine_process --iso "$scratch/volume.iso"
"$build/bin/image_listing_bench" --iso "$scratch/volume.iso" 5
