#!/usr/bin/env bash
# Installs what is needed, builds the release build in build/release, and shows the sample
# plug-ins of every kind running through `ruvo-plugin`, with the input-method stand-in on a
# private session bus. Per-user folders point at a temporary folder, so the demo never touches
# the user's own files.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/release"

if [[ ${1:-} != --inside-bus ]]; then
  cd "$root"
  bash scripts/bootstrap.sh
  cmake -S "$root" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Only what the demo shows: the host, the stand-in and the sample bundles.
  cmake --build "$build" -j "$(nproc)" --target ruvo_plugin_host ruvo_im_standin \
    plugin2008_processing plugin2008_palette plugin2009 plugin2010_rt
  exec dbus-run-session -- bash "$root/scripts/plugin_demo.sh" --inside-bus
fi

host="$build/tools/ruvo_plugin/ruvo-plugin"
standin="$build/tools/im_standin/ruvo-im-standin"

demo_home=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-demo.XXXXXX")
standin_pid=
cleanup() {
  [[ -n $standin_pid ]] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$demo_home"
}
trap cleanup EXIT
export XDG_DATA_HOME="$demo_home/data" XDG_CONFIG_HOME="$demo_home/config"
export XDG_CACHE_HOME="$demo_home/cache" XDG_STATE_HOME="$demo_home/state"
export RUVO_SYSTEM_ROOT="$demo_home/system"

header() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() {
  printf '$ ruvo-plugin %s\n' "$*"
  "$host" "$@" || printf '(exit status %d)\n' "$?"
}

"$standin" --record "$demo_home/standin.log" --ready-file "$demo_home/ready" &
standin_pid=$!
for _ in $(seq 200); do
  [[ -e $demo_home/ready ]] && break
  sleep 0.1
done
[[ -e $demo_home/ready ]] || { echo "ruvo-im-standin did not start" >&2; exit 1; }
header "ruvo-im-standin is running on a private session bus (pid $standin_pid)"

samples="$root/samples/scripts"
for language in perl:pl ruby:rb python:py; do
  folder=${language%%:*} extension=${language##*:}
  direct="$samples/$folder/symbols.$extension"
  rt="$samples/$folder/symbols_rt.$extension"
  header "Script plug-in, direct family: samples/scripts/$folder/symbols.$extension"
  show info "$direct"
  show run "$direct" ほし
  show preference "$direct"
  show callback "$direct" ★ ほし
  echo "The plug-in remembered: $(cat "$XDG_DATA_HOME/ruvo/Preferences/RUVO Direct/"*"/last_choice.txt" | tr '\n' ' ')"
  rm -f "$XDG_DATA_HOME/ruvo/Preferences/RUVO Direct/"*/last_choice.txt
  header "Script plug-in, RT family: samples/scripts/$folder/symbols_rt.$extension"
  show info "$rt" --family rt
  show run "$rt" やじるし --family rt
done

# The bundle samples this build makes. A palette plug-in answers through notifications, which
# the stand-in receives as message 27 with the palette's value.
palette_value=7
mapfile -t bundles < <(find "$build/samples" -type d -name '*.bundle' -prune -print 2>/dev/null | sort)
for bundle in "${bundles[@]}"; do
  header "Bundle plug-in: ${bundle#"$build/"}"
  show info "$bundle"
  if "$host" info "$bundle" | grep -qx 'palette: true'; then
    show palette "$bundle" さくら ひらがな --value "$palette_value"
    # The stand-in records what it receives a moment later.
    for _ in $(seq 20); do
      received=$(grep -c " 27 $palette_value\$" "$demo_home/standin.log" 2>/dev/null) || received=0
      (( received >= 2 )) && break
      sleep 0.1
    done
    echo "The stand-in received:"
    grep " 27 $palette_value\$" "$demo_home/standin.log" | sed 's/^/  /' || true
  else
    show run "$bundle" さくら
  fi
done

header "A plug-in that cannot be loaded"
show info "$samples/perl/missing.pl"

header "Done"
echo "Messages the stand-in received: $(wc -l <"$demo_home/standin.log")"
