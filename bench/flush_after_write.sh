#!/usr/bin/env bash
# How long ZEV FLUSH E: takes right after a program wrote a file onto a formatted disc, on a
# CD-RW and on a DVD+RW: the command's whole time, start of the program included, the median of
# five runs with the spread. Each run copies a new 1 MB file (enough to use up the recorder's
# write budget, so that its last writes wait to be sent), then flushes.
# Builds nothing: give it the folder of a release build's programs.
#   bench/flush_after_write.sh [BIN]        (BIN: default build/bin)
set -uo pipefail
bin=$(cd "${1:-build/bin}" 2>/dev/null && pwd) || { echo "no folder ${1:-build/bin}" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
runs=5
work=$(mktemp -d /tmp/flush_after_write.XXXXXX)
machine="$work/machine"
host_pid=""
for program in machine_host ZEV.exe folder_copy; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build the release tree first" >&2; exit 2; }
done
start_host() {
  rm -f "$machine/host.sock"
  "$bin/machine_host" --machine "$machine" --serve --idle-ms 600000 >> "$work/host.out" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 200); do [ -S "$machine/host.sock" ] && return 0; sleep 0.05; done
  return 1
}
stop_host() {
  [ -n "$host_pid" ] || return 0
  timeout 60 "$bin/machine_host" --machine "$machine" stop > /dev/null 2>&1
  for _ in $(seq 1 200); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$host_pid" 2>/dev/null && kill -KILL "$host_pid"
  wait "$host_pid" 2>/dev/null
  host_pid=""
}
trap 'stop_host; rm -rf "$work"' EXIT
export ZEV_MACHINE="$machine"
zev() { timeout 900 "$bin/ZEV.exe" /Q "$@"; }
source "$here/../scripts/zev_status_wait.sh"
source "$here/figure_table.sh"
now() { date +%s.%N; }

mkdir -p "$machine/drive_c/bench/one"
printf '[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = ZEV\nProduct = VIRTUAL RECORDER\nRevision = 1.00\n' \
  > "$machine/hardware.ini"
head -c 1000000 /dev/urandom > "$machine/drive_c/bench/one/f.bin"
start_host || { say "no host"; exit 1; }
for kind in CD-RW DVD+RW; do
  image="flush_${kind//+/p}.img"
  if ! timeout 120 "$bin/machine_host" --machine "$machine" insert E: "$image" --new "$kind" > /dev/null ||
    ! wait_status + MEDIAPRESENT || ! zev FORMAT E: UDF FLUSH > /dev/null || ! wait_status + ATTACHED; then
    say "the $kind could not be formatted; the host's lines:"
    tail -n 20 "$work/host.out" >&2
    continue
  fi
  ms=()
  for i in $(seq 1 "$runs"); do
    "$bin/folder_copy" copy 'C:\bench\one' "E:\\run$i" > /dev/null || say "copy $i onto the $kind failed"
    t0=$(now)
    zev FLUSH E: > /dev/null || say "ZEV FLUSH $i on the $kind failed"
    t1=$(now)
    ms+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
  done
  say "$kind: ${ms[*]} ms"
  row "ZEV FLUSH E: after a 1 MB file, $kind (the whole command)" ms "$(printf '%s\n' "${ms[@]}" | stats)" "- - -"
done
print_table
