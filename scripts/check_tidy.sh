#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own sources, as they are
# compiled in one build (its compile_commands.json): the libraries, tools, applications and
# samples. Generated sources in build folders are left out, and so are tests, benchmarks and
# fuzz targets, whose test-framework macros make up most of the time and none of the findings
# that matter. Fails on any finding.
#   scripts/check_tidy.sh [BUILD_DIR]      default build/release, configured beforehand
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
[[ -f $build/compile_commands.json ]] ||
  { echo "check_tidy.sh: no compile_commands.json in $build; configure that build first" >&2; exit 2; }

folders='platform|plugin_message|xml_access|plugin_framework|manager_prefs|gui_support|script_debugger|setup_tool|setup_helper|tools|samples|fcitx5_bridge'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -quiet -j "$(nproc)" -p "$build" "^$root/($folders)/" >"$log" 2>&1 || status=$?
if ((status != 0)); then
  # The findings with their source lines, without the per-file command lines and counts.
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -v -E '^(clang-tidy|[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated|Suppressed [0-9]+ warnings|Use -header-filter|Error while processing|Running clang-tidy)' >&2
  echo "check_tidy.sh: clang-tidy found the problems above (exit $status)" >&2
  exit 1
fi
echo "clang-tidy: no findings in $(grep -c -E "\"file\": \"$root/($folders)/" "$build/compile_commands.json") sources"
