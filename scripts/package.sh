#!/usr/bin/env bash
# Builds the Debian package as Debian builds its own packages: with the
# distribution's compiler and linker flags, hardening among them, and without
# the tests, in build-deb/ (the deb preset); then has lintian check it, failing
# on any error. Further CMake options are passed on: scripts/package.sh [CMAKE OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

source scripts/debian_flags.sh
# Build type None: Debian's flags alone decide.
cmake --preset deb "${debian_flags[@]}" "$@"
cmake --build --preset deb --parallel "$(nproc)"
(cd build-deb && cpack -G DEB)
lintian --fail-on error build-deb/tolvek-gui_*.deb
