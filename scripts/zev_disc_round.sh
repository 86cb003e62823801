#!/usr/bin/env bash
# The console utility ZEV on the running machine's recorder E:: it shows the drive's status,
# ejects the disc, the disc is put back (by the machine's operator, through the host), and ZEV
# shows it in the drive again. Each step says what it did; the last line says whether all worked.
# Arguments: the machine folder (served by a running host) and the folder of the built programs.
set -uo pipefail
machine="$1"
bin="$2"
export ZEV_MACHINE="$machine"

zev() { timeout 120 "$bin/ZEV.exe" /Q "$@"; }
failed() {
  echo "ZEV round of E:: FAILED: $1"
  exit 1
}
# Polls ZEV STATUS E: (every half second, at most 30 s) until its output matches (or, with !,
# does not match) the pattern.
wait_status() {
  local negate="$1" pattern="$2" out
  for _ in $(seq 1 60); do
    out=$(zev STATUS E: 2>/dev/null) || out=""
    if [ -n "$out" ]; then
      if [ "$negate" = "!" ]; then grep -q "$pattern" <<<"$out" || return 0
      else grep -q "$pattern" <<<"$out" && return 0; fi
    fi
    sleep 0.5
  done
  return 1
}
# The Status1 word of E: and its bit names.
status1() { zev STATUS E: | sed -n '/---- Status1/,/^$/p'; }

echo "--- ZEV, the console utility, on the recorder E:"
wait_status + "MEDIAPRESENT" || failed "the recorder E: did not come up with its disc"
echo "--- \"ZEV STATUS E:\" names the drive and every bit of its status words:"
zev STATUS E: || failed "ZEV STATUS E: did not answer"
echo "--- \"ZEV EJECT E:\" has the drivers eject the disc:"
out=$(zev EJECT E:) || failed "ZEV EJECT E: said: $out"
echo "$out"
wait_status ! "MEDIAPRESENT" || failed "E: still shows a disc after the eject"
echo "--- E: is empty now; its status no longer shows MEDIAPRESENT:"
status1
medium=$(sed -n '/^\[Drive E\]/,/^\[/s/^Medium = media\///p' "$machine/hardware.ini" | head -n1)
[ -n "$medium" ] || failed "the machine names no disc image for E:"
# At once, as an operator who closes the tray again would: no poll of the drive need have seen
# it empty.
echo "--- the disc $medium goes back into E: (the operator's hand, through the machine host):"
"$bin/machine_host" --machine "$machine" insert E: "$medium" || failed "the host could not put $medium into E:"
wait_status + "MEDIAPRESENT" || failed "ZEV does not see the disc in E: again"
echo "--- ZEV sees the disc in E: again:"
status1
echo "ZEV round of E:: status shown, disc ejected and seen again after it was put back: all worked"
