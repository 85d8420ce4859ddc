#!/usr/bin/env bash
# Plug-in key to candidate list through fcitx5, the RUVO bridge and its plug-in host, beside the
# same plug-in's warm call in the same run, for the Perl, Python and Ruby samples and a bundle;
# prints the medians, their ratio (goal: at most 1.5) and the trigger key's handling time (goal:
# well under 1 ms). For the bundle also the warm call with the reading of its answer into
# candidates, which the host does and the warm call does not ("+read"). fcitx5's test add-ons print every panel update: that output is dropped.
#
#   bench/fcitx5_bridge_bench.sh [BUILD_DIR] [REPETITIONS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
repetitions=${2:-3}
cmake --build "$build" --target fcitx5_bridge_bench >/dev/null
report=$(mktemp)
trap 'rm -f "$report"' EXIT
"$build/bench/fcitx5_bridge_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_out="$report" --benchmark_out_format=json >/dev/null 2>&1

python3 - "$report" <<'PY'
import json
import sys

medians = {}
for entry in json.load(open(sys.argv[1]))["benchmarks"]:
    if entry.get("aggregate_name") == "median":
        medians[entry["run_name"].split("/real_time")[0].split("/manual_time")[0]] = entry
print(f"{'plug-in':8} {'bridge ms':>10} {'warm ms':>10} {'ratio':>6}")
for kind in ("perl", "python", "ruby", "bundle"):
    bridge = medians.get(f"through_bridge/{kind}")
    warm = medians.get(f"warm_call/{kind}")
    if not bridge or not warm:
        print(f"{kind:8} (skipped)")
        continue
    print(f"{kind:8} {bridge['real_time']:10.3f} {warm['real_time']:10.3f} "
          f"{bridge['real_time'] / warm['real_time']:6.2f}")
    read = medians.get(f"warm_call_read/{kind}")
    if read:
        print(f"{kind + '+read':8} {bridge['real_time']:10.3f} {read['real_time']:10.3f} "
              f"{bridge['real_time'] / read['real_time']:6.2f}")
key = next((v for k, v in medians.items() if k.startswith("key_handler")), None)
if key:
    print(f"key handler: {key['real_time']:.0f} {key['time_unit']} (median)")
PY
