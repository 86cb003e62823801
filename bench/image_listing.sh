#!/usr/bin/env bash
# The disc image engine's listing speed beside udfclient's and isoinfo's: a UDF volume of 10,000
# files in 100 folders that mkudffs made and udfclient filled, and an ISO 9660 image with Joliet
# of the same shape that genisoimage made.
#   bash bench/image_listing.sh BUILD_DIR
set -euo pipefail
build="${1:-build}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
image="$scratch/volume.udf"
truncate -s $((2048 * 65536)) "$image"
mkudffs --blocksize=2048 --media-type=hd --udfrev=2.01 "$image" 65536 >/dev/null
echo x > "$scratch/file"
{
  echo "lcd $scratch"
  echo "cd /"
  volume="$(printf 'ls /\nquit\n' | udfclient -b 2048 "$image" 2>/dev/null | awk '/^d/ {print $NF; exit}')"
  echo "cd $volume"
  for d in $(seq 1 100); do
    echo "mkdir d$d"
    echo "cd d$d"
    for f in $(seq 1 100); do echo "put file f$f"; done
    echo "cd .."
  done
  echo quit
} > "$scratch/fill"
udfclient -W -b 2048 "$image" < "$scratch/fill" >/dev/null 2>&1
volume="$(printf 'ls /\nquit\n' | udfclient -b 2048 "$image" 2>/dev/null | awk '/^d/ {print $NF; exit}')"
{
  echo "cd /"
  echo "cd $volume"
  echo ls
  for d in $(seq 1 100); do echo "cd d$d"; echo ls; echo "cd .."; done
  echo quit
} > "$scratch/list"
start=$(date +%s%N)
udfclient -b 2048 "$image" < "$scratch/list" > "$scratch/listing" 2>/dev/null
end=$(date +%s%N)
echo "udfclient listing: $(grep -c ' f[0-9]*$' "$scratch/listing") files in $(( (end - start) / 1000000 )) ms"
"$build/bin/image_listing_bench" "$image" 5

tree="$scratch/tree"
for d in $(seq 1 100); do
  mkdir -p "$tree/d$d"
  (cd "$tree/d$d" && for f in $(seq 1 100); do echo x > "f$f"; done)
done
genisoimage -quiet -J -o "$scratch/volume.iso" "$tree"
start=$(date +%s%N)
isoinfo -l -J -i "$scratch/volume.iso" > "$scratch/iso_listing"
end=$(date +%s%N)
echo "isoinfo listing: $(grep -c ' f[0-9]* *$' "$scratch/iso_listing") files in $(( (end - start) / 1000000 )) ms"
"$build/bin/image_listing_bench" --iso "$scratch/volume.iso" 5
