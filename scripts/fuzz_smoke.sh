#!/usr/bin/env bash
# Builds the libFuzzer targets of the XML and property-list readers with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, and runs each over its seeds in fuzz/corpus/.
# Any crash, sanitizer report, leak or hang fails the script; the input is kept in
# build/fuzz/artifacts/<target>/.
#
#   scripts/fuzz_smoke.sh                      # smoke run: about 30 s in all
#   scripts/fuzz_smoke.sh --seconds 600        # 600 s per target
#   scripts/fuzz_smoke.sh --runs 10000000      # ten million executions per target
#   scripts/fuzz_smoke.sh --parallel --runs 10000000   # all targets at once, one core each
#
# Inputs that reach new code are kept in build/fuzz/corpus/<target>/ and reused next time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
targets=(setup_info script_preference rt_script_preference script_load rt_script_load
  helper_property_list preference_plist info_plist)

seconds=$((30 / ${#targets[@]}))
runs=""
parallel=0
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --parallel) parallel=1; shift ;;
    *) echo "usage: $0 [--seconds N | --runs N] [--parallel]" >&2; exit 2 ;;
  esac
done

mkdir -p "$build"
# The preset "fuzz" of CMakePresets.json: clang, AddressSanitizer and UndefinedBehaviorSanitizer.
(cd "$root" && cmake --preset fuzz) >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# shellcheck source=scripts/sanitizer_env.sh
source "$root/scripts/sanitizer_env.sh"

limit=(-max_total_time="$seconds")
[[ -n $runs ]] && limit=(-runs="$runs")

run_target() {
  local target=$1
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  "$build/fuzz/fuzz_$target" "${limit[@]}" -max_len=16384 -timeout=10 -print_final_stats=1 \
    -dict="$root/fuzz/xml.dict" -artifact_prefix="$build/artifacts/$target/" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1
}

report() {
  local target=$1 status=$2
  local executed
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log" | tail -1)
  if ((status == 0)); then
    echo "fuzz_$target: ${executed:-?} executions, no finding"
  else
    echo "fuzz_$target: FINDING (exit $status); log $build/$target.log" >&2
    tail -40 "$build/$target.log" >&2
  fi
}

failed=0
if ((parallel)); then
  declare -A pids
  for t in "${targets[@]}"; do
    run_target "$t" &
    pids[$t]=$!
  done
  for t in "${targets[@]}"; do
    status=0
    wait "${pids[$t]}" || status=$?
    report "$t" "$status"
    ((status == 0)) || failed=1
  done
else
  for t in "${targets[@]}"; do
    status=0
    run_target "$t" || status=$?
    report "$t" "$status"
    ((status == 0)) || failed=1
  done
fi
exit $failed
