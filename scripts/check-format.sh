#!/usr/bin/env bash
# Fails when a C++ file of the tree does not match .clang-format, and names it.
# clang-format -i FILE... puts it right.
set -euo pipefail
cd "$(dirname "$0")/.."

mismatched=()
while IFS= read -r file; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || mismatched+=("$file")
done < <(git ls-files '*.cc' '*.h')

if [ ${#mismatched[@]} -gt 0 ]; then
  echo "check-format: these files do not match .clang-format (run clang-format -i on them):"
  printf '  %s\n' "${mismatched[@]}"
  exit 1
fi
echo "check-format: every file matches .clang-format"
