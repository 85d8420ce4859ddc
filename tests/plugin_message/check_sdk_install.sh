#!/usr/bin/env bash
# Installs the message library's SDK into a temporary prefix, builds the sample plug-ins out of
# tree with their Makefiles (pkg-config only, the compiler's default C++ standard) and a driver
# through the CMake package, and has the driver load and run the plug-in on the installed
# library.
# LIBDIR and INCLUDEDIR are the build's install folders relative to the prefix
# (CMAKE_INSTALL_LIBDIR, CMAKE_INSTALL_INCLUDEDIR; a multiarch lib/<triplet> for instance).
# Usage: check_sdk_install.sh BUILD_DIR SOURCE_DIR CMAKE GENERATOR CXX LIBDIR INCLUDEDIR [SANITIZERS]
set -euo pipefail
build=$1 source=$2 cmake=$3 generator=$4 cxx=$5 libdir=$6 includedir=$7 sanitize=${8:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" --component plugin_message >"$work/install.log"

fail() {
  echo "FAILED: $*"
  exit 1
}
lib=$prefix/$libdir
real=$(find "$lib" -maxdepth 1 -type f -name 'libruvo_plugin_message.so.*' | head -n 1)
[[ -n $real ]] || fail "library not installed under $libdir"
[[ -L $lib/libruvo_plugin_message.so.1 && $(readlink -f "$lib/libruvo_plugin_message.so.1") == "$real" ]] ||
  fail "SONAME link libruvo_plugin_message.so.1"
[[ -L $lib/libruvo_plugin_message.so && $(readlink -f "$lib/libruvo_plugin_message.so") == "$real" ]] ||
  fail "development link libruvo_plugin_message.so"
for header in ruvo_plugin_message.hpp run_processing.hpp run_palette.hpp plugin_message.hpp \
  plugin2008.hpp request_data.h export.h; do
  [[ -f $prefix/$includedir/ruvo/plugin_message/$header ]] || fail "header $header not installed"
done
[[ -f $lib/pkgconfig/ruvo-plugin-message.pc ]] || fail "pkg-config file not installed"
[[ -f $lib/cmake/RuvoPluginMessage/RuvoPluginMessageConfig.cmake ]] || fail "CMake package not installed"

export PKG_CONFIG_PATH=$lib/pkgconfig
# C plug-ins use the same flags, so they name no language standard.
pc_flags=$(pkg-config --cflags --libs ruvo-plugin-message)
[[ $pc_flags != *-std=* ]] || fail "the package's flags name a language standard: $pc_flags"

# The Makefiles' documented invocation: the search path on make's command line, not in the
# environment.
for sample in plugin2008_processing plugin2008_palette; do
  env -u PKG_CONFIG_PATH make -s -C "$source/samples/$sample" PKG_CONFIG_PATH="$lib/pkgconfig" \
    BUILD_DIR="$work/sample" CXX="$cxx" || fail "building $sample with its Makefile"
done
plugin=$work/sample/plugin2008_processing.so
[[ -f $plugin ]] || fail "sample plug-in not built"
[[ -f $work/sample/SampleKatakanaPalette.bundle/Contents/Linux/SampleKatakanaPalette ]] ||
  fail "sample palette plug-in not built"

flags=()
if [[ -n $sanitize ]]; then
  flags+=("-DCMAKE_CXX_FLAGS=-fsanitize=$sanitize" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$sanitize")
fi
"$cmake" -S "$source/tests/plugin_message/sdk_consumer" -B "$work/driver" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" "${flags[@]}" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configuring the driver against the CMake package"; }
"$cmake" --build "$work/driver" >"$work/build.log" ||
  { cat "$work/build.log"; fail "building the driver"; }

"$work/driver/plugin2008_driver" "$plugin" "$lib"
