#!/usr/bin/env bash
# A write-once disc's life through programs on a served machine, judged by tools no one here
# wrote: on a blank disc of the kind in E:, ZEV creates a UDF volume; a program copies a tree
# onto it, rewrites a file many times, renames, moves and deletes files and folders, and fills
# the disc until it says it is full (every copy made before is kept); the disc is ejected
# without closing its session and put back, and every file is found. Or, instead of the fill,
# ZEV closes the session, files are deleted and added in the next session, and ZEV finalises
# the disc, which reads but takes no more. After each step the disc's image is taken out
# (image E: NAME) and udfinfo and udfclient read it, every file byte for byte.
# Arguments: the folder of the built programs, the kind of disc (CD-R, DVD+R ...) and, to go on
# past the first put-back through the session close and the finalisation, "sessions".
set -euo pipefail
bin="$1"
kind="$2"
sessions="${3:-}"
work=$(mktemp -d)
chmod 755 "$work"
m="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
# readable_part: the image as a drive reads it back (the script's own zev and failed follow).
source "$(dirname "$0")/../../scripts/zev_round_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
for tool in udfinfo udfclient; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
export ZEV_MACHINE="$m"
op() { bounded "$bin/machine_host" --machine "$m" "$@"; }
zev() { timeout 300 "$bin/ZEV.exe" /Q "$@"; }
copy() { timeout 300 "$bin/folder_copy" "$@"; }
source "$(dirname "$0")/../../scripts/zev_status_wait.sh"
failed() {
  echo "write-once disc ($kind): FAILED: $1" >&2
  zev STATUS E: 2>&1 | sed -n '/---- Status/,/^$/p' >&2 || true
  echo "--- the host's own lines:" >&2
  grep -v "^install: \|^boot: " "$work/host.out" | tail -n 20 >&2 || true
  exit 1
}
step() { echo "--- $(date +%T) $*"; }

# The disc holds 40,000 blocks (80 MB): filling it stays quick. A new blank disc of the kind
# is made by the host, then given that capacity while it is out of the drive.
capacity=40000
recorder_machine "$m" 1
start_serving_host "$bin/machine_host" "$m" "$work"
op insert E: probe.img --new "$kind" > /dev/null
op remove E: > /dev/null
sed "s/^capacity .*/capacity $capacity/" "$m/media/probe.state" > "$m/media/disc.state"
op insert E: disc > /dev/null 2>&1 || op insert E: disc.img > /dev/null
wait_status + MEDIAPRESENT || failed "E: shows no disc"

# The tree on C: the program copies; reference copies of what E: should hold are kept under
# $work/expect (Linux side), changed as the disc is.
c="$m/drive_c"
mkdir -p "$c/tree/docs/deep" "$c/tree/old" "$c/rw" "$work/expect"
for i in $(seq 1 40); do head -c $((i * 700)) /dev/urandom > "$c/tree/docs/note$i.txt"; done
head -c 3000000 /dev/urandom > "$c/tree/big.bin"
echo "deep down" > "$c/tree/docs/deep/leaf.txt"
echo "to be deleted" > "$c/tree/old/gone.txt"
head -c 1000000 /dev/urandom > "$c/fill.bin"


