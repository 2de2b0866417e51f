#!/usr/bin/env bash
# Sets everything up, builds, and starts the front-end. A user's build, in
# build/ (the default preset): warnings stay warnings, and the test command's
# folders are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --parallel "$(nproc)"
exec build/bin/tolvek-gui
