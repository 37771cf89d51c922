#!/bin/sh
# Runs a test on the X display it was given (xvfb-run) under a real window manager, openbox:
# frames, maximising and the keyboard focus as a desktop has them. The test starts once the
# window manager has taken the display, and the window manager ends with the test.
#   with-window-manager.sh TEST [ARGUMENTS...]
set -u
if ! command -v openbox >/dev/null 2>&1; then
  echo "with-window-manager.sh: openbox is not installed (scripts/install-deps.sh)" >&2
  exit 1
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager names itself on the root window once it manages the display.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$wm" 2>/dev/null; then
    echo "with-window-manager.sh: openbox did not start" >&2
    kill "$wm" 2>/dev/null
    exit 1
  fi
  sleep 0.05
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
