#!/usr/bin/env bash
# The README's disc round (scripts/zev_disc_round.sh) on a disc of another kind put into the
# recorder E: of a served machine: ZEV formats it, a program copies a folder onto it, ZEV ejects
# it, udfinfo reads its image, it goes back in and every file is compared.
# Arguments: the folder of the built programs, the kind of disc (DVD+RW, DVD-RAM, BD-RE ...) and
# "new" for a new blank disc or "used" for one the drive formatted long ago (a 256 MB image of
# zeros). A drive formats a new DVD-RAM or BD-RE at the medium's speed (11 and 46 minutes): the
# machine's drive does it 200 times faster here; a new DVD+RW starts its format in the
# background, at the real pace.
set -euo pipefail
bin="$1"
kind="$2"
state="$3"
work=$(mktemp -d)
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT

speedup=1
case "$state/$kind" in new/DVD-RAM | new/BD-RE) speedup=200 ;; esac
recorder_machine "$folder" "$speedup"
start_serving_host "$bin/machine_host" "$folder" "$work"
case "$state" in
  new) bounded "$bin/machine_host" --machine "$folder" insert E: round.img --new "$kind" ;;
  used)
    mkdir -p "$folder/media"
    truncate -s 256M "$folder/media/round.img"
    bounded "$bin/machine_host" --machine "$folder" insert E: round.img --as "$kind" ;;
  *) echo "new or used, not $state" >&2; exit 2 ;;
esac
bash "$(dirname "$0")/../../scripts/zev_disc_round.sh" "$folder" "$bin" ||
  { echo "--- the host's own lines:" >&2; tail -n 40 "$work/host.out" >&2; exit 1; }
bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ] || { echo "the host ended with $rc" >&2; cat "$work/host.out" >&2; exit 1; }
