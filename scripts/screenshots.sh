#!/usr/bin/env bash
# Saves the README's pictures under docs/ from the real programs: the build is installed into a
# private prefix, a virtual display (Xvfb) runs a window manager (openbox) so that every window
# has its title bar, and xdotool drives the installed debugger (started as from its menu, then
# given the installed Perl samples with its folder chooser) and the setup tool and uninstaller
# of the installed sample package through a real install and uninstall in a sandbox
# (RUVO_SYSTEM_ROOT). Each picture is the window with its frame, cut from the screen: the
# debugger's alert on its own, the wizard's question over the list it asks about.
#
# The install needs the administrator right: as a normal user the setup tool runs through sudo.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# RUVO_SCREENSHOTS_BUILD names a build tree that is already complete (it is installed as it is).
build=${RUVO_SCREENSHOTS_BUILD:-$root/build/screenshots}

if [[ ${1:-} != --inside ]]; then
  cd "$root"
  # The build's packages, and a virtual display with a window manager and a Japanese font.
  bash scripts/bootstrap.sh xvfb xauth fonts-ipafont-gothic openbox xdotool imagemagick x11-utils netpbm
  if [[ -z ${RUVO_SCREENSHOTS_BUILD:-} ]]; then
    cmake -S "$root" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRUVO_BUILD_TESTS=OFF -DRUVO_BUILD_BENCHMARKS=OFF -DRUVO_BUILD_FUZZERS=OFF \
      -DRUVO_INSTALL_POLKIT_POLICY=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)"
  fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- bash "$root/scripts/screenshots.sh" --inside
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-screenshots.XXXXXX")
chmod 755 "$sandbox"
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$sandbox"
}
trap cleanup EXIT

prefix="$sandbox/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export RUVO_SYSTEM_ROOT="$sandbox/system"
export XDG_DATA_HOME="$sandbox/home/data" XDG_CONFIG_HOME="$sandbox/home/config"
export XDG_CACHE_HOME="$sandbox/home/cache" XDG_STATE_HOME="$sandbox/home/state"
export XDG_RUNTIME_DIR="$sandbox/home/runtime" TMPDIR="$sandbox/tmp"
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR" "$RUVO_SYSTEM_ROOT/Applications" \
  "$RUVO_SYSTEM_ROOT/Library/Application Support/Tessaly"
chmod 700 "$XDG_RUNTIME_DIR"
as_admin=()
if [[ $(id -u) -ne 0 ]]; then
  # shellcheck disable=SC2054  # one option whose value is a list with commas
  as_admin=(sudo --preserve-env=RUVO_SYSTEM_ROOT,XDG_DATA_HOME,XDG_CONFIG_HOME,XDG_CACHE_HOME,XDG_STATE_HOME,XDG_RUNTIME_DIR,TMPDIR,DBUS_SESSION_BUS_ADDRESS,DISPLAY,XAUTHORITY,QT_QPA_PLATFORM,LANG)
fi
docs="$root/docs"

start() {
  "$@" >>"$sandbox/programs.log" 2>&1 &
  started+=($!)
}

# The visible window whose title matches the pattern $1 (waits up to 20 s).
window_named() {
  local id name
  for _ in $(seq 200); do
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      name=$(xdotool getwindowname "$id" 2>/dev/null) || continue
      # shellcheck disable=SC2053  # a pattern on purpose
      [[ $name == $1 ]] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  echo "no window titled '$1'" >&2
  return 1
}

