#!/usr/bin/env bash
# Installs the SDK into a temporary prefix and builds the sample RT plug-in, written in C, out of
# tree twice: with its Makefile (pkg-config) and as a C-only CMake project (the CMake package).
# Each build must export the RT entry points, and only them.
# Usage: check_rt_sdk.sh BUILD_DIR SOURCE_DIR CMAKE GENERATOR CC
set -euo pipefail
build=$1 source=$2 cmake=$3 generator=$4 cc=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAILED: $*"
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" --component plugin_message >"$work/install.log"
[[ -f $prefix/include/ruvo/plugin_message/plugin2010.h ]] || fail "plugin2010.h not installed"
pc_dir=$(dirname "$(find "$prefix" -name ruvo-plugin-message.pc | head -n 1)")
[[ -d $pc_dir ]] || fail "pkg-config file not installed"

expected=$(printf '%s\n' ruvo_plugin_rt_destroy ruvo_plugin_rt_get_content_type \
  ruvo_plugin_rt_get_copyright ruvo_plugin_rt_get_description ruvo_plugin_rt_get_major_version \
  ruvo_plugin_rt_get_minor_version ruvo_plugin_rt_get_name ruvo_plugin_rt_initialize \
  ruvo_plugin_rt_run_process)
check_exports() {
  local exported
  exported=$(nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }' | sort)
  [[ $exported == "$expected" ]] || fail "$2 exports: $exported"
}

make -s -C "$source/samples/plugin2010_rt" BUILD_DIR="$work/make" CC="$cc" CFLAGS=-Werror \
  PKG_CONFIG_PATH="$pc_dir" >"$work/make.log" || { cat "$work/make.log"; fail "Makefile build"; }
bundle=$work/make/SampleDictionary.bundle
[[ -f $bundle/Contents/Info.plist ]] || fail "Makefile build left no Info.plist"
check_exports "$bundle/Contents/Linux/SampleDictionary" "Makefile build"

# A C plug-in's own build can take the package's flags as they are.
# shellcheck disable=SC2046 # the flags are meant to be split into words
"$cc" -shared -fPIC -Wall -Wextra -Werror -o "$work/plain.so" \
  "$source/samples/plugin2010_rt/plugin2010_rt.c" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs ruvo-plugin-message) ||
  fail "building the sample with the C compiler and the package's flags alone"

"$cmake" -S "$source/tests/plugin_framework/rt_sdk_consumer" -B "$work/cmake" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DSAMPLE_SOURCE="$source/samples/plugin2010_rt/plugin2010_rt.c" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configuring against the CMake package"; }
"$cmake" --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log"; fail "CMake build"; }
check_exports "$work/cmake/SampleDictionary" "CMake build"
echo "RT SDK: both builds export the RT entry points"
