#!/usr/bin/env bash
# Sets everything up, checks that the tree is formatted, then builds and tests with warnings as
# errors, each build in a folder of its own (CMakePresets.json):
#   build-asan/  AddressSanitizer and UndefinedBehaviorSanitizer at -O1: every test but the
#                oracle's and the package's;
#   build-test/  the build as shipped (Debian's flags): the installed tree, the Debian package
#                checked by lintian, and ffmpeg's judgement of the tool's repairs (the oracle);
#   build-tsan/  ThreadSanitizer, the tool alone: its tests, for the output writer's thread;
#   build-fuzz/  clang++ and libFuzzer, the tool alone: a 20-second fuzz run.
# The four trees build and test side by side. Tests wait on ffmpeg, X servers and children of
# their own as much as they compute, and a build ends on one link at a time: what one tree
# leaves of the processors, another takes. The sanitizer tree, with the most to build and the
# longest tests, goes first in line: the others run a step or two lower, no more, so that on a
# machine busy with other work they still get their share. Each tree's output is shown whole
# as it ends, and the run fails if any tree fails.
# The oracle tests need ffmpeg here: without it the run fails, it is not skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

for program in ffmpeg ffprobe; do
  if ! command -v "$program" >/dev/null; then
    echo "test: $program is missing; the oracle tests need it to judge the repairs." >&2
    echo "test: install Debian's ffmpeg package (scripts/setup.sh installs it), then run this again." >&2
    exit 1
  fi
done
export TOLVEK_REQUIRE_FFMPEG=1

bash scripts/check_format.sh
python3 scripts/check_tool_includes.py

jobs=$(nproc)
source scripts/debian_flags.sh
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Configures, builds and tests one tree: tree PRESET [CONFIGURE OPTIONS...]
tree() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" && cmake --build --preset "$preset" --parallel "$jobs" &&
    ctest --preset "$preset" --parallel "$jobs"
}

declare -A preset_of
start() {
  local preset=$1 niceness=$2
  shift 2
  (
    renice -n "$niceness" "$BASHPID" >/dev/null
    tree "$preset" "$@"
  ) >"$logs/$preset" 2>&1 &
  preset_of[$!]=$preset
}
started=$SECONDS
start asan 0
start test 1 "${debian_flags[@]}"
start tsan 2
start fuzz 2

failed=()
while ((${#preset_of[@]})); do
  status=0
  wait -n -p ended "${!preset_of[@]}" || status=$?
  preset=${preset_of[$ended]}
  unset "preset_of[$ended]"
  echo "======== build-$preset/ ($preset): $( ((status == 0)) && echo passed || echo "FAILED, status $status") after $((SECONDS - started)) s"
  cat "$logs/$preset"
  ((status == 0)) || failed+=("$preset")
done
if ((${#failed[@]})); then
  echo "test: failed in ${failed[*]}" >&2
  exit 1
fi
echo "test: every tree passed in $((SECONDS - started)) s"