# Saves window $1 with its frame (the window manager's outermost parent) as $2.
shot() {
  local id=$1 file=$2 info parent root_id x y w h
  for _ in 1 2 3 4 5 6; do
    info=$(xwininfo -tree -id "$id")
    root_id=$(sed -n 's/^ *Root window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info")
    parent=$(sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info")
    [[ $parent == "$root_id" ]] && break
    id=$parent
  done
  info=$(xwininfo -id "$id")
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  h=$(sed -n 's/^ *Height: *//p' <<<"$info")
  sleep 0.5  # the last paint
  # One read of the whole screen: xwd -root puts it together from reads of single windows and,
  # under the window manager, reads an alert's area from the window below it, which is black.
  import -window root -crop "${w}x${h}+${x}+${y}" +repage ppm:- | pnmtopng >"$file"
  echo "saved $file (${w}x${h})"
}

keys() { xdotool key --delay 120 "$@"; sleep 0.4; }

# The window that took the focus from window $1: the alert it opened (waits up to 20 s).
alert_over() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool getactivewindow 2>/dev/null) || id=
    [[ -n $id && $id != "$1" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no alert over window $1" >&2
  return 1
}

# The window titled $1, moved to the top left and given the keys.
front() {
  local window
  window=$(window_named "$1")
  xdotool windowmove "$window" 40 40
  xdotool windowactivate --sync "$window"
  echo "$window"
}

openbox --sm-disable >>"$sandbox/programs.log" 2>&1 &
started+=($!)
sleep 1.5

# Saves the progress and completion pages of the run just started ($1: インストール or
# アンインストール, $2: install or uninstall), then ends the tool from outside, since the
# completion page's button would log the session out (sudo passes the signal on).
progress_and_completion() {
  shot "$(window_named "RUVOダイレクト プラグイン $1の経過")" "$docs/wizard-$2-progress.png"
  shot "$(window_named "RUVOダイレクト プラグイン $1の完了")" "$docs/wizard-$2-complete-1.png"
  kill "$tool_pid" 2>/dev/null || true
  wait "$tool_pid" 2>/dev/null || true
}

# --- The debugger, as from its menu ------------------------------------------------------------
samples="$prefix/share/ruvo/samples/scripts/perl"
if [[ ! -d $samples ]]; then
  echo "note: the install holds no script samples; copying the source tree's where it puts them" >&2
  mkdir -p "$prefix/share/ruvo/samples"
  cp -a "$root/samples/scripts" "$prefix/share/ruvo/samples/"
fi
debugger_title=スクリプトプラグインデバッガ
start "$prefix/bin/plugin_script_debugger"
# A first start finds the new script folder empty and says so; OK takes the alert away.
sleep 2
keys Return
window=$(front "$debugger_title")
# From the text field back to フォルダを選択… (past 再読み込み; the empty menu is disabled), then
# the chooser: its name field takes the folder.
keys shift+Tab shift+Tab space
chooser=$(window_named 'スクリプトフォルダを選択*')
xdotool type --delay 20 "$samples"
# The first Return may only take the completion the field offers.
for _ in 1 2 3; do
  keys Return
  xwininfo -id "$chooser" 2>/dev/null | grep -q IsViewable || break
done
xdotool windowactivate --sync "$window"
# The menu, found by typing, then 再読み込み and the text field.
keys Tab
xdotool type --delay 30 symbols.
keys Tab Tab
xdotool type --delay 80 やじるし
shot "$window" "$docs/debugger-folder-chosen.png"
keys Return
sleep 3
shot "$window" "$docs/debugger-run.png"
xdotool windowsize --sync "$window" 1080 900
shot "$window" "$docs/debugger-run-large.png"
# More than 100 characters in the text field: 実行 answers with an alert, which takes the focus.
keys ctrl+a
xdotool type --delay 5 "$(printf 'a%.0s' {1..101})"
keys Return
shot "$(alert_over "$window")" "$docs/debugger-alert.png"
keys Return
keys ctrl+q

# --- The install wizard of the installed sample package --------------------------------------
start "$prefix/bin/ruvo-im-standin" --install-framework --ready-file "$sandbox/ready"
for _ in $(seq 200); do
  [[ -e $sandbox/ready ]] && break
  sleep 0.1
done
[[ -e $sandbox/ready ]] || { echo "ruvo-im-standin did not start" >&2; exit 1; }
package="$sandbox/Sample Package"
cp -a "$prefix/lib/ruvo/samples/setup_package" "$package"
setup_tool="$package/ruvo_plugin_setup_tool.app/Contents/Linux/ruvo_plugin_setup_tool"
start "${as_admin[@]}" "$setup_tool"
tool_pid=${started[-1]}
window=$(front 使用許諾契約)
shot "$window" "$docs/wizard-license.png"
keys Return
window=$(window_named "RUVOダイレクト プラグインのインストール")
shot "$window" "$docs/wizard-install-list.png"
# The first row is the Perl script: checking it asks first, OK checks it.
keys space
alert_over "$window" >/dev/null
shot "$window" "$docs/wizard-script-question.png"
keys Return
xdotool windowactivate --sync "$window"
keys Return
progress_and_completion インストール install

# --- The uninstall wizard of what was installed ----------------------------------------------
uninstaller="$RUVO_SYSTEM_ROOT/Applications/Tessaly/RUVO/RUVO Direct/Uninstall/ruvo_direct_uninstall_tool.app/Contents/Linux/ruvo_direct_uninstall_tool"
start "${as_admin[@]}" "$uninstaller"
tool_pid=${started[-1]}
window=$(front "RUVOダイレクト プラグインのアンインストール")
keys space
shot "$window" "$docs/wizard-uninstall-list.png"
keys Return
progress_and_completion アンインストール uninstall
