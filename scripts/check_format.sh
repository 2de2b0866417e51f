#!/usr/bin/env bash
# Checks that the tree's C++ files are formatted as their .clang-format says
# (clang-format 14, Debian 12's): the front-end's style at the top, the tool's
# in tool/ and tests/tool/. Names each file that is not, with what would change.
# The files listed in scripts/format-pending.txt are not checked yet: they wait
# for the one reformat of the whole tree, which --fix makes (every file, then
# the list is removed): scripts/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
if ! command -v "$format" >/dev/null; then
  echo "check_format: clang-format is missing; install Debian's clang-format package (scripts/setup.sh does)" >&2
  exit 1
fi

pending=scripts/format-pending.txt
if [[ -d .git || -f .git ]]; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
else
  mapfile -d '' files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -printf '%P\0' | sort -z)
fi

if [[ ${1:-} == --fix ]]; then
  "$format" -i -- "${files[@]}"
  rm -f "$pending"
  echo "check_format: formatted ${#files[@]} files"
  exit 0
fi

declare -A waiting=()
if [[ -f $pending ]]; then
  while IFS= read -r name; do
    [[ -n $name && $name != \#* ]] && waiting[$name]=1
  done <"$pending"
fi

diffs=$(mktemp)
trap 'rm -f "$diffs"' EXIT
unformatted=0
checked=0
for file in "${files[@]}"; do
  [[ -n ${waiting[$file]:-} ]] && continue
  checked=$((checked + 1))
  if ! "$format" "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - >"$diffs" 2>&1; then
    unformatted=$((unformatted + 1))
    head -n 40 "$diffs"
  fi
done
if ((unformatted)); then
  echo "check_format: $unformatted of $checked files are not formatted; scripts/check_format.sh --fix formats them" >&2
  exit 1
fi
echo "check_format: $checked files formatted (${#waiting[@]} wait for the reformat)"
