#!/usr/bin/env bash
# The tool's window on a real desktop: a private Xvfb with a window manager
# (openbox) and a private session bus with a stand-in notification service and
# file manager. Two runs started beside the same window keep clear of it and
# of each other, inside the screen; a long run that ends while its window is
# not active sends a notification carrying the verdict, with no markup taken
# from a file name; clicking the notification brings its window to the front,
# and its second action, like Open Output Folder, asks the file manager to show
# the output selected; a capture's notification also offers Save Recording,
# which opens the Save dialog; a service without markup or actions gets plain text and
# no actions. With no notification service,
# the window asks for attention instead. At twice the scale on a small screen,
# the window still fits.
# Usage: desktop_check.sh TOLVEK-CONSOLE
set -uo pipefail

console=$(readlink -f "$1")
skip=77
# How long to wait for what another process does: each wait ends as soon as its state is
# reached, so only a loaded machine ever comes near it.
patience=120

for tool in Xvfb openbox xdotool xprop dbus-daemon /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed; this check needs xvfb, openbox, xdotool, x11-utils, dbus, python3-dbus, python3-gi"
    exit $skip
  fi
done
if ! /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null; then
  echo "SKIPPED: python3-dbus and python3-gi are not installed"
  exit $skip
fi

source "$(dirname "$0")/../x_check.sh"

wm_pid=
bus_pid=
fake_pid=
hosts=()
stop_all() {
  for pid in "${hosts[@]}" $fake_pid $bus_pid $wm_pid; do
    kill "$pid" 2>/dev/null
  done
  cleanup
}
trap stop_all EXIT

export HOME=$work XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb
export LSAN_OPTIONS="suppressions=$(dirname "$0")/../gui/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
records=$work/records
mkdir -p "$records"

# A session bus of its own, with no services to start on demand.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq $((patience * 10))); do
  [[ -s $work/bus.address ]] && break
  sleep 0.1
done
[[ -s $work/bus.address ]] || fail "the session bus did not start: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")

start_fake_desktop() {
  /usr/bin/python3 "$(dirname "$0")/fake_desktop.py" "$records" 2>"$work/fake.log" &
  fake_pid=$!
  for _ in $(seq $((patience * 10))); do
    compgen -G "$records/ready-*" >/dev/null && break
    sleep 0.1
  done
  compgen -G "$records/ready-*" >/dev/null || fail "the stand-in desktop did not start: $(cat "$work/fake.log")"
}

start_window_manager() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq $((patience * 10))); do
    [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *'window id'* ]] && break
    sleep 0.1
  done
  [[ $(xprop -root _NET_SUPPORTING_WM_CHECK) == *'window id'* ]] || fail "openbox did not start: $(cat "$work/openbox.log")"
}

# A fake tool: waits a little over what counts as a long run, writes its
# output, "$2", and prints a verdict naming its input.
tool=$work/bin/tolvek.exe
mkdir -p "$work/bin"
cat >"$tool" <<'TOOL'
#!/bin/sh
sleep 5.5
: > "$2"
echo "No damage found: $1 holds the audio intact."
case $1 in *.ts) echo "input: MPEG transport stream, 188-byte packets" ;; esac
echo "details follow"
TOOL
chmod +x "$tool"
folder=$work/$'caf\xe9 out'
mkdir -p "$folder"

# Starts a host beside the frame X,Y,W,H on input $2; prints nothing.
start_host() {
  (cd "$work" && exec "$console" --beside "$1" -- "$tool" "$2" "$folder/$2.ac3") >>"$work/hosts.log" 2>&1 &
  hosts+=($!)
}
# The window of the run on input $1, once shown.
window_of() {
  find_window "^tolvek\.exe - $1"
}
# The frame of window $1 as the window manager drew it: X Y W H.
frame_of() {
  local left right top bottom
  for _ in $(seq $((patience * 10))); do
    [[ $(xprop -id "$1" _NET_FRAME_EXTENTS) == *=* ]] && break
    sleep 0.1
  done
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
  echo $((X - ${left:-0})) $((Y - ${top:-0})) $((WIDTH + ${left:-0} + ${right:-0})) $((HEIGHT + ${top:-0} + ${bottom:-0}))
}
overlap() {
  local ax ay aw ah bx by bw bh
  read -r ax ay aw ah <<<"$1"
  read -r bx by bw bh <<<"$2"
  ((ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah))
}
inside() {
  local x y w h
  read -r x y w h <<<"$1"
  ((x >= 0 && y >= 0 && x + w <= $2 && y + h <= $3))
}

start_private_xvfb 1920x1080x24
start_window_manager
start_fake_desktop

