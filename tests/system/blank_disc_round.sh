#!/usr/bin/env bash
# A new blank disc of a kind put into the recorder E: of a served machine takes files with no
# format step (scripts/zev_blank_round.sh): shown as an empty volume, a folder copied onto it,
# ejected, read by udfinfo and udfclient, put back and every file compared.
# Arguments: the folder of the built programs and the kind of disc (CD-R, DVD+RW, BD-R ...).
set -euo pipefail
bin="$1"
kind="$2"
work=$(mktemp -d)
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
for tool in udfinfo udfclient; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done

# The drive formats a new rewritable disc before the first write takes: 200 times the real pace.
recorder_machine "$folder" 200
start_serving_host "$bin/machine_host" "$folder" "$work"
bounded "$bin/machine_host" --machine "$folder" insert E: blank.img --new "$kind"
bash "$(dirname "$0")/../../scripts/zev_blank_round.sh" "$folder" "$bin" ||
  { echo "--- the host's own lines:" >&2; tail -n 40 "$work/host.out" >&2; exit 1; }
bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ] || { echo "the host ended with $rc" >&2; cat "$work/host.out" >&2; exit 1; }
