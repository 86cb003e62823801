#!/usr/bin/env bash
# The hand-offs between threads and programs beside what Linux itself takes for the same, in
# one run, as bench/run_all.sh measures them: each figure the median of five runs of at least a
# second each, with the spread; each named event run starts a host of a machine of its own.
# (ZEV FLUSH with nothing to flush needs a formatted disc: bench/run_all.sh measures it.)
# Builds nothing: give it the folder of a release build's programs.
#   bench/hand_offs.sh [BIN]        (BIN: default build/bin)
set -uo pipefail
bin=$(cd "${1:-build/bin}" 2>/dev/null && pwd) || { echo "no folder ${1:-build/bin}" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
runs=5  # per figure
work=$(mktemp -d /tmp/hand_offs.XXXXXX)
trap 'rm -rf "$work"' EXIT
for program in linux_reference_bench named_event_bench posted_message_bench machine_host; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build the release tree first" >&2; exit 2; }
done
source "$here/figure_table.sh"

runs condvar "$bin/linux_reference_bench" condvar
runs pipe "$bin/linux_reference_bench" pipe
runs named "$bin/named_event_bench"
runs posted "$bin/posted_message_bench"
condvar=$(grab condvar 'round trip between threads: ([0-9.]+) us' | stats)
row "named event round trip between two programs" us "$(grab named 'between programs: ([0-9.]+) us' | stats)" \
  "$(grab pipe 'round trip between two processes: ([0-9.]+) us' | stats)" "pipe"
row "posted message round trip between two threads" us "$(grab posted 'between threads: ([0-9.]+) us' | stats)" \
  "$condvar" "condition variable"
print_table
