#!/usr/bin/env bash
# Who may touch C: on a served machine. The host serves each program's file calls with the
# program's own account: an ordinary account's program neither replaces a driver under
# C:\WINDOWS\system32\drivers nor copies out a file only the superuser may read, while it makes,
# reads and owns files in a folder it may write; the administrator may do all of it. Then every
# installed driver file is rewritten or cut short under the running host, which serves on (it
# runs its drivers from copies of its own) and stops cleanly. A machine whose folder another
# account owns gets its system folder made as that account's, the machine's other administrator.
# Argument: the folder of the built programs.
set -euo pipefail
bin="$1"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "skipped: running programs as another account needs the superuser and setpriv"
  exit 0
fi
work=$(mktemp -d)
chmod 755 "$work"
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
export ZEV_MACHINE="$folder"
their_bin=$(bin_for_other_accounts "$bin" "$work")
nobody=65534
as_user() { timeout 300 setpriv --reuid=$nobody --regid=$nobody --clear-groups "$their_bin/folder_copy" "$@"; }
as_admin() { timeout 300 "$bin/folder_copy" "$@"; }
fail() { echo "$*" >&2; exit 1; }

start_serving_host "$bin/machine_host" "$folder" "$work"
# E: answers before any driver file changes, so that its silence later is the change's doing.
zev() { timeout 300 "$bin/ZEV.exe" /Q "$@"; }
source "$(dirname "$0")/../../scripts/zev_status_wait.sh"
wait_status + MEDIAPRESENT || fail "E: did not come up"
c="$folder/drive_c"
drivers="$c/WINDOWS/system32/drivers"
# The system folder as the host made it: the superuser's, written by no one else.
for d in "$c" "$c/WINDOWS" "$c/WINDOWS/system32" "$drivers" "$drivers"/*.sys; do
  [ "$(stat -c %u "$d")" -eq 0 ] && [ $((0$(stat -c %a "$d") & 022)) -eq 0 ] \
    || fail "$d is $(stat -c '%U %a' "$d"): others may write to it"
done

# A folder every account may write, a file of the ordinary account's in it (posing as a
# driver), and a file only the superuser may read.
mkdir -m 1777 "$c/Public"
mkdir "$c/Public/evil"
echo "not a driver" > "$c/Public/evil/ZEVDiagM.sys"
chown -R $nobody:$nobody "$c/Public/evil"
mkdir "$c/Secret"
echo "root only" > "$c/Secret/key.txt"
chmod 600 "$c/Secret/key.txt"

# The ordinary account: no driver replaced, no secret copied out.
as_user copy 'C:\Public\evil' 'C:\WINDOWS\system32\drivers' 2>/dev/null \
  && fail "user: a driver was replaced"
cmp -s "$bin/ZEVDiagM.sys" "$drivers/ZEVDiagM.sys" || fail "user: ZEVDiagM.sys changed"
as_user copy 'C:\Secret' 'C:\Public\stolen' 2>/dev/null && fail "user: a root-only file was copied"
! grep -qs "root only" "$c/Public/stolen/key.txt" || fail "user: the root-only file's text was copied"
# Its own files, where it may write: made, read back and its own.
as_user copy 'C:\Public\evil' 'C:\Public\mine' >/dev/null || fail "user: could not copy its own folder"
as_user compare 'C:\Public\evil' 'C:\Public\mine' >/dev/null || fail "user: its copy differs"
for f in "$c/Public/mine" "$c/Public/mine/ZEVDiagM.sys"; do
  [ "$(stat -c %u:%g "$f")" = "$nobody:$nobody" ] || fail "user: $f belongs to $(stat -c %u:%g "$f")"
done

# The administrator reads the secret and replaces a driver while the host runs.
as_admin copy 'C:\Secret' 'C:\Public\kept' >/dev/null || fail "administrator: could not copy C:\\Secret"
as_admin compare 'C:\Secret' 'C:\Public\kept' >/dev/null || fail "administrator: the copy differs"
as_admin copy 'C:\Public\evil' 'C:\WINDOWS\system32\drivers' >/dev/null \
  || fail "administrator: could not replace a driver"
cmp -s "$c/Public/evil/ZEVDiagM.sys" "$drivers/ZEVDiagM.sys" || fail "administrator: the driver was not replaced"

# Every installed driver cut short under the running host: it still answers through them.
for f in "$drivers"/*.sys; do : > "$f"; done
timeout 300 "$bin/ZEV.exe" /Q STATUS E: >/dev/null || fail "the host no longer answers after its drivers' files changed"
"$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ] || fail "the host ended with $rc"

# A machine folder of another account: the superuser's host makes its system folder and
# drivers that account's, still written by no one else.
owner=65533
owned="$work/owned"
mkdir "$owned"
chown $owner:$owner "$owned"
bounded "$bin/machine_host" --machine "$owned" >/dev/null
for d in "$owned/drive_c" "$owned/drive_c/WINDOWS" "$owned/drive_c/WINDOWS/system32" \
         "$owned/drive_c/WINDOWS/system32/drivers" "$owned/drive_c/WINDOWS/system32/drivers/ZEVDiagM.sys"; do
  [ "$(stat -c %u "$d")" -eq $owner ] && [ $((0$(stat -c %a "$d") & 022)) -eq 0 ] \
    || fail "$d is $(stat -c '%u %a' "$d"), not the machine owner's alone"
done
