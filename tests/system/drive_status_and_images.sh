#!/usr/bin/env bash
# What a drive's status says and when the operator's image of its disc is taken: a formatted
# CD-RW holding a volume is not blank when it comes back into the drive, automatic flushing is
# disabled only while the block layer writes, a DVD-RAM written by a program (its blocks written
# in place, never flushed as packets) gives its image once the program's copy is done, and a new
# DVD+RW shows its background format while the drive runs it.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
m="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
export ZEV_MACHINE="$m"
fail() { echo "$1" >&2; echo "--- the host's own lines:" >&2; tail -n 20 "$work/host.out" >&2; exit 1; }
zev() { timeout 300 "$bin/ZEV.exe" /Q "$@"; }
op() { bounded "$bin/machine_host" --machine "$m" "$@"; }
status_has() { zev STATUS E: | grep -qw "$1"; }
status_lacks() { ! status_has "$1"; }
# Polls (every half second, at most SECONDS) until the command succeeds.
within() {
  local seconds="$1" what="$2"; shift 2
  for _ in $(seq 1 $((seconds * 2))); do "$@" && return 0; sleep 0.5; done
  fail "gave up waiting for: $what"
}
within_a_minute() { within 60 "$@"; }
stop_host() {
  op stop > /dev/null
  wait_exit "$(cat "$work/pid")"
  [ "$rc" -eq 0 ] || fail "the host ended with $rc"
}

# Formats take a thousandth of their real time.
bounded "$bin/machine_host" --machine "$m" > /dev/null
sed -i '/^\[Drive E\]/a LongOperationSpeedup = 1000' "$m/hardware.ini"
start_serving_host "$bin/machine_host" "$m" "$work"
mkdir -p "$m/drive_c/files"
head -c 2000000 /dev/urandom > "$m/drive_c/files/random.bin"
cp "$(dirname "$0")/host_helpers.sh" "$m/drive_c/files/"

# The CD-RW: formatted, written, taken out and put back.
within_a_minute "the CD-RW in E:" status_has MEDIAPRESENT
zev FORMAT E: UDF STATUS > /dev/null || fail "the CD-RW was not formatted"
"$bin/folder_copy" copy 'C:\files' 'E:\files' > /dev/null || fail "the copy onto the CD-RW failed"
within_a_minute "automatic flushing enabled again after the copy" status_lacks AUTOFLUSHDISABLED
zev EJECT E: > /dev/null || fail "ZEV EJECT E: failed"
within_a_minute "the CD-RW out" status_lacks MEDIAPRESENT
medium=$(sed -n '/^\[Drive E\]/,/^\[/s/^Medium = media\///p' "$m/hardware.ini" | head -n1)
op insert E: "$medium" > /dev/null
within_a_minute "the CD-RW's volume mounted again" status_has ATTACHED
zev STATUS E: | sed -n '/Status1/,/Status2/p' | grep -qw BLANK && fail "a formatted CD-RW with a volume shows BLANK"
status_has PHYSFORMATTABLE || fail "the formatted CD-RW is no longer formattable"
# A copy into the drive's root, a folder that is there already.
"$bin/folder_copy" copy 'C:\files' 'E:\' > /dev/null || fail "the copy into the root of E: failed"
"$bin/folder_copy" list 'E:\' | grep -q ' random\.bin$' || fail "the copy into the root of E: left no random.bin there"

# A new DVD-RAM, formatted by the drive and written by a program.
op insert E: ram.img --new DVD-RAM > /dev/null
within_a_minute "the DVD-RAM in E:" status_has MEDIAPRESENT
zev FORMAT E: UDF RAMDISC > /dev/null || fail "the DVD-RAM was not formatted"
"$bin/folder_copy" copy 'C:\files' 'E:\files' > /dev/null || fail "the copy onto the DVD-RAM failed"
# Its blocks were written in place and never flushed as packets: once the copy has closed its
# files and they are flushed, the drive is let go and the image comes, the volume still mounted.
taken() {
  out=$(op image E: ram-copy.img 2>&1) && return 0
  grep -q "holds the drive for itself" <<<"$out" || fail "image E: said: $out"
  return 1
}
within_a_minute "the DVD-RAM's image" taken
udfinfo "$m/media/ram-copy.img" 2>/dev/null | grep -q "^label=RAMDISC$" || fail "the DVD-RAM's image holds no volume RAMDISC"
zev EJECT E: > /dev/null || fail "ZEV EJECT E: of the DVD-RAM failed"
within_a_minute "the DVD-RAM out" status_lacks MEDIAPRESENT
out=$(op image E: after-eject.img 2>&1) && fail "an image of an empty drive was taken"
grep -q "holds no disc" <<<"$out" || fail "image E: of an empty drive said: $out"

stop_host

# A new DVD+RW: the drive formats it in the background (here in a tenth of its real time); the
# status shows it, with its progress, until the format ends.
sed -i 's/^LongOperationSpeedup = 1000$/LongOperationSpeedup = 10/' "$m/hardware.ini"
start_serving_host "$bin/machine_host" "$m" "$work"
op insert E: plus.img --new DVD+RW > /dev/null
within_a_minute "the DVD+RW in E:" status_has MEDIAPRESENT
zev FORMAT E: UDF PLUS > /dev/null || fail "the DVD+RW was not formatted"
status_has BACKGROUNDFORMATTING || fail "the DVD+RW's background format is not shown"
zev STATUS E: | grep -q "Background format:.* s left" || fail "the background format shows no progress"
within 120 "the DVD+RW's background format to end" status_lacks BACKGROUNDFORMATTING
status_has ATTACHED || fail "the DVD+RW's volume went with its format"
stop_host
echo "drive status and images: all as expected"
