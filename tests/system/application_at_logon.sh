#!/usr/bin/env bash
# The desktop application started for the user at log-on: the machine's install puts it on C:;
# once the user's Run key names it (as the application writes it when the user switches it on),
# the next time the machine serves, the user logs on and the application starts and logs its
# start, whether its Run value quotes the program's name or not; a Run value naming no program
# is reported and skipped.
# Arguments: the folder of the built programs.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
started=""
trap '[ -z "$started" ] || kill "$started" 2>/dev/null || true; stop_hosts_under "$work"; rm -rf "$work"' EXIT
fail() { echo "$1" >&2; tail -n 40 "$work/host.out" >&2; exit 1; }

recorder_machine "$folder" 100 CD-RW
start_serving_host "$bin/machine_host" "$folder" "$work"
grep -q "install: installed Tovanel.exe" "$work/host.out" || fail "the application was not installed"
! grep -q "^logon:" "$work/host.out" || fail "a program started with no Run key"
bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"

account=Administrator
[ "$(id -u)" -eq 0 ] || account=$(id -un)
cat >> "$folder/registry.reg" <<REG

[HKEY_USERS\\$account\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]
"KorvaneTovanel"="\\"C:\\\\Program Files\\\\Tovanel\\\\Tovanel.exe\\" /L5"
"Unquoted"="C:\\\\Program Files\\\\Tovanel\\\\Tovanel.exe /L5"
"Nothing"="C:\\\\Program Files\\\\Nowhere\\\\none.exe"
REG
start_serving_host "$bin/machine_host" "$folder" "$work"
# The host serves before the user logs on: the log-on lines follow the socket.
wait_until "the log-on lines" grep -q '^logon: Nothing: ' "$work/host.out"
grep -q 'logon: Nothing: no program in "C:\\Program Files\\Nowhere\\none.exe"' "$work/host.out" ||
  fail "the Run value naming no program was not reported"
line=$(grep 'logon: KorvaneTovanel: started "C:\\Program Files\\Tovanel\\Tovanel.exe" /L5 (process ' "$work/host.out") ||
  fail "the application was not started at log-on"
# A name with spaces left unquoted is read as Windows reads it (a second instance, which ends).
grep -q 'logon: Unquoted: started C:\\Program Files\\Tovanel\\Tovanel.exe /L5 (process ' "$work/host.out" ||
  fail "the unquoted Run value was not started"
started=$(sed 's/.*(process \([0-9]*\)).*/\1/' <<<"$line")
log=""
for _ in $(seq 1 600); do
  log=$(find "$folder/drive_c/Documents and Settings/$account" -name Tovanel.log 2>/dev/null | head -n1 || true)
  [ -n "$log" ] && grep -q "Pyrelle, OS = " "$log" && break
  sleep 0.1
done
[ -n "$log" ] && grep -q "Pyrelle, OS = " "$log" || fail "the application started at log-on did not log its start"
