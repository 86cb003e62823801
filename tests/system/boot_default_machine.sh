#!/usr/bin/env bash
# Boots a fresh default machine twice: the first boot creates and installs it, the second finds
# it in place; both start every driver and shut down cleanly.
set -euo pipefail
host="$1"
source "$(dirname "$0")/host_helpers.sh"
folder=$(mktemp -d)/machine
trap 'rm -rf "$(dirname "$folder")"' EXIT
first=$(bounded "$host" --machine "$folder" --virtual-clock)
echo "$first"
grep -q "(created)" <<<"$first"
# The first boot serves the system's installer, whose install boots at once.
grep -q "install: the system's installer ended" <<<"$first"
grep -q 'messagebox|.*ZEV was successfully installed' "$folder/gui_transcript"
# The product configuration an installation leaves, once.
grep -q "installed PConfig.KCF" <<<"$first"
grep -q "boot: ZEVRTL_M .* started" <<<"$first"
grep -q "boot: ZEVIFS_M .* started" <<<"$first"
grep -q "boot: ZEVPoolM .* started" <<<"$first"
grep -q "boot: ZEVOPIOM .* started" <<<"$first"
grep -q "boot: ZEVBOIOM .* started" <<<"$first"
# The rewritable UDF formatter mounts through the block layer and starts after it.
grep -q "boot: ZEVUDF_M .* started" <<<"$first"
[ "$(grep -n 'boot: ZEVBOIOM' <<<"$first" | cut -d: -f1)" -lt "$(grep -n 'boot: ZEVUDF_M' <<<"$first" | cut -d: -f1)" ]
# The engine starts at boot and sits below the CD-ROM class on the recorder's stack.
grep -q "boot: CDBPORT .* boot .* started" <<<"$first"
# The hook service starts at boot too and sits above the engine, right below the class.
grep -q "boot: ZEVCDBHM .* boot .* started" <<<"$first"
grep -q 'hardware: E: .*lower filters: ZEVCDBHM CDBPORT$' <<<"$first"
# The runtime starts with the system, before the automatic start of the core that links it.
[ "$(grep -n 'boot: ZEVRTL_M' <<<"$first" | cut -d: -f1)" -lt "$(grep -n 'boot: ZEVIFS_M' <<<"$first" | cut -d: -f1)" ]
grep -q '^REGEDIT4' "$folder/registry.reg"
# The desktop application on C:, in the folder its App Paths key names.
grep -q "install: installed Tovanel.exe" <<<"$first"
grep -q "install: installed TVLRes.dll" <<<"$first"
grep -q "install: installed ZEVAPI_W.dll" <<<"$first"
cmp "$(dirname "$host")/Tovanel.exe" "$folder/drive_c/Program Files/Tovanel/Tovanel.exe"
grep -A2 -F 'App Paths\Tovanel.exe]' "$folder/registry.reg" | grep -qF '"Path"="C:\\Program Files\\Tovanel\\"'
# The default hardware: one recorder at E: with a blank CD-RW, kept as files in the machine.
grep -q 'hardware: E: recorder .*CD-RW, blank' <<<"$first"
grep -q '^\[Drive E\]' "$folder/hardware.ini"
grep -q '^profile 0x000A' "$folder/media/E.state"
second=$(bounded "$host" --machine "$folder")
echo "$second"
! grep -q "(created)" <<<"$second"
! grep -q "registered service" <<<"$second"
! grep -q "running the system's installer" <<<"$second"
! grep -q "installed PConfig.KCF" <<<"$second"
! grep -q "installed Tovanel.exe" <<<"$second"
grep -q "boot: ZEVRTL_M .* started" <<<"$second"
grep -q "registry saved" <<<"$second"
grep -q 'hardware: E: recorder .*CD-RW, blank' <<<"$second"
# A damaged state file is refused with a clear message; the drive starts with an empty tray.
echo "garbage" > "$folder/media/E.state"
third=$(bounded "$host" --machine "$folder" 2>&1)
echo "$third"
grep -q 'medium media/E.img refused' <<<"$third"
grep -q 'hardware: E: recorder .*empty tray' <<<"$third"
grep -qx 'garbage' "$folder/media/E.state"
