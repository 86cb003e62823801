#!/usr/bin/env bash
# The core's control device as programs of different accounts reach it through the host: an
# ordinary account's program has its queries answered and every command that changes state
# refused with access denied; an administrator's program, and the program of the account that
# owns the machine's folder, have both answered.
set -euo pipefail
bin="$1"
program="$bin/user_test_program"
work=$(mktemp -d)
chmod 755 "$work"
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT

start_serving_host "$bin/machine_host" "$folder" "$work"

# Runs the program's core-command with the given arguments and checks its exit code and, when
# it ended with 0, the result byte it printed ("-": any result).
expect() {
  local who="$1" code="$2" result="$3"; shift 3
  local out rc=0
  out=$(ZEV_MACHINE="$folder" "${runner[@]}" core-command "$@") || rc=$?
  if [ "$rc" -ne "$code" ]; then
    echo "$who: core-command $* ended with $rc, expected $code" >&2
    return 1
  fi
  if [ "$code" -eq 0 ] && [ "$result" != - ] && [ "$out" != "result $result" ]; then
    echo "$who: core-command $* printed '$out', expected 'result $result'" >&2
    return 1
  fi
}
readonly DENIED=5  # ERROR_ACCESS_DENIED

# The administrator: a query and a change, undone again (ejecting mounted media blocked, then
# allowed).
runner=("$program")
expect administrator 0 1 0
expect administrator 0 1 6
expect administrator 0 1 7

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  their_bin=$(bin_for_other_accounts "$bin" "$work")
  runner=(setpriv --reuid=65534 --regid=65534 --clear-groups "$their_bin/user_test_program")
  # Queries: the version, the configuration, the file-system status, and who holds E: (sub-code
  # 3), whose answer depends on whether the drive is attached yet.
  expect user 0 1 0
  expect user 0 1 10
  expect user 0 1 66
  expect user 0 - 24 E 3
  # Changes: auto-flush and auto-mount of E:, the eject block, the user configuration, a
  # reservation of E:, taking a notification, a rescan, an operation.
  for args in "1 E" "4 E" "6" "8" "9" "24 E 0" "38" "32" "41 E" "99 E" "98 E"; do
    # shellcheck disable=SC2086
    expect user "$DENIED" - $args
  done

  # The command line says who may change a drive rather than blaming the drivers (once the
  # drive is there to be changed).
  for _ in $(seq 1 60); do
    ZEV_MACHINE="$folder" timeout 60 "$bin/ZEV.exe" /Q STATUS E: >/dev/null 2>&1 && break
    sleep 0.5
  done
  out=$(ZEV_MACHINE="$folder" setpriv --reuid=65534 --regid=65534 --clear-groups "$their_bin/ZEV.exe" /Q FORMAT E: UDF) \
    && { echo "user: ZEV FORMAT E: was not refused" >&2; exit 1; }
  grep -q "only an administrator or the machine's owner may change drives" <<<"$out" \
    || { echo "user: ZEV FORMAT E: printed '$out'" >&2; exit 1; }
  # Nor may the account change the machine's discs.
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$their_bin/machine_host" --machine "$folder" eject E:) \
    && { echo "user: machine_host eject E: was not refused" >&2; exit 1; }
  [ "$out" = "refused: only an administrator or the machine's owner may change its discs" ] \
    || { echo "user: machine_host eject E: printed '$out'" >&2; exit 1; }

  # The account that owns the machine's folder is its administrator: it changes drives and
  # discs. (Another account, so that the ordinary one above stays ordinary.)
  owner=65533
  chown "$owner" "$folder"
  runner=(setpriv --reuid=$owner --regid=65534 --clear-groups "$their_bin/user_test_program")
  expect owner 0 1 6
  expect owner 0 1 7
  setpriv --reuid=$owner --regid=65534 --clear-groups "$their_bin/machine_host" --machine "$folder" eject E: >/dev/null \
    || { echo "owner: machine_host eject E: was refused" >&2; exit 1; }
  chown 0 "$folder"
fi

"$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ]
