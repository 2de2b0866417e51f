#!/usr/bin/env bash
# Builds the Debian package as Debian builds its own packages: with the
# distribution's compiler and linker flags, hardening among them, and without
# the tests, in build-deb/; then has lintian check it, failing on any error.
# Further CMake options are passed on: scripts/package.sh [CMAKE OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# CMake reads no CPPFLAGS: the preprocessor's flags (fortification) go with
# the compiler's. Build type None: these flags alone decide.
flags() { dpkg-buildflags --get "$1"; }
bash scripts/build.sh build-deb -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
  "-DCMAKE_C_FLAGS=$(flags CFLAGS) $(flags CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "$@"
(cd build-deb && cpack -G DEB)
lintian --fail-on error build-deb/tolvek-gui_*.deb
