#!/usr/bin/env bash
# Times one call of a trivial Perl, Ruby and Python plug-in inside a running host (loaded once,
# run_processing per call) against the bare interpreter started to load the same file and call
# the same function, and prints the medians and their ratio per language: wall clock, and the
# processor time of the host and its children per call, which a loaded machine disturbs less.
# The call in the host is the warm call (served by the child the host's warm interpreter forked
# and prepared for it); its goal is at most 0.2 times the bare interpreter. Beside it: the call that starts its own
# interpreter as before (RUVO_WARM_INTERPRETERS=0; goal 1.15 times the bare interpreter), the
# first call of a host, which starts its own interpreter and the warm interpreter in the
# background (goal at most 1.2 times the old call), and the memory of each idle warm interpreter: the server's resident memory, and what
# the child it keeps ready for the next call holds of its own.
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
rss = {}
spare = {}
for entry in json.load(open(sys.argv[1]))["benchmarks"]:
    if entry.get("aggregate_name") == "median":
        name = entry["run_name"].removesuffix("/real_time")
        wall[name] = entry["real_time"]
        cpu[name] = entry["cpu_ms"]
        own[name] = entry["self_ms"]
        rss[name] = entry.get("server_rss_kb", 0)
        spare[name] = entry.get("spare_private_kb", 0)

print("%-8s %10s %10s %7s   %10s %10s %7s   %10s %7s   %10s %10s" %
      ("", "warm", "bare", "ratio", "old call", "old cpu", "cpu/bare", "first", "/old",
       "server RSS", "+spare"))
for language in ("perl", "ruby", "python"):
    warm, bare = "framework_call/" + language, "bare_" + language
    old, first = "cold_call/" + language, "first_call/" + language
    print("%-8s %7.2f ms %7.2f ms %6.3fx   %7.2f ms %7.2f ms %6.2fx   %7.2f ms %6.2fx   %7.0f KiB"
          " %6.0f KiB" %
          (language, wall[warm], wall[bare], wall[warm] / wall[bare], wall[old], cpu[old],
           cpu[old] / cpu[bare], wall[first], wall[first] / wall[old], rss[warm], spare[warm]))
PY