# Both runs are started beside the same window, as from one main window.
owner='10 10 420 300'
start_host 10,10,420,300 first
first=$(window_of first) && [[ -n $first ]] || fail "the first window did not appear: $(cat "$work/hosts.log")"
first_frame=$(frame_of "$first")
# The host keeps its window's frame once the window manager has drawn it.
for _ in $(seq 100); do
  grep -q "^${hosts[0]} $first_frame [0-9]" "$work/tolvek-console-windows" 2>/dev/null && break
  sleep 0.1
done
# The second input's name holds markup, as a file or folder that someone else named might.
marked='second <a href="x">Click &amp; <b>here'
start_host 10,10,420,300 "$marked"
second=$(window_of second) && [[ -n $second ]] || fail "the second window did not appear: $(cat "$work/hosts.log")"
second_frame=$(frame_of "$second")
echo "owner: $owner; first: $first_frame; second: $second_frame"
! overlap "$first_frame" "$second_frame" || fail "the second window covers the first"
! overlap "$first_frame" "$owner" || fail "the first window covers the window that started it"
! overlap "$second_frame" "$owner" || fail "the second window covers the window that started it"
inside "$first_frame" 1920 1080 && inside "$second_frame" 1920 1080 || fail "a window is off the screen"
echo "ok: two runs' windows keep clear of each other and of the window that started them"

# The class of the front-end's window, which the menu entry names as its
# StartupWMClass, and the program's icon: a task bar groups the two.
[[ $(xprop -id "$first" WM_CLASS) == *'"tolvek-gui", "tolvek GUI"'* ]] ||
  fail "the window's class is $(xprop -id "$first" WM_CLASS)"
[[ $(xprop -id "$first" _NET_WM_ICON) == *'Icon (128 x 128)'* ]] || fail "the window carries no icon of the program"
echo "ok: the window carries the program's class and icon"

# Neither window is active: both runs end with a notification carrying the verdict.
for _ in $(seq $((patience * 10))); do
  (($(ls "$records" | grep -c '^notify-[0-9]*$') >= 2)) && break
  sleep 0.1
done
# The record of the notification whose summary is $1.
notification_of() {
  local record
  for record in "$records"/notify-*; do
    [[ -e $record && $(sed -n 3p "$record") == "$1" ]] && echo "$record" && return
  done
}
# Waits for the notification of the run on input $1 and sets record to it; fails without one.
await_notification() {
  for _ in $(seq $((patience * 10))); do
    record=$(notification_of "tolvek.exe - $1")
    [[ -n $record ]] && return
    sleep 0.1
  done
  fail "no notification for the run on $1: $(cat "$records"/notify-* 2>/dev/null)"
}
for input in first "$marked"; do
  record=$(notification_of "tolvek.exe - $input")
  [[ -n $record ]] || fail "no notification for the run on $input: $(cat "$records"/notify-* 2>/dev/null)"
  mapfile -t fields <"$record"
  [[ ${fields[1]} == org.tolvek.gui && ${fields[4]} == org.tolvek.gui ]] ||
    fail "the notification names icon \"${fields[1]}\" and entry \"${fields[4]}\""
  [[ ${fields[5]} == 'default|Show|open-folder|Open Output Folder' ]] ||
    fail "the notification offers the actions \"${fields[5]}\""
done
first_notification=$(notification_of "tolvek.exe - first")
second_notification=$(notification_of "tolvek.exe - $marked")
body=$(sed -n 4p "$second_notification")
escaped='No damage found: second &lt;a href="x"&gt;Click &amp;amp; &lt;b&gt;here holds the audio intact.'
[[ $body == "$escaped" ]] || fail "the notification's body is \"$body\", not \"$escaped\""
echo "ok: a long run that ended unwatched sends a notification carrying its verdict, markup in names escaped"

find_window '^tolvek\.exe - first - No damage found' >/dev/null ||
  fail "the window does not show the verdict in its title: $(xdotool getwindowname "$first")"
find_window '^tolvek\.exe - second .* - No damage found' >/dev/null ||
  fail "the window does not show the verdict in its title: $(xdotool getwindowname "$second")"
# The user chooses one of a notification's actions, as the service tells its sender.
invoke() {
  dbus-send --session --type=method_call --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
    org.tolvek.FakeDesktop.Invoke "uint32:${1##*-}" "string:$2" || fail "the stand-in desktop took no action"
}
# Waits for a request to show $1 in the file manager.
wait_for_show_items() {
  local expected
  expected="file://$(/usr/bin/python3 -c 'import os, sys, urllib.parse; print(urllib.parse.quote(os.fsencode(sys.argv[1])))' "$1")"
  for _ in $(seq $((patience * 10))); do
    grep -qxF "$expected" "$records"/show-items-* 2>/dev/null && return
    sleep 0.1
  done
  fail "the file manager was not asked to show $expected: $(cat "$records"/show-items-* 2>/dev/null)"
}

