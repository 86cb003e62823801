#!/usr/bin/env bash
# A blank disc's round on the running machine's recorder E:, with no format step: the drivers
# show the blank disc as an empty volume at once, a program copies a folder onto it through the
# ordinary file calls (the first file written puts the volume on the disc), ZEV ejects it,
# udfinfo and udfclient (tools no one here wrote) read its image while it is out, the disc goes
# back into the drive and the program compares every file with its original.
# Arguments: the machine folder (served by a running host, a blank disc in E:) and the folder of
# the built programs.
set -uo pipefail
machine="$1"
bin="$2"
export ZEV_MACHINE="$machine"

round="blank disc round of E:"
source "$(dirname "$0")/zev_round_helpers.sh"

echo "--- a blank disc in the recorder E: is an empty volume at once, with no format step:"
wait_status + "ATTACHED" || failed "the blank disc in E: shows no volume"
section Status2

sample="$machine/drive_c/blank_sample"
echo "--- a folder on C: to copy: the README and a 1 MB file of random bytes"
rm -rf "$sample"
mkdir -p "$sample/data"
cp "$(dirname "$0")/../README.md" "$sample/"
head -c 1000000 /dev/urandom > "$sample/data/random.bin"
echo "--- a program of the machine copies it onto the blank disc through the file calls:"
"$bin/folder_copy" copy 'C:\blank_sample' 'E:\blank_sample' || failed "the copy onto E: failed"

echo "--- \"ZEV EJECT E:\" has the drivers write what they hold and eject the disc:"
out=$(zev EJECT E:) || failed "ZEV EJECT E: said: $out"
echo "$out"
wait_status ! "MEDIAPRESENT" || failed "E: still shows a disc after the eject"
medium=$(sed -n '/^\[Drive E\]/,/^\[/s/^Medium = media\///p' "$machine/hardware.ini" | head -n1)
[ -n "$medium" ] || failed "the machine names no disc image for E:"
image="$machine/media/$medium"
judged=$(mktemp -d)
trap 'rm -rf "$judged"' EXIT
cp "$image" "$judged/disc.img"
# A CD's image ends with blocks no drive returns.
udfinfo "$judged/disc.img" > /dev/null 2>&1 || readable_part "$judged/disc.img"
echo "--- the disc is out: udfinfo reads its image:"
info=$(udfinfo "$judged/disc.img" 2>&1) || failed "udfinfo refused the disc: $info"
grep -E "^(label|udfrev|numdirs|numfiles|usedblocks|freeblocks|integrity)=" <<<"$info"
grep -q "^numfiles=2\$" <<<"$info" || failed "udfinfo counts other than the 2 files copied"
echo "--- udfclient copies the folder out of the image, and it equals the original:"
vol=$(printf 'ls /\nquit\n' | timeout 120 udfclient -b 2048 "$judged/disc.img" 2>&1 |
      sed -n 's/^d[rwxsStT-]\{9\} .*  \(.*\)$/\1/p' | grep -v '^\.\.\?$' | head -n1)
[ -n "$vol" ] || failed "udfclient finds no volume on the disc"
printf 'lcd "%s"\ncd /\ncd "%s"\nmget blank_sample\nquit\n' "$judged" "$vol" |
  timeout 300 udfclient -b 2048 "$judged/disc.img" > "$judged/udfclient.log" 2>&1 ||
  failed "udfclient could not read the disc: $(tail -n 5 "$judged/udfclient.log")"
diff -r "$sample" "$judged/blank_sample" || failed "udfclient reads other files than were copied"

echo "--- the disc goes back into E::"
"$bin/machine_host" --machine "$machine" insert E: "$medium" || failed "the host could not put $medium into E:"
wait_status + "ATTACHED" || failed "the volume on the disc was not mounted again"
"$bin/folder_copy" compare 'C:\blank_sample' 'E:\blank_sample' || failed "the files on the disc differ from the originals"
echo "blank disc round of E:: no format step, files copied, ejected and read by udfinfo and udfclient, put back, and every file matched its original"
