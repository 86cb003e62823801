# Sourced by the disc rounds on a served machine's recorder E:; the caller sets bin (the folder
# of the built programs) and round (its name in the failure line).
zev() { timeout 900 "$bin/ZEV.exe" /Q "$@"; }
# On a failure the drive's status and the drivers' last traces go to stderr, for whoever has
# to find out why.
failed() {
  {
    echo "--- what E: shows now:"
    timeout 60 "$bin/ZEV.exe" /Q STATUS E: 2>&1 | head -n 60
    echo "--- the drivers' last traces (the buffer pool's left out):"
    timeout 60 "$bin/trace_reader" 2>&1 | grep -v -E "\] (Allocate|Free)Buffer " | tail -n 80
  } >&2
  echo "$round: FAILED: $1"
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/zev_status_wait.sh"
# One of the status sections of ZEV STATUS E: (Status1, Status2, MediaStats ...).
section() { zev STATUS E: | sed -n "/---- $1/,/^\$/p"; }
# Cuts the image file IMAGE to what a drive reads back: after a CD's last packet the recorder's
# image holds its run-out and link blocks (seven, zeros), which no drive returns; a reader
# looks for the allocation table in the last block it can read.
readable_part() {
  local img="$1" blocks n
  blocks=$(($(stat -c %s "$img") / 2048))
  for n in 1 2 3 4 5 6 7; do
    dd if="$img" bs=2048 skip=$((blocks - 1)) count=1 2>/dev/null | cmp -s -n 2048 - /dev/zero || break
    blocks=$((blocks - 1))
  done
  truncate -s $((blocks * 2048)) "$img"
}
