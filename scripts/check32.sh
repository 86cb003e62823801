#!/usr/bin/env bash
# Compiles every source of every target as 32-bit x86, through semantic analysis only (nothing
# is generated, linked or run): the layouts the system's records were specified with are checked
# by the static assertions this reaches.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --m32
cmake -S . -B build-m32 -G Ninja -DZEV_M32=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
python3 - build-m32/compile_commands.json "$(nproc)" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

# A source compiled into several targets (test machines, a test program's Stress suites built
# alone) is checked once; GoogleTest's own sources are not ours to check, and sources the build
# generates (resource tables) do not exist here, as nothing is generated.
root = os.path.realpath(".") + "/"
entries, seen = [], set()
for entry in json.load(open(sys.argv[1])):
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if source.startswith(root) and source not in seen and os.path.exists(source):
        seen.add(source)
        entries.append(entry)
def check(entry):
    command = shlex.split(entry["command"]) + ["-fsyntax-only"]
    result = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr
failed = 0
with ThreadPoolExecutor(max_workers=int(sys.argv[2])) as pool:
    for source, code, errors in pool.map(check, entries):
        if code != 0 or "warning:" in errors:
            print(errors, end="")
        failed += code != 0
print(f"check32: {len(entries) - failed} of {len(entries)} sources compile as 32-bit x86 with their layout checks")
sys.exit(1 if failed else 0)
PY
