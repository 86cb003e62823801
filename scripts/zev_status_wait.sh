# Sourced by scripts that drive a served machine's recorder E: through ZEV; the caller defines
# zev (ZEV.exe with its arguments).
# wait_status + PATTERN [SECONDS] | wait_status ! PATTERN [SECONDS]: polls ZEV STATUS E: every
# half second, SECONDS x 2 times at most (60 s unless given), until its output matches (or, with
# !, no longer matches) the pattern.
wait_status() {
  local negate="$1" pattern="$2" seconds="${3:-60}" out
  for _ in $(seq 1 $((seconds * 2))); do
    out=$(zev STATUS E: 2>/dev/null) || out=""
    if [ -n "$out" ]; then
      if [ "$negate" = "!" ]; then grep -q "$pattern" <<<"$out" || return 0
      else grep -q "$pattern" <<<"$out" && return 0; fi
    fi
    sleep 0.5
  done
  echo "gave up waiting for E: to show ${negate/+/}$pattern within $seconds s" >&2
  return 1
}
