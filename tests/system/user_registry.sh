#!/usr/bin/env bash
# The machine's registry as programs of different accounts reach it: an administrator's program
# writes the machine's keys, an ordinary account's program reads them but is refused a change,
# and writes its own keys; what they wrote is in the registry the host saves.
set -euo pipefail
bin="$1"
program="$bin/user_test_program"
work=$(mktemp -d)
chmod 755 "$work"
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT

start_serving_host "$bin/machine_host" "$folder" "$work"

ZEV_MACHINE="$folder" "$program" registry-write HKLM 'SOFTWARE\ZevSystem'
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  their_bin=$(bin_for_other_accounts "$bin" "$work")
  ZEV_MACHINE="$folder" as_user "$their_bin/user_test_program" registry-read HKLM 'SOFTWARE\ZevSystem' |
    grep -qx 'Written = 1'
  rc=0
  ZEV_MACHINE="$folder" as_user "$their_bin/user_test_program" registry-write HKLM 'SOFTWARE\ZevSystem\Theirs' || rc=$?
  [ "$rc" -eq 5 ]  # ERROR_ACCESS_DENIED
  ZEV_MACHINE="$folder" as_user "$their_bin/user_test_program" registry-write HKCU 'Software\Theirs'
fi

"$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ]
grep -q 'ZevSystem' "$folder/registry.reg"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  ! grep -q 'ZevSystem\\Theirs' "$folder/registry.reg"
  grep -q 'nobody\\Software\\Theirs' "$folder/registry.reg"
fi
