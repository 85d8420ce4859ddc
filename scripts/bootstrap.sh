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
  qt6-base-dev qt6-base-private-dev pkexec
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
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
