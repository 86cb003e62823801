#!/usr/bin/env bash
# A machine host serving programs: the trace reader reads the diagnostics device through it as
# an administrator and is refused as an ordinary user; the operator swaps discs in the running
# machine and stops it.
set -euo pipefail
bin="$1"
host="$bin/machine_host"
reader="$bin/trace_reader"
work=$(mktemp -d)
chmod 755 "$work"
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
# Every host here (the one started below and those the programs start) is stopped and waited
# for before the folder goes.
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT

# A program with no host running starts one, which stops by itself once idle.
out=$(ZEV_MACHINE="$folder" "$reader")
echo "$out"
grep -qx '\[Diagnostic Traces\] Diagnostics activated.' <<<"$out"
for _ in $(seq 1 600); do grep -q 'machine stopped' "$folder/host.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'host: no longer serving' "$folder/host.log"
[ ! -S "$folder/host.sock" ]

"$host" --machine "$folder" --serve --idle-ms 600000 > "$work/host.out" 2>&1 &
echo $! > "$work/pid"
for _ in $(seq 1 600); do [ -S "$folder/host.sock" ] && break; sleep 0.1; done
# Read whole: a reader cut off by grep -q once its line came would fail the pipe.
out=$(ZEV_MACHINE="$folder" "$reader" --window "Diagnostic Traces")
grep -q 'Diagnostics activated.' <<<"$out"

# Who a program is comes from the host system: an ordinary account may not read the traces,
# nor stop the host.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  their_bin=$(bin_for_other_accounts "$bin" "$work")
  ! denied=$(ZEV_MACHINE="$folder" as_user "$their_bin/trace_reader" 2>&1)
  grep -q 'access denied' <<<"$denied"
  ! as_user "$their_bin/machine_host" --machine "$folder" stop
fi

# The operator's hand: discs out and in while the machine runs, named only inside media/.
bounded "$host" --machine "$folder" remove E:
! bounded "$host" --machine "$folder" insert E: ../escape.img
bounded "$host" --machine "$folder" insert E: second.img --new DVD+RW
[ -f "$folder/media/second.state" ]
# A medium going into a drive that holds one takes its place; an existing one loads as it is,
# and is never replaced by a new one of its name.
bounded "$host" --machine "$folder" insert E: third.img --new CD-R
grep -qx 'Medium = media/third.img' "$folder/hardware.ini"
! bounded "$host" --machine "$folder" insert E: fourth.img --new DDS-3
! bounded "$host" --machine "$folder" insert E: second.img --new CD-R
bounded "$host" --machine "$folder" insert E: second.img
grep -qx 'Medium = media/second.img' "$folder/hardware.ini"

bounded "$host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ]
cat "$work/host.out"
grep -q 'registry saved, machine stopped' "$work/host.out"
# The disc is still in the drive at the next start.
again=$(bounded "$host" --machine "$folder")
grep -q 'hardware: E: .*DVD+RW, blank' <<<"$again"
