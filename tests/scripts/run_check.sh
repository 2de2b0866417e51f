#!/usr/bin/env bash
# scripts/run.sh, the README's first command, with stand-ins for the commands
# it runs (each records its call): without a display it says so in one line
# and what to do, before any set-up or build; with one, it sets up, then
# builds only what it starts. It runs from a copy of the scripts, where no
# program has been built that it could start.
# Usage: run_check.sh SOURCE-FOLDER
set -uo pipefail

source=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

mkdir -p "$work/bin" "$work/tree/scripts"
cp "$source/scripts/run.sh" "$source/scripts/setup.sh" "$work/tree/scripts/"
for command in apt-get sudo dpkg-query cmake ninja nproc; do
  cat >"$work/bin/$command" <<STAND_IN
#!/bin/sh
echo "$command \$*" >>"$work/called"
case $command in
  dpkg-query) printf 'install ok installed' ;;
  nproc) echo 4 ;;
esac
STAND_IN
  chmod +x "$work/bin/$command"
done
run() {
  rm -f "$work/called"
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" "$@" bash "$work/tree/scripts/run.sh") \
    >"$work/out" 2>"$work/err"
}

run
status=$?
((status == 1)) || fail "without a display run.sh ended with status $status: $(cat "$work/err")"
[[ ! -e $work/called ]] || fail "without a display run.sh went on to: $(cat "$work/called")"
(($(wc -l <"$work/err") == 1)) && grep -q 'DISPLAY' "$work/err" ||
  fail "without a display run.sh said: $(cat "$work/out" "$work/err")"
echo "ok: without a display: $(cat "$work/err")"

for display in DISPLAY=:99 WAYLAND_DISPLAY=wayland-0; do
  run "$display"
  grep -q '^dpkg-query ' "$work/called" || fail "with $display run.sh did not set up: $(cat "$work/called" 2>/dev/null)"
  build=$(grep '^cmake --build ' "$work/called")
  [[ $build == *' --target tolvek-gui tolvek_exe tolvek-console' ]] ||
    fail "with $display run.sh built: ${build:-nothing}"
done
echo "ok: with a display run.sh sets up and builds the program, the tool and its window"
