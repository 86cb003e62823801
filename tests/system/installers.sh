#!/usr/bin/env bash
# The system's installer program on a new machine, each step judged by a listing of the
# machine's C: and registry before and after: install, install again (nothing changes), an
# upgrade over an installed copy of a lower version (the old copy's removal runs, the other
# client stays), an uninstall while another client remains (nothing removed), and the last
# client's uninstall (everything the install added is gone, the OS's UDF reader key is back).
set -euo pipefail
bin="$1"
host="$bin/machine_host"
source "$(dirname "$0")/host_helpers.sh"
work=$(mktemp -d)
m="$work/machine"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT

# A machine whose first boot leaves the install to this script, with the OS's own UDF reader.
mkdir -p "$m"
printf '%s\n' 'REGEDIT4' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\ZEV Machine]' '"SystemInstallerRan"=dword:00000001' '' \
  '[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Brevnor]' '"Start"=dword:00000002' \
  '"ImagePath"="System32\\Drivers\\Brevnor.sys"' '' > "$m/registry.reg"
bounded "$host" --machine "$m" > "$work/boot.out"
dist="$m/drive_c/Program Files/Common Files/Korvane Shared/9.0/DLLShared"
other="$m/drive_c/Other Product"
ini="$m/drive_c/WINDOWS/system32/ZEV/ZEV.INI"

listing() { machine_listing "$m"; }

# Runs an installer program of the machine, then stops the host it started and restarts the
# machine, as after an install (what was left for the restart is done, what was installed
# boots); the program's exit code in $rc, the text it showed in $shown.
run() {
  rc=0
  ZEV_MACHINE="$m" ZEV_HOST="$host" bounded "$@" || rc=$?
  "$host" --machine "$m" stop > /dev/null 2>&1 || true
  wait_until "the host to let the machine go" flock -n "$m/host.lock" true
  shown=$(tail -n 1 "$m/gui_transcript")
  bounded "$host" --machine "$m" > "$work/boot.out" || { cat "$work/boot.out"; exit 1; }
}

# Lines only in the first listing and lines only in the second.
gone() { comm -23 "$1" "$2"; }
added() { comm -13 "$1" "$2"; }

# Nothing to remove yet.
run "$dist/ZEVUninW.exe" -U
[ "$rc" = 0 ] && grep -q 'ZEV is already uninstalled' <<<"$shown" || { echo "$shown"; exit 1; }
listing > "$work/0"
echo "--- install"
run "$dist/ZEVUninW.exe" -I
listing > "$work/1"
[ "$rc" = 0 ] && grep -q 'ZEV was successfully installed' <<<"$shown" || { echo "$shown"; exit 1; }
added "$work/0" "$work/1" | tee "$work/added"
for driver in ZEVRTL_M ZEVCDBHM ZEVIFS_M ZEVPoolM ZEVOPIOM ZEVBOIOM ZEVUDF_M ZEVUDFAM ZEVBMFSM CDBPORT EDMCORE; do
  grep -q "^file ./WINDOWS/system32/drivers/$driver.SYS " "$work/added"
  grep -q "^key \[HKEY_LOCAL_MACHINE\\\\SYSTEM\\\\CurrentControlSet\\\\Services\\\\$driver\]" "$work/added"
done
# The OS's UDF reader hands over its drives: its key is kept aside; nothing else of the OS goes.
gone "$work/0" "$work/1" > "$work/gone"
[ "$(grep -vc 'Services\\Brevnor\]' "$work/gone")" = 0 ] || { cat "$work/gone"; exit 1; }
grep -q 'Tarnwick-Brevnor\] "Start"=dword:00000002' "$work/added"

echo "--- install again: nothing changes"
run "$dist/ZEVUninW.exe" -I
listing > "$work/2"
[ "$rc" = 0 ] && grep -q 'ZEV is already installed' <<<"$shown" || { echo "$shown"; exit 1; }
diff "$work/1" "$work/2"

echo "--- upgrade over a copy of a lower version, with another client"
cp "$bin/ZEVInstW_older.dll" "$m/drive_c/WINDOWS/system32/ZEV/ZEVInst.DLL"
printf 'C:\\Other Product=\r\n' >> "$ini"
listing > "$work/2b"
run "$dist/ZEVUninW.exe" -I
listing > "$work/3"
[ "$rc" = 0 ] && grep -q 'ZEV was successfully upgraded' <<<"$shown" || { echo "$shown"; exit 1; }
grep -q '^C:\\Other Product=' "$ini"
# The old copy removed what it had (shared counts back to one) and the install put it back;
# the installed copy is this one again.
diff <(grep -v 'ZEVInst.DLL' "$work/2b") <(grep -v 'ZEVInst.DLL' "$work/3")
diff <(grep 'ZEVInst.DLL' "$work/1") <(grep 'ZEVInst.DLL' "$work/3")

echo "--- uninstall while another client remains: nothing is removed or scheduled"
run "$dist/ZEVUninW.exe" -U
listing > "$work/4"
[ "$rc" = 0 ] && grep -q 'ZEV is already uninstalled' <<<"$shown" || { echo "$shown"; exit 1; }
diff <(grep -v 'ZEV.INI' "$work/3") <(grep -v 'ZEV.INI' "$work/4")
! grep -q 'DLLShared=' "$ini"

echo "--- the last client's uninstall"
mkdir -p "$other"
cp "$dist/ZEVUninW.exe" "$other/"
run "$other/ZEVUninW.exe" -U
[ "$rc" = 0 ] && grep -q 'ZEV was successfully uninstalled' <<<"$shown" || { echo "$shown"; exit 1; }
listing > "$work/5"
diff "$work/0" <(grep -v 'Other Product' "$work/5")
echo "--- every step as expected"
