#!/usr/bin/env bash
# Builds the system and runs its default machine (created in ./machine on first use): the host
# boots the drivers and the emulated recorder and serves programs; the trace reader shows what
# the drivers traced; then a disc's round on the recorder E: (scripts/zev_disc_round.sh): the
# console utility ZEV formats the disc as a UDF volume, a program copies a folder onto it, ZEV
# ejects it, udfinfo reads its image, it goes back in and the files are compared; then the same
# with no format step on a new blank DVD+R (scripts/zev_blank_round.sh); at the end the desktop
# application's window is saved as a PNG and the host shuts the machine down.
# With arguments, they go to the machine host as they stand (insert E: NAME, remove E:, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The first build takes minutes: its progress shows every tenth of the way; a failure shows
# the compiler's last words.
mkdir -p build
echo "--- building the system (the first time takes a while; later only what changed is built again)"
if ! ninja -C build machine_host trace_reader ZEV folder_copy Tovanel TVLRes ZEVAPI_W window_picture 2>&1 | tee build/build.log |
    awk 'match($0, /^\[[0-9]+\/[0-9]+\]/) {
           split(substr($0, 2, RLENGTH - 2), n, "/"); step = int(10 * n[1] / n[2])
           if (step > shown) { shown = step; printf "build: %d%% (%d of %d steps)\n", 10 * step, n[1], n[2]; fflush() }
         }'; then
  echo "--- the build failed; its last lines (all of them in build/build.log):" >&2
  tail -n 40 build/build.log >&2
  exit 1
fi
machine="${MACHINE:-machine}"
if [ $# -gt 0 ]; then exec build/bin/machine_host --machine "$machine" "$@"; fi

build/bin/machine_host --machine "$machine" --serve --idle-ms 600000 &
host=$!
trap 'kill $host 2>/dev/null || true' EXIT
# Until it serves; a host that could not start has said why on stderr.
for _ in $(seq 1 600); do
  [ -S "$machine/host.sock" ] && break
  kill -0 $host 2>/dev/null || { trap - EXIT; wait $host || exit $?; exit 1; }
  sleep 0.1
done
echo "--- traces of the running machine, as the diagnostics driver (ZEVDiagM) holds them:"
echo "--- each line is [window] text; a driver writes into the windows it names, and"
echo "--- \"Diagnostic Traces\" is the diagnostics driver's own window"
ZEV_MACHINE="$machine" build/bin/trace_reader
echo "--- end of traces (the lines machine:, install:, boot:, hardware:, host: and shutdown: are the host's own)"
bash scripts/zev_disc_round.sh "$machine" build/bin || scenario=$?
# Beside it the path without a format step: a new blank DVD+R in E: is an empty volume at once
# and takes the files as they are copied (scripts/zev_blank_round.sh).
# The machine's own disc goes back in afterwards, for the next run's round.
own=$(sed -n '/^\[Drive E\]/,/^\[/s/^Medium = media\///p' "$machine/hardware.ini" | head -n1)
echo "--- a new blank DVD+R goes into E: (the operator's hand, through the machine host):"
ZEV_MACHINE="$machine" build/bin/ZEV.exe /Q EJECT E: >/dev/null 2>&1 || true
rm -f "$machine/media/blank_round."*
if build/bin/machine_host --machine "$machine" insert E: blank_round.img --new DVD+R; then
  bash scripts/zev_blank_round.sh "$machine" build/bin || scenario=${scenario:-1}
else
  scenario=${scenario:-1}
fi
ZEV_MACHINE="$machine" build/bin/ZEV.exe /Q EJECT E: >/dev/null 2>&1 || true
[ -z "$own" ] || build/bin/machine_host --machine "$machine" insert E: "$own" >/dev/null || true
bash scripts/application_picture.sh "$machine" build/bin build/pictures || scenario=${scenario:-$?}
build/bin/machine_host --machine "$machine" stop >/dev/null
wait $host
trap - EXIT
exit "${scenario:-0}"
