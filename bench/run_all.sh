#!/usr/bin/env bash
# Runs every benchmark and its reference in the same run and prints one table: measure, this
# system, the reference, and their ratio. Each figure is the median of five runs with the
# spread (lowest..highest) beside it; every run has at least a second of work, except where
# the measure is one short operation (a flush, a mount) or a program's peak memory. The Linux
# references run warm, as the system's own figures do. Builds nothing: give it the folder of a
# release build's programs.
#   bench/run_all.sh [BIN]        (BIN: default build/bin)
# Needs udfclient and mkudffs (udftools) for the udfclient references; without them those
# cells read "-".
set -uo pipefail
bin=$(cd "${1:-build/bin}" 2>/dev/null && pwd) || { echo "no folder ${1:-build/bin}" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
runs=5  # per figure
work=$(mktemp -d /tmp/run_all.XXXXXX)
host_pid=""
# start_host: a host serving the machine in $work/machine, its pid in host_pid; false when its
# socket does not come up.
start_host() {
  rm -f "$work/machine/host.sock"
  "$bin/machine_host" --machine "$work/machine" --serve --idle-ms 600000 >> "$work/host.out" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 200); do [ -S "$work/machine/host.sock" ] && return 0; sleep 0.05; done
  return 1
}
stop_host() {
  if [ -n "$host_pid" ]; then
    timeout 60 "$bin/machine_host" --machine "$work/machine" stop >/dev/null 2>&1
    for _ in $(seq 1 200); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$host_pid" 2>/dev/null && kill -KILL "$host_pid"
    wait "$host_pid" 2>/dev/null
    host_pid=""
  fi
}
cleanup() {
  stop_host
  rm -rf "$work"
}
trap cleanup EXIT
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for program in linux_reference_bench runtime_lock_bench named_event_bench posted_message_bench \
  engine_transfer_bench recorder_bench block_layer_bench udf_bench udfa_bench file_calls_bench machine_host ZEV.exe \
  folder_copy; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build the release tree first" >&2; exit 2; }
done

source "$here/figure_table.sh"
source "$here/cold_listing.sh"

# ---- hand-offs and the lock --------------------------------------------------------------------
say "hand-offs and the lock ..."
runs lock "$bin/runtime_lock_bench"
runs mutex "$bin/linux_reference_bench" mutex
runs condvar "$bin/linux_reference_bench" condvar
runs pipe "$bin/linux_reference_bench" pipe
runs named "$bin/named_event_bench"
runs named_narrow "$bin/named_event_bench" 1 narrow
runs posted "$bin/posted_message_bench"
condvar=$(grab condvar 'round trip between threads: ([0-9.]+) us' | stats)
pipe=$(grab pipe 'round trip between two processes: ([0-9.]+) us' | stats)
row "system lock, bare take and give (uncontended)" ns "$(grab lock 'bare give-up and take-back: ([0-9.]+) ns' | stats)" \
  "$(grab mutex 'lock\+unlock: ([0-9.]+) ns' | stats)" "mutex"
row "block/unblock round trip between two threads" us "$(grab lock 'two threads: ([0-9.]+) us' | stats)" "$condvar" "condition variable"
row "named event round trip between two programs" us "$(grab named 'between programs: ([0-9.]+) us' | stats)" "$pipe" "pipe"
row "the same, wait-only and set-only handles (through the host)" us \
  "$(grab named_narrow 'through the host: ([0-9.]+) us' | stats)" "$pipe" "pipe"
row "posted message round trip between two threads" us "$(grab posted 'between threads: ([0-9.]+) us' | stats)" "$condvar" "condition variable"

# ---- down the stack ----------------------------------------------------------------------------
say "the recorder and the engine ..."
runs recorder "$bin/recorder_bench"
runs engine "$bin/engine_transfer_bench"
row "emulated recorder, 64 KB sequential writes through SRBs" MB/s "$(grab recorder '^sequential write +([0-9.]+) MB\/s' | stats)" "- - -"
row "engine, 64 KB sequential writes (1 in flight)" MB/s "$(grab engine '^engine sequential write +([0-9.]+)' | stats)" \
  "$(grab engine '^raw SRB sequential write +([0-9.]+)' | stats)" "raw SRBs"