# Takes the disc's image out and judges it: udfinfo accepts it (label and revision), udfclient
# copies every file out and each equals the reference tree. udfinfo's free count is what the
# disc holds behind the last block written (the partition runs to the disc's end); the free
# space E: reports is no more than that (it leaves out the reserves that keep the volume
# readable, and the blocks the recorder links over before its next write).
judge() {
  local name="$1" info vol out free blocks
  # Once the volume is written back (the drive's quiet time ends in a rewind): an image taken
  # before then ends past the last table, which a reader looks for in the last block. Before the
  # rewind come the flushes of the drive's cache, each allowed 20 s of polls, and a write-back
  # that took in only part of the last changes goes round again: on a slow machine that is more
  # than the usual minute (an ASan build on two cores takes 2-6 s).
  wait_status ! REWINDNEEDED 180 || failed "the volume was not written back before $name"
  # Writes the cache lets out after that rewind take the drive for the system again, until the
  # next rewind after a quiet time: the image waits for that too.
  for _ in $(seq 1 360); do
    op image E: "$name" > /dev/null 2>&1 && break
    sleep 0.5
  done
  [ -f "$m/media/$name" ] || failed "the image $name could not be taken out"
  [ "$kind" != CD-R ] || readable_part "$m/media/$name"
  free=$(copy space 'E:\' | sed -n 's/.*, free \([0-9]*\) bytes,.*/\1/p')
  [ -n "$free" ] || failed "E: does not tell its free space"
  info=$(udfinfo "$m/media/$name" 2>&1) || failed "udfinfo refused $name: $info"
  blocks=$(($(stat -c %s "$m/media/$name") / 2048))
  grep -q "^freeblocks=$((capacity - blocks))\$" <<<"$info" ||
    failed "udfinfo counts free other than the $((capacity - blocks)) blocks behind the last one written on $name: $info"
  [ $((free / 2048)) -le $((capacity - blocks)) ] ||
    failed "E: reports $((free / 2048)) blocks free, more than the $((capacity - blocks)) the disc holds free on $name"
  grep -q '^label=WRITEONCE$' <<<"$info" || failed "udfinfo reads another label on $name: $info"
  grep -q '^udfrev=2.0' <<<"$info" || failed "udfinfo reads another revision on $name: $info"
  grep -q "^numfiles=$(($(find "$work/expect" -type f | wc -l) + ${cut:+1}+0))\$" <<<"$info" &&
    grep -q "^numdirs=$(find "$work/expect" -type d | wc -l)\$" <<<"$info" ||
    failed "udfinfo counts other files or folders on $name: $info"
  vol=$(printf 'ls /\nquit\n' | timeout 120 udfclient -b 2048 "$m/media/$name" 2>&1 |
        sed -n 's/^d[rwxsStT-]\{9\} .*  \(.*\)$/\1/p' | grep -v '^\.\.\?$' | head -n1)
  [ -n "$vol" ] || failed "udfclient finds no volume on $name"
  out="$work/out-$name"
  mkdir -p "$out"
  printf 'lcd "%s"\ncd /\ncd "%s"\nmget .\nquit\n' "$out" "$vol" | timeout 300 udfclient -b 2048 "$m/media/$name" > "$work/udfclient.log" 2>&1 ||
    failed "udfclient could not read $name: $(tail -n 5 "$work/udfclient.log")"
  diff -r "$work/expect" "$out" > "$work/diff.log" 2>&1 ||
    [ "$(cat "$work/diff.log")" = "Only in $out/fill: $cut" ] ||
    failed "udfclient reads other files than were written on $name: $(head -n 10 "$work/diff.log")"
  rm -rf "$out" "$m/media/$name"
  echo "$name: udfinfo $(grep -E '^(usedblocks|freeblocks|numfiles|numdirs)=' <<<"$info" | tr '\n' ' ')(E: reports $((free / 2048)) free) and udfclient read every file"
}
# The program compares what E: holds with the reference (placed on C: for it).
# The one copy the full disc cut short (its data may not have reached the disc: reading it is
# an error) is the only entry E: may hold beyond the reference.
cut=""
compare_on_e() {
  local out
  rm -rf "$c/expect"
  cp -r "$work/expect" "$c/expect"
  out=$(copy compare 'C:\expect' 'E:\' 2>&1) && return 0
  if [ -n "$cut" ] && [ "$out" = 'E:\ holds 1 more entries' ] && copy list 'E:\fill' | grep -q " $cut\$"; then
    return 0
  fi
  show_differing "$out"
  failed "E: does not hold what was written: $(head -n 5 <<<"$out")"
}
# For the files the compare found different (three at most): the bytes E: serves and those
# expected, then whether the disc's image holds them (udfclient's reading of it).
show_differing() {
  local rel dir name n=0
  while read -r rel; do
    [ $n -lt 3 ] || break
    n=$((n + 1))
    rel=${rel//\\//}
    dir=$(dirname "$rel")
    name=$(basename "$rel")
    rm -rf "$c/got"
    if [ "$dir" = . ]; then dir=""; fi
    copy copy "E:\\${dir//\//\\}" 'C:\got' > /dev/null 2>&1 || true
    echo "--- $rel as E: serves it ($(stat -c %s "$c/got/$name" 2>/dev/null || echo unreadable) bytes):" >&2
    od -A d -t x1z "$c/got/$name" 2>/dev/null | head -n 8 >&2 || true
    echo "--- $rel as written ($(stat -c %s "$work/expect/$rel") bytes):" >&2
    od -A d -t x1z "$work/expect/$rel" | head -n 8 >&2
  done < <(sed -n 's/^differs: //p' <<<"$1")
  [ $n -eq 0 ] || { echo "--- the disc's image, judged:" >&2; ( judge differs.img ) >&2 || true; }
}
put_back() {
  wait_status ! MEDIAPRESENT || failed "the disc did not come out"
  op insert E: disc.img > /dev/null || failed "the disc could not be put back"
  wait_status + ATTACHED || failed "the volume was not mounted again"
}

step "ZEV creates the volume on the blank $kind"
zev FORMAT E: UDF WRITEONCE > /dev/null || failed "ZEV FORMAT said: $(zev FORMAT E: UDF WRITEONCE 2>&1)"
wait_status + ATTACHED || failed "no volume after the format"

step "a program copies a tree onto it, rewrites a file 20 times, renames, moves and deletes"
copy copy 'C:\tree' 'E:\tree' > /dev/null || failed "the copy onto E: failed"
cp -r "$c/tree" "$work/expect/tree"
for i in $(seq 1 20); do
  head -c $((1000 + i * 300)) /dev/urandom > "$c/rw/again.bin"
  copy copy 'C:\rw' 'E:\rw' > /dev/null || failed "rewrite $i of E:\\rw\\again.bin failed"
done
cp -r "$c/rw" "$work/expect/rw"
copy move 'E:\tree\docs\note1.txt' 'E:\tree\docs\first.txt' || failed "rename of a file"
mv "$work/expect/tree/docs/note1.txt" "$work/expect/tree/docs/first.txt"
copy move 'E:\tree\docs\deep' 'E:\deep' || failed "move of a folder"
mv "$work/expect/tree/docs/deep" "$work/expect/deep"
copy move 'E:\tree\big.bin' 'E:\deep\big.bin' || failed "move of a file into another folder"
mv "$work/expect/tree/big.bin" "$work/expect/deep/big.bin"
copy delete 'E:\tree\old' || failed "delete of a folder and its file"
rm -r "$work/expect/tree/old"
copy delete 'E:\tree\docs\note2.txt' || failed "delete of a file"
rm "$work/expect/tree/docs/note2.txt"
compare_on_e
judge changed.img

# A disc filled to its reserves has no room for another session's files: the sessions run keeps
# its room for them.
if [ "$sessions" != sessions ]; then
  step "the program fills the disc until it says it is full"
  out=$(copy fill 'C:\fill.bin' 'E:\fill') || failed "filling E: did not end in a clear media-full error: $out"
  echo "$out"
  copies=$(sed -n 's/^\([0-9]*\) copies.*/\1/p' <<<"$out")
  [ "${copies:-0}" -gt 10 ] || failed "only ${copies:-0} copies fit"
  mkdir -p "$work/expect/fill"
  for i in $(seq 1 "$copies"); do cp "$c/fill.bin" "$work/expect/fill/fill_$i"; done
  # The copy cut short: none when the full disc refused to make the next file at all.
  cut="fill_$((copies + 1))"
  copy list 'E:\fill' | grep -q " $cut\$" || cut=""
  compare_on_e
fi

step "ZEV ejects the disc without closing its session; it goes back in and every file is there"
zev EJECT E: > /dev/null || failed "ZEV EJECT E: failed"
put_back
compare_on_e
judge full.img

finish() {
  op stop > /dev/null
  wait_exit "$(cat "$work/pid")"
  [ "$rc" -eq 0 ] || failed "the host ended with $rc"
  echo "write-once disc ($kind): $1; every image judged"
  exit 0
}
[ "$sessions" = sessions ] || finish "created, changed, filled, ejected and put back"

step "ZEV closes the session and ejects the disc; back in, the program deletes and adds files"
zev CLOSESESSION E: > /dev/null || failed "ZEV CLOSESESSION E: failed"
zev EJECT E: > /dev/null || failed "ZEV EJECT E: failed after the session was closed"
put_back
copy delete 'E:\tree\docs\note3.txt' || failed "a file of the closed session could not be deleted"
rm "$work/expect/tree/docs/note3.txt"
mkdir -p "$c/next"
echo "second session" > "$c/next/second.txt"
copy copy 'C:\next' 'E:\next' > /dev/null || failed "files could not be added in the next session"
cp -r "$c/next" "$work/expect/next"
compare_on_e
judge next.img

step "ZEV finalises the disc; back in, it reads every file and takes no more"
zev CLOSESESSION /F E: > /dev/null || failed "ZEV CLOSESESSION /F E: failed"
zev EJECT E: > /dev/null || failed "ZEV EJECT E: failed after the disc was finalised"
put_back
compare_on_e
if copy copy 'C:\next' 'E:\later' > /dev/null 2>&1; then failed "a finalised disc took a new folder"; fi
compare_on_e
judge final.img
grep -q '^disc complete' "$m/media/disc.state" || failed "the recorder does not show the disc complete"

finish "created, changed, ejected, closed, added to and finalised"
