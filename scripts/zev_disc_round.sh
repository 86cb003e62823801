#!/usr/bin/env bash
# A disc's round on the running machine's recorder E:: the console utility ZEV formats the disc
# as a UDF volume, a program copies a folder onto it through the ordinary file calls, ZEV shows
# the drive's status and ejects the disc, udfinfo (a tool no one here wrote) reads the disc's
# image while it is out, the disc goes back into the drive (the operator's hand, through the
# machine host), and the program lists the files on it and compares them with the originals.
# Each step says what it did; the last line says whether everything matched.
# Arguments: the machine folder (served by a running host) and the folder of the built programs.
set -uo pipefail
machine="$1"
bin="$2"
export ZEV_MACHINE="$machine"
label="ZEV DEMO"

round="disc round of E:"
source "$(dirname "$0")/zev_round_helpers.sh"

echo "--- ZEV, the console utility, on the recorder E:"
wait_status + "MEDIAPRESENT" || failed "the recorder E: did not come up with its disc"
echo "--- \"ZEV STATUS E:\" names the drive and every bit of its status words:"
zev STATUS E: || failed "ZEV STATUS E: did not answer"

echo "--- \"ZEV FORMAT E: UDF\" formats the disc as a UDF volume labelled \"$label\"; a blank CD-RW"
echo "--- is first formatted by the drive itself, which takes a few minutes as on a real recorder:"
started=$(date +%s)
out=$(zev FORMAT E: UDF "$label") || failed "ZEV FORMAT said: $out"
echo "$out (in $(( $(date +%s) - started )) s)"
wait_status + "ATTACHED" || failed "E: shows no mounted volume after the format"
section Status2
section MediaStats

sample="$machine/drive_c/sample"
echo "--- a folder on C: to copy: this source tree's scripts, the README and a 3 MB file of random bytes"
rm -rf "$sample"
mkdir -p "$sample/data"
cp -r "$(dirname "$0")" "$sample/scripts"
cp "$(dirname "$0")/../README.md" "$sample/"
head -c 3000000 /dev/urandom > "$sample/data/random.bin"
echo "--- a program of the machine copies it onto the disc through the file calls:"
"$bin/folder_copy" copy 'C:\sample' 'E:\sample' || failed "the copy onto E: failed"
echo "--- \"ZEV STATUS E:\" shows the drive with the files on its volume:"
section Status2
section Status3
section MediaStats

echo "--- \"ZEV EJECT E:\" has the drivers write what they hold, close the volume and eject the disc:"
out=$(zev EJECT E:) || failed "ZEV EJECT E: said: $out"
echo "$out"
wait_status ! "MEDIAPRESENT" || failed "E: still shows a disc after the eject"
medium=$(sed -n '/^\[Drive E\]/,/^\[/s/^Medium = media\///p' "$machine/hardware.ini" | head -n1)
[ -n "$medium" ] || failed "the machine names no disc image for E:"
image="$machine/media/$medium"
echo "--- the disc is out: udfinfo, from the UDF tools, reads its image $image:"
info=$(udfinfo "$image" 2>&1) || failed "udfinfo refused the disc: $info"
grep -E "^(label|udfrev|numdirs|numfiles|usedblocks|freeblocks|integrity)=" <<<"$info"
grep -q "^label=$label\$" <<<"$info" || failed "udfinfo reads another label"
grep -q "^integrity=closed\$" <<<"$info" || failed "udfinfo finds the volume not closed after the eject"

echo "--- the disc goes back into E: (the operator's hand, through the machine host):"
"$bin/machine_host" --machine "$machine" insert E: "$medium" || failed "the host could not put $medium into E:"
wait_status + "ATTACHED" || failed "the volume on the disc was not mounted again"
section Status2
echo "--- the files on the disc, listed by the program:"
"$bin/folder_copy" list 'E:\sample' || failed "E:\\sample cannot be listed"
echo "--- and compared byte for byte with the originals on C::"
"$bin/folder_copy" compare 'C:\sample' 'E:\sample' || failed "the files on the disc differ from the originals"
echo "disc round of E:: formatted, files copied, ejected and read by udfinfo, put back, and every file on the disc matched its original"
