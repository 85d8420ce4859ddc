#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the toolkit needs.
# Safe to run again: apt-get skips what is already there. Arguments name more packages that a
# script needs beyond these (for example a virtual display for screenshots).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev clang-format clang-tidy
  libicu-dev libxml2-dev libxml2-utils libplist-dev libssl-dev
  libboost-log-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev
  libsystemd-dev dbus dbus-bin
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  perl ruby python3 python-is-python3
  e2fsprogs procps llvm
  # Qt 6's CMake package for Gui looks for XKB and, without its headers, says "Could NOT find
  # XKB" at every configure. sudo: scripts/test.sh runs the demo as a user without root rights.
  qt6-base-dev qt6-base-private-dev libxkbcommon-dev pkexec sudo
  fcitx5 fcitx5-modules fcitx5-modules-dev libfcitx5core-dev libfcitx5utils-dev libfcitx5config-dev
  fcitx5-anthy
)
# scripts/build_debs.sh and its install check also need the Debian packaging tools.
if [[ ${RUVO_BOOTSTRAP_DEBS:-} == 1 ]]; then
  packages+=(debhelper devscripts dpkg-dev lintian help2man fakeroot debootstrap dbus-daemon)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      cat >&2 <<MESSAGE
bootstrap.sh: these Debian packages are missing: ${missing[*]}
Installing them needs root, and sudo is not installed. Either run this script as root:
  su -c 'bash $(realpath "${BASH_SOURCE[0]}")'
or install sudo once as root (su -c 'apt-get install sudo'), add yourself to the group sudo
(su -c "adduser $(id -un) sudo"), log in again and rerun.
MESSAGE
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "bootstrap.sh: installing ${#missing[@]} Debian packages: ${missing[*]}"
  # sudo resets the environment, so the variable goes on its command line. apt's own output
  # is kept in a log and shown only when it fails.
  log=$(mktemp "${TMPDIR:-/tmp}/ruvo-bootstrap.XXXXXX.log")
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "bootstrap.sh: apt-get failed (its output above)" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
