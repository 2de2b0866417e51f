#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks the installed tree:
# the three executables side by side, the links in the binaries folder, the menu
# entry, the AppStream record, the icons and the manual page; then, under a
# private Xvfb, that the front-end started through its link finds the tool
# beside its real location and starts it in its own window, keeping the focus.
# Usage: install_check.sh BUILD-FOLDER SOURCE-FOLDER
set -uo pipefail

build=$1
source=$2
skip=77
source "$(dirname "$0")/../x_check.sh"

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  fail "install: $(cat "$work/install.log")"

programs=$root/usr/libexec/tolvek-gui
for program in tolvek-gui tolvek.exe tolvek-console; do
  [[ -x $programs/$program && ! -L $programs/$program ]] || fail "$program is not installed in $programs"
  # The project has no shared libraries of its own: a run path would only send
  # the loader to look for each library in vain at every start.
  ! readelf -d "$programs/$program" | grep -qE '\((RPATH|RUNPATH)\)' || fail "$program carries a run path"
done
for program in tolvek-gui tolvek.exe; do
  [[ -L $root/usr/bin/$program ]] || fail "no link /usr/bin/$program"
  [[ $(readlink -f "$root/usr/bin/$program") == "$(readlink -f "$programs/$program")" ]] ||
    fail "/usr/bin/$program points at $(readlink "$root/usr/bin/$program")"
done
# The manual's command runs by the name the manual gives it.
manual_command=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/tolvek.exe.1.gz" 2>/dev/null |
  sed -n '/^SYNOPSIS/{n;p;q}' | awk '{print $1}')
[[ $manual_command == tolvek.exe ]] || fail "the manual's synopsis starts with \"$manual_command\""
PATH=$root/usr/bin "$manual_command" --version >/dev/null || fail "$manual_command does not run from the binaries folder"
# The Matroska writer sits beside the tool, which loads it only for a recording written as
# Matroska: run through its link, the tool still finds it.
[[ -f $programs/tolvek-matroska.so ]] || fail "tolvek-matroska.so is not installed in $programs"
! readelf -d "$programs/tolvek.exe" | grep -q libavformat || fail "tolvek.exe loads libavformat at every start"
if command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -v error -f lavfi -i sine=d=1 -c:a ac3 -f mpegts "$work/radio.ts" || fail "ffmpeg made no capture"
  "$root/usr/bin/tolvek.exe" --quiet "$work/radio.ts" "$work/radio.mka" || fail "the installed tool wrote no Matroska"
fi

desktop=$root/usr/share/applications/org.tolvek.gui.desktop
metainfo=$root/usr/share/metainfo/org.tolvek.gui.metainfo.xml
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 ||
  fail "the AppStream record does not validate: $(cat "$work/appstream.log")"
grep -qx 'Name=tolvek GUI' "$desktop" || fail "the menu entry is not named \"tolvek GUI\""
grep -qx 'Terminal=false' "$desktop" || fail "the menu entry would open a terminal"
grep -qx 'Exec=tolvek-gui %f' "$desktop" || fail "the menu entry does not pass on the file it opens"
grep -qE '^MimeType=(.*;)?audio/ac3;' "$desktop" || fail "the menu entry does not offer to open AC-3 files"

for size in 32 128; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/org.tolvek.gui.png
  [[ -f $icon ]] || fail "no ${size}x${size} icon"
  [[ $(identify -format '%wx%h' "$icon") == "${size}x${size}" ]] || fail "the ${size}x${size} icon has another size"
done

# The manual names exactly the options the tool's help names.
manual=$root/usr/share/man/man1/tolvek.exe.1.gz
[[ -f $manual ]] || fail "no manual page"
options_of() { grep -oE -- '--[a-z]+' | sort -u; }
help_options=$("$programs/tolvek.exe" --help | options_of)
manual_options=$(MANWIDTH=200 man -l "$manual" 2>/dev/null | options_of)
[[ -n $help_options && $help_options == "$manual_options" ]] ||
  fail "the manual's options ($(echo $manual_options)) differ from --help's ($(echo $help_options))"

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED the launch through the link: $tool is not installed (xvfb, xdotool)"
    exit $skip
  fi
done

# A fake tool beside the installed front-end records where it was started from;
# a real tool on PATH must lose to it.
records=$work/records
mkdir -p "$records" "$work/path"
fake='#!/bin/sh
printf "%s\n" "$0" > "$TOLVEK_TEST_RECORDS/started.tmp"
tty > "$TOLVEK_TEST_RECORDS/terminal"
mv "$TOLVEK_TEST_RECORDS/started.tmp" "$TOLVEK_TEST_RECORDS/started"
echo "No damage found: the output is an exact copy of the audio."
echo "fake report line"
'
printf '%s' "$fake" >"$programs/tolvek.exe"
printf '#!/bin/sh\necho path > "$TOLVEK_TEST_RECORDS/wrong"\n' >"$work/path/tolvek.exe"
chmod +x "$programs/tolvek.exe" "$work/path/tolvek.exe"

start_private_xvfb
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work HOME=$work TOLVEK_TEST_RECORDS=$records
export PATH=$work/path:/usr/bin:/bin
# The desktop's own libraries leak at exit; that is not what this checks.
export ASAN_OPTIONS=detect_leaks=0

(cd "$work" && exec "$root/usr/bin/tolvek-gui") >"$work/app.log" 2>&1 &
app_pid=$!
window=$(find_window '^TOLvek GUI')
[[ -n $window ]] || fail "no window appeared: $(cat "$work/app.log")"
xdotool windowfocus --sync "$window"
xdotool key p
for _ in $(seq $((patience * 10))); do
  [[ -f $records/started ]] && break
  sleep 0.1
done
[[ -f $records/started ]] || fail "Process started no tool beside the installed front-end: $(cat "$work/app.log")"
[[ ! -e $records/wrong ]] || fail "Process started the tool on PATH"
[[ $(readlink -f "$(cat "$records/started")") == "$(readlink -f "$programs/tolvek.exe")" ]] ||
  fail "started $(cat "$records/started")"
[[ $(cat "$records/terminal") == /dev/pts/* ]] || fail "the tool ran on no terminal: $(cat "$records/terminal")"
console=$(find_window '^tolvek\.exe - No damage found: ')
[[ -n $console ]] || fail "the tool's window did not show its end"
[[ $(xdotool getwindowfocus) == "$window" ]] || fail "the tool's window took the focus"
echo "installed tree, and launch through the link in the tool's own window: ok"
