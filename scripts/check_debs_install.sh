#!/usr/bin/env bash
# Installs the Debian packages that scripts/build_debs.sh made into a throwaway Debian root
# (debootstrap, from this machine's own package source) where their maintainer scripts run, and
# uses them there as a user of the packages would:
#   - ruvo-plugin from /usr/bin runs the installed sample 2009 plug-in,
#   - a sample plug-in from the -dev package's examples is built with pkg-config and run,
#   - the sample setup package is installed and uninstalled silently as root,
#   - the polkit action's exec.path names the installed helper.
# The input method is outside the packages; the build's stand-in plays it, as in the tests.
# Usage (as root): scripts/check_debs_install.sh [OUT] [CACHE]
#   OUT    the folder build_debs.sh wrote (default /tmp/ruvo-debs)
#   CACHE  keeps the debootstrapped base as a tarball between runs (default /var/cache/ruvo-debs-check)
set -euo pipefail
out=$(realpath "${1:-/tmp/ruvo-debs}")
cache=${2:-/var/cache/ruvo-debs-check}
[[ $(id -u) -eq 0 ]] || { echo "check_debs_install.sh: needs root (debootstrap, chroot)" >&2; exit 1; }
shopt -s nullglob
debs=()
for deb in "$out"/*.deb; do
  [[ $deb == *-dbgsym_* ]] || debs+=("$deb")
done
((${#debs[@]})) || { echo "check_debs_install.sh: no packages in $out; run scripts/build_debs.sh" >&2; exit 1; }
standin=("$out"/source/*/debian/tmp/usr/bin/ruvo-im-standin)
vuduzed=("$out"/source/*/debian/tmp/usr/lib/*/ruvo/ruvo-im-standin-vuduzed.so)
((${#standin[@]} && ${#vuduzed[@]})) ||
  { echo "check_debs_install.sh: the input method's stand-in is missing below $out/source" >&2; exit 1; }

# The machine's own Debian mirror and release.
# shellcheck source=/dev/null
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[[ -n $mirror ]] ||
  mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\(http[^ ]*\/debian\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
[[ -n $mirror ]] || { echo "check_debs_install.sh: no Debian mirror in the apt sources" >&2; exit 1; }

start=$SECONDS
mkdir -p "$cache"
base=$cache/base-$suite-$(dpkg --print-architecture).tar
if [[ ! -f $base ]]; then
  echo "== debootstrap $suite from $mirror (kept in $base)"
  debootstrap --variant=minbase --make-tarball="$base.part" "$suite" "$cache/tarball-work" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || { tail -n 20 "$cache/debootstrap.log"; exit 1; }
  rm -rf "$cache/tarball-work"
  mv "$base.part" "$base"
fi

work=$(mktemp -d /tmp/ruvo-debs-check.XXXXXX)
# --one-file-system: never into a mount that might have outlived the check.
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
echo "== A throwaway root in $root"
debootstrap --variant=minbase --unpack-tarball="$base" "$suite" "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log"; exit 1; }
# The host's package sources (the release's updates and security suites too), and no daemon
# starts inside.
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
  rm -f "$root/etc/apt/sources.list"
else
  cp /etc/apt/sources.list "$root/etc/apt/sources.list"
fi
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/debs" "$root/opt/standin"
cp "${debs[@]}" "$root/debs/"
cp "${standin[0]}" "${vuduzed[0]}" "$root/opt/standin/"

cat >"$root/check.sh" <<'CHECK'
#!/bin/bash
set -euo pipefail
fail() { echo "FAILED: $*"; exit 1; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
echo "== apt-get install the packages (and a compiler for the sample)"
apt-get update -qq
apt-get install -y -qq --no-install-recommends /debs/*.deb g++ make pkgconf dbus-daemon >/apt.log 2>&1 ||
  { tail -n 30 /apt.log; fail "installing the packages"; }
grep -E '^Setting up (libruvo|ruvo|pkexec|polkitd)' /apt.log || true

echo "== ruvo-plugin runs the installed sample 2009 plug-in"
sample=/usr/lib/ruvo/samples/setup_package
[[ $(command -v ruvo-plugin) == /usr/bin/ruvo-plugin ]] || fail "ruvo-plugin is not in /usr/bin"
output=$(ruvo-plugin run "$sample/Kana/SampleKana2009.bundle" かな) || { echo "$output"; fail "ruvo-plugin run"; }
[[ $output == *"<title>カナ</title>"* ]] || { echo "$output"; fail "the sample's answer"; }

echo "== A sample plug-in built against the -dev package with pkg-config"
examples=/usr/share/doc/libruvo-plugin-message-dev/examples
pkg-config --exists ruvo-plugin-message || fail "pkg-config does not find ruvo-plugin-message"
make -s -C "$examples/plugin2008_processing" BUILD_DIR=/tmp/sample || fail "make"
output=$(ruvo-plugin run /tmp/sample/SampleBrackets.bundle かな --reading かな) ||
  { echo "$output"; fail "ruvo-plugin run on the built sample"; }
[[ $output == *"「かな」"* ]] || { echo "$output"; fail "the built sample's answer"; }

echo "== The polkit action names the installed helper"
policy=/usr/share/polkit-1/actions/com.ruvo.plugin-setup.helper.policy
helper=$(sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$policy")
[[ -n $helper && -x $helper && $helper == /usr/libexec/ruvo/* ]] || fail "exec.path '$helper'"
echo "exec.path $helper"

echo "== Silent install and uninstall of the sample setup package as root"
cp -a "$sample" "/tmp/Sample Package"
dbus-run-session -- bash -euo pipefail -c '
  fail() { echo "FAILED: $*"; exit 1; }
  /opt/standin/ruvo-im-standin --install-framework --record /tmp/standin.log \
    --framework-binary /opt/standin/ruvo-im-standin-vuduzed.so --ready-file /tmp/ready &
  standin=$!
  for _ in $(seq 100); do [[ -e /tmp/ready ]] && break; sleep 0.1; done
  [[ -e /tmp/ready ]] || fail "the input method stand-in did not start"
  status=0
  "/tmp/Sample Package/ruvo_plugin_setup_tool.app/Contents/Linux/ruvo_plugin_setup_tool" /S || status=$?
  ((status == 0)) || fail "silent install ended with $status"
  plugins="/var/lib/ruvo/Library/Application Support/Tessaly/RUVO/RUVO Direct/Plugins"
  ls -1 "$plugins"
  [[ -n $(ls -A "$plugins") ]] || fail "no plug-in installed in $plugins"
  entry=/usr/local/share/applications/ruvo-direct-uninstall-tool.desktop
  grep -q "^Exec=.*/var/lib/ruvo/Applications/" "$entry" || fail "desktop entry $entry"
  uninstaller="/var/lib/ruvo/Applications/Tessaly/RUVO/RUVO Direct/Uninstall/ruvo_direct_uninstall_tool.app/Contents/Linux/ruvo_direct_uninstall_tool"
  status=0
  "$uninstaller" uninstall /S || status=$?
  ((status == 0)) || fail "silent uninstall ended with $status"
  [[ -z $(ls -A "$plugins" 2>/dev/null) ]] || { ls -la "$plugins"; fail "plug-ins left after the uninstall"; }
  kill "$standin"
'
echo "== Removing the packages runs their maintainer scripts again"
apt-get purge -y -qq "libruvo-plugin-message*" "ruvo-plugin-*" >/purge.log 2>&1 ||
  { tail -n 20 /purge.log; fail "purging the packages"; }
echo "install check passed"
CHECK
chmod 755 "$root/check.sh"

# proc and dev only inside a private mount namespace: nothing stays mounted afterwards.
# shellcheck disable=SC2016 # the inner shell expands its own argument
unshare --mount --pid --fork --propagation private bash -c '
  mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" && chroot "$1" /check.sh' _ "$root"
echo "install check took $((SECONDS - start)) s"
