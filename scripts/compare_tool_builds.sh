#!/usr/bin/env bash
# Runs two builds of tolvek.exe over the same inputs and compares, byte for byte, what each
# writes (the repaired file), reports (standard output and error) and returns (exit status):
#   scripts/compare_tool_builds.sh OLD_EXE NEW_EXE [INPUT_FOLDER...]
# The inputs: tool/fuzz/regressions/, a corpus of damaged captures of every container made by
# scripts/make_damaged_captures.py (needs ffmpeg), and any folders given. Each input runs
# with --check, and repaired with each concealment and with --keep-audio-span. Prints the
# differences and "N compared, N identical"; exits 1 when any differ.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_damaged_captures.py" "$work/captures"

inputs=()
for folder in "$here/../tool/fuzz/regressions" "$work/captures" "$@"; do
  while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$folder" -type f -print0 | sort -z)
done

# One run of one build: its output file, reports and status under $work/BUILD/.
run() {
  local exe=$1 side=$2
  shift 2
  rm -rf "${work:?}/$side" "$work/out"
  mkdir -p "$work/$side"
  local status=0
  (cd "$work" && "$exe" "$@" >"$work/$side/stdout" 2>"$work/$side/stderr") || status=$?
  echo "$status" >"$work/$side/status"
  if [[ -e $work/out ]]; then mv "$work/out" "$work/$side/out"; fi
}

compared=0
identical=0
for input in "${inputs[@]}"; do
  for mode in "--check" "--conceal=silence" "--conceal=repeat" "--conceal=drop" "--keep-audio-span"; do
    if [[ $mode == --check ]]; then args=(--check "$input"); else args=("$mode" "$input" out); fi
    run "$old" old "${args[@]}"
    run "$new" new "${args[@]}"
    compared=$((compared + 1))
    if diff -r "$work/old" "$work/new" >/dev/null; then
      identical=$((identical + 1))
    else
      echo "differs: ${args[*]}"
      diff -r "$work/old" "$work/new" | head -20 || true
    fi
  done
done
echo "${#inputs[@]} inputs; $compared compared, $identical identical"
[[ $compared -eq $identical ]]
