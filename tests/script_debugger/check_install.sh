#!/usr/bin/env bash
# Installs the build into a private prefix and checks that the debugger starts from there, from
# its link in bin/ and from a copy of its .app, without LD_LIBRARY_PATH, and that its desktop
# entry names what was installed.
# APPS_DIR, BINDIR and DATADIR are the build's install folders relative to the prefix
# (RUVO_APPS_INSTALL_DIR, CMAKE_INSTALL_BINDIR, CMAKE_INSTALL_DATADIR).
#   check_install.sh BUILD_DIR APPS_DIR BINDIR DATADIR
set -euo pipefail
build=$1 apps_dir=$2 bindir=$3 datadir=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" --component plugin_script_debugger >/dev/null
app="$prefix/$apps_dir/plugin_script_debugger.app"
for f in Contents/Info.plist Contents/Linux/plugin_script_debugger \
         Contents/Resources/Localizable.plist Contents/Resources/ruvo-plugin-script-debugger.png \
         Contents/Frameworks/libruvo_plugin_message.so.1; do
  [[ -e "$app/$f" ]] || { echo "missing $app/$f"; exit 1; }
done
grep -q '<key>CFBundleVersion</key>' "$app/Contents/Info.plist"

# The help names the user's own script folder, from the link and from a copy of the .app.
expect_help() {
  local program=$1 out
  out=$("$program" --help)
  grep -qF "ruvo/scripts" <<<"$out" || { echo "$program --help: $out"; exit 1; }
}
expect_help "$prefix/$bindir/plugin_script_debugger"
[[ -L "$prefix/$bindir/plugin_script_debugger" ]]
mkdir -p "$work/elsewhere"
cp -a "$app" "$work/elsewhere/"
expect_help "$work/elsewhere/plugin_script_debugger.app/Contents/Linux/plugin_script_debugger"

# Without a display the program says so instead of aborting.
status=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/$bindir/plugin_script_debugger" 2>&1) || status=$?
[[ $status -eq 2 && $err == *"no display"* ]] || { echo "without display: $status $err"; exit 1; }

# It starts and keeps running with a plug-in folder (stopped after eight seconds, which a
# sanitizer build on a busy machine needs to get as far as making its folders).
mkdir -p "$work/scripts"
printf 'package Ruvo_plugin;\nsub run_process { return {}; }\n1;\n' >"$work/scripts/a.pl"
status=0
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  timeout 8 "$prefix/$bindir/plugin_script_debugger" "$work/scripts" >/dev/null 2>&1 || status=$?
[[ $status -eq 124 ]] || { echo "the debugger ended with $status instead of running"; exit 1; }

# From the menu, without an argument, it makes and reads the user's own script folder.
status=0
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  timeout 8 "$prefix/$bindir/plugin_script_debugger" >/dev/null 2>&1 || status=$?
[[ $status -eq 124 && -d "$work/data/ruvo/scripts" ]] ||
  { echo "without an argument: $status, no $work/data/ruvo/scripts"; exit 1; }

entry="$prefix/$datadir/applications/ruvo-plugin-script-debugger.desktop"
exec_line=$(grep '^Exec=' "$entry")
program=${exec_line#Exec=}
program=${program//\"/}
[[ -x "$program" && $program == "$app/Contents/Linux/plugin_script_debugger" ]] ||
  { echo "bad $exec_line"; exit 1; }
icon=$(sed -n 's/^Icon=//p' "$entry")
[[ -f "$icon" ]] || { echo "missing icon $icon"; exit 1; }
echo "install checks passed"
