# Sourced by the checks that run the program for real: a work folder, cleanup
# of the program and the X server they started, failure reporting, and a
# private Xvfb.

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Seconds a wait for the program or the X server may take before it counts as
# hung: far more than a loaded machine needs, since each wait ends as soon as
# what it waits for is there.
patience=120

fail() {
  echo "FAILED: $*"
  exit 1
}

# Waits up to $patience seconds for a visible window whose name matches $1 and prints
# the id of the first. xdotool gives up with an X error when a window it is looking at
# goes away meanwhile (a program makes and drops windows of its own as it starts): it
# is asked again until the time is up.
find_window() {
  local found="" deadline=$((SECONDS + patience))
  while [[ -z $found ]] && ((SECONDS < deadline)); do
    found=$(timeout "$((deadline - SECONDS + 1))" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null |
      head -n 1)
  done
  [[ -n $found ]] && echo "$found"
}

# Starts Xvfb on a display number it picks itself, with a screen of $1
# (1024x768x24 unless given), sets xvfb_pid and exports DISPLAY.
start_private_xvfb() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "${1:-1024x768x24}" 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq $((patience * 10))); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  [[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(cat "$work/display")
}
