#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the formatting and clang-tidy checks, a
# ThreadSanitizer pass over the thread tests, a Debug pass with AddressSanitizer and
# UndefinedBehaviorSanitizer, a short fuzz run of the XML readers, the demo's setup runs on the
# installed toolkit (also as a user without root rights), the README's by-hand build and sandbox
# recipe beside the presets' folders, and the normal build last, so the run ends with the full
# suite's CTest summary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh

jobs=$(nproc)
# Paths relative to the checkout in the compiler cache's keys, so that a fresh clone elsewhere
# (as CI makes) reuses what an earlier run compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
# Objects with debug information otherwise carry the build folder in their keys, which would
# defeat the above; a cached object's debug information may then name an earlier clone's folder.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# A failing test's own output in the log, so that a failure on a busy machine can be read.
export CTEST_OUTPUT_ON_FAILURE=1
# The builds are the presets of CMakePresets.json, each in build/<preset>, warnings as errors.
build() {
  local preset=$1
  cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 ||
    { cat "build/$preset.configure.log"; exit 1; }
  cmake --build --preset "$preset" -j "$jobs"
}
mkdir -p build

# shellcheck source=scripts/sanitizer_env.sh
source scripts/sanitizer_env.sh

echo "== Formatting and clang-tidy"
bash scripts/check_format.sh
# clang-tidy reads the normal build's compilation database, which configuring alone writes.
cmake --preset release >"build/release.configure.log" 2>&1 ||
  { cat "build/release.configure.log"; exit 1; }
bash scripts/check_tidy.sh build/release

echo "== ThreadSanitizer: thread, event, shared-memory and palette tests"
build tsan
# Some kernels randomise mappings beyond what this TSan runtime expects; setarch -R avoids it.
setarch "$(uname -m)" -R ctest --preset tsan -j "$jobs"

echo "== Debug with AddressSanitizer and UndefinedBehaviorSanitizer"
build asan
ctest --preset asan -j "$jobs"

echo "== Fuzz smoke run of the XML readers"
bash scripts/fuzz_smoke.sh

echo "== Normal build"
build release

echo "== The demo on the installed toolkit, as $(id -un) and as a user without root rights"
bash scripts/demo_check.sh build/release

echo "== The README's by-hand build and sandbox recipe, next to the presets' build/release"
bash scripts/check_readme_steps.sh

ctest --preset release -j "$jobs"
