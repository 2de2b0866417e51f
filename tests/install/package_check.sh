#!/usr/bin/env bash
# Builds the Debian package with CPack and lists its contents and dependencies:
# the executables side by side, the links, the menu entry, and run-time
# dependencies read off the binaries (Qt and the C++ library among them);
# then lets lintian check it, failing on any error it reports.
# Usage: package_check.sh BUILD-FOLDER
set -uo pipefail

build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*"
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
package=$(ls "$work"/tolvek-gui_*.deb 2>/dev/null | head -n 1)
[[ -n $package ]] || fail "no package was made: $(cat "$work/cpack.log")"
echo "package: $(basename "$package")"

dpkg-deb -c "$package" | tee "$work/contents"
for path in ./usr/libexec/tolvek-gui/tolvek-gui ./usr/libexec/tolvek-gui/tolvek.exe ./usr/libexec/tolvek-gui/tolvek-console \
  ./usr/share/applications/org.tolvek.gui.desktop ./usr/share/metainfo/org.tolvek.gui.metainfo.xml \
  ./usr/share/icons/hicolor/32x32/apps/org.tolvek.gui.png ./usr/share/man/man1/tolvek.exe.1.gz \
  ./usr/share/man/man1/tolvek-gui.1.gz \
  ./usr/share/doc/tolvek-gui/copyright ./usr/share/doc/tolvek-gui/changelog.gz; do
  grep -q -- " $path\$" "$work/contents" || fail "the package lacks $path"
done
for program in tolvek-gui tolvek.exe; do
  grep -q -- " ./usr/bin/$program -> ../libexec/tolvek-gui/$program\$" "$work/contents" ||
    fail "the package lacks the link /usr/bin/$program"
done

depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
for library in libqt6widgets6 libqt6gui6 libqt6core6 libglib2.0-0 libvterm0 libstdc++6 libc6; do
  [[ $depends == *"$library"* ]] || fail "the dependencies lack $library"
done

lintian --fail-on error "$package" 2>&1 | tee "$work/lintian.log"
((PIPESTATUS[0] == 0)) || fail "lintian reports errors"
