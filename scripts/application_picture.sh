#!/usr/bin/env bash
# The desktop application on a serving machine, as its install left it on C:: started, its
# window saved as a PNG in the output folder (its path printed), and ended.
#   application_picture.sh MACHINE BIN OUTPUT
set -euo pipefail
machine="$1"
bin="$2"
output="$(mkdir -p "$3" && cd "$3" && pwd)"
program="$machine/drive_c/Program Files/Tovanel/Tovanel.exe"
[ -x "$program" ] || { echo "--- the application is not installed on the machine's C:" >&2; exit 1; }
rm -f "$output"/1.png "$output"/1.txt
ZEV_MACHINE="$machine" ZEV_WINDOW_SNAPSHOTS="$output" "$program" &
app=$!
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT
if ZEV_MACHINE="$machine" timeout 120 "$bin/window_picture" Tovanel 1; then
  mv "$output/1.png" "$output/tovanel_window.png"
  mv "$output/1.txt" "$output/tovanel_window.txt"
  echo "--- the desktop application's window: $output/tovanel_window.png"
else
  echo "--- the desktop application's window could not be saved" >&2
  exit 1
fi
