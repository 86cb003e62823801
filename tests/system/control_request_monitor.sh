#!/usr/bin/env bash
# The control-request monitor on a served machine: installed disabled, it starts once its
# service key says so, attaches above the engine's control device before the device manager
# opens it, and shows the engine's requests and results decoded, read back through the
# diagnostics device; the pending window empties once the last request is back.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
export ZEV_MACHINE="$folder"

# Off by default, as installed; switched on in the service key.
enable_disabled_service "$bin/machine_host" "$folder" "$work" ZEVPMonM 1

start_serving_host "$bin/machine_host" "$folder" "$work"
zev() { bounded "$bin/ZEV.exe" /Q "$@"; }
source "$(dirname "$0")/../../scripts/zev_status_wait.sh"
wait_status + "MEDIAPRESENT"
# The device manager's scan and the optical layer's first look at the disc, decoded.
early="$work/early.txt"
bounded "$bin/trace_reader" > "$early"
zev FORMAT E: UDF MONITORED
wait_status + "ATTACHED"
mkdir -p "$folder/drive_c/sample"
head -c 300000 /dev/urandom > "$folder/drive_c/sample/monitored.bin"
bounded "$bin/folder_copy" copy 'C:\sample' 'E:\sample'
zev FLUSH E:
traces="$work/traces.txt"
bounded "$bin/trace_reader" > "$traces"

# Each pattern must appear in the window named before it, in the file given last.
expect() {
  grep -qE "^\[$1\] $2" "$3" || { echo "no line \"$2\" in the window $1; it holds:" >&2; grep "^\[$1\]" "$3" | tail -n 40 >&2; exit 1; }
}
expect "Cdbport" 'InstallEx-SUCCESS$' "$early"
expect "Cdbport" '  \| Intfc:   SCSI PORT +\| Class: DASD +\| \[ \] Tested  \|$' "$early"
expect "Cdbport" 'OPENDRIVE   0000 .* 03-00-00-00-0000 -SUCCESS-[0-9]+ [0-9]+ms $' "$early"
expect "Cdbport" 'OPENMEDIA   [0-9a-f]{4} .* 05-00-00-00-[0-9a-f]{4} .*-SUCCESS$' "$early"
expect "Cdbport" '   \[x\] CD              \[ \] Write-once      \[x\] Rewritable    $' "$early"
# The blank disc is shown as an empty volume at once, which locks the tray.
expect "Cdbport" 'PREVENT     0000 +1 .* 1e-00-00-00-0000 -SUCCESS-[0-9]+ [0-9]+ms $' "$early"
# The file's packets, each with its first data bytes; the window's ring has let the format's
# first lines go by now.
expect "Cdbport" 'WRITE       [0-9a-f]{4} +[0-9a-f]+ ABS +[0-9a-f]+ +0 00000000 +0 08-00-00-00-0000:([0-9A-F]{2} ){8}.{8} -SUCCESS-[0-9]+ [0-9]+ms $' "$traces"
# The write run ends with the optical layer's resync, a read of no blocks before which the
# engine flushes what the drive still holds of the run.
expect "Cdbport" 'READ        0000 +0 NONE +0 +0 00000000 +0 07-00-00-00-0000:NULL -SUCCESS-[0-9]+ [0-9]+ms $' "$traces"
# Every request is back: the pending window holds no row.
grep -q '^\[Cdbport pending IO\] [A-Z]' "$traces" && { echo "requests still pending:" >&2; grep '^\[Cdbport pending IO\]' "$traces" >&2; exit 1; }
bounded "$bin/folder_copy" compare 'C:\sample' 'E:\sample'

bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ] || { echo "the host ended with $rc" >&2; cat "$work/host.out" >&2; exit 1; }