row "engine, 64 KB sequential reads (1 in flight)" MB/s "$(grab engine '^engine sequential read +([0-9.]+)' | stats)" \
  "$(grab engine '^raw SRB sequential read +([0-9.]+)' | stats)" "raw SRBs"

# The block layer takes its medians itself (each run formats a disc first): one run.
say "the block layer ..."
mkdir -p "$work/out"
timeout 1800 "$bin/block_layer_bench" --gtest_filter='Media/BlockLayerBench.Writes/0:Media/BlockLayerBench.Writes/2' \
  > "$work/out/block" 2> "$work/out/block.err" || say "block_layer_bench failed: $(tail -n 3 "$work/out/block.err")"
# block MEDIUM PATTERN PATH: "median low high" of that line's MB/s.
block() {
  perl -ne "if (/^\Q$1\E +pool x1 \Q$2\E .*\Q$3\E (?:[a-z ]+ )?([0-9.]+) MB\/s \(([0-9.]+)\.\.([0-9.]+)\)/) { print \"\$1 \$2 \$3\\n\"; exit }" "$work/out/block"
}
block_stat() { local s; s=$(block "$@"); echo "${s:-- - -}"; }
for medium in CD-RW DVD+RW; do
  for pattern in sequential "random 4KB"; do
    raw=$(perl -ne "if (/^\Q$medium\E +pool x1 \Q$pattern\E .*raw SRB ([0-9.]+) MB\/s \(([0-9.]+)\.\.([0-9.]+)\)/) { print \"\$1 \$2 \$3\\n\"; exit }" "$work/out/block")
    row "block layer, $medium, $pattern writes" MB/s "$(block_stat "$medium" "$pattern" layer)" "${raw:-- - -}" "raw SRBs"
    blocks=$(perl -ne "if (/^\Q$medium\E +pool x1 \Q$pattern\E .*device\/user blocks ([0-9.]+)/) { print \"\$1\\n\"; exit }" "$work/out/block")
    row "block layer, $medium, $pattern: device blocks per user block" "" "$(echo "$blocks" | stats)" "- - -"
  done
done

# ---- the UDF file path in-process, and udfclient on the same mix -------------------------------
say "the UDF file path in-process ..."
runs udf "$bin/udf_bench"

# No udfclient figure for the mix: udfclient gives up on it ("No space left on device" after a
# few hundred of its files on a mkudffs volume of either kind, then an assertion).
for medium in CD-RW DVD+RW; do
  plain=$(grab udf "^\Q$medium\E +mixed .*: +([0-9.]+) MB\/s \(path\)" | stats)
  row "UDF file path in-process, $medium, mixed files" MB/s "$plain" "- - -"
  row "UDF file path in-process, $medium, mixed files, trace hooks on, no reader" MB/s \
    "$(grab udf "^\Q$medium\E +hooked mix.*: +([0-9.]+) MB\/s \(path\)" | stats)" "$plain" "hooks off"
  row "UDF file path in-process, $medium, mixed files, control-request monitor on, no reader" MB/s \
    "$(grab udf "^\Q$medium\E +monitored mix.*: +([0-9.]+) MB\/s \(path\)" | stats)" "$plain" "monitor off"
  per=$(for f in "$work/out/udf".[0-9]; do
    perl -ne "\$m = 1 if /^\Q$medium\E +mixed/; if (\$m && /device\/user blocks ([0-9.]+)/) { print \"\$1\\n\"; exit }" "$f"
  done | stats)
  row "UDF file path, $medium, mixed files: device blocks per user block" "" "$per" "- - -"
  row "mount + list root of 10,000 files, $medium, CPU in-process" s \
    "$(grab udf "^\Q$medium\E +mount of .*: ([0-9.]+) s CPU" | stats)" "- - -"
