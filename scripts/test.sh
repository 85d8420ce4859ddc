#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: a ThreadSanitizer pass over the thread
# tests, a Debug pass with AddressSanitizer and UndefinedBehaviorSanitizer, a short fuzz run of
# the XML readers, and the normal build last, so the run ends with the full suite's CTest summary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh

jobs=$(nproc)
build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -Wno-dev -DRUVO_WERROR=ON "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
}
mkdir -p build

# shellcheck source=scripts/sanitizer_env.sh
source scripts/sanitizer_env.sh

echo "== ThreadSanitizer: thread, event, shared-memory and palette tests"
build build/tsan -DCMAKE_BUILD_TYPE=Debug -DRUVO_SANITIZE=thread -DRUVO_BUILD_BENCHMARKS=OFF
# Some kernels randomise mappings beyond what this TSan runtime expects; setarch -R avoids it.
setarch "$(uname -m)" -R ctest --test-dir build/tsan -L threads --output-on-failure -j "$jobs"

echo "== Debug with AddressSanitizer and UndefinedBehaviorSanitizer"
build build/asan -DCMAKE_BUILD_TYPE=Debug -DRUVO_SANITIZE=address,undefined -DRUVO_BUILD_BENCHMARKS=OFF
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== Fuzz smoke run of the XML readers"
bash scripts/fuzz_smoke.sh

echo "== Normal build"
build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --output-on-failure -j "$jobs"
