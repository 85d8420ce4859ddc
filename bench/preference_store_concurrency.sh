#!/usr/bin/env bash
# Several processes write distinct keys into one preference domain at the same time, each key
# through its own run of ruvo-defaults (a full locked read-merge-replace of the file). Every
# key must be there at the end. Prints the time taken and the keys found.
#
#   bench/preference_store_concurrency.sh [RUVO_DEFAULTS] [PROCESSES] [KEYS_PER_PROCESS]
#
# Defaults: build/release/tools/ruvo_defaults/ruvo-defaults, 8 processes, 1000 keys each.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${1:-$root/build/release/tools/ruvo_defaults/ruvo-defaults}
processes=${2:-8}
keys=${3:-1000}
domain=com.ruvo.bench.Concurrency

[[ -x $program ]] || { echo "no ruvo-defaults at $program (build it first)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config RUVO_SYSTEM_ROOT=$work/system

writer() {
  local p=$1 k
  for ((k = 0; k < keys; k++)); do
    "$program" write "$domain" "p${p}k${k}" -int "$k" || { echo "write p${p}k${k} failed" >&2; return 1; }
  done
}

start=$(date +%s.%N)
pids=()
for ((p = 0; p < processes; p++)); do
  writer "$p" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
end=$(date +%s.%N)

file=$XDG_CONFIG_HOME/ruvo/$domain.plist
found=$(python3 - "$file" "$processes" "$keys" <<'PY'
import plistlib, sys
path, processes, keys = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "rb") as f:
    content = plistlib.load(f)
missing = [f"p{p}k{k}" for p in range(processes) for k in range(keys)
           if content.get(f"p{p}k{k}") != k]
print(len(content) if not missing else f"{len(content)} (missing or wrong: {len(missing)})")
PY
)
expected=$((processes * keys))
awk -v p="$processes" -v k="$keys" -v f="$found" -v e="$expected" -v s="$start" -v t="$end" \
  'BEGIN { printf "processes %d, keys each %d: %s of %d keys present, %.1f s, %.2f ms per write\n", p, k, f, e, t - s, (t - s) * 1000 / e }'
[[ $failed -eq 0 && $found == "$expected" ]]
