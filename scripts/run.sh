#!/usr/bin/env bash
# Sets everything up, builds, and starts the front-end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Said outright: the test command leaves warnings as errors in the same folder's cache.
bash scripts/build.sh build -DTOLVEK_WERROR=OFF
exec build/bin/tolvek-gui
