#!/usr/bin/env bash
# Checks that every C and C++ source follows .clang-format; with --fix, formats
# them. Data tables aligned by hand (scripts/format-exclude) are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v -x -F -f scripts/format-exclude)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
