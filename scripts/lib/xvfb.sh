# Sourced by the scripts: start_xvfb WIDTHxHEIGHT starts a virtual screen on a
# free display number, exports DISPLAY, and sets XVFB_PID; stop_xvfb ends it.
# The caller's EXIT trap must call stop_xvfb, so nothing is left running.
XVFB_PID=""
XVFB_DIR=""
start_xvfb() {
  XVFB_DIR="$(mktemp -d /tmp/tarnwick-xvfb.XXXXXX)"
  # -displayfd writes the display number it took once the server is ready.
  # -noreset: a server that resets when its last client leaves refuses the next one for a moment.
  Xvfb -displayfd 3 -screen 0 "${1:-1600x1000}x24" -nolisten tcp -noreset 3>"$XVFB_DIR/display" 2>"$XVFB_DIR/log" &
  XVFB_PID=$!
  local i
  for i in $(seq 1 200); do
    if [ -s "$XVFB_DIR/display" ]; then break; fi
    if ! kill -0 "$XVFB_PID" 2>/dev/null; then
      cat "$XVFB_DIR/log" >&2
      echo "Xvfb did not start" >&2
      return 1
    fi
    sleep 0.05
  done
  [ -s "$XVFB_DIR/display" ] || { echo "Xvfb did not report a display" >&2; return 1; }
  export DISPLAY=":$(tr -d '\n' <"$XVFB_DIR/display")"
}
stop_xvfb() {
  if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  XVFB_PID=""
  if [ -n "$XVFB_DIR" ]; then rm -rf "$XVFB_DIR"; fi
  XVFB_DIR=""
}