done

# ---- the write-once formatter in-process ------------------------------------------------------
say "the write-once formatter in-process ..."
runs udfa "$bin/udfa_bench"
for medium in CD-R DVD+R; do
  row "write-once file path in-process, $medium, mixed files" MB/s \
    "$(grab udfa "^\Q$medium\E +mixed .*: +([0-9.]+) MB\/s \(path\)" | stats)" "- - -"
  per=$(for f in "$work/out/udfa".[0-9]; do
    perl -ne "\$m = 1 if /^\Q$medium\E +mixed/; if (\$m && /appended\/user blocks ([0-9.]+)/) { print \"\$1\\n\"; exit }" "$f"
  done | stats)
  row "write-once file path, $medium, mixed files: appended blocks per user block" "" "$per" "- - -"
  row "mount of 10,000 files, table written 100 times, $medium, CPU in-process" s \
    "$(grab udfa "^\Q$medium\E +mount of .*: ([0-9.]+) s CPU" | stats)" "- - -"
done

# ---- a program's file calls --------------------------------------------------------------------
say "a program's file calls ..."
runs calls "$bin/file_calls_bench" 256 2000
for drive in C: R:; do
  for what in write read; do
    row "a program's 1 MB ${what}s on $drive" MB/s \
      "$(grab calls "^\Q$drive\E .*$what +([0-9.]+) MB\/s" | stats)" "$(grab calls "^Linux .*$what +([0-9.]+) MB\/s" | stats)" "Linux file"
  done
  row "a program's file creates on $drive" /s "$(grab calls "^\Q$drive\E .*creates +([0-9.]+) \/s" | stats)" \
    "$(grab calls '^Linux .*creates +([0-9.]+) \/s' | stats)" "Linux file"
done

