# Sourced by scripts that drive a served machine's recorder E: through ZEV; the caller defines
# zev (ZEV.exe with its arguments).
# wait_status + PATTERN | wait_status ! PATTERN: polls ZEV STATUS E: every half second, at most
# 60 s, until its output matches (or, with !, no longer matches) the pattern.
wait_status() {
  local negate="$1" pattern="$2" out
  for _ in $(seq 1 120); do
    out=$(zev STATUS E: 2>/dev/null) || out=""
    if [ -n "$out" ]; then
      if [ "$negate" = "!" ]; then grep -q "$pattern" <<<"$out" || return 0
      else grep -q "$pattern" <<<"$out" && return 0; fi
    fi
    sleep 0.5
  done
  echo "gave up waiting for E: to show ${negate/+/}$pattern" >&2
  return 1
}
