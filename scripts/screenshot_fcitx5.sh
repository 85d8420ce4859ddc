#!/usr/bin/env bash
# Saves docs/fcitx5-candidates.png: the sample Python plug-in's candidates in fcitx5's own
# candidate panel over xterm's text, on a virtual display. fcitx5 runs with anthy as the
# engine and the built RUVO bridge; xterm talks to it through XIM. Everything it writes goes to
# a private home folder that is removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh xvfb xauth xterm xdotool imagemagick x11-utils fonts-ipafont-gothic

build=${RUVO_SCREENSHOT_BUILD:-build/screenshots}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRUVO_BUILD_BENCHMARKS=OFF -DRUVO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target ruvo_plugin_host ruvobridge

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/plugins" "$home/config/ruvo" "$home/config/fcitx5/conf" docs
cp samples/scripts/python/symbols.py samples/scripts/python/symbols.xml "$home/plugins/"

# The plug-in manager's list with the sample enabled.
python3 - "$home/config/ruvo/com.tessaly.ruvo.Plugin2.plist" "$home/plugins/" <<'PY'
import plistlib, sys
with open(sys.argv[1], "wb") as out:
    plistlib.dump({"plugin_count": 1, "plugin": [{
        "plugin_path": sys.argv[2], "plugin_name": "symbols.py",
        "plugin_enable": True, "only_individual_run": False}]}, out)
PY

# fcitx5: anthy beside the keyboard, the bridge with the built host.
cat > "$home/config/fcitx5/profile" <<'PROFILE'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=anthy

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=anthy
Layout=

[GroupOrder]
0=Default
PROFILE
printf 'Host=%s\n' "$root/$build/tools/ruvo_plugin/ruvo-plugin" \
  > "$home/config/fcitx5/conf/ruvobridge.conf"

export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" RUVO_SYSTEM_ROOT="$home/system" \
  LANG=C.UTF-8 XMODIFIERS=@im=fcitx
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export FCITX_ADDON_DIRS="$root/$build/fcitx5_bridge:/usr/lib/x86_64-linux-gnu/fcitx5"
export FCITX_DATA_DIRS="$root/$build/fcitx5_bridge/data:/usr/share/fcitx5"
export RUVO_SCREENSHOT_OUT="$root/docs/fcitx5-candidates.png"

xvfb-run -a -s "-screen 0 640x360x24" dbus-run-session -- bash -euo pipefail -c '
  fcitx5 --disable=wayland,waylandim,kimpanel,notificationitem >"$HOME/fcitx5.log" 2>&1 &
  fcitx=$!
  trap "kill $fcitx 2>/dev/null || true" EXIT
  # xterm must find fcitx5'"'"'s XIM server when it starts.
  for _ in $(seq 100); do
    xprop -root XIM_SERVERS 2>/dev/null | grep -q fcitx && break
    sleep 0.1
  done
  xterm -geometry 48x6+10+10 -fa "IPAGothic" -fs 14 -xrm "XTerm*inputMethod: fcitx" \
    -xrm "XTerm*preeditType: OverTheSpot" -T "RUVO in fcitx5" -e sh -c "echo \"入力: \"; sleep 60" &
  term=$!
  window=$(xdotool search --sync --onlyvisible --name "RUVO in fcitx5" | head -n 1)
  # No window manager: the window under the pointer has the focus. Keys go through XTEST, as
  # typed ones do (xterm ignores synthetic events).
  xdotool mousemove --window "$window" 100 40
  sleep 1
  xdotool key ctrl+space   # anthy on
  sleep 0.5
  xdotool type --delay 80 yajirusi
  sleep 0.5
  xdotool key ctrl+0       # the plug-in key
  # The answer arrives from the plug-in host; give the panel time to paint.
  sleep 4
  import -window root "$RUVO_SCREENSHOT_OUT"
  kill $term 2>/dev/null || true
'
echo "saved $RUVO_SCREENSHOT_OUT"
