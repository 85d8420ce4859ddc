#!/usr/bin/env bash
# Times a silent install and a silent uninstall of the sample setup package in a sandbox root,
# and in the same run the bare floor of that install: as many runs of the privileged helper
# (with a command it does not know, so it only starts, sets its flag and exits) as the install
# starts. Prints the medians, the install's cost above its two fixed 500 ms pauses, the floor
# and their ratio. The goal is a ratio of at most 3. Runs as root (the helper then runs
# directly); the sandbox is a temporary folder.
#
#   bench/setup_install_bench.sh [BUILD_DIR] [REPETITIONS]
#
# BUILD_DIR defaults to build/release (as scripts/demo.sh builds it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
repetitions=${2:-7}
if [[ $(id -u) -ne 0 ]]; then
  echo "setup_install_bench: run as root (the helper runs directly only then)" >&2
  exit 2
fi
if [[ ${RUVO_BENCH_INSIDE_BUS:-} != 1 ]]; then
  cmake --build "$build" --target ruvo_sample_setup_package ruvo_im_standin >/dev/null
  RUVO_BENCH_INSIDE_BUS=1 exec dbus-run-session -- bash "$0" "$build" "$repetitions"
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-setup-bench.XXXXXX")
standin_pid=
cleanup() {
  [[ -n $standin_pid ]] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$sandbox"
}
trap cleanup EXIT
export RUVO_SYSTEM_ROOT="$sandbox/system" TMPDIR="$sandbox/tmp"
export XDG_DATA_HOME="$sandbox/home/data" XDG_CONFIG_HOME="$sandbox/home/config"
export XDG_CACHE_HOME="$sandbox/home/cache" XDG_RUNTIME_DIR="$sandbox/home/runtime"
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR" "$RUVO_SYSTEM_ROOT/Applications" \
  "$RUVO_SYSTEM_ROOT/share/applications" "$RUVO_SYSTEM_ROOT/Library/Application Support/Tessaly"
chmod 700 "$XDG_RUNTIME_DIR"

"$build/tools/im_standin/ruvo-im-standin" --install-framework --record "$sandbox/standin.log" \
  --ready-file "$sandbox/ready" &
standin_pid=$!
for _ in $(seq 200); do
  [[ -e $sandbox/ready ]] && break
  sleep 0.1
done

package="$sandbox/package"
cp -a "$build/sample_setup_package" "$package"
app="$package/ruvo_plugin_setup_tool.app"
tool="$app/Contents/Linux/ruvo_plugin_setup_tool"
helper="$app/Contents/Resources/ruvo_direct_plugin_setup_postflight"
uninstaller="$RUVO_SYSTEM_ROOT/Applications/Tessaly/RUVO/RUVO Direct/Uninstall/ruvo_direct_uninstall_tool.app/Contents/Linux/ruvo_direct_uninstall_tool"

now() { date +%s%N; }

# One counting run: the helper is wrapped by a script that notes each start.
mv "$helper" "$helper.real"
printf '#!/bin/sh\necho "$1" >>"%s"\nexec "%s" "$@"\n' "$sandbox/helper_runs" "$helper.real" \
  >"$helper"
chmod 755 "$helper"
"$tool" /S
mv "$helper.real" "$helper"
"$uninstaller" uninstall /S
runs=$(wc -l <"$sandbox/helper_runs")
copies=$(grep -c '^run_cp$' "$sandbox/helper_runs" || true)
folders=$(grep -c '^run_mkdir$' "$sandbox/helper_runs" || true)
preferences=$(grep -c '^setup_userDefault$' "$sandbox/helper_runs" || true)

install_times=() uninstall_times=() floor_times=()
for _ in $(seq "$repetitions"); do
  start=$(now); "$tool" /S; install_times+=($(( ($(now) - start) / 1000 )))
  start=$(now); "$uninstaller" uninstall /S; uninstall_times+=($(( ($(now) - start) / 1000 )))
  start=$(now)
  for _ in $(seq "$runs"); do "$helper" bench_no_such_command; done
  floor_times+=($(( ($(now) - start) / 1000 )))
done

python3 - "$runs" "$copies" "$folders" "$preferences" "${install_times[*]}" \
  "${uninstall_times[*]}" "${floor_times[*]}" <<'PY'
import statistics
import sys

runs, copies, folders, preferences = map(int, sys.argv[1:5])
install, uninstall, floor = (statistics.median(map(int, a.split())) / 1000 for a in sys.argv[5:8])
pauses = 1000.0  # the two 500 ms waits around the final rate, fixed by design
cost = install - pauses
print(f"helper runs per install: {runs} ({copies} copies, {folders} folder checks, "
      f"{preferences} preference writes, {runs - copies - folders - preferences} other)")
print(f"silent install   median {install:8.1f} ms  (of which {pauses:.0f} ms fixed pauses)")
print(f"silent uninstall median {uninstall:8.1f} ms  (of which {pauses:.0f} ms fixed pauses)")
print(f"bare floor       median {floor:8.1f} ms  ({runs} no-op helper runs)")
print(f"install cost above the pauses {cost:.1f} ms = {cost / floor:.2f} x the floor (goal <= 3)")
PY
