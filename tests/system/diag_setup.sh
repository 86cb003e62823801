#!/usr/bin/env bash
# ZEVDiagSetup on a new machine whose first boot installed the system: the diagnostics tool and
# drivers installed from a kit folder and the machine restarted with them running, then removed
# again while the system, which shares their runtime, stays installed and boots.
set -euo pipefail
bin="$1"
host="$bin/machine_host"
source "$(dirname "$0")/host_helpers.sh"
work=$(mktemp -d)
m="$work/machine"
trap 'stop_hosts_under "$work"; rm -rf "$work"' EXIT
bounded "$host" --machine "$m" > "$work/boot.out"
kit="$m/drive_c/DiagKit"
mkdir -p "$kit"
cp "$bin/ZEVDiagSetup.exe" "$bin/ZEVDiagM.sys" "$bin/ZEVPMonM.sys" "$bin/ZEVRTL_M.sys" "$bin/ZEVDHK_M.sys" "$kit/"
# The diagnostics tool itself is not built here: a stand-in takes its place in the kit.
echo "diagnostics tool" > "$kit/ZEVDiag.EXE"
services='[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services'
shared='[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs]'
run_key='[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run]'

# Runs ZEVDiagSetup (quiet: no key wait) with ARGS, then restarts the machine, as after an
# install; what it printed in $out, the restart's boot lines in $boot, the listing in $work/list.
diag_setup() {
  local rc=0
  out=$(ZEV_MACHINE="$m" ZEV_HOST="$host" bounded "$kit/ZEVDiagSetup.exe" -Q "$@" < /dev/null) || rc=$?
  "$host" --machine "$m" stop > /dev/null 2>&1 || true
  wait_until "the host to let the machine go" flock -n "$m/host.lock" true
  rc_boot=0
  boot=$(bounded "$host" --machine "$m") || rc_boot=$?
  machine_listing "$m" > "$work/list"
  [ "$rc" = 0 ] || { echo "ZEVDiagSetup $* exited $rc: $out"; exit 1; }
  [ "$rc_boot" = 0 ] && ! grep -q FAILED <<<"$boot" || { echo "$boot"; exit 1; }
}
has() { grep -qF -- "$1" "$work/list" || { echo "missing: $1"; exit 1; }; }
lacks() { ! grep -qF -- "$1" "$work/list" || { echo "still there: $1"; exit 1; }; }

echo "--- install"
diag_setup
grep -q '^Installation successful$' <<<"$out" || { echo "$out"; exit 1; }
has 'file ./WINDOWS/ZEVDiag.EXE '
has "value $run_key \"ZEVDiag\"=\"C:\\\\WINDOWS\\\\ZEVDiag.EXE\""
# The runtime is counted once more: the system's install holds it too.
has "value $shared \"C:\\\\WINDOWS\\\\System32\\\\Drivers\\\\ZEVRTL_M.SYS\"=dword:00000002"
for driver in ZEVPMonM ZEVDiagM; do has "value $services\\$driver] \"Start\"=dword:00000001"; done
has "value $services\\ZEVDHK_M] \"Group\"=\"File system\""
for driver in ZEVDiagM ZEVPMonM ZEVDHK_M; do
  grep -q "boot: $driver .* started" <<<"$boot" || { echo "$boot"; exit 1; }
done

echo "--- uninstall"
diag_setup -U
grep -q '^Uninstallation successful$' <<<"$out" || { echo "$out"; exit 1; }
lacks 'file ./WINDOWS/ZEVDiag.EXE '
lacks "value $run_key \"ZEVDiag\""
# The runtime stays for the system, counted once, and the system boots.
has 'file ./WINDOWS/system32/drivers/ZEVRTL_M.SYS '
has "value $shared \"C:\\\\WINDOWS\\\\System32\\\\Drivers\\\\ZEVRTL_M.SYS\"=dword:00000001"
has "value $services\\ZEVRTL_M] \"Start\"=dword:00000001"
for driver in ZEVRTL_M ZEVIFS_M ZEVUDF_M; do
  grep -q "boot: $driver .* started" <<<"$boot" || { echo "$boot"; exit 1; }
done
echo "--- every step as expected"
