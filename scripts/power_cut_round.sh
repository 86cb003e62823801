#!/usr/bin/env bash
# Measures how much finished work a power cut can take: a program copies small files onto a
# formatted disc one after another, the host is killed at a random moment (nothing it held is
# saved, as when the power goes), it starts again with the disc, and every file whose copy had
# returned is compared with its original. Prints, for each round, how many finished files were
# lost and how long before the cut the oldest of them had finished; then the largest such time.
# With STREAM_MB set, a second program copies a file of that many megabytes over and over
# meanwhile, so the drive writes without pause.
#   power_cut_round.sh BIN_DIR [ROUNDS] [KIND]     (defaults: 5 rounds on a DVD+RW)
set -euo pipefail
bin=$(cd "$1" && pwd)
rounds="${2:-5}"
kind="${3:-DVD+RW}"
work=$(mktemp -d)
chmod 755 "$work"
source "$(dirname "$0")/../tests/system/host_helpers.sh"
trap 'stop_hosts_under "$work"; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

now() { date +%s.%N; }
worst=0
for round in $(seq 1 "$rounds"); do
  m="$work/m$round"
  mkdir -p "$m/drive_c/src"
  recorder_machine "$m" 1000 "$kind"
  start_serving_host "$bin/machine_host" "$m" "$work"
  pid=$(cat "$work/pid")
  for _ in $(seq 1 120); do
    ZEV_MACHINE="$m" bounded "$bin/ZEV.exe" /Q STATUS E: | grep -q MEDIAPRESENT && break
    sleep 0.5
  done
  out=$(ZEV_MACHINE="$m" bounded "$bin/ZEV.exe" /Q FORMAT E: UDF CUT) || { echo "ZEV FORMAT E: said: $out" >&2; exit 1; }
  ZEV_MACHINE="$m" bounded "$bin/folder_copy" copy 'C:\src' 'E:\w' >/dev/null

  # The writer: one file a copy, each copy's return time logged after it returned.
  (
    for i in $(seq 1 100000); do
      [ -e "$work/stop$round" ] && exit 0
      mkdir -p "$m/drive_c/one$i"
      head -c $(( (RANDOM % 8 + 1) * 1000 )) /dev/urandom > "$m/drive_c/one$i/f$i"
      ZEV_MACHINE="$m" "$bin/folder_copy" copy "C:\\one$i" "E:\\w\\d$i" >/dev/null 2>&1 || exit 0
      echo "$i $(now)" >> "$work/returned$round"
    done
  ) &
  writer=$!
  streamer=""
  if [ -n "${STREAM_MB:-}" ]; then
    mkdir -p "$m/drive_c/big"
    head -c $((STREAM_MB * 1000000)) /dev/urandom > "$m/drive_c/big/stream"
    (
      while [ ! -e "$work/stop$round" ]; do
        ZEV_MACHINE="$m" "$bin/folder_copy" copy 'C:\big' 'E:\big' >/dev/null 2>&1 || exit 0
      done
    ) &
    streamer=$!
  fi
  sleep $(( 15 + RANDOM % 20 ))
  cut=$(now)
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  touch "$work/stop$round"
  wait "$writer" $streamer 2>/dev/null || true
  # A copy that started just then may have started a host of its own: it goes too.
  stop_hosts_under "$m"
  rm -f "$m/host.sock"

  start_serving_host "$bin/machine_host" "$m" "$work"
  # The disc is mounted again before anything on it is looked at.
  for _ in $(seq 1 120); do
    ZEV_MACHINE="$m" bounded "$bin/folder_copy" list 'E:\w' >/dev/null 2>&1 && break
    sleep 0.5
  done
  lost=0 oldest=""
  while read -r i at; do
    if ! said=$(ZEV_MACHINE="$m" bounded "$bin/folder_copy" compare "C:\\one$i" "E:\\w\\d$i" 2>&1); then
      lost=$((lost + 1))
      [ -z "${VERBOSE:-}" ] || echo "lost: file $i, finished $(awk -v a="$cut" -v b="$at" 'BEGIN { printf "%.1f", a - b }') s before the cut: $said"
      [ -n "$oldest" ] || oldest="$at"
    fi
  done < "$work/returned$round"
  finished=$(wc -l < "$work/returned$round")
  if [ "$lost" -gt 0 ]; then
    age=$(awk -v a="$cut" -v b="$oldest" 'BEGIN { printf "%.1f", a - b }')
    echo "round $round: $finished files finished, $lost lost; the oldest lost one finished $age s before the cut"
    worst=$(awk -v a="$age" -v w="$worst" 'BEGIN { print (a > w ? a : w) }')
  else
    echo "round $round: $finished files finished, none lost"
  fi
  bounded "$bin/machine_host" --machine "$m" stop >/dev/null
  wait_exit "$(cat "$work/pid")"
done
echo "largest time between a lost file's finish and the cut: $worst s"
