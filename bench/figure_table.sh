# Sourced by the benchmark scripts: runs a benchmark several times and puts the figures in one
# table. The caller sets work (a scratch folder) and runs (runs per figure).
say() { echo "$*" >&2; }

# ---- collecting figures ------------------------------------------------------------------------
# runs NAME COMMAND...: runs the command $runs times, each output in $work/out/NAME.N.
runs() {
  local name="$1" i
  shift
  mkdir -p "$work/out"
  for i in $(seq 1 "$runs"); do
    timeout 900 "$@" > "$work/out/$name.$i" 2> "$work/out/$name.$i.err" ||
      say "$name (run $i) failed: $(tail -n 3 "$work/out/$name.$i.err" | tr '\n' ' ')"
  done
}

# grab NAME PERL-REGEX: the first capture of the regex in each run's output, one a line.
grab() {
  local f
  for f in "$work/out/$1".[0-9]; do perl -ne "if (/$2/) { print \"\$1\\n\"; exit }" "$f"; done
}

# The median, lowest and highest of the numbers on standard input ("- - -" when there are none).
stats() {
  sort -g | awk 'NF { v[++n] = $1 } END { if (!n) { print "- - -"; exit } print v[int((n + 1) / 2)], v[1], v[n] }'
}

# ---- the table ---------------------------------------------------------------------------------
rows=()
# cell "median low high" UNIT: "12.3 us (11.9..13.0)".
cell() {
  local m l h
  read -r m l h <<<"$1"
  [ "$m" = "-" ] && { echo "-"; return; }
  local unit="${2:+ $2}"
  if [ "$l" = "$h" ]; then printf '%s%s' "$m" "$unit"; else printf '%s%s (%s..%s)' "$m" "$unit" "$l" "$h"; fi
}
# row MEASURE UNIT "SYSTEM-STATS" "REFERENCE-STATS" [REFERENCE-NAME]: one line of the table; the
# ratio is this system's median over the reference's.
row() {
  local measure="$1" unit="$2" sys="$3" ref="$4" refname="${5:-}" ratio="-" sm rm
  sm=${sys%% *}
  rm=${ref%% *}
  if [ "$sm" != "-" ] && [ "$rm" != "-" ]; then
    ratio=$(awk -v a="$sm" -v b="$rm" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }')
  fi
  local refcell
  refcell=$(cell "$ref" "$unit")
  [ -n "$refname" ] && [ "$refcell" != "-" ] && refcell="$refname $refcell"
  rows+=("| $measure | $(cell "$sys" "$unit") | $refcell | $ratio |")
}

# The table of the rows so far.
print_table() {
  echo "| measure | this system | reference | ratio |"
  echo "|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
}
