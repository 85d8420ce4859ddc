#!/usr/bin/env bash
# Installs the whole toolkit into a temporary prefix (with a space in its name) and starts the
# installed programs from there with an empty environment: no build tree, no LD_LIBRARY_PATH.
# Every installed program and shared library must find all its libraries through search paths
# relative to itself, and each program in the table below must do its job.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CMAKE
set -euo pipefail
build=$1 source=$2 cmake=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/installed toolkit"
home=$work/home
mkdir -p "$home"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAILED: cmake --install"; exit 1; }

# Only what a user's session would have; nothing that points into the build.
clean() {
  env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin "$@"
}

is_elf() { [[ $(head -c 4 "$1" | od -An -c | tr -d ' ') == '177ELF' ]]; }

elf_files=0
while IFS= read -r -d '' file; do
  is_elf "$file" || continue
  elf_files=$((elf_files + 1))
  # Search paths relative to the file only: an absolute one would point into the build tree
  # or tie the tree to one prefix.
  while IFS= read -r entry; do
    [[ -z $entry || $entry == '$ORIGIN'* ]] || fail "${file#"$prefix"/} searches libraries in $entry"
  done < <(readelf -d "$file" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p' | tr ':' '\n')
  if missing=$(clean ldd "$file" 2>&1 | grep 'not found'); then
    fail "${file#"$prefix"/} does not find: $missing"
  fi
done < <(find "$prefix" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
((elf_files > 0)) || fail "no programs or libraries installed"

# Runs an installed program; its output must contain the expected text.
check() {
  local expected=$1 program=$2
  shift 2
  local output status=0
  [[ -x $prefix/bin/$program ]] || { fail "$program is not installed"; return; }
  output=$(clean "$prefix/bin/$program" "$@" 2>&1) || status=$?
  if ((status != 0)) || [[ $output != *"$expected"* ]]; then
    echo "$output"
    fail "$program $* (exit $status), expected to print: $expected"
  fi
}

check "Usage" ruvo-plugin --help
# The samples' sources: every script runs from the installed copy, every bundle builds from
# its installed folder.
samples=$prefix/share/ruvo/samples
for script in perl/symbols.pl python/symbols.py ruby/symbols.rb; do
  check "name: 記号辞書" ruvo-plugin info "$samples/scripts/$script"
  check "name: " ruvo-plugin info "$samples/scripts/${script/symbols/symbols_rt}" --family rt
done
for sample in plugin2008_processing plugin2008_palette plugin2009 plugin2010_rt; do
  [[ -f $samples/$sample/Makefile ]] || fail "the sample $sample is not installed with its Makefile"
done
# make cannot handle the space in this prefix: the sources are built from a copy.
cp -R "$samples/plugin2009" "$work/sample2009-source"
if ! make -s -C "$work/sample2009-source" PKG_CONFIG_PATH="$prefix/lib/pkgconfig" \
  BUILD_DIR="$work/sample2009" >"$work/sample.log" 2>&1; then
  cat "$work/sample.log"
  fail "the installed sample plugin2009 does not build"
fi
check "Usage" ruvo-defaults --help
check "" ruvo-defaults write com.ruvo.installcheck key -string 値
check "値" ruvo-defaults read com.ruvo.installcheck key
check "Usage" ruvo-im-standin --help
check "Usage" plugin_script_debugger --help
# The setup tool's wizard needs a display: without one, one line and status 2.
status=0
output=$(clean "$prefix/bin/ruvo_plugin_setup_tool" 2>&1) || status=$?
if ((status != 2)) || [[ $output != *"no display"* ]]; then
  echo "$output"
  fail "ruvo_plugin_setup_tool (exit $status), expected status 2 and: no display"
fi

# The privileged helper without a command does nothing and says so with status 1; a helper
# that cannot load its libraries ends with 127 instead.
helper=$prefix/libexec/ruvo/ruvo_direct_plugin_setup_postflight
if [[ -x $helper ]]; then
  status=0
  clean "$helper" >/dev/null 2>&1 || status=$?
  ((status == 1)) || fail "the installed helper without a command ended with $status, not 1"
else
  fail "the helper is not installed below libexec/ruvo"
fi

# A new program in bin needs a line above.
for program in "$prefix"/bin/*; do
  case ${program##*/} in
    ruvo-plugin | ruvo-defaults | ruvo-im-standin | plugin_script_debugger) ;;
    ruvo_plugin_setup_tool) ;;
    *) fail "bin/${program##*/} is not started by this check; add it to the table" ;;
  esac
done

((failures == 0)) || exit 1
echo "installed $elf_files programs and libraries; all start from $prefix"
