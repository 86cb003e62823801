#!/usr/bin/env bash
# A disc swapped under a mounted volume for a copy of itself: two copies of one image, the
# first in E: of a served machine, a folder copied onto it and a program writing a file it holds
# open, then the disc taken out and the copy put in before the drive wrote what it was given.
# No listing after the swap shows the first disc's unwritten files (the first may find the copy
# not mounted yet), the copy's own content is listed while the program still holds its file of
# the first disc, that program learns that its data is lost, and the copy's image never receives
# the old disc's files.
# Argument: the folder of the built programs.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
m="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
for tool in mkudffs udfinfo; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
export ZEV_MACHINE="$m"
op() { bounded "$bin/machine_host" --machine "$m" "$@"; }
zev() { timeout 120 "$bin/ZEV.exe" /Q "$@"; }
files_on() { udfinfo "$m/media/$1" | sed -n 's/^numfiles=//p'; }
# Lists E:\ (bounded, 30 s) until the drive answers with a listing; "not ready" (error 21), as
# while a disc just put in spins up, is waited out. Any other answer fails at once.
list_e() {
  local out
  for _ in $(seq 1 60); do
    if out=$(timeout 60 "$bin/folder_copy" list 'E:\' 2>&1); then echo "$out"; return 0; fi
    grep -q "error 21)" <<<"$out" || { echo "$out"; return 1; }
    sleep 0.5
  done
  echo "E: was not ready within 30 s" >&2
  return 1
}
failed() {
  echo "disc swap: FAILED: $1" >&2
  echo "--- the host's own lines:" >&2
  grep -v "^install: \|^boot: " "$work/host.out" >&2 || true
  exit 1
}

recorder_machine "$m" 1
mkdir -p "$m/media" "$m/drive_c/first" "$m/drive_c/copy/sub"
truncate -s $((32768 * 2048)) "$m/media/a.img"
mkudffs --blocksize=2048 --media-type=dvdrw --label=TWIN "$m/media/a.img" 32768 > /dev/null
start_serving_host "$bin/machine_host" "$m" "$work"

# The disc both copies hold: a UDF volume with one file, written out and ejected.
echo "on both discs" > "$m/drive_c/first/both.txt"
op insert E: a.img --as DVD-RW
list_e > "$work/empty.txt" || { cat "$work/empty.txt" >&2; failed "the first disc did not mount"; }
"$bin/folder_copy" copy 'C:\first' 'E:\first' > /dev/null || failed "the first file could not be copied"
zev EJECT E: > /dev/null || failed "ZEV EJECT E: failed"
cp "$m/media/a.img" "$m/media/b.img"
cp "$m/media/a.state" "$m/media/b.state"
[ "$(files_on b.img)" = 1 ] || failed "the copy does not hold the one file"

# The first copy goes back in; a folder is copied onto it and a program writes a file it keeps
# open. Then the disc is swapped at once for the other copy.
op insert E: a.img
list_e > "$work/first.txt" || { cat "$work/first.txt" >&2; failed "the first disc did not mount again"; }
grep -q 'both.txt' "$work/first.txt" || failed "the first disc does not show its file"
head -c 300000 /dev/urandom > "$m/drive_c/copy/sub/random.bin"
echo "copied" > "$m/drive_c/copy/note.txt"
"$bin/user_test_program" write-held 'E:\held.bin' 'C:\ready' 'C:\go' > "$work/writer.out" 2>&1 &
writer=$!
wait_until "the writer to have written" test -e "$m/drive_c/ready" || failed "the writer did not start"
"$bin/folder_copy" copy 'C:\copy' 'E:\copy' > /dev/null || failed "the copy onto the first disc failed"
op remove E: > /dev/null
op insert E: b.img > /dev/null

# The first request after the swap finds the old disc gone: whatever it answers, nothing of the
# first disc's unwritten files.
# A hand takes longer than the drive's check interval (a second) to change a disc.
sleep 1.5
first=$(timeout 60 "$bin/folder_copy" list 'E:\' 2>&1) || true
echo "--- the first listing of E: after the swap:"
echo "$first"
if grep -q -E 'held\.bin|copy\\|note\.txt' <<<"$first"; then failed "the first listing shows the first disc's unwritten files"; fi

# The copy is listed while the program still holds its file of the first disc.
listing=$(list_e) || failed "E: could not be listed after the swap: $listing"
echo "--- E: once the copy is mounted:"
echo "$listing"
grep -q 'both.txt' <<<"$listing" || failed "the listing does not show the copy's own file"
if grep -q -E 'held\.bin|copy\\|note\.txt' <<<"$listing"; then failed "the listing shows the first disc's unwritten files"; fi

touch "$m/drive_c/go"
rc=0
wait "$writer" || rc=$?
echo "--- the writer holding E:\\held.bin across the swap said:"
cat "$work/writer.out"
[ "$rc" -eq 1 ] || failed "the writer was not told that its data is lost (exit code $rc)"
grep -q -E '^(write|flush) failed' "$work/writer.out" || failed "neither the writer's write nor its flush failed"

listing=$(list_e) || failed "E: could not be listed once the writer closed: $listing"
grep -q 'both.txt' <<<"$listing" || failed "the copy's own file is gone once the writer closed"

# The first disc is out of the drive: what it lacks of the files written to it was reported lost.
if [ "$(files_on a.img)" -lt 4 ]; then
  wait_until "the lost write's line in the machine's log" grep -q "pop-up 0xC0000222" "$work/host.out" ||
    failed "the first disc lacks files written to it and nothing reported them lost"
fi

op stop > /dev/null
wait_exit "$(cat "$work/pid")"
after=$(cd "$m/media" && udfinfo b.img)
[ "$(files_on b.img)" = 1 ] || failed "the copy's image holds files of the first disc: $after"
echo "disc swap: the copy showed its own content and the writer was told of the loss"
