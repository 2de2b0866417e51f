#!/usr/bin/env bash
# Sets everything up, then builds and runs every test twice, with warnings as
# errors: optimised (-O3, where some warnings only show) with Debian's
# hardening flags (fortification, where others show), and with
# AddressSanitizer and UndefinedBehaviorSanitizer. Last, builds the Debian
# package as Debian would, warnings as errors too, and has lintian check it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

source scripts/debian_flags.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTOLVEK_WERROR=ON "${debian_flags[@]}"
ctest --test-dir build --output-on-failure --parallel "$(nproc)"

bash scripts/build.sh build-asan -DTOLVEK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTOLVEK_WERROR=ON
ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)"

bash scripts/package.sh -DTOLVEK_WERROR=ON
