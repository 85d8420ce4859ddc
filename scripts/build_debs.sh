#!/usr/bin/env bash
# Builds the toolkit's Debian packages from the committed tree and checks them with lintian.
# The build happens in a copy outside the checkout, so the checkout stays clean:
#   OUT/source/ruvo-plugin-toolkit-<version>/  the copied tree and its build folder
#   OUT/*.deb, OUT/*.buildinfo, OUT/*.changes  the result
#   OUT/lintian.txt                            lintian's full report
# Usage: scripts/build_debs.sh [OUT]   (OUT defaults to /tmp/ruvo-debs; it is emptied first)
# DEB_BUILD_OPTIONS is passed on (nocheck skips the test suite, parallel=N sets the jobs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-/tmp/ruvo-debs}")
case $out/ in
  "$root"/*) echo "build_debs.sh: $out is inside the checkout; choose a folder outside it" >&2; exit 1 ;;
esac

# The packaging tools and every Build-Depends, through the bootstrap's package list.
RUVO_BOOTSTRAP_DEBS=1 bash "$root/scripts/bootstrap.sh"

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
project_version=$(sed -n 's/^project(ruvo_plugin_toolkit VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ $version == "$project_version" ]] ||
  { echo "build_debs.sh: debian/changelog says $version, CMakeLists.txt $project_version" >&2; exit 1; }

rm -rf "$out"
source_dir=$out/source/ruvo-plugin-toolkit-$version
mkdir -p "$source_dir"
# What is committed, plus uncommitted changes to tracked files (git archive would drop those).
git -C "$root" ls-files -z | (cd "$root" && tar --null -T - -cf -) | tar -xf - -C "$source_dir"

export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
# debhelper gives the build a fresh HOME; keep the compiler cache where the normal builds have
# it, so that a second package build (the copy is always at the same path) compiles little.
if command -v ccache >/dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_DIR
fi
start=$SECONDS
(cd "$source_dir" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 ||
  { tail -n 60 "$out/build.log"; echo "build_debs.sh: dpkg-buildpackage failed (log: $out/build.log)" >&2; exit 1; }
mv "$out"/source/*.deb "$out"/source/*.buildinfo "$out"/source/*.changes "$out"/
echo "built in $((SECONDS - start)) s:"
ls -1 "$out"/*.deb

# Errors and warnings fail; informational tags are listed for the record.
changes=("$out"/*.changes)
lintian --info --display-info --fail-on error,warning "${changes[0]}" >"$out/lintian.txt" 2>&1 ||
  { cat "$out/lintian.txt"; echo "build_debs.sh: lintian reports errors or warnings" >&2; exit 1; }
echo "lintian: no errors, no warnings; informational tags:"
grep -E '^[IP]: ' "$out/lintian.txt" | sed -E 's/^[IP]: [^ ]+ //; s/ .*//' | sort | uniq -c || echo "  none"
