#!/usr/bin/env bash
# The drive access library as different accounts use it: queries answer for everyone; the core's
# state changes only for an administrator (or the system), an ordinary account is refused.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
chmod 755 "$work"
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT

"$bin/machine_host" --machine "$folder" --serve --idle-ms 600000 > "$work/host.out" 2>&1 &
for _ in $(seq 1 600); do [ -S "$folder/host.sock" ] && break; sleep 0.1; done
chmod -R a+rwX "$folder"

out=$(ZEV_MACHINE="$folder" bounded "$bin/api_caller")
echo "$out"
grep -qx 'MekGetCurrentConfigValues 1 allowed' <<<"$out"
grep -qx 'MekSetUserConfigValues 1 allowed' <<<"$out"
grep -qx 'MekBlockEjectingMountedMedia 1 allowed' <<<"$out"
grep -qx 'MekUnBlockEjectingMountedMedia 1 allowed' <<<"$out"

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  their_bin=$(bin_for_other_accounts "$bin" "$work")
  theirs=$(ZEV_MACHINE="$folder" as_user timeout -k 5 120 "$their_bin/api_caller")
  echo "$theirs"
  grep -qx 'MekGetCurrentConfigValues 1 allowed' <<<"$theirs"
  for call in MekSetUserConfigValues MekBlockEjectingMountedMedia MekUnBlockEjectingMountedMedia \
              MekDisableAutoMount MekStartAsyncOp; do
    grep -qx "$call 0 denied" <<<"$theirs"
  done
else
  echo "not run as root or no setpriv: the ordinary account's part is left out"
fi
bounded "$bin/machine_host" --machine "$folder" stop
