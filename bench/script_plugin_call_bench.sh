#!/usr/bin/env bash
# Times one call of a trivial Perl, Ruby and Python plug-in inside a running host (loaded once,
# run_processing per call) against the bare interpreter started to load the same file and call
# the same function, and prints the medians and their ratio per language: wall clock, and the
# processor time of the host and its children per call, which a loaded machine disturbs less.
# The goal is a wall-clock ratio of at most 1.15.
#
#   bench/script_plugin_call_bench.sh [BUILD_DIR] [REPETITIONS]
#
# BUILD_DIR defaults to build/release (built with benchmarks, as scripts/demo.sh does).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
repetitions=${2:-10}
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# shellcheck source=bench/script_bench_run.sh
source "$root/bench/script_bench_run.sh"
run_script_bench script_plugin_call_bench "$build" "$repetitions" "$report"

python3 - "$report" <<'PY'
import json
import sys

wall = {}
cpu = {}
own = {}
for entry in json.load(open(sys.argv[1]))["benchmarks"]:
    if entry.get("aggregate_name") == "median":
        name = entry["run_name"].removesuffix("/real_time")
        wall[name] = entry["real_time"]
        cpu[name] = entry["cpu_ms"]
        own[name] = entry["self_ms"]

print("%-8s %12s %12s %7s   %12s %12s %7s   %12s" %
      ("", "in host", "bare", "ratio", "host cpu", "bare cpu", "ratio", "host alone"))
for language in ("perl", "ruby", "python"):
    host, bare = "framework_call/" + language, "bare_" + language
    print("%-8s %9.2f ms %9.2f ms %6.2fx   %9.2f ms %9.2f ms %6.2fx   %9.2f ms" %
          (language, wall[host], wall[bare], wall[host] / wall[bare],
           cpu[host], cpu[bare], cpu[host] / cpu[bare], own[host]))
PY
