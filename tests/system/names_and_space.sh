#!/usr/bin/env bash
# Names outside ASCII and free space through a program on a served machine: a folder on C:
# whose names are UTF-8 on the Linux side is copied onto a UDF disc in E: by folder_copy, which
# names files in the machine's ANSI code page (Windows-1252); the program lists it, reads it back
# and sees the drive's free space; udfinfo and 7zz, tools no one here wrote, read the same names
# and the free space off the disc's image. A missing folder is reported, never taken as empty.
# Argument: the folder of the built programs.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
folder="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
export ZEV_MACHINE="$folder"
copy() { timeout 300 "$bin/folder_copy" "$@"; }
zev() { timeout 300 "$bin/ZEV.exe" /Q "$@"; }
# Text of Windows-1252, as the program takes and prints it, from and to this script's UTF-8.
ansi() { printf '%s' "$1" | iconv -f UTF-8 -t CP1252; }
utf8() { iconv -f CP1252 -t UTF-8; }
source "$(dirname "$0")/../../scripts/zev_status_wait.sh"

start_serving_host "$bin/machine_host" "$folder" "$work"
bounded "$bin/machine_host" --machine "$folder" insert E: names.img --new DVD+RW
wait_status + MEDIAPRESENT
zev FORMAT E: UDF NAMES
wait_status + ATTACHED

# The tree, made on the Linux side: its names are UTF-8 there.
source_tree="$folder/drive_c/Données"
mkdir -p "$source_tree/Straße"
echo "au lait" > "$source_tree/café.txt"
head -c 100000 /dev/urandom > "$source_tree/Straße/naïve €.bin"
from="C:\\$(ansi Données)"
to="E:\\$(ansi Données)"

# A missing folder is no empty one: each command says so and fails.
for command in "copy C:\\missing E:\\missing" "list C:\\missing" "compare C:\\missing $from"; do
  # shellcheck disable=SC2086
  if out=$(copy $command 2>&1); then echo "folder_copy $command succeeded: $out" >&2; exit 1; fi
  grep -q '^no folder C:\\missing' <<<"$out"
done

copy copy "$from" "$to" | utf8
listed=$(copy list "$to" | utf8)
echo "$listed"
grep -q ' café.txt$' <<<"$listed"
grep -q ' Straße\\naïve €.bin$' <<<"$listed"
copy compare "$from" "$to" | utf8

# The disc out: the judges read the names and the free space off its image.
zev EJECT E:
wait_status ! MEDIAPRESENT
image="$folder/media/names.img"
info=$(udfinfo "$image")
grep -q '^integrity=closed$' <<<"$info"
grep -q '^numfiles=2$' <<<"$info"
free_blocks=$(sed -n 's/^freeblocks=//p' <<<"$info")
used_blocks=$(sed -n 's/^usedblocks=//p' <<<"$info")
paths=$(7zz l -slt "$image" | sed -n 's/^Path = //p')
echo "$paths"
grep -qx 'Données/café.txt' <<<"$paths"
grep -qx 'Données/Straße/naïve €.bin' <<<"$paths"

# Back in, read back, and the free space the program sees is the judge's less the 33 blocks
# the volume keeps for its own records (README, "Free space").
bounded "$bin/machine_host" --machine "$folder" insert E: names.img
wait_status + ATTACHED
copy compare "$from" "$to" | utf8
space=$(copy space E:)
echo "$space; udfinfo: $free_blocks blocks free, $used_blocks used"
available=$(sed -n 's/.* available \([0-9]*\) bytes$/\1/p' <<<"$space")
total=$(sed -n 's/.* total \([0-9]*\) bytes,.*/\1/p' <<<"$space")
[ "$available" -eq $(( (free_blocks - 33) * 2048 )) ]
[ "$total" -le $(( (free_blocks + used_blocks) * 2048 )) ]

bounded "$bin/machine_host" --machine "$folder" stop
wait_exit "$(cat "$work/pid")"
[ "$rc" -eq 0 ]
# The code page the names went through is the machine's setting, where Windows keeps it.
grep -A3 -F 'Control\Nls\CodePage]' "$folder/registry.reg" | grep -q '"ACP"="1252"'
echo "names and free space: a non-ASCII tree copied to E:, listed, read back and read by udfinfo and 7zz"
