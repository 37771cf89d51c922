#!/bin/sh
# Runs a command on the X display it is given (DISPLAY, from xvfb-run) under openbox: a real
# window manager that maps, frames, focuses and maximises windows as a desktop does, which the
# bare Xvfb display does not. openbox is stopped again once the command is over; the command's
# exit status is this script's.
set -u
if ! command -v openbox >/dev/null 2>&1; then
  echo "with-openbox.sh: openbox is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
ready=$(mktemp -u "${TMPDIR:-/tmp}/openbox-ready.XXXXXX")
openbox --sm-disable --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
# Ready once it has taken the display: it runs the startup command then.
tries=0
while [ ! -e "$ready" ]; do
  if ! kill -0 "$wm" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "with-openbox.sh: openbox did not start on display ${DISPLAY:-none}" >&2
    kill "$wm" 2>/dev/null
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
rm -f "$ready"
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
