#!/usr/bin/env bash
# A disc put in at once after a serving host starts: its first listing may wait out "not
# ready" (error 21) while the drive spins it up, but never answers "unrecognized volume" (error
# 1005) for a disc that holds a good volume, however early it comes. A few starts, since how
# early the disc comes varies.
# Argument: the folder of the built programs.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
m="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
command -v mkudffs >/dev/null || { echo "mkudffs is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
export ZEV_MACHINE="$m"
op() { bounded "$bin/machine_host" --machine "$m" "$@"; }

recorder_machine "$m" 1
mkdir -p "$m/media"
truncate -s $((32768 * 2048)) "$m/media/a.img"
mkudffs --blocksize=2048 --media-type=dvdrw --label=EARLY "$m/media/a.img" 32768 > /dev/null
for round in 1 2 3 4 5 6; do
  start_serving_host "$bin/machine_host" "$m" "$work"
  if [ "$round" = 1 ]; then op insert E: a.img --as DVD-RW > /dev/null; else op insert E: a.img > /dev/null; fi
  listed=
  for _ in $(seq 1 60); do
    if out=$(timeout 60 "$bin/folder_copy" list 'E:\' 2>&1); then listed=1; break; fi
    grep -q "error 21)" <<<"$out" || break
    sleep 0.5
  done
  if [ -z "$listed" ]; then
    echo "first disc after start: FAILED in round $round: $out" >&2
    grep -v "^install: \|^boot: " "$work/host.out" >&2 || true
    exit 1
  fi
  op remove E: > /dev/null
  op stop > /dev/null
  wait_exit "$(cat "$work/pid")"
done
echo "first disc after start: listed at once in every round"