# ---- a program through the host onto a formatted DVD+RW -----------------------------------------
say "a program through the host onto a DVD+RW ..."
machine="$work/machine"
export ZEV_MACHINE="$machine"
zev() { timeout 900 "$bin/ZEV.exe" /Q "$@"; }
source "$here/../scripts/zev_status_wait.sh"
now() { date +%s.%N; }
# rate T0 T1: MB/s of the copied files between the two times; millis T0 T1: the time between.
files=5  # of 20 MB each: a run copies 100 MB
rate() { awk -v a="$1" -v b="$2" -v n=$files 'BEGIN { printf "%.1f", n * 20 / (b - a) }'; }
millis() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }
# steps FIRST SECOND: runs the two functions one after the other; prints the three times.
steps() {
  local a b
  a=$(now)
  "$1"
  b=$(now)
  "$2"
  echo "$a $b $(now)"
}
copy_step() { "$bin/folder_copy" copy 'C:\bench\many' "E:\\run$i" > /dev/null || say "copy $i failed"; }
flush_step() { zev FLUSH E: > /dev/null; }
status_step() { zev STATUS E: > /dev/null; }
cp_step() { cp -r "$machine/drive_c/bench/many" "$work/cp$i"; }
sync_step() { sync "$work/cp$i"/*; }
mkdir -p "$machine"
printf '[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = ZEV\nProduct = VIRTUAL RECORDER\nRevision = 1.00\n' \
  > "$machine/hardware.ini"
start_host
copy_mb=() copy_flush_mb=() flush_ms=() status_ms=() host_peak=""
if timeout 120 "$bin/machine_host" --machine "$machine" insert E: bench.img --new DVD+RW > /dev/null &&
  wait_status + MEDIAPRESENT && zev FORMAT E: UDF BENCH > /dev/null && wait_status + ATTACHED; then
  src="$machine/drive_c/bench"
  mkdir -p "$src/one" "$src/many"
  head -c 20000000 /dev/urandom > "$src/one/f.bin"
  for i in $(seq 1 $files); do cp "$src/one/f.bin" "$src/many/f$i.bin"; done
  cat "$src"/one/* "$src"/many/* > /dev/null  # warm, as for cp
  # The host's peak memory over a 20 MB copy (everything before it included).
  "$bin/folder_copy" copy 'C:\bench\one' 'E:\one' > /dev/null || say "the 20 MB copy failed"
  zev FLUSH E: > /dev/null
  host_peak=$(awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$host_pid/status")
  for i in $(seq 1 "$runs"); do
    read -r t0 t1 t2 < <(steps copy_step flush_step)
    copy_mb+=("$(rate "$t0" "$t1")")
    copy_flush_mb+=("$(rate "$t0" "$t2")")
  done
  # Nothing changed since the last flush: the command's whole time, start of the program
  # included; beside it ZEV STATUS, the program's start and one request.
  for i in $(seq 1 "$runs"); do
    read -r t0 t1 t2 < <(steps flush_step status_step)
    flush_ms+=("$(millis "$t0" "$t1")")
    status_ms+=("$(millis "$t1" "$t2")")
  done
else
  say "the DVD+RW in E: could not be formatted; the host's lines:"
  tail -n 20 "$work/host.out" >&2
fi
# The same copies on Linux, warm: cp, and cp with the copies synced.
cp_mb=() cp_sync_mb=()
if [ -d "$machine/drive_c/bench/many" ]; then
  for i in $(seq 1 "$runs"); do
    read -r t0 t1 t2 < <(steps cp_step sync_step)
    cp_mb+=("$(rate "$t0" "$t1")")
    cp_sync_mb+=("$(rate "$t0" "$t2")")
    rm -rf "$work/cp$i"
  done
fi
# udfclient putting the same 20 MB file: its peak memory.
udfc_peak=""
if command -v udfclient > /dev/null && [ -f "$machine/drive_c/bench/one/f.bin" ]; then
  truncate -s 1G "$work/udfc.img"
  if mkudffs --media-type=dvdrw --label=BENCH "$work/udfc.img" > /dev/null 2>&1; then
    volume=$(printf 'ls\nquit\n' | timeout 60 udfclient -b 2048 "$work/udfc.img" 2>/dev/null |
      perl -ne 'if (/^d\S+\s+-?\d+\s+-?\d+\s+\d+\s+(.*LinuxUDF.*)$/) { print $1; exit }')
    udfc_peak=$(printf 'lcd "%s"\ncd "%s"\nput f.bin\nquit\n' "$machine/drive_c/bench/one" "$volume" |
      { /usr/bin/time -f "TIME %M" timeout 300 udfclient -W -b 2048 "$work/udfc.img" > /dev/null; } 2>&1 |
      awk '/^TIME/ { printf "%.1f", $2 / 1024 }')
  fi
  rm -f "$work/udfc.img"
fi
row "a program copying 20 MB files onto a DVD+RW through the host" MB/s \
  "$(printf '%s\n' "${copy_mb[@]}" | stats)" "$(printf '%s\n' "${cp_mb[@]}" | stats)" "Linux cp"
row "the same copy with ZEV FLUSH after it" MB/s \
  "$(printf '%s\n' "${copy_flush_mb[@]}" | stats)" "$(printf '%s\n' "${cp_sync_mb[@]}" | stats)" "Linux cp + sync"
row "ZEV FLUSH with nothing to flush (the whole command)" ms "$(printf '%s\n' "${flush_ms[@]}" | stats)" \
  "$(printf '%s\n' "${status_ms[@]}" | stats)" "ZEV STATUS"
row "host's peak memory over a 20 MB copy" MB "${host_peak:--} ${host_peak:--} ${host_peak:--}" \
  "${udfc_peak:--} ${udfc_peak:--} ${udfc_peak:--}" "udfclient"

# ---- a cold mount and listing through the host ------------------------------------------------
say "a cold mount and listing through the host ..."
cold_listing CD-RW list_cd.img
cold_listing DVD+RW list_dvd.img

# ---- the table ---------------------------------------------------------------------------------
print_table
