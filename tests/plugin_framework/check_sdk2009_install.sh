#!/usr/bin/env bash
# Installs the plug-in SDK into a temporary prefix, builds the sample 2009 plug-in (written in C)
# out of tree with its Makefile, which finds the SDK through pkg-config alone, checks that a C
# project finds the interface through the CMake package too, and has the framework load the
# bundle and answer a request with it.
# LIBDIR and INCLUDEDIR are the build's install folders relative to the prefix.
# Usage: check_sdk2009_install.sh BUILD_DIR SOURCE_DIR CMAKE GENERATOR CC BUNDLE_CHECK LIBDIR INCLUDEDIR
set -euo pipefail
build=$1 source=$2 cmake=$3 generator=$4 cc=$5 bundle_check=$6 libdir=$7 includedir=$8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAILED: $*"
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" --component plugin_message >"$work/install.log"
[[ -f $prefix/$includedir/ruvo/plugin_message/plugin2009.h ]] || fail "plugin2009.h not installed"

# The Makefile's documented invocation, the search path on make's command line.
make -s -C "$source/samples/plugin2009" PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" \
  BUILD_DIR="$work/sample" CC="$cc" || fail "building the sample with its Makefile"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
bundle=$work/sample/SampleKana2009.bundle
[[ -f $bundle/Contents/Info.plist && -f $bundle/Contents/Linux/SampleKana2009 ]] ||
  fail "the bundle is not laid out"
# A C plug-in's own build can take the package's flags as they are.
# shellcheck disable=SC2046 # the flags are meant to be split into words
"$cc" -shared -fPIC -Wall -Wextra -Werror -o "$work/plain.so" \
  "$source/samples/plugin2009/plugin2009.c" $(pkg-config --cflags --libs ruvo-plugin-message) ||
  fail "building the sample with the C compiler and the package's flags alone"
# A 2009 plug-in needs nothing of the toolkit at run time.
if readelf -d "$bundle/Contents/Linux/SampleKana2009" | grep -q ruvo_plugin_message; then
  fail "the plug-in links the message library"
fi

# The CMake package offers the interface header to C projects.
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(plugin2009_consumer LANGUAGES C)
find_package(RuvoPluginMessage 1 REQUIRED)
add_library(plugin2009_consumer MODULE "$source/samples/plugin2009/plugin2009.c")
target_link_libraries(plugin2009_consumer PRIVATE ruvo::plugin2009)
set_target_properties(plugin2009_consumer PROPERTIES C_STANDARD 11)
CMAKE
"$cmake" -S "$work/consumer" -B "$work/consumer/build" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configuring a C project against the CMake package"; }
"$cmake" --build "$work/consumer/build" >"$work/build.log" ||
  { cat "$work/build.log"; fail "building a C project against the CMake package"; }

output=$("$bundle_check" "$work/sample" SampleKana2009.bundle かな) ||
  { echo "$output"; fail "the framework did not load the bundle or got an error"; }
for expected in "module type: BUNDLE2009" "short name: かなカナ" "callback: yes" \
  "return type: 0" "<title>カナ</title>" "<string>2 文字</string>" \
  "<target>https://www.example.org/search?q=%E3%81%8B%E3%81%AA</target>"; do
  [[ $output == *"$expected"* ]] || { echo "$output"; fail "missing: $expected"; }
done
echo "sample 2009 plug-in built with pkg-config and loaded by the framework"
