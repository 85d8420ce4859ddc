#!/usr/bin/env bash
# Checks that every C and C++ source of the project is formatted as .clang-format says.
# Lists what differs and fails; `scripts/check_format.sh --fix` reformats the files instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mode=(--dry-run --Werror)
[[ ${1:-} == --fix ]] && mode=(-i)

# The tracked files; outside a git checkout, every source outside the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  mapfile -d '' files < <(find . -path ./build -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0)
fi
((${#files[@]})) || { echo "check_format.sh: no sources found" >&2; exit 1; }

if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format "${mode[@]}"; then
  echo "check_format.sh: the files above are not formatted; run scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "clang-format: ${#files[@]} files formatted"
