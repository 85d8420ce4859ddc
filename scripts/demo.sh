#!/usr/bin/env bash
# shellcheck disable=SC2153 # SANDBOX, PREFIX, PACKAGE, AS_ADMIN and more come from sandbox.sh
# The toolkit doing its job, headless: builds and installs the toolkit into a temporary prefix,
# sets up a sandbox with scripts/sandbox.sh (the input-method stand-in on a private session bus),
# installs the sample setup package silently (as the online update service would), shows what
# got installed, runs every installed plug-in with a Japanese reading, uninstalls one plug-in by
# its display name and then the rest, and shows that the sandbox is clean again. Nothing outside
# the sandbox and the prefix (temporary folders, both removed at the end) is touched besides the
# build tree build/demo. As a normal user it runs the setup tool through sudo.
#
#   scripts/demo.sh                      # bootstrap, build, install, demonstrate
#   scripts/demo.sh --installed PREFIX   # demonstrate an installed toolkit (no build)
set -euo pipefail
script=$(realpath "${BASH_SOURCE[0]}")
scripts=$(dirname "$script")

if [[ ${1:-} != --steps ]]; then
  if [[ ${1:-} == --installed ]]; then
    prefix=$(realpath "$2")
  else
    root=$(dirname "$scripts")
    build="$root/build/demo"
    cd "$root"
    bash scripts/bootstrap.sh
    # A build of its own without tests and benchmarks: everything it builds gets installed.
    cmake -S "$root" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRUVO_BUILD_TESTS=OFF -DRUVO_BUILD_BENCHMARKS=OFF -DRUVO_BUILD_FUZZERS=OFF \
      -DRUVO_INSTALL_POLKIT_POLICY=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)"
    installed=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-demo.XXXXXX")
    trap 'rm -rf "$installed"' EXIT
    chmod 755 "$installed"
    prefix="$installed/prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
  fi
  status=0
  bash "$scripts/sandbox.sh" "$prefix" bash "$script" --steps || status=$?
  exit "$status"
fi

