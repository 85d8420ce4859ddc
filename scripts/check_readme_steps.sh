#!/usr/bin/env bash
# Follows the README's "Building by hand" steps and its sandbox recipe for the setup tool in
# this checkout, as a reader does after scripts/test.sh, and fails where they go wrong. The
# steps are read from README.md itself, so the two cannot drift apart; a step this script does
# not know fails it.
#
#   scripts/check_readme_steps.sh
#
# What it shows:
# - the by-hand configure writes a folder of its own, leaves build/release (the test command's,
#   warnings as errors) untouched and carries no -Werror over;
# - the build succeeds without a single compiler warning, also with -O3: the README says every
#   build type builds cleanly with Debian's GCC, and GCC 12 at -O3 once printed 94 false
#   -Warray-bounds warnings for the cut helper in platform/include/ruvo/platform/string_utility.hpp;
# - the README's install step works and what it installs starts: ruvo-plugin and ruvo-defaults
#   on the PATH the README sets, ruvo-plugin loading an installed sample plug-in, the setup tool's
#   --help; then the sandbox recipe runs line by line against that install.
#
# What it leaves out, for the test command's time (within 45 minutes on 2 cores): the full
# by-hand build costs as much as one of the presets, 10 to 25 minutes on 3 cores, and ccache
# cannot share the release preset's objects with it (-Werror is part of the compile command).
# So it builds what the install step needs (every target except the tests and benchmarks,
# about a third of the work), and compiles in a Release
# folder (the README's configure with the other build type) only the 7 test sources and 2
# benchmarks that warned at -O3, not the rest of a Release build. The README's ctest step is
# not run: its tests are the release preset's, same flags apart from -Werror, which the test
# command runs. With a warm compiler cache the whole check takes well under a minute.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# The sources that warned at -O3 before the cut helper was mended.
o3_sources=(
  tests/plugin_framework/script_instance_test.cpp
  tests/plugin_framework/instance_dll2008_test.cpp
  tests/plugin_framework/instance_dll2009_test.cpp
  tests/plugin_framework/instance_dll2010_test.cpp
  tests/plugin_framework/instance_dll2010_load_test.cpp
  tests/plugin_framework/instance_model_test.cpp
  tests/plugin_framework/sample_bundles_test.cpp
  bench/bundle_bench.cpp
  bench/script_plugin_call_bench.cpp
)

fail() {
  echo "check_readme_steps.sh: $*" >&2
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-readme-check.XXXXXX")
# shellcheck disable=SC2317 # run by the trap
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
# The sandbox's setup runs as root read the installed prefix from here.
chmod 755 "$work"

# Runs a step with its output in a log, shown only when the step fails.
run_logged() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "failed: $*"
  fi
}
# A build log must hold no compiler warning.
no_warnings() {
  if grep -q 'warning:' "$work/$1.log"; then
    grep -B2 -A6 'warning:' "$work/$1.log" >&2
    fail "$2 printed compiler warnings (above)"
  fi
}
# The lines of the first sh block after the first README line matching $1, comments dropped.
readme_block() {
  awk -v start="$1" '
    !found && $0 ~ start { found = 1; next }
    found && !inside && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' README.md | sed 's/[[:space:]]\{1,\}#.*$//'
}
# The folder a cmake or ctest step names.
folder_of() {
  local re='(-B|--build|--install|--test-dir)[[:space:]]+([^[:space:]]+)'
  [[ $1 =~ $re ]] || fail "no build folder in the README's step: $1"
  printf '%s\n' "${BASH_REMATCH[2]}"
}

