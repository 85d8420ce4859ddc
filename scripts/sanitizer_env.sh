# Sourced by scripts/test.sh and scripts/fuzz_smoke.sh; source it in a shell to run sanitizer
# builds by hand the same way. Sanitizer reports stop the run, print whole stacks with function
# names and lines, and leave known library leaks out.
root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The runtimes look for llvm-symbolizer on PATH, which tests that clear the environment do not
# keep; Debian's package llvm puts it below /usr/lib/llvm-<version>/bin.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]]; then
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer ||
    find /usr/lib -maxdepth 3 -path '/usr/lib/llvm-*/bin/llvm-symbolizer' 2>/dev/null | sort -V | tail -n 1)
fi
if [[ -n $ASAN_SYMBOLIZER_PATH ]]; then
  ASAN_SYMBOLIZER_PATH=$(readlink -f "$ASAN_SYMBOLIZER_PATH")
  export ASAN_SYMBOLIZER_PATH
  # The other runtimes read their own variable or PATH.
  export TSAN_SYMBOLIZER_PATH=$ASAN_SYMBOLIZER_PATH UBSAN_SYMBOLIZER_PATH=$ASAN_SYMBOLIZER_PATH
  export PATH="$PATH:${ASAN_SYMBOLIZER_PATH%/*}"
else
  echo "warning: llvm-symbolizer not found (Debian package llvm); sanitizer stacks will show addresses only" >&2
fi
