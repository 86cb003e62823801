# Sourced by bench/run_all.sh once its host serves the machine: a volume of 10,000 empty files in
# its root, mounted cold and listed as a program sees it. The volume is made through the host
# (formatted, the files copied into E:\ by a program, flushed); then each run starts a fresh host
# with the disc in E: (the hardware description keeps the last disc inserted), waits until E: is
# attached and has a program list E:\ once. The figure is the CPU time the host spent from the end
# of its own start-up (its socket there) to the end of that listing, the drive's start, the mount,
# the status polls of the wait and the listing's requests, plus the listing program's own; the
# host's start-up is its own row. The host's CPU time is counted in clock ticks (10 ms).
# Beside it udfclient listing the same image (the whole process). The caller defines bin,
# machine, work, runs, zev, wait_status, start_host and stop_host, and row and stats.

# cpu_of PID: the process's CPU time so far, in seconds.
cpu_of() { awk -v t="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"; }

# cold_listing KIND IMAGE: the rows for a disc of that kind (CD-RW, DVD+RW).
cold_listing() {
  local kind="$1" image="$2" names="$machine/drive_c/bench/names" i
  if ! timeout 120 "$bin/machine_host" --machine "$machine" insert E: "$image" --new "$kind" > /dev/null ||
    ! wait_status + MEDIAPRESENT || ! zev FORMAT E: UDF LIST > /dev/null || ! wait_status + ATTACHED; then
    say "the $kind for the cold listing could not be formatted"
    return
  fi
  if [ ! -d "$names" ]; then
    mkdir -p "$names"
    (cd "$names" && for i in $(seq 1 10000); do : > "n$i"; done)
  fi
  "$bin/folder_copy" copy 'C:\bench\names' 'E:\' > /dev/null 2>&1 && zev FLUSH E: > /dev/null ||
    { say "the 10,000 files could not be copied onto the $kind"; return; }
  stop_host
  local cold=() startup=() udfc=() h0 listed
  for i in $(seq 1 "$runs"); do
    start_host || { say "no host for the cold listing"; return; }
    h0=$(cpu_of "$host_pid")
    if wait_status + ATTACHED > /dev/null; then
      /usr/bin/time -o "$work/list.time" -f "%U %S" "$bin/folder_copy" list 'E:\' > "$work/list.out" 2> /dev/null
      listed=$(grep -c '^ *0  n[0-9]*$' "$work/list.out")
      if [ "$listed" = 10000 ]; then
        cold+=("$(awk -v a="$h0" -v b="$(cpu_of "$host_pid")" '{ printf "%.3f", b - a + $1 + $2 }' "$work/list.time")")
        startup+=("$h0")
      else
        say "the cold listing of the $kind listed $listed names"
      fi
    fi
    stop_host
  done
  if command -v udfclient > /dev/null; then
    local volume
    volume=$(printf 'ls\nquit\n' | timeout 60 udfclient -b 2048 "$machine/media/$image" 2>/dev/null |
      perl -ne 'if (/^d\S+\s+-?\d+\s+-?\d+\s+\d+\s+(.*\S)\s*$/) { print $1; exit }')
    for i in $(seq 1 "$runs"); do
      listed=$(printf 'cd "%s"\nls\nquit\n' "$volume" |
        /usr/bin/time -o "$work/udfc.time" -f "%U %S" timeout 120 udfclient -b 2048 "$machine/media/$image" 2>/dev/null |
        grep -c ' n[0-9]*$')
      [ "$listed" = 10000 ] && udfc+=("$(awk '{ printf "%.3f", $1 + $2 }' "$work/udfc.time")")
    done
  fi
  row "cold mount + list root of 10,000 files, $kind, CPU of a fresh host and the listing program" s \
    "$(printf '%s\n' "${cold[@]}" | stats)" "$(printf '%s\n' "${udfc[@]}" | stats)" "udfclient"
  row "the fresh host's own start-up before it, CPU" s "$(printf '%s\n' "${startup[@]}" | stats)" "- - -"
  start_host || say "no host after the cold listing"
}