mapfile -t steps < <(readme_block '^## Building by hand')
((${#steps[@]} > 0)) || fail "README.md has no sh block under \"Building by hand\""

# The test command's folders, as CMakePresets.json names them.
mapfile -t preset_dirs < <(jq -r '.configurePresets[] | select(.hidden != true) | "build/\(.name)"' CMakePresets.json)
release_cache=build/release/CMakeCache.txt
release_sum=
if [[ -e $release_cache ]]; then
  release_sum=$(sha256sum <"$release_cache")
  grep -q -- ' -Werror ' build/release/compile_commands.json ||
    fail "build/release compiles without -Werror: not the test command's release preset"
else
  echo "check_readme_steps.sh: no build/release yet; checking the steps without it" >&2
fi

dir='' configure_step='' prefix="$work/prefix"
# shellcheck disable=SC2016 # the README's line as written
path_step='export PATH=/opt/ruvo/bin:$PATH'
for step in "${steps[@]}"; do
  [[ -n ${step//[[:space:]]/} ]] || continue
  case $step in
    'bash scripts/bootstrap.sh')
      run_logged bootstrap bash scripts/bootstrap.sh
      ;;
    'cmake -S . -B '*)
      dir=$(folder_of "$step")
      for preset_dir in "${preset_dirs[@]}"; do
        [[ $(realpath -m "$dir") != "$(realpath -m "$preset_dir")" ]] ||
          fail "the by-hand steps configure $dir, the test command's own folder"
      done
      configure_step=$step
      run_logged configure bash -c "$step"
      grep -qx 'RUVO_WERROR:BOOL=OFF' "$dir/CMakeCache.txt" ||
        fail "$dir builds with warnings as errors: $(grep RUVO_WERROR "$dir/CMakeCache.txt")"
      ! grep -q -- ' -Werror' "$dir/compile_commands.json" ||
        fail "$dir compiles with -Werror"
      echo "configured $dir: a folder of its own, without warnings as errors"
      ;;
    'cmake --build '*)
      [[ $(folder_of "$step") == "$dir" ]] || fail "the README builds another folder than it configures: $step"
      # What the install needs: every top-level target but the tests and benchmarks.
      mapfile -t targets < <(ninja -C "$dir" -t query all |
        sed -n '/^  input:/,/^  outputs:/{/^    /p}' | sed 's/^ *//' | grep -vE '^(tests|bench|fuzz)/all$')
      ((${#targets[@]} > 0)) || fail "found nothing to build in $dir"
      run_logged build bash -c "$step --target ${targets[*]}"
      no_warnings build "$step"
      echo "built in $dir without warnings: ${targets[*]}"
      ;;
    'ctest --test-dir '*)
      [[ $(folder_of "$step") == "$dir" ]] || fail "the README tests another folder than it configures: $step"
      echo "skipped: $step (the release preset's tests, which the test command runs)"
      ;;
    'cmake --install '*)
      [[ $(folder_of "$step") == "$dir" ]] || fail "the README installs another folder than it builds: $step"
      run_logged install bash -c "$step --prefix '$prefix'"
      echo "installed $dir into a prefix of its own"
      ;;
    "$path_step")
      export PATH="$prefix/bin:$PATH"
      ;;
    *)
      fail "a by-hand step this check does not know (teach it): $step"
      ;;
  esac
done
[[ -n $dir && -e $prefix/bin ]] || fail "the by-hand steps neither configured nor installed"
if [[ -n $release_sum && $(sha256sum <"$release_cache") != "$release_sum" ]]; then
  fail "the by-hand steps changed $release_cache"
fi

# What got installed starts, found through the PATH the README sets.
[[ $(command -v ruvo-plugin) == "$prefix/bin/ruvo-plugin" ]] ||
  fail "ruvo-plugin on PATH is $(command -v ruvo-plugin || echo nothing), not the installed one"
run_logged ruvo-defaults ruvo-defaults --help
sample="$prefix/lib/ruvo/samples/setup_package/Brackets/SampleBrackets.bundle"
run_logged ruvo-plugin ruvo-plugin info "$sample"
grep -q '^name: Sample bracket plug-in$' "$work/ruvo-plugin.log" ||
  { cat "$work/ruvo-plugin.log" >&2; fail "the installed ruvo-plugin did not describe $sample"; }
run_logged setup-tool "$prefix/bin/ruvo_plugin_setup_tool" --help
grep -q '^usage: ruvo_plugin_setup_tool' "$work/setup-tool.log" ||
  { cat "$work/setup-tool.log" >&2; fail "the installed setup tool printed no usage"; }
echo "the installed ruvo-plugin, ruvo-defaults and setup tool start"

# The sandbox recipe, line by line, in the shell sandbox.sh opens (with ~/ruvo-prefix in the
# check's own folder, and set -e so that every line must succeed).
mapfile -t recipe < <(readme_block 'To try it in a sandbox')
((${#recipe[@]} > 2)) || fail "README.md has no sandbox recipe"
install_line=${recipe[0]//\~\/ruvo-prefix/$work/ruvo-prefix}
[[ $install_line == "cmake --install $dir --prefix $work/ruvo-prefix" ]] ||
  fail "the sandbox recipe does not start by installing the by-hand build: ${recipe[0]}"
run_logged recipe-install bash -c "$install_line"
sandbox_line=${recipe[1]//\~\/ruvo-prefix/$work/ruvo-prefix}
[[ $sandbox_line == "scripts/sandbox.sh $work/ruvo-prefix" ]] ||
  fail "the sandbox recipe's second line is not scripts/sandbox.sh PREFIX: ${recipe[1]}"
[[ ${recipe[-1]} == exit ]] || fail "the sandbox recipe does not end by leaving the shell"
inside=$(printf '%s\n' "${recipe[@]:2:${#recipe[@]}-3}")
run_logged recipe scripts/sandbox.sh "$work/ruvo-prefix" bash -euo pipefail -c "$inside"
# The install's "echo $?" printed 0, ls listed the plug-ins, grep found progress signals.
grep -qx 0 "$work/recipe.log" || { cat "$work/recipe.log" >&2; fail "the recipe's install did not end with 0"; }
grep -qx 'SampleBrackets.bundle' "$work/recipe.log" ||
  { cat "$work/recipe.log" >&2; fail "the recipe's ls did not list the installed plug-ins"; }
echo "the README's sandbox recipe ran: install, plug-ins listed, progress signals seen, uninstall"

# The sources that once warned at -O3, in a Release folder configured the README's way.
[[ $configure_step == *-DCMAKE_BUILD_TYPE=RelWithDebInfo* ]] ||
  fail "the README's configure names no RelWithDebInfo to swap for Release: $configure_step"
o3_dir="$dir-release"
o3_step=${configure_step/-B $dir/-B $o3_dir}
o3_step=${o3_step/-DCMAKE_BUILD_TYPE=RelWithDebInfo/-DCMAKE_BUILD_TYPE=Release}
run_logged o3-configure bash -c "$o3_step"
objects=()
for source in "${o3_sources[@]}"; do
  object=$(jq -r --arg file "$root/$source" \
    '.[] | select(.file == $file) | .command | capture(" -o (?<o>[^ ]+)").o' "$o3_dir/compile_commands.json")
  [[ -n $object ]] || fail "$source is not compiled in $o3_dir: update this check's list"
  objects+=("$object")
done
run_logged o3-build cmake --build "$o3_dir" --target "${objects[@]}"
no_warnings o3-build "the Release build of the sources that warned at -O3"
echo "compiled with -O3 in $o3_dir without warnings: ${o3_sources[*]}"
