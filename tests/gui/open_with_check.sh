#!/usr/bin/env bash
# "Open with" as a file manager does it: once the menu entry is installed for
# the user, the desktop lists it among the handlers of AC-3 and of captures.
# Then, under a private Xvfb, gio launches the menu entry with a capture whose
# name is not UTF-8, and the front-end starts with it as the input; then, by
# keys only, Save takes a new name and Process starts the tool, which gets both paths byte for byte. A name of no file is refused
# in a box over the window.
# Usage: open_with_check.sh TOLVEK-GUI DESKTOP-ENTRY
set -uo pipefail

program=$1
desktop_entry=$2
skip=77

for tool in Xvfb xdotool xprop gio update-desktop-database xdg-mime; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed; this check needs a real X server (xvfb, xdotool, x11-utils, libglib2.0-bin, desktop-file-utils, xdg-utils)"
    exit $skip
  fi
done

source "$(dirname "$0")/../x_check.sh"

# A copy of the front-end, with a fake tool beside it that records its arguments.
mkdir -p "$work/bin" "$work/records"
cp "$program" "$work/bin/tolvek-gui"
printf '#!/bin/sh\nprintf "%%s\\0" "$@" > "$TOLVEK_TEST_RECORDS/arguments.tmp"\nmv "$TOLVEK_TEST_RECORDS/arguments.tmp" "$TOLVEK_TEST_RECORDS/arguments"\n' \
  >"$work/bin/tolvek.exe"
chmod +x "$work/bin/tolvek.exe"

folder=$work/$'caf\xe9 "dir"'
input=$folder/$'in\nput.ts'
mkdir -p "$folder"
: >"$input"

# Installed for the user as a package installs it for all: the entry, and the
# index of types that a package's trigger brings up to date. The desktop's own
# folders hold the type database only, so no other program stands in the way.
export HOME=$work XDG_DATA_HOME=$work/share XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=$work/system
export PATH=$work/bin:/usr/bin:/bin
mkdir -p "$XDG_DATA_DIRS"
ln -s /usr/share/mime "$XDG_DATA_DIRS/mime"
mkdir -p "$XDG_DATA_HOME/applications"
cp "$desktop_entry" "$XDG_DATA_HOME/applications/"
update-desktop-database "$XDG_DATA_HOME/applications"
entry=$(basename "$desktop_entry")
for type in audio/ac3 audio/eac3 audio/x-wav video/mp2t video/mpeg; do
  [[ $(gio mime "$type") == *$'\n\t'"$entry"* ]] || fail "$entry is not among the handlers of $type: $(gio mime "$type")"
done
[[ $(xdg-mime query default video/mp2t) == "$entry" ]] ||
  fail "xdg-mime opens video/mp2t with \"$(xdg-mime query default video/mp2t)\""
echo "ok: offered for AC-3, E-AC-3, WAV, transport and program streams"

start_private_xvfb
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work TOLVEK_TEST_RECORDS=$work/records
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Waits for a window whose name matches, gives it the keyboard and prints its id.
focus() {
  local found
  found=$(find_window "$1")
  [[ -n $found ]] && xdotool windowfocus --sync "$found" && echo "$found"
}
no_window() {
  fail "no window \"$1\" appeared: $(cat "$work/app.log")"
}

(cd / && exec gio launch "$desktop_entry" "$input") >"$work/app.log" 2>&1 &
window=$(focus '^TOLvek GUI') || no_window 'TOLvek GUI'
app_pid=$(xdotool getwindowpid "$window")
xdotool key s
focus '^Select file name to save as' >/dev/null || no_window 'Select file name to save as'
xdotool type --delay 20 'new'
xdotool key Return
focus '^TOLvek GUI' >/dev/null || no_window 'TOLvek GUI'
xdotool key p
for _ in $(seq $((patience * 10))); do
  [[ -f $work/records/arguments ]] && break
  sleep 0.1
done
[[ -f $work/records/arguments ]] || fail "Process started no tool: $(cat "$work/app.log")"
printf '%s\0' "$input" "$folder/new.fixed.ac3" >"$work/expected"
cmp -s "$work/records/arguments" "$work/expected" ||
  fail "the tool got $(od -c "$work/records/arguments" | head -n 5)"
echo "ok: opened with the file, saved a new name by keys, the tool got both byte for byte"
# Not a child of this shell: gio started it.
kill "$app_pid"
for _ in $(seq $((patience * 10))); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
app_pid=

"$work/bin/tolvek-gui" "$work/missing.ac3" >"$work/app.log" 2>&1 &
app_pid=$!
box=$(find_window '^tolvek GUI$')
[[ -n $box ]] || fail "no box refused a missing file: $(cat "$work/app.log")"
window=$(find_window '^TOLvek GUI')
[[ -n $window ]] || fail "the window did not start with the box"
[[ $(xprop -id "$box" WM_TRANSIENT_FOR) == *" $(printf '0x%x' "$window")" ]] ||
  fail "the box is not owned by the window: $(xprop -id "$box" WM_TRANSIENT_FOR)"
echo "ok: a missing file is refused in a box over the window"
