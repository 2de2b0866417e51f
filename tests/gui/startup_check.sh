#!/usr/bin/env bash
# Starts the front-end under a private Xvfb and checks what a user sees first:
# one window titled with the caption, known to the task bar as "tolvek GUI",
# centred on the screen; closing it, or File > Exit, ends the process with 0.
# Usage: startup_check.sh TOLVEK-GUI CLOSE-WINDOW-SCRIPT
set -uo pipefail

program=$1
close_window=$2
caption_prefix='TOLvek GUI - v1.02 -- '
skip=77

for tool in Xvfb xdotool xprop xwininfo python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed; this check needs a real X server (xvfb, xdotool, x11-utils)"
    exit $skip
  fi
done

source "$(dirname "$0")/../x_check.sh"

start_private_xvfb
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work
# In a sanitizer build, leaks of the desktop's own libraries are not the program's.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Starts the program and waits for its window; sets app_pid and window.
start() {
  "$program" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=$(find_window "^${caption_prefix//./\\.}")
  [[ -n $window ]] || fail "no window appeared: $(cat "$work/app.log")"
}

# Waits for the program to end and checks its exit code.
expect_exit_0() {
  local status
  for _ in $(seq $((patience * 10))); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "$1 did not end the program"
  wait "$app_pid"
  status=$?
  app_pid=
  [[ $status -eq 0 ]] || fail "$1 ended the program with exit code $status: $(cat "$work/app.log")"
  echo "ok: $1 ends the program with exit code 0"
}

start
caption=$(xprop -id "$window" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p')
[[ $caption == "$caption_prefix"?*" "[0-9][0-9][0-9][0-9] ]] || fail "window caption is \"$caption\""
echo "ok: window caption \"$caption\""
title=$(xprop -id "$window" -notype _NET_WM_ICON_NAME | sed -n 's/^_NET_WM_ICON_NAME = "\(.*\)"$/\1/p')
[[ $title == "tolvek GUI" ]] || fail "task bar title is \"$title\""
echo "ok: task bar title \"$title\""
geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
[[ $geometry == "337 308 350 151" ]] || fail "window at x y width height $geometry, not centred at 350 x 151"
echo "ok: 350 x 151 window centred on the 1024 x 768 screen"
python3 "$close_window" "$window"
expect_exit_0 "closing the window"

start
xdotool windowfocus --sync "$window"
xdotool key alt+f
xdotool key x
expect_exit_0 "File > Exit"
