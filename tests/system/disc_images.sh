#!/usr/bin/env bash
# Discs from other tools as an operator uses them: a mkudffs volume and an ISO 9660 image made
# in a serving machine's media folder go into its drive as discs of a kind, their images come
# out equal and readable by the independent tools, and bad images, kinds and names are refused
# with the files left as they were. The host this script starts is stopped before its folder goes.
set -euo pipefail
host="$1/machine_host"
work=$(mktemp -d)
chmod 755 "$work"
m="$work/machine"
source "$(dirname "$0")/host_helpers.sh"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
for tool in mkudffs udfinfo genisoimage isoinfo; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done

"$host" --machine "$m" --serve --idle-ms 600000 > "$work/host.out" 2>&1 & pid=$!
wait_until "the socket" test -S "$m/host.sock"
op() { bounded "$host" --machine "$m" "$@"; }
# A bad value on the host's own command line is named.
if out=$("$host" --machine "$work/unused" --serve --idle-ms -5 2>&1); then echo "accepted: --idle-ms -5" >&2; exit 1; fi
grep -q -- '--idle-ms takes a number of milliseconds from 0 to 86400000, not "-5"' <<<"$out" \
  || { echo "--idle-ms -5 said: $out" >&2; exit 1; }
# A disc put in is mounted by the system at once, which holds the drive for a moment: its image
# is taken once the drive is free again (at most 30 s).
image_when_free() {
  local out
  for _ in $(seq 1 60); do
    out=$(op image E: "$1" 2>&1) && return 0
    grep -q "holds the drive for itself" <<<"$out" || break
    sleep 0.5
  done
  echo "$out" >&2
  return 1
}

# A UDF volume made for DVD-RW, as a formatted DVD-RW; its image taken out equals it.
truncate -s $((4096 * 2048)) "$m/media/u.img"
mkudffs --blocksize=2048 --media-type=dvdrw --label=ADOPTED "$m/media/u.img" 4096 > /dev/null
cp "$m/media/u.img" "$work/u.orig"
op insert E: u.img --as DVD-RW
grep -q '^profile 0x0013' "$m/media/u.state"
grep -q 'Medium = media/u.img' "$m/hardware.ini"
image_when_free u-copy.img
cmp "$m/media/u-copy.img" "$work/u.orig"
cmp "$m/media/u.img" "$work/u.orig"
udfinfo "$m/media/u-copy.img" | grep -q 'label=ADOPTED'
! op image E: u-copy.img 2> /dev/null  # never over an existing file

# An ISO 9660 image as a pressed CD, and as an appendable CD-R.
mkdir -p "$work/tree" && echo hello > "$work/tree/HELLO.TXT"
genisoimage -quiet -V FROMISO -o "$m/media/cd.img" "$work/tree"
cp "$m/media/cd.img" "$m/media/cdr.img"
op insert E: cd.img --as CD-ROM
image_when_free cd-copy.img
cmp "$m/media/cd-copy.img" "$m/media/cd.img"
isoinfo -d -i "$m/media/cd-copy.img" | grep -q 'Volume id: FROMISO'
op insert E: cdr.img --as CD-R --appendable
grep -q '^disc appendable' "$m/media/cdr.state"

# Refusals: the answer says why, and no file changes or appears.
head -c 3000 /dev/urandom > "$m/media/odd.img"
: > "$m/media/empty.img"
head -c $((16 * 2048)) /dev/zero > "$m/media/plain.img"
truncate -s 800M "$m/media/big.img"
ls -l --time-style=full-iso "$m/media" > "$work/before"
refused() {  # the expected words, then the command
  local says="$1"; shift
  if out=$(op "$@" 2>&1); then echo "accepted: $*" >&2; return 1; fi
  echo "$out"
  grep -q -- "$says" <<<"$out" || { echo "expected \"$says\" for: $*" >&2; return 1; }
}
refused 'whole number of 2048-byte blocks' insert E: odd.img --as CD-ROM
refused 'empty' insert E: empty.img --as DVD+RW
refused 'holds at most 359849 blocks' insert E: big.img --as CD-ROM
refused 'unknown disc kind' insert E: odd.img --as DVD-Q
refused 'no open session' insert E: plain.img --as DVD-ROM --appendable
refused 'without --as' insert E: u.img --as CD-ROM
refused 'not a file name of the media folder' insert E: ../hardware.ini --as CD-ROM
refused 'not a file name of the media folder' image E: ../out.img
# The refusal says what a name may be.
refused "letters, digits, '-', '_' and '.'" insert E: "my disc.img" --as CD-ROM
refused 'usage' insert E: odd.img --as
ls -l --time-style=full-iso "$m/media" > "$work/after"
diff "$work/before" "$work/after"
grep -q 'Medium = media/cdr.img' "$m/hardware.ini"

op stop
wait_exit "$pid"
[ "$rc" -eq 0 ] || { cat "$work/host.out"; exit 1; }
echo "disc images: all as expected"
