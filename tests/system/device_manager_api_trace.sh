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

# Switched off, the ring is gone: there is nothing to read.
bounded "$bin/trace_reader" --api off
if bounded "$bin/trace_reader" --api > /dev/null 2>&1; then echo "the API trace still reads once off" >&2; exit 1; fi

bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ] || { echo "the host ended with $rc" >&2; cat "$work/host.out" >&2; exit 1; }