# Inside the sandbox (see scripts/sandbox.sh for its variables).
bold() { printf '\033[1m%s\033[0m\n' "$*"; }
header() { printf '\n'; bold "== $*"; }
explain() { fold -s -w 96 <<<"$*" | sed 's/^/   /'; }
hide_sandbox() { sed "s|$SANDBOX|\$SANDBOX|g; s|$PREFIX|\$PREFIX|g"; }
# A word as the shell would need it typed: quoted only when it holds a special character.
# (printf %q writes every non-ASCII byte as an escape in the C locale, and the Japanese
# readings would show as $'\343...'.)
shell_word() {
  local special=$' \t\n\'"\\$`!&|;<>()*?[]{}~#'
  if [[ -n $1 && $1 != *["$special"]* ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}
show_command() {
  local line='' word
  for word in "$@"; do line+="$(shell_word "$word") "; done
  printf '$ %s\n' "${line% }" | hide_sandbox
}
run() {
  show_command "$@"
  local status=0
  "$@" 2>&1 | hide_sandbox || status=${PIPESTATUS[0]}
  [[ $status -eq 0 ]] || printf '(exit status %d)\n' "$status"
  return 0
}
# Runs the setup tool or the uninstaller and shows its exit status; any but 0 fails the demo.
failed=0
run_setup() {
  show_command "$@"
  local status=0
  "${as_admin[@]}" "$@" 2>&1 | hide_sandbox || status=${PIPESTATUS[0]}
  printf '(exit status %d)\n' "$status"
  ((status == 0)) || failed=1
}
# Runs an installed plug-in with a reading and shows the candidates it answers.
run_plugin() {
  show_command ruvo-plugin run "$@"
  ruvo-plugin run "$@" | sed -n 's|.*<title>\(.*\)</title>.*|  candidate: \1|p; s|.*<string>\(.*\)</string>.*|  text: \1|p'
}

header "The toolkit installed, and a sandbox"
explain "The toolkit is installed under \$PREFIX. RUVO_SYSTEM_ROOT=\$SANDBOX/system stands for the \
machine-wide folders (plug-in folders, system preferences, Applications); the per-user folders and \
TMPDIR are inside \$SANDBOX too."
# Without root rights the setup tool would ask for them through pkexec, which only works on the
# real root; the demo runs the tool (and its privileged helper) with sudo instead.
read -r -a as_admin <<<"$AS_ADMIN"

header "The input method's stand-in runs on the sandbox's session bus"
explain "It plays the input method: it installs its library VUDUZED.framework (which reports the \
installed version, 23), publishes the plug-in managers' version blocks, and records the progress \
signals a silent install sends."

package=$PACKAGE
header "The sample setup package"
run ls -1 "$package" "$package/Symbols" "$package/Kana" "$package/Brackets"
explain "SETUPINFO.XML lists three plug-ins (a Perl script, a 2009 bundle, a 2008 bundle), each in \
its own folder; LICENSE.TXT is the licence in Shift_JIS; merlix.plist registers the plug-ins with \
the update service when it knows the parent product; ruvo_plugin_setup_tool.app is the setup tool."

tool="$package/ruvo_plugin_setup_tool.app/Contents/Linux/ruvo_plugin_setup_tool"
header "Silent install: the update service starts the setup tool with /S"
run_setup "$tool" /S
explain "Exit status 0: installed (the result code was 1, 'log out to complete', as always on this \
platform). 1 would be a refusal, 3 an error; see the README. A silent run opens no window and needs \
no display."

plugins="$RUVO_SYSTEM_ROOT/Library/Application Support/Tessaly/RUVO/RUVO Direct/Plugins"
header "What got installed"
run ls -l "$plugins"
run find "$RUVO_SYSTEM_ROOT/Applications" -maxdepth 6 -name '*.app'
run cat "$RUVO_SYSTEM_ROOT/share/applications/ruvo-direct-uninstall-tool.desktop"
bold "The plug-in manager's entries (system scope), read back:"
run ruvo-defaults --system read com.tessaly.ruvo.Plugin2
bold "The setup log (Shift_JIS, shown converted):"
log="$XDG_DATA_HOME/ruvo/Preferences/RUVO30/Logs/ruvo_direct_plugin_setup.log"
iconv -f SHIFT_JIS -t UTF-8 "$log" | tr -d '\r'
bold "Progress signals the stand-in received:"
{ grep '^Progress' "$STANDIN_LOG" || echo "(none)"; } | sed 's/^/  /' | tr '\n' ';' | sed 's/;  / | /g; s/;$/\n/'

header "Running each installed plug-in"
explain "ruvo-plugin hosts one plug-in as the input method's plug-in manager does; here each is run \
from where the setup tool placed it, with a reading typed in Japanese."
run_plugin "$plugins/symbols.pl" ほし
run_plugin "$plugins/SampleKana2009.bundle" さくら
run_plugin "$plugins/SampleBrackets.bundle" さくら

uninstaller="$RUVO_SYSTEM_ROOT/Applications/Tessaly/RUVO/RUVO Direct/Uninstall/ruvo_direct_uninstall_tool.app/Contents/Linux/ruvo_direct_uninstall_tool"
header "Silent uninstall of one plug-in, by its display name"
run_setup "$uninstaller" uninstall /S "Sample bracket plug-in"
run ls -1 "$plugins"
run ruvo-defaults --system read com.tessaly.ruvo.Plugin2 plugin_setup_info

header "Silent uninstall of everything left"
run_setup "$uninstaller" uninstall /S
bold "The setup log now:"
iconv -f SHIFT_JIS -t UTF-8 "$log" | tr -d '\r'

header "The sandbox is clean again"
run find "$RUVO_SYSTEM_ROOT/Library/Application Support/Tessaly/RUVO/RUVO Direct" "$RUVO_SYSTEM_ROOT/Library/Preferences"
run cat "$RUVO_SYSTEM_ROOT/Library/Preferences/com.tessaly.ruvo.Plugin2.plist"
explain "The plug-in folder is empty and every setup domain is empty. The uninstaller stays after a \
silent uninstall (the wizard removes it when the user logs out from its last page)."
if ((failed)); then
  echo "demo.sh: a setup run did not end with status 0 (see above)" >&2
  exit 1
fi
header "Done"
echo "Every sample plug-in kind (scripts in three languages, bundles, a palette) running through"
echo "ruvo-plugin: scripts/plugin_demo.sh"
