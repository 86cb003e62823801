#!/usr/bin/env bash
# The shell's file operation onto a disc: ZEV formats a new DVD+RW in the recorder E: of a
# served machine as a UDF volume, a program registers a copy hook and has the shell copy two
# folders onto E:; the hook refuses one, the other lands on the disc and is compared byte for
# byte with its source.
# Arguments: the folder of the built programs, the test server library, the copying program.
set -euo pipefail
bin="$1"
server="$2"
program="$3"
work=$(mktemp -d)
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT

recorder_machine "$folder" 1
start_serving_host "$bin/machine_host" "$folder" "$work"
bounded "$bin/machine_host" --machine "$folder" insert E: shell.img --new DVD+RW
export ZEV_MACHINE="$folder"
zev() { timeout 900 "$bin/ZEV.exe" /Q "$@"; }
source "$(dirname "$0")/../../scripts/zev_status_wait.sh"
fail() { echo "$1" >&2; tail -n 40 "$work/host.out" >&2; exit 1; }
wait_status + "MEDIAPRESENT" || fail "E: did not come up with its disc"
zev FORMAT E: UDF "SHELL COPY" || fail "ZEV could not format E:"
wait_status + "ATTACHED" || fail "E: shows no volume after the format"

# The server library where an installer puts it, and the folders to copy on C:.
cp "$server" "$folder/drive_c/WINDOWS/system32/TestServer.dll"
source_folder="$folder/drive_c/ShellSource"
mkdir -p "$source_folder/album/inner" "$source_folder/refuse_me"
head -c 300000 /dev/urandom > "$source_folder/album/inner/tune.bin"
echo "the album's notes" > "$source_folder/album/notes.txt"
echo "never copied" > "$source_folder/refuse_me/kept.txt"

timeout 120 "$program" 'C:\ShellSource' 'E:\' || fail "the shell's copy did not go as the hook said"
timeout 120 "$bin/folder_copy" compare 'C:\ShellSource\album' 'E:\album' || fail "the album on E: differs"
bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ] || fail "the host ended with $rc"
