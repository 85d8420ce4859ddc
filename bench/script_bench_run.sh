# Sourced by the script plug-in benchmark scripts (bash, set -euo pipefail).
#
#   run_script_bench NAME BUILD_DIR REPETITIONS REPORT
#
# Builds the benchmark NAME in BUILD_DIR if it is missing and runs it, writing Google
# Benchmark's JSON with the aggregates to REPORT. Repetitions are interleaved at random, so that
# a change in the machine's load falls on both sides of a ratio alike.
run_script_bench() {
  local name=$1 build=$2 repetitions=$3 report=$4
  local bench="$build/bench/$name"
  if [[ ! -x $bench ]]; then
    cmake --build "$build" --target "$name"
  fi
  echo "interpreters: /usr/bin/perl, /usr/bin/ruby, /usr/bin/python (on both sides)"
  "$bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.5 \
    --benchmark_out="$report" --benchmark_out_format=json >/dev/null
}
