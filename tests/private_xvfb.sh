# Sourced by the checks that need a real X server. start_private_xvfb WORK
# starts Xvfb on a display number it picks itself, sets xvfb_pid and exports
# DISPLAY, or calls the caller's fail.
start_private_xvfb() {
  local work=$1
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  [[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(cat "$work/display")
}