# Clicking the first run's notification, while the second's window is active, brings the first's to the front.
xdotool windowactivate --sync "$second"
invoke "$first_notification" default
for _ in $(seq $((patience * 10))); do
  [[ $(xdotool getactivewindow) == "$first" ]] && break
  sleep 0.1
done
[[ $(xdotool getactivewindow) == "$first" ]] ||
  fail "clicking the notification did not bring its window to the front: $(xdotool getactivewindow getwindowname)"
echo "ok: clicking the notification brings its window to the front"

# The second run's notification, by its second action: the file manager shows that run's output.
invoke "$second_notification" open-folder
wait_for_show_items "$folder/$marked.ac3"
echo "ok: the notification's Open Output Folder shows the output selected in the file manager"

# Open Output Folder, by its key: the file manager is asked to show the output.
xdotool windowactivate --sync "$first"
xdotool key alt+f
wait_for_show_items "$folder/first.ac3"
echo "ok: Open Output Folder shows the output selected in the file manager"

# A capture repaired to a bare stream: its notification offers to save the recording too, and
# that action opens the Save dialog in the run's window.
rm -f "$records"/notify-*
start_host 10,10,420,300 capture.ts
await_notification capture.ts
mapfile -t fields <"$record"
[[ ${fields[5]} == 'default|Show|open-folder|Open Output Folder|save-recording|Save Recording...' ]] ||
  fail "the capture's notification offers the actions \"${fields[5]}\""
invoke "$record" save-recording
find_window '^Save the recording with the repaired sound' >/dev/null ||
  fail "the notification's Save Recording opened no Save dialog"
echo "ok: a capture's notification offers Save Recording, which opens the Save dialog"
kill "${hosts[-1]}" 2>/dev/null

# A service that shows the body as plain text and takes no actions: the body
# goes as the tool wrote it, and no action is offered.
kill "$fake_pid"
wait "$fake_pid" 2>/dev/null
rm -f "$records"/*
FAKE_CAPABILITIES=body start_fake_desktop
start_host 10,10,420,300 "plain $marked"
await_notification "plain $marked"
mapfile -t fields <"$record"
[[ ${fields[3]} == "No damage found: plain $marked holds the audio intact." && -z ${fields[5]} ]] ||
  fail "to a service without markup or actions, the body \"${fields[3]}\" went with the actions \"${fields[5]}\""
echo "ok: a service without markup or actions gets the body as plain text, and no actions"

# Without a notification service, the window asks for attention.
kill "$fake_pid"
wait "$fake_pid" 2>/dev/null
fake_pid=
start_host 10,10,420,300 third
third=$(window_of third) && [[ -n $third ]] || fail "the third window did not appear: $(cat "$work/hosts.log")"
find_window '^tolvek\.exe - third - No damage found' >/dev/null ||
  fail "the third run did not end"
for _ in $(seq $((patience * 10))); do
  [[ $(xprop -id "$third" _NET_WM_STATE) == *_NET_WM_STATE_DEMANDS_ATTENTION* ]] && break
  sleep 0.1
done
[[ $(xprop -id "$third" _NET_WM_STATE) == *_NET_WM_STATE_DEMANDS_ATTENTION* ]] ||
  fail "the window did not ask for attention: $(xprop -id "$third" _NET_WM_STATE)"
echo "ok: with no notification service, the window asks for attention"

# Twice the scale on a small screen: the window still fits, beside a window or on its own.
for pid in "${hosts[@]}" $wm_pid $xvfb_pid; do
  kill "$pid" 2>/dev/null
done
wait "${hosts[@]}" $wm_pid $xvfb_pid 2>/dev/null
hosts=()
start_private_xvfb 1024x768x24
start_window_manager
export QT_SCALE_FACTOR=2
for beside in 0,0,300,200 ''; do
  rm -f "$work/tolvek-console-windows"
  (cd "$work" && exec "$console" ${beside:+--beside "$beside"} -- "$tool" scaled "$folder/scaled.ac3") >>"$work/hosts.log" 2>&1 &
  hosts+=($!)
  scaled=$(window_of scaled) && [[ -n $scaled ]] || fail "the scaled window did not appear: $(cat "$work/hosts.log")"
  # The frame is known only once drawn; the window is brought inside then.
  for _ in $(seq $((patience * 10))); do
    scaled_frame=$(frame_of "$scaled")
    inside "$scaled_frame" 1024 768 && break
    sleep 0.1
  done
  inside "$scaled_frame" 1024 768 || fail "at twice the scale the window (${beside:-on its own}) is off the screen: $scaled_frame"
  kill "${hosts[-1]}"
  for _ in $(seq $((patience * 10))); do
    xdotool search --onlyvisible --name '^tolvek\.exe - scaled' >/dev/null || break
    sleep 0.1
  done
done
echo "ok: at twice the scale the window fits a 1024 x 768 screen"
