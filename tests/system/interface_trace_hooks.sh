#!/usr/bin/env bash
# The interface trace hooks on a served machine: installed disabled, they start once their
# service key says so; a file a program copies onto a formatted CD-RW then leaves a line for
# every block, file-system and optical call, read back through the diagnostics device.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
export ZEV_MACHINE="$folder"

# Off by default, as installed; switched on in the service key.
enable_disabled_service "$bin/machine_host" "$folder" "$work" ZEVDHK_M 2

start_serving_host "$bin/machine_host" "$folder" "$work"
zev() { bounded "$bin/ZEV.exe" /Q "$@"; }
source "$(dirname "$0")/../../scripts/zev_status_wait.sh"
wait_status + "MEDIAPRESENT"
zev FORMAT E: UDF TRACED
wait_status + "ATTACHED"
mkdir -p "$folder/drive_c/sample"
head -c 300000 /dev/urandom > "$folder/drive_c/sample/traced.bin"
bounded "$bin/folder_copy" copy 'C:\sample' 'E:\sample'
zev FLUSH E:
traces="$work/traces.txt"
bounded "$bin/trace_reader" > "$traces"

# Each pattern must appear in the window named before it.
expect() {
  grep -qE "^\[$1\] $2" "$traces" || { echo "no line \"$2\" in the window $1; it holds:" >&2; grep "^\[$1\]" "$traces" | tail -n 40 >&2; exit 1; }
}
expect "E: IFSD" 'Mount$'
expect "E: IFSD" 'Create FN="\\sample\\traced.bin" TI=[0-9A-F]{8} \|[0-9]+$'
expect "E: IFSD" 'Write ID=[0-9]+ OF=0 CT=[0-9]+ \| OK$'
expect "E: IFSD" 'Commit ID=[0-9]+ TI=[0-9A-F]{8} \|$'
expect "E: BLOCKIO" 'Mount$'
expect "E: BLOCKIO" 'GetWriteBuffer SK=[0-9]+ PA=0 AD=[0-9A-F]{8} FC=[0-9]+ \| [0-9A-F]{8} BC=[0-9]+$'
expect "E: BLOCKIO" 'Write BH=[0-9A-F]{8} FC=[0-9]+ <[0-9A-F]{2}>$'
expect "E: BLOCKIO" '<[0-9A-F]{2}> Write \| BH=[0-9A-F]{8} SK=[0-9]+ PA=0 AD=[0-9A-F]{8} BC=[0-9]+ AB=0$'
# The format's transfers fill the optical window's ring: its first lines are gone by now.
expect "E: OPTICALIO" 'EnterWriteMode \| ok$'
expect "E: OPTICALIO" 'Write AD=[0-9A-F]{8} FC=[0-9]+ <[0-9A-F]{2}>$'
expect "E: OPTICALIO" '<[0-9A-F]{2}> Write \| BC=[0-9]+$'
# The file reads back whole through the traced layers.
bounded "$bin/folder_copy" compare 'C:\sample' 'E:\sample'

bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ] || { echo "the host ended with $rc" >&2; cat "$work/host.out" >&2; exit 1; }
