#!/usr/bin/env bash
# The command processor runs a command line handed over by a later start only when that start
# is a program of its own account: another account's EXIT leaves it running, its own ends it.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
chmod 755 "$work"
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
first=""
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; stop_hosts_under "$work"; rm -rf "$work"' EXIT

if [ ! -x "$bin/ZEVCMD_W.exe" ]; then
  echo "no command processor in this build"
  exit 0
fi
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "not run as root or no setpriv: no other account to start the processor"
  exit 0
fi

"$bin/machine_host" --machine "$folder" --serve --idle-ms 600000 > "$work/host.out" 2>&1 &
for _ in $(seq 1 600); do [ -S "$folder/host.sock" ] && break; sleep 0.1; done
chmod -R a+rwX "$folder"
export ZEV_MACHINE="$folder"

"$bin/ZEVCMD_W.exe" RESIDENT &
first=$!
for _ in $(seq 1 600); do
  bounded "$bin/user_test_program" has-window MEK_COMMAND_32 && break
  sleep 0.1
done
bounded "$bin/user_test_program" has-window MEK_COMMAND_32

their_bin=$(bin_for_other_accounts "$bin" "$work")
setpriv --reuid=65534 --regid=65534 --clear-groups timeout -k 5 120 "$their_bin/ZEVCMD_W.exe" EXIT
sleep 1
if ! kill -0 "$first" 2>/dev/null; then
  echo "another account's EXIT ended the command processor" >&2
  exit 1
fi

bounded "$bin/ZEVCMD_W.exe" EXIT
for _ in $(seq 1 300); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$first" 2>/dev/null; then
  echo "its own account's EXIT did not end the command processor" >&2
  exit 1
fi
wait "$first"
first=""
echo "ok"
