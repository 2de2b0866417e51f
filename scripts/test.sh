#!/usr/bin/env bash
# Sets everything up, then builds and runs every test twice: in an optimised
# build (-O3, where some warnings only show), and in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; warnings are errors in both.
# Last, builds the Debian package with Debian's own flags, warnings as errors
# too, and has lintian check it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTOLVEK_WERROR=ON
ctest --test-dir build --output-on-failure --parallel "$(nproc)"

bash scripts/build.sh build-asan -DTOLVEK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTOLVEK_WERROR=ON
ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)"

bash scripts/package.sh -DTOLVEK_WERROR=ON
