# Shared by the system scripts: bounded waits, and stopping every host a script started before
# its folders go (a host still saving would otherwise write into a folder being removed).

# Waits (bounded, 10 s) until a command succeeds; says what it waited for when it gives up.
wait_until() {
  local what="$1"; shift
  for _ in $(seq 1 200); do "$@" && return 0; sleep 0.05; done
  echo "gave up waiting for: $what" >&2
  return 1
}

# Runs a host command in the foreground, stopped (then killed) if it has not ended in 2 minutes.
bounded() { timeout -k 5 120 "$@"; }

# Waits (bounded, 10 s) for a host started by this script to exit; its exit code in $rc.
wait_exit() {
  local pid="$1"
  for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then echo "host $pid did not stop within 10 s" >&2; return 1; fi
  rc=0; wait "$pid" 2>/dev/null || rc=$?
}

# Starts HOST serving the machine in FOLDER in the background (its output in WORK/host.out, its
# process id in WORK/pid) and waits until it serves.
start_serving_host() {
  local host="$1" folder="$2" work="$3"
  "$host" --machine "$folder" --serve --idle-ms 600000 > "$work/host.out" 2>&1 &
  echo $! > "$work/pid"
  wait_until "the host to serve" test -S "$folder/host.sock"
}

# Stops every host that holds a machine lock under Folder (including hosts that programs
# started, which are not this script's children) and waits until each has exited.
stop_hosts_under() {
  local lock pid pids=()
  while IFS= read -r lock; do
    # A free lock has no host behind it, whatever number the file still holds.
    flock -n "$lock" true 2>/dev/null && continue
    pid=$(head -n1 "$lock" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done < <(find "$1" -name host.lock 2>/dev/null)
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null && { echo "host $pid did not stop; killing it" >&2; kill -KILL "$pid"; }
    wait "$pid" 2>/dev/null || true
  done
}

# The folder of BIN's programs as another account can run them: the build folder may lie under
# a folder only its owner can enter, so the programs are linked (or else copied) into WORK.
bin_for_other_accounts() {
  local out="$2/bin"
  [ -d "$out" ] || cp -al "$1" "$out" 2>/dev/null || cp -r "$1" "$out"
  chmod 755 "$out"
  echo "$out"
}

# Writes FOLDER/hardware.ini with the one recorder E: of the default machine, its long operations
# sped up SPEEDUP times, and a new blank disc of KIND in it (none when KIND is empty).
recorder_machine() {
  local folder="$1" speedup="$2" kind="${3:-}"
  mkdir -p "$folder"
  {
    printf '[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = ZEV\nProduct = VIRTUAL RECORDER\n'
    printf 'Revision = 1.00\nLongOperationSpeedup = %s\n' "$speedup"
    [ -z "$kind" ] || printf 'Medium = media/E.img\nNewMedium = %s\n' "$kind"
  } > "$folder/hardware.ini"
}

# Makes the machine in FOLDER (WORK holding the host's files) with a new CD-RW, lets the host
# install it once, checks that the service SERVICE came installed disabled and sets its start
# type to START (the host stopped meanwhile).
enable_disabled_service() {
  local host="$1" folder="$2" work="$3" service="$4" start="$5" section
  recorder_machine "$folder" 100 CD-RW
  start_serving_host "$host" "$folder" "$work"
  bounded "$host" --machine "$folder" stop
  wait_exit "$(cat "$work/pid")"
  section=$(sed -n "/Services\\\\$service\\]/,/^\$/p" "$folder/registry.reg")
  grep -qi '"Start"=dword:00000004' <<< "$section" || { echo "the service $service is not installed disabled:" >&2; echo "$section" >&2; return 1; }
  sed -i "/Services\\\\$service\\]/,/^\$/s/\"Start\"=dword:00000004/\"Start\"=dword:0000000$start/I" "$folder/registry.reg"
}

# Every file of machine FOLDER's C: (size and a digest) and every registry value under its key,
# one a line; not the device manager's records of the drives it found, which the running system
# writes as it sees them, nor the account's shell folders, which the machine lays out on the
# account's first use of its keys.
machine_listing() {
  local m="$1"
  (cd "$m/drive_c" && find . -type f ! -path './WINDOWS/Temp/*' -print0 | sort -z |
     while IFS= read -r -d '' f; do echo "file $f $(stat -c %s "$f") $(md5sum < "$f" | cut -c1-12)"; done)
  sed -e ':a' -e '/\\$/N; s/\\\n  //; ta' "$m/registry.reg" |
    awk '/^\[/ { key = $0; if (key ~ /\\/) print "key " key; next } /^("|@)/ { print "value " key " " $0 }' |
    grep -v 'Control\\DDM\|Explorer\\Shell Folders' | sort
}
