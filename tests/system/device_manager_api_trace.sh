#!/usr/bin/env bash
# The device manager's API trace on a served machine: switched on by its debug setting before
# the first scan, it shows the scan of a healthy drive without a rule warning; a program then has
# a client of the manager send requests that break the rules, and the trace, read by copy
# through "\\.\edmcore", shows each warning.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
export ZEV_MACHINE="$folder"

# A machine installed once, then given the debug setting and the test client, as the host
# loads drivers from the machine's services.
recorder_machine "$folder" 100 CD-RW
start_serving_host "$bin/machine_host" "$folder" "$work"
bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
mkdir -p "$folder/drive_c/zevtest"
cp "$bin/TestEdmClient.sys" "$folder/drive_c/zevtest/"
cat >> "$folder/registry.reg" <<'REG'

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\DDM\DEBUG]
"Window"="1"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\TestEdmClient]
"Type"=dword:00000001
"Start"=dword:00000002
"ImagePath"="C:\\zevtest\\TestEdmClient.sys"
REG

start_serving_host "$bin/machine_host" "$folder" "$work"
zev() { bounded "$bin/ZEV.exe" /Q "$@"; }
source "$(dirname "$0")/../../scripts/zev_status_wait.sh"
wait_status + "MEDIAPRESENT"

# Each pattern must be a line of the file given last.
expect() {
  grep -qE "^\[API\] $1" "$2" || { echo "no API trace line \"$1\"; the trace holds:" >&2; cat "$2" >&2; exit 1; }
}
no_warning() {
  if grep -qE '^\[API\]\+? (WARNING|ERROR)' "$1"; then echo "rule warnings on a healthy drive:" >&2; cat "$1" >&2; exit 1; fi
}
scan="$work/scan.txt"
bounded "$bin/trace_reader" --api > "$scan"
expect 'DriverLoad\(CDBPORT.SYS\) = 0000h$' "$scan"
expect 'CONFIGFIRST0000 = 00-' "$scan"
expect '  OPENDRIVE0000 = 00-' "$scan"
expect ' CHECKDRIVE0000 = 00-' "$scan"
no_warning "$scan"

# A clean request through the client, then breaches: a media check with an eject option it
# does not take, and a drive opened past the engine's list.
# The blank disc is shown as an empty volume, which holds the drive: the client's requests go to
# the drive with its tray empty, and the disc goes back in for the volumes below.
zev EJECT E: > /dev/null
wait_status ! "MEDIAPRESENT"
bounded "$bin/edm_request" E 26 0
clean="$work/clean.txt"
bounded "$bin/trace_reader" --api > "$clean"
expect ' CHECKMEDIA0000 --------' "$clean"
no_warning "$clean"
bounded "$bin/edm_request" E 26 0x2
bounded "$bin/edm_request" E 3 0 0x40
breach="$work/breach.txt"
bounded "$bin/trace_reader" --api > "$breach"
expect 'WARNING: Invalid QCHECKMEDIA options\.$' "$breach"
expect ' CHECKMEDIA0002 --------' "$breach"
expect 'WARNING: QOPENDRIVE drive out of range\.$' "$breach"

# Healthy discs through the optical layer and the file system: the CD-RW in E: formatted and
# written, then a new blank CD-R and a new DVD+RW each given a volume and a file. A reader follows
# the ring all along (a line written over before it was taken shows "+"): no rule warning in the
# lines it took.
media="$work/media.txt"
"$bin/trace_reader" --api follow > "$media" &
reader=$!
mkdir -p "$folder/drive_c/sample"
head -c 300000 /dev/urandom > "$folder/drive_c/sample/traced.bin"
volume_and_file() {
  zev FORMAT E: UDF "$1" > /dev/null || { echo "ZEV FORMAT of the $1 failed" >&2; exit 1; }
  wait_status + "ATTACHED"
  bounded "$bin/folder_copy" copy 'C:\sample' 'E:\sample' > /dev/null
  zev FLUSH E: > /dev/null
  bounded "$bin/folder_copy" compare 'C:\sample' 'E:\sample' > /dev/null
}
new_disc() {
  zev EJECT E: > /dev/null
  wait_status ! "MEDIAPRESENT"
  bounded "$bin/machine_host" --machine "$folder" insert E: "$2" --new "$1" > /dev/null
  wait_status + "MEDIAPRESENT"
}
bounded "$bin/machine_host" --machine "$folder" insert E: E.img > /dev/null
wait_status + "MEDIAPRESENT"
volume_and_file CDRW
new_disc CD-R blank_r.img
volume_and_file CDR
new_disc DVD+RW plus_rw.img
volume_and_file DVDPLUSRW

# Switched off, the ring is gone: the follower ends, and there is nothing more to read.
bounded "$bin/trace_reader" --api off
wait_exit "$reader"
[ "$rc" -eq 0 ] || { echo "the follower ended with $rc" >&2; exit 1; }
expect '      WRITE0000 ' "$media"
expect '     FORMAT0000 ' "$media"
# A reader starved of the processor (a loaded two-core machine) falls behind the ring however often
# it reads: the lines it lost are marked, and the ones it took are still judged.
lost=$(grep -c '^\[API\]+' "$media" || true)
[ "$lost" -eq 0 ] || echo "note: the reader fell behind $lost times on this loaded machine" >&2
no_warning "$media"
if bounded "$bin/trace_reader" --api > /dev/null 2>&1; then echo "the API trace still reads once off" >&2; exit 1; fi

bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ] || { echo "the host ended with $rc" >&2; cat "$work/host.out" >&2; exit 1; }
