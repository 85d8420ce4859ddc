#!/usr/bin/env bash
# Builds the debugger and saves pictures of its window under docs/: after a run of the sample
# Perl script with a Japanese reading, the same window enlarged, and an alert; then every page
# of the setup tool's install and uninstall wizards. Runs on a virtual
# display (Xvfb) with a Japanese font, both installed here rather than in the main bootstrap.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh

packages=(xvfb xauth fonts-ipafont-gothic)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build/screenshots
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRUVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target debugger_screenshots plugin_script_debugger \
  wizard_screenshots

# Private folders: the run writes the plug-in's preference folder and the manager settings.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p docs
XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" RUVO_SYSTEM_ROOT="$home/system" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1200x24" \
  "$build/tests/script_debugger/debugger_screenshots.app/Contents/Linux/debugger_screenshots" \
  "$root/samples/scripts/perl" symbols.pl やじるし "$root/docs"

# Every page of the setup tool's two wizards; the processes are stand-ins that only report.
XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" RUVO_SYSTEM_ROOT="$home/system" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1200x24" \
  "$build/tests/setup_tool_gui/wizard_screenshots.app/Contents/Linux/wizard_screenshots" \
  "$root/samples/setup_package/LICENSE.TXT" "$root/docs"
