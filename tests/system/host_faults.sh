#!/usr/bin/env bash
# The machine host with faults and bad files, as an operator meets them: stop signals in every
# state, two hosts on one folder, registry and hardware files that do not load, a read-only
# machine, a program whose host cannot start, media files that are wrong. Every host this
# script starts is stopped and waited for before its folder goes.
set -euo pipefail
bin="$1"
host="$bin/machine_host"
reader="$bin/trace_reader"
work=$(mktemp -d)
chmod 755 "$work"
source "$(dirname "$0")/host_helpers.sh"
pids=()
cleanup() {
  stop_hosts_under "$work"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

saved() {  # the machine's files were saved and no temporary is left
  grep -q 'registry saved, machine stopped' "$2"
  grep -q '^REGEDIT4' "$1/registry.reg"
  [ -f "$1/media/E.state" ]
  ! ls "$1"/registry.reg.tmp* "$1"/media/*.tmp 2>/dev/null
}

# -- Stop signals in every state: booting, idle, serving, in the middle of an insert.
for signal in TERM INT; do
  for state in booting idle serving inserting; do
    m="$work/$signal-$state"
    "$host" --machine "$m" --serve --idle-ms 600000 > "$m.out" 2>&1 & pid=$!; pids+=("$pid")
    case $state in
      booting) wait_until "the host to take its lock" grep -q "$pid" "$m/host.lock" 2>/dev/null ;;
      idle) wait_until "the socket" test -S "$m/host.sock" ;;
      serving)
        wait_until "the socket" test -S "$m/host.sock"
        ZEV_MACHINE="$m" "$reader" > /dev/null ;;
      inserting)
        wait_until "the socket" test -S "$m/host.sock"
        "$host" --machine "$m" insert E: new.img --new DVD+RW > /dev/null 2>&1 & ins=$! ;;
    esac
    kill -"$signal" "$pid"
    kill -"$signal" "$pid" 2>/dev/null || true  # a second one changes nothing
    wait_exit "$pid"
    [ "${ins:-}" ] && { wait "$ins" || true; ins=; }
    echo "$signal while $state: exit $rc"
    [ "$rc" -eq 0 ] || { cat "$m.out"; exit 1; }
    saved "$m" "$m.out" || { cat "$m.out"; exit 1; }
  done
done

# -- Two hosts started together on one folder: one serves, the other touches nothing.
m="$work/two"
"$host" --machine "$m" --serve --idle-ms 600000 > "$work/two.a" 2>&1 & a=$!; pids+=("$a")
"$host" --machine "$m" --serve --idle-ms 600000 > "$work/two.b" 2>&1 & b=$!; pids+=("$b")
wait_until "the socket" test -S "$m/host.sock"
sleep 0.5
alive=0
for p in $a $b; do kill -0 "$p" 2>/dev/null && alive=$((alive + 1)); done
[ "$alive" -eq 1 ]
loser=$(kill -0 "$a" 2>/dev/null && echo "$work/two.b" || echo "$work/two.a")
cat "$loser"
grep -q 'another host serves' "$loser"
! grep -qE '^(machine|install|boot|hardware|shutdown):' "$loser"
bounded "$host" --machine "$m" stop
for p in $a $b; do wait_exit "$p" || exit 1; done

# -- A registry that does not load is never saved over.
m="$work/registry"
bounded "$host" --machine "$m" > /dev/null
head -c 3000 /dev/urandom > "$m/registry.reg"
cp "$m/registry.reg" "$work/garbage"
! out=$(bounded "$host" --machine "$m" 2>&1)
echo "$out"
grep -q 'registry.reg does not load' <<<"$out"
cmp "$m/registry.reg" "$work/garbage"
out=$(bounded "$host" --machine "$m" --reset-registry 2>&1)
grep -q 'moved aside to .*registry.reg.[0-9]' <<<"$out"
cmp "$m"/registry.reg.[0-9]* "$work/garbage"
grep -q '^REGEDIT4' "$m/registry.reg"
# A value cut off in the middle of its list is reported with its line and kept for next time.
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mine]\n"Cut"=hex:01,02,0\n"Whole"=dword:00000007\n' > "$m/registry.reg"
out=$(bounded "$host" --machine "$m" 2>&1)
grep -q 'registry.reg:4: .*not loaded' <<<"$out"
grep -qx '"Cut"=hex:01,02,0' "$m/registry.reg"
grep -qx '"Whole"=dword:00000007' "$m/registry.reg"

# -- An invalid hardware.ini: the host does not start, and a program that started it says why.
m="$work/hardware"
bounded "$host" --machine "$m" > /dev/null
printf '[Drive E]\nKind = toaster\n' > "$m/hardware.ini"
! out=$(bounded "$host" --machine "$m" --serve 2>&1)
grep -q 'hardware.ini refused: .*toaster' <<<"$out"
[ ! -S "$m/host.sock" ]
start=$(date +%s)
! out=$(ZEV_MACHINE="$m" "$reader" 2>&1)
echo "$out"
[ $(( $(date +%s) - start )) -lt 10 ]
grep -q 'could not start' <<<"$out"
grep -q 'toaster' <<<"$out"

# -- Media files: an existing disc is not replaced by --new, and a link in media/ that leads
# outside is refused.
m="$work/media"
"$host" --machine "$m" --serve --idle-ms 600000 > "$work/media.out" 2>&1 & pid=$!; pids+=("$pid")
wait_until "the socket" test -S "$m/host.sock"
bounded "$host" --machine "$m" insert E: kept.img --new CD-R
cp "$m/media/kept.state" "$work/kept.state"
! out=$(bounded "$host" --machine "$m" insert E: kept.img --new DVD+RW 2>&1)
grep -q 'exists' <<<"$out"
cmp "$m/media/kept.state" "$work/kept.state"
ln -s "$work/outside/x.state" "$m/media/link.state"
! out=$(bounded "$host" --machine "$m" insert E: link.img --new CD-R 2>&1)
grep -q 'leads outside' <<<"$out"
[ ! -e "$work/outside" ]
bounded "$host" --machine "$m" stop
wait_exit "$pid"

# -- A read-only machine: every failed save is reported and the exit code says so.
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups timeout -k 5 120 "$@"; }
  host=$(bin_for_other_accounts "$bin" "$work")/machine_host
  m="$work/readonly"
  mkdir "$m" && chown 65534:65534 "$m"
  as_user "$host" --machine "$m" > /dev/null
  chmod -R a-w "$m"
  ! out=$(as_user "$host" --machine "$m" 2>&1)
  echo "$out"
  grep -q 'E: medium not saved' <<<"$out"
  grep -q 'registry NOT saved' <<<"$out"
  ! grep -q 'registry saved' <<<"$out"
  chmod -R u+w "$m"
  rm -f "$m/host.lock"
  chmod a-w "$m"
  ! out=$(as_user "$host" --machine "$m" 2>&1)
  grep -q 'cannot take .*host.lock: Permission denied' <<<"$out"
  chmod -R u+w "$m"
fi
echo "all host faults handled"
