#!/usr/bin/env bash
# Sets everything up, checks that the tree is formatted, then builds and tests
# with warnings as errors, each build in a folder of its own (CMakePresets.json):
#   build-test/  optimised (-O3, where some warnings only show) with Debian's
#                hardening flags (fortification, where others show): every
#                test, the Debian package made once and checked by lintian;
#   build-asan/  AddressSanitizer and UndefinedBehaviorSanitizer at -O1: every
#                test but the package's;
#   build-tsan/  ThreadSanitizer, the tool alone: its tests but the oracle's,
#                for the output writer's thread;
#   build-fuzz/  clang++ and libFuzzer, the tool alone: a 20-second fuzz run.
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
cmake --preset test "${debian_flags[@]}"
cmake --build --preset test --parallel "$jobs"
ctest --preset test --parallel "$jobs"

for preset in asan tsan fuzz; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" --parallel "$jobs"
  ctest --preset "$preset" --parallel "$jobs"
done
