#!/usr/bin/env bash
# Sets everything up, builds, and starts the front-end. A user's build, in
# build/ (the default preset): warnings stay warnings, the tests are left out,
# and the test command's folders are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
# The program is a window: without a display there is nothing to start it on,
# and nothing to build it for yet.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "run.sh: no display to show the program on (neither DISPLAY nor WAYLAND_DISPLAY is set): run it from a terminal in a desktop session, or over ssh -X" >&2
  exit 1
fi
bash scripts/setup.sh
cmake --preset default
# What runs: the program, the tool and the tool's window.
cmake --build --preset default --parallel "$(nproc)" --target tolvek-gui tolvek_exe tolvek-console
exec build/bin/tolvek-gui
