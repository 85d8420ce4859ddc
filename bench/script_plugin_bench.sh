#!/usr/bin/env bash
# Times one request to a trivial Perl, Ruby and Python plug-in through `ruvo-plugin run` (a
# whole host process per request) against the bare interpreter calling the same function, and
# prints both medians and their ratio per language. Both sides start the interpreters in
# /usr/bin. For the cost of a call inside a running host, see script_plugin_call_bench.sh.
#
#   bench/script_plugin_bench.sh [BUILD_DIR] [REPETITIONS]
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
run_script_bench script_plugin_bench "$build" "$repetitions" "$report"

python3 - "$report" <<'PY'
import json
import sys

medians = {}
for entry in json.load(open(sys.argv[1]))["benchmarks"]:
    if entry.get("aggregate_name") == "median":
        name = entry["run_name"].removesuffix("/real_time")
        medians[name] = entry["real_time"]

print("%-8s %14s %14s %7s" % ("", "ruvo-plugin", "bare", "ratio"))
for language in ("perl", "ruby", "python"):
    framework = medians["framework_run/" + language]
    bare = medians["bare_" + language]
    print("%-8s %11.2f ms %11.2f ms %6.2fx" % (language, framework, bare, framework / bare))
PY
